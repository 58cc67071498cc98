# The GUI window's heartbeat, its input road and its drawing: one idle tick of the default content with
# nothing to do, one mouse move through the settle loop and the repaint flush with one script hook on the
# position, a 2,000-record frame at 900 x 600, crushRect over the whole buffer, one spectrum draw and one
# full draw pass of the default face.
# In the ci build (ASan, -O1) on a loaded 8-core machine: idle 23 us, mouse move 9.5 us; 74k records/s,
# crushRect 42M pixels/s, spectrum 2.7 ms, default face 4.9 ms.
qrv_bench(bench_gui LIBS qrv_test_gui_support)
target_compile_definitions(bench_gui PRIVATE QRV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
