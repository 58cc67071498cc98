# Read rate of a 64 MB packed entry through each layer string, beside a plain file read of the same size.
qrv_bench(bench_resources LIBS qrv_resources qrv_qpak_common)
