# The built kit's dense groove rendered offline through the plug-in library's entry point, in x real
# time (QRV_VST_PLUGIN and QRV_GROOVES_DIR name the library and the grooves make_kit wrote).
qrv_bench(bench_plughost LIBS qrv_plughost)
