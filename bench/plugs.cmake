# ns per 64-frame stereo block through each plug type, and through a "cPlugChain" of four plugs.
if(TARGET qrv_effects)
  qrv_bench(bench_plugs LIBS qrv_effects)
endif()
