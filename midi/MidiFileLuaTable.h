#pragma once
// MIDI files as script tables: "tempo" (beats per minute), "timeSignature" {numerator, denominator,
// clocks per click, 32nds per quarter}, "deltaTicksPerQuarterNote" and "tracks", each track with "name",
// "endPadding" and "events" of {"delta", "status", "channel", "data1", "data2"}.
#include "engine/LuaWithModel/LuaValue.h"

class cMidiFile;

// Fills a freshly made file. Throws std::runtime_error for a tempo that is no finite number above 0, a
// denominator that is no power of two from 1 to 256 or more than 65535 tracks, and the value layer's type
// error for a missing key or a value of the wrong type; the file is then partly filled.
void LuaTableToMidiFile(const Diluculum::LuaValueMap& iTable, cMidiFile& oFile);
// Sets the keys of the table.
void MidiFileToLuaTable(const cMidiFile& iFile, Diluculum::LuaValueMap& oTable);
