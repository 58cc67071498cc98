# Sample streaming: frames per second through sample windows, the cost of an underrun, the manager's
# latency for an urgent job behind a queue of background jobs, and clusters loaded per second.
qrv_bench(bench_sampler LIBS qrv_sampler qrv_omac_common)
