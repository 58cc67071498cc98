# ns per host buffer of 1, 64, 512 and 4096 frames through a booted instance: the empty graph, and a
# graph with MIDI (1,000 events per host buffer of the larger sizes).
qrv_bench(bench_quillo LIBS qrv_quillo)
target_sources(bench_quillo PRIVATE ${PROJECT_SOURCE_DIR}/tests/quillo/QuilloTestSupport.cpp
                                    ${PROJECT_SOURCE_DIR}/tests/support/TempRoot.cpp)
