# The globals object: construction over a generated "sound" tree (500 kit pieces, 10 stacks each, with the
# recording sampler stand-in), the stack lookup the note trigger makes on the audio thread, and a MIDI
# scratch pad push and pop.
qrv_bench(bench_globals LIBS qrv_globals)
