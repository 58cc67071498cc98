# The globals object: construction over a generated "sound" tree (500 kit pieces, 10 stacks each, with the
# recording sampler stand-in), the stack lookup the note trigger makes on the audio thread, and a MIDI
# scratch pad push and pop. On a loaded 8-core machine: construction 294 ms (54,500 stacks made),
# findStack 186 ns (two map lookups and the reference count), push + pop 10 ns.
qrv_bench(bench_globals LIBS qrv_globals)
