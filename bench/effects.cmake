# ns per 64-frame stereo block through each effect block, and the delay's clearing block.
if(TARGET qrv_effects)
  qrv_bench(bench_effects LIBS qrv_effects)
endif()
