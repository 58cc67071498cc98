# ns per internal block of 127 events through the sustain, recorder, MIDI tool, filter-map, XMod, chord
# and script blocks; ns per event of the e-drum filter's forward mapping.
if(TARGET qrv_midiblocks)
  qrv_bench(bench_midiblocks LIBS qrv_blocktypes)
  # The read-only resource stand-in of luarun serves as the process-wide globals.
  target_sources(bench_midiblocks PRIVATE ${PROJECT_SOURCE_DIR}/tools/luarun/cLuarunGlobals.cpp)
endif()
