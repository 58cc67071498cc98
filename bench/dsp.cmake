# Filters of the foundation: ns per sample, with and without denormal input.
qrv_bench(bench_dsp LIBS qrv_common)
