# The anonymous memory and page faults of one and of four instances booted in a fresh process, each
# rendering the basic groove's first 10 s (QRV_VST_PLUGIN, QRV_GROOVES_DIR). Figures are in
# bench_instance_memory.cpp.
qrv_bench(bench_instance_memory LIBS qrv_plughost)
