# ns per host buffer of 1, 64, 512 and 4096 frames through a booted instance: the empty graph, and a
# test tone block fed 1,000 MIDI events per host buffer of 512 and 4096 frames. On a loaded 8-core machine:
# empty graph 100, 170-200, 620-770 and 4,600-5,200 ns; with 1,000 events 17 and 57 us. Before the
# search for a note's release stopped at the first later time in a time-ordered host list, the 512-frame
# buffer with 1,000 events took 377 us (the search walked the whole list for every note-on).
qrv_bench(bench_quillo LIBS qrv_test_quillo_support)
