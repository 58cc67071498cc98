# Push/pop throughput of the lock-free ring, next to a mutex-guarded ring as the peer.
qrv_bench(bench_ring LIBS qrv_common)
