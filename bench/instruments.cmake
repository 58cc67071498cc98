# The instrument blocks: ns per internal block of 64 frames.
if(TARGET qrv_blocks)
  qrv_bench(bench_instruments LIBS qrv_blocks)
endif()
