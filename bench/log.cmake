# Cost of trace lines and scopes while tracing is off: what every instrumented call pays in a release.
qrv_bench(bench_log LIBS qrv_common)
