# Reading and merging a standard MIDI file that declares the most tracks a header counts.
if(TARGET qrv_midi)
  qrv_bench(bench_midifile LIBS qrv_midi)
endif()
