# ns per 512-frame render call of a synth through a gain, a note played and released in each call:
# through the AAX adapter's native procedure (fake host, context fields, MIDI packets, callback lock) and
# through the processor's processBlock alone, in the same run. On a loaded 8-core machine, pinned to one core: 31-36 us through the
# adapter, 31-34 us through processBlock (the adapter adds 1-2 us: the engine's work dominates).
qrv_bench(bench_aax_adapter LIBS qrv_plugwrap_juce qrv_mode_engine qrv_test_quillo_support)
