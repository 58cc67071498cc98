# ns per 64-frame stereo block through "tapeSat" in its in-process host, and the host's own cost around a
# pass-through effect.
if(TARGET qrv_effects)
  qrv_bench(bench_tapesat LIBS qrv_effects)
endif()
