# The GUI window's heartbeat and its input road: one idle tick of the default content with nothing to do,
# and one mouse move through the settle loop and the repaint flush with one script hook on the position.
# In the ci build (ASan, -O1) on a loaded 8-core machine: idle 23 us, mouse move 9.5 us.
qrv_bench(bench_gui LIBS qrv_gui)
target_sources(bench_gui PRIVATE ${PROJECT_SOURCE_DIR}/tests/gui/GuiTestSupport.cpp
                                 ${PROJECT_SOURCE_DIR}/tests/gui/WindowTestSupport.cpp
                                 ${PROJECT_SOURCE_DIR}/tests/support/TempRoot.cpp)
target_compile_definitions(bench_gui PRIVATE QRV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
