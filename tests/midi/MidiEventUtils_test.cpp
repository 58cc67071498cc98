/*
 * Checks the eight-byte event record's layout and byte order, the rule that marks an event
 * deleted, and how notes sort into drum lanes, each against fixed values. Every case states its
 * expected numbers outright, so a change to the record or to either function shows up as a plain
 * mismatch.
 */
#include "midi/MidiEventUtils.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace
{

TEST(MidiEventRecord, IsEightLittleEndianBytesInFieldOrder)
{
    EXPECT_EQ(sizeof(cMidiEvent), 8u);
    EXPECT_EQ(offsetof(cMidiEvent, fTime), 0u);
    EXPECT_EQ(offsetof(cMidiEvent, fStatus), 4u);
    EXPECT_EQ(offsetof(cMidiEvent, fData1), 5u);
    EXPECT_EQ(offsetof(cMidiEvent, fData2), 6u);
    EXPECT_EQ(offsetof(cMidiEvent, fSpare), 7u);
    // As an event blob holds it.
    const unsigned char bytes[8] = {0x80, 0x07, 0x00, 0x00, 0x90, 0x3C, 0x64, 0x01};
    cMidiEvent event;
    std::memcpy(&event, bytes, sizeof event);
    // The first four bytes 0x80 0x07 0x00 0x00 read little-endian give 0x0780, which is 1920.
    EXPECT_EQ(event.fTime, 1920);
    EXPECT_EQ(event.fStatus, 0x90);
    EXPECT_EQ(event.fData1, 0x3C);
    EXPECT_EQ(event.fData2, 0x64);
    EXPECT_EQ(event.fSpare, 1);
}

TEST(MidiEventUtils, EventIsDeletedOnlyWhenAllThreeBytesHoldTheMarker)
{
    cMidiEvent event;
    event.fTime = 1920;
    event.fStatus = 0x3D;
    event.fData1 = 0x3D;
    event.fData2 = 0x3D;
    EXPECT_TRUE(isDeletedMidiEvent(event));
    event.fSpare = 9; // the spare byte plays no part
    EXPECT_TRUE(isDeletedMidiEvent(event));
    // Each pass moves exactly one of the three bytes off the marker, so a single differing byte
    // must be enough to keep the event live.
    for (int which = 0; which < 3; ++which)
    {
        cMidiEvent almost = event;
        // Pointers to the three fields let the loop pick which byte to change by index.
        uint8_t* bytes[] = {&almost.fStatus, &almost.fData1, &almost.fData2};
        *bytes[which] = 0x3C;
        EXPECT_FALSE(isDeletedMidiEvent(almost)) << which;
    }
}

TEST(MidiEventUtils, NoteToDrumLaneSortsEveryNote)
{
    // Every boundary of every lane, and notes outside 0 .. 127.
    const std::pair<int, int> spots[] = {{36, 5}, {25, 0}, {26, 4}, {35, 4}, {37, 4},  {44, 4}, {45, 1},
                                         {46, 0}, {47, 0}, {48, 3}, {59, 3}, {60, 1},  {63, 1}, {64, 0},
                                         {65, 2}, {72, 2}, {73, 0}, {0, 0},  {127, 0}, {-1, 0}, {200, 0}};
    // Notes 0, 127, -1 and 200 land in lane 0, as do 25, 46, 47, 64 and 73, which sit just outside
    // the other lanes' ranges.
    for (auto [note, lane] : spots)
        EXPECT_EQ(NoteToDrumLane(note), lane) << note;
}

} // namespace
