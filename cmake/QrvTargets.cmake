# Common settings for the project's own targets.

find_package(Threads REQUIRED)

function(qrv_target_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Werror)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# A static library made of every .cpp directly inside the calling folder.
function(qrv_folder_library target)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${_sources})
  qrv_target_defaults(${target})
endfunction()

# One GoogleTest program per subsystem: every *_test.cpp below the calling folder.
function(qrv_test_program target)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${target} ${_sources})
  qrv_target_defaults(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} qrv_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  set(_props ENVIRONMENT "QRV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(ARG_LABELS)
    list(APPEND _props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
endfunction()
