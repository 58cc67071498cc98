/*
 * Tests conversion between a MIDI file object and a Lua-style table in both directions. The
 * builders below make the table shape the converter reads: 1-based arrays, tempo in beats per
 * minute, a four-number time signature, and tracks of events. thrownText turns a failed conversion
 * into its message, and files are compared by the bytes they write. The cases cover the default
 * table, number conversions, rejected tables, the limit on track count, and a read file that makes
 * the round trip through a table and back.
 */
#include "engine/LuaWithModel/LuaExceptions.h"
#include "midi/MidiFileLuaTable.h"
#include "midi/cMidiFile.h"
#include "tests/midi/MidiFileTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using Diluculum::LuaValue;
using Diluculum::LuaValueMap;
using namespace midifiletest;

namespace
{

// Keys run 1, 2, 3 and so on in the order given, the way a Lua array is keyed.
LuaValueMap list(std::initializer_list<LuaValue> iValues)
{
    LuaValueMap map;
    int key = 1;
    for (const LuaValue& value : iValues)
        map[LuaValue(key++)] = value;
    return map;
}

// Only tempo, denominator and tracks vary between tests; the other time-signature numbers stay at
// 4, 24 and 8.
LuaValueMap fileTable(double iTempo, int iDenominator, LuaValueMap iTracks = {})
{
    LuaValueMap table;
    table[LuaValue("tempo")] = LuaValue(iTempo);
    table[LuaValue("timeSignature")] =
        LuaValue(list({LuaValue(4), LuaValue(iDenominator), LuaValue(24), LuaValue(8)}));
    table[LuaValue("deltaTicksPerQuarterNote")] = LuaValue(480);
    table[LuaValue("tracks")] = LuaValue(std::move(iTracks));
    return table;
}

LuaValueMap eventTable(int iDelta, int iStatus, int iChannel, int iData1, int iData2)
{
    LuaValueMap event;
    event[LuaValue("delta")] = LuaValue(iDelta);
    event[LuaValue("status")] = LuaValue(iStatus);
    event[LuaValue("channel")] = LuaValue(iChannel);
    event[LuaValue("data1")] = LuaValue(iData1);
    event[LuaValue("data2")] = LuaValue(iData2);
    return event;
}

LuaValueMap trackTable(const char* iName, int iEndPadding, LuaValueMap iEvents)
{
    LuaValueMap track;
    track[LuaValue("name")] = LuaValue(iName);
    track[LuaValue("endPadding")] = LuaValue(iEndPadding);
    track[LuaValue("events")] = LuaValue(std::move(iEvents));
    return track;
}

// Returns empty text when nothing is thrown, so a test can tell a missing error from a wrong one.
std::string thrownText(const LuaValueMap& iTable)
{
    try
    {
        cMidiFile file;
        LuaTableToMidiFile(iTable, file);
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return "";
}

} // namespace

TEST(MidiFileLuaTable, TheDefaultTableGivesTheDefaultFile)
{
    cMidiFile file;
    file.tracks.resize(1); // replaced
    LuaTableToMidiFile(fileTable(120, 4), file);
    const cMidiFile defaults;
    // Comparing written bytes checks every field the writer emits without naming each one.
    EXPECT_EQ(written(file), written(defaults));
    EXPECT_TRUE(file.tracks.empty());
}

TEST(MidiFileLuaTable, TempoDenominatorAndEventsConvert)
{
    cMidiFile file;
    LuaTableToMidiFile(
        fileTable(140, 16,
                  list({LuaValue(trackTable("Drums", 96,
                                            list({LuaValue(eventTable(5, 144, 9, 36, 100)),
                                                  LuaValue(eventTable(7, 0x80, 0x19, 300, 64))})))})),
        file);
    // 60,000,000 / 140 is 428571.4, stored as 428571; the denominator 16 is 2 to the 4th, so the
    // power is 4.
    EXPECT_EQ(file.microsecondsPerQuarterNote, 428571u);
    EXPECT_EQ(file.denominatorPower, 4);
    ASSERT_EQ(file.tracks.size(), 1u);
    EXPECT_STREQ(file.tracks[0].name, "Drums");
    EXPECT_EQ(file.tracks[0].endPadding, 96);
    // Deltas 5 and 7 give absolute ticks 5 and 12. Status 0x80 with channel 0x19 yields 0x99, the
    // same byte as 0x80 | 0x19. data1 300 keeps only its low byte.
    EXPECT_EQ(absoluteEvents(file.tracks[0]), (tAbsolute{{5, 0x99, 36, 100}, {12, 0x99, 300 & 0xFF, 64}}));
}

TEST(MidiFileLuaTable, BadTablesThrow)
{
    EXPECT_EQ(thrownText(fileTable(120, 3)), "LuaTableToMidiFile() Invalid Timesign Divisor");
    // Zero, negative, infinite and NaN tempos all throw the same message.
    for (double tempo : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(thrownText(fileTable(tempo, 4)), "LuaTableToMidiFile() Invalid Tempo") << tempo;
    // Keys 1 and 3 with nothing at 2, so the reader meets nil where the second event table should
    // be.
    LuaValueMap gap;
    gap[LuaValue(1)] = LuaValue(eventTable(0, 144, 0, 36, 100));
    gap[LuaValue(3)] = LuaValue(eventTable(0, 144, 0, 36, 100));
    EXPECT_EQ(thrownText(fileTable(120, 4, list({LuaValue(trackTable("", 0, gap))}))),
              "Type mismatch: 'table' was expected but 'nil' was found.");
    // Without delta the event lacks a number the converter requires.
    LuaValueMap noDelta = eventTable(0, 144, 0, 36, 100);
    noDelta.erase(LuaValue("delta"));
    EXPECT_EQ(thrownText(fileTable(120, 4, list({LuaValue(trackTable("", 0, list({LuaValue(noDelta)})))}))),
              "Type mismatch: 'number' was expected but 'nil' was found.");
}

// A file's header counts at most 65535 tracks: more would be written as a file that reads as fewer.
TEST(MidiFileLuaTable, MoreTracksThanAFileCanCountThrow)
{
    LuaValueMap tracks;
    for (int i = 1; i <= 65536; ++i)
        tracks[LuaValue(i)] = LuaValue(i);
    EXPECT_EQ(thrownText(fileTable(120, 4, tracks)), "LuaTableToMidiFile() Too Many Tracks");
    // With 65535 entries the count passes and the first entry, a number, fails the table check
    // instead. So the count is checked before any track is read.
    tracks.erase(LuaValue(65536));
    EXPECT_EQ(thrownText(fileTable(120, 4, tracks)),
              "Type mismatch: 'table' was expected but 'number' was found.");
}

TEST(MidiFileLuaTable, AReadFileComesBackThroughTheTable)
{
    // A 200-character name, whose length goes out as the two-byte variable-length number 81 48.
    const std::string name(200, 'x');
    const std::string nameHex = "FF03 8148" + hexFromBytes(tBytes(name.begin(), name.end()));
    cMidiFile file;
    ASSERT_EQ(readInto(file, smf({"00 " + nameHex +
                                      " 00 FF5103 030D41 00 FF5804 06031808 00 993C64 10 C005 30 FF2F00",
                                  "00 E00040 00 FF2F00"})),
              0);
    LuaValueMap table;
    MidiFileToLuaTable(file, table);
    // The tempo event holds 200001 microseconds, and the table gives 60,000,000 / 200001 rounded
    // through a float.
    EXPECT_EQ(table[LuaValue("tempo")].asNumber(),
              static_cast<double>(static_cast<float>(60000000.0 / 200001)));
    EXPECT_EQ(table[LuaValue("timeSignature")][LuaValue(2)].asNumber(), 8.0);
    LuaValue& track = table[LuaValue("tracks")][LuaValue(1)];
    // Only the first 127 characters of the name survive the read.
    EXPECT_EQ(track[LuaValue("name")].asString(), std::string(127, 'x'));
    // 48 is the delta 0x30 before the end-of-track event.
    EXPECT_EQ(track[LuaValue("endPadding")].asNumber(), 48.0);
    LuaValue& event = track[LuaValue("events")][LuaValue(1)];
    EXPECT_EQ(event[LuaValue("status")].asNumber(), 144.0);
    // The stored status byte 0x99 comes out split into status 144 and channel 9.
    EXPECT_EQ(event[LuaValue("channel")].asNumber(), 9.0);

    cMidiFile back;
    LuaTableToMidiFile(table, back);
    EXPECT_EQ(back.microsecondsPerQuarterNote, 200000u); // through a float
    // With the original tempo put back, the rest of the file survives the round trip byte for
    // byte.
    back.microsecondsPerQuarterNote = file.microsecondsPerQuarterNote;
    EXPECT_EQ(written(back), written(file));

    // 0 microseconds has no tempo of its own: 120, as the player data gives.
    file.microsecondsPerQuarterNote = 0;
    LuaValueMap zero;
    MidiFileToLuaTable(file, zero);
    EXPECT_EQ(zero[LuaValue("tempo")].asNumber(), 120.0);
}
