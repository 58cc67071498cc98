# The groove player's ns per internal block on the dense groove; the beats database's build and query
# over 10,000 generated grooves.
if(TARGET qrv_midiblocks)
  qrv_bench(bench_beats LIBS qrv_blocktypes qrv_generated_grooves)
  target_compile_definitions(bench_beats PRIVATE QRV_BUILD_DIR="${PROJECT_BINARY_DIR}")
endif()
