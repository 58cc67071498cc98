# Test helpers that the test, benchmark and fuzz programs share, each compiled once per build instead of
# once in every program that uses it. Plain functions only (no object whose construction registers
# something), so static libraries serve: a program takes what it calls.
add_library(qrv_test_temp_root STATIC ${PROJECT_SOURCE_DIR}/tests/support/TempRoot.cpp)
set(_helpers qrv_test_temp_root)
if(QRV_BUILD_TESTS OR QRV_BUILD_BENCH)
  add_library(qrv_test_gui_support STATIC ${PROJECT_SOURCE_DIR}/tests/gui/GuiTestSupport.cpp
                                          ${PROJECT_SOURCE_DIR}/tests/gui/WindowTestSupport.cpp)
  target_link_libraries(qrv_test_gui_support PUBLIC qrv_gui qrv_test_temp_root)
  add_library(qrv_test_quillo_support STATIC ${PROJECT_SOURCE_DIR}/tests/quillo/QuilloTestSupport.cpp)
  target_link_libraries(qrv_test_quillo_support PUBLIC qrv_quillo qrv_test_gui_support)
  list(APPEND _helpers qrv_test_gui_support qrv_test_quillo_support)
endif()
foreach(helper IN LISTS _helpers)
  qrv_target_defaults(${helper})
  if(QRV_TEST_O0)
    # Compiled as the test programs' own files are.
    target_compile_options(${helper} PRIVATE -O0)
  endif()
endforeach()
