# Parameter store value path and notification dispatch.
if(TARGET qrv_model)
  qrv_bench(bench_model LIBS qrv_model)
endif()
