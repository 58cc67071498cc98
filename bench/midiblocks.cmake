# ns per internal block of 127 events through the sustain, recorder, MIDI tool, filter-map, XMod, chord
# and script blocks; ns per event of the e-drum filter's forward mapping.
if(TARGET qrv_midiblocks)
  # The read-only resource stand-in of luarun serves as the process-wide globals.
  qrv_bench(bench_midiblocks LIBS qrv_blocktypes qrv_luarun_common)
endif()
