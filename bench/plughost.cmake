# The built kit's dense groove rendered offline through the plug-in library's entry point, in x real
# time (QRV_VST_PLUGIN and QRV_GROOVES_DIR name the library and the grooves make_kit wrote). On a loaded
# 8-core machine, pinned to one core: 170-180 x real time (no file written; plughost --vst writing all 16
# outputs renders it at 95-100 x).
qrv_bench(bench_plughost LIBS qrv_plughost)
