# Making fresh pages present: by first touch, by the locking fallback, by one populate call. Figures are
# in bench_pages.cpp.
qrv_bench(bench_pages LIBS qrv_common)
