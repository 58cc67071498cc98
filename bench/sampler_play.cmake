# The sampler play side: µs per voice per internal block with compressed voices, RenderBlock by voice
# count, and the dense groove through the graph in x real time.
if(TARGET qrv_sampler)
  qrv_bench(bench_sampler_play LIBS qrv_sampler qrv_blocktypes qrv_globals qrv_omac_common qrv_graphrun_sound)
endif()
