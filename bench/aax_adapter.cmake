# ns per 512-frame render call of a synth through a gain with one note per call: through the AAX adapter's
# native procedure (fake host, context fields, MIDI packets, callback lock) and through the processor's
# processBlock alone, in the same run.
qrv_bench(bench_aax_adapter LIBS qrv_plugwrap_juce qrv_mode_engine)
target_sources(bench_aax_adapter PRIVATE ${PROJECT_SOURCE_DIR}/tests/quillo/QuilloTestSupport.cpp
                                         ${PROJECT_SOURCE_DIR}/tests/gui/GuiTestSupport.cpp
                                         ${PROJECT_SOURCE_DIR}/tests/support/TempRoot.cpp)
