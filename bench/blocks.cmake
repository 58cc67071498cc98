# Block graph pull: a chain of blocks and a port mixing several sources.
if(TARGET qrv_blocktypes)
  qrv_bench(bench_blocks LIBS qrv_blocktypes)
endif()
