# The GUI procedures: one thin procedure called from the script (the table lookup, the strict
# conversions and the report guard around it), and addSampleData's fade over 1,000,000 samples.
# In the ci build (ASan, -O1) on a loaded 8-core machine: 4.1 us per call; 5.6 ms plain, 11-12 ms faded.
qrv_bench(bench_gui_procs LIBS qrv_test_gui_support)
