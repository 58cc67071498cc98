# The sampler play side: µs per voice per internal block with compressed voices, RenderBlock by voice
# count.
if(TARGET qrv_sampler)
  qrv_bench(bench_sampler_play LIBS qrv_sampler qrv_blocktypes qrv_globals qrv_omac_common)
endif()
