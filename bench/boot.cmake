# The boot of one instance through the plug-in library's entry point, as plughost's "booted in" times it:
# the library loaded, the content read, the scripts run, the graph and the GUI window made.
# QRV_VST_PLUGIN names the library (beside its installData). Figures are in bench_boot.cpp.
qrv_bench(bench_boot LIBS qrv_plughost)
