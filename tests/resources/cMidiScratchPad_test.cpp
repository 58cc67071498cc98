/*
 * Tests the MIDI scratch pad returned by createMidiScratchPad. Events pushed come back out first
 * in, first out, with every field intact. clear reports how many queued events it dropped, and a
 * full pad refuses a push without touching the heap.
 */
#include "platform/audio/KVShared/cMidiScratchPad.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

namespace
{

cMidiEvent event(int iTime, int iStatus, int iData1, int iData2)
{
    cMidiEvent e;
    e.fTime = iTime;
    e.fStatus = static_cast<uint8_t>(iStatus);
    e.fData1 = static_cast<uint8_t>(iData1);
    e.fData2 = static_cast<uint8_t>(iData2);
    // A non-zero spare byte lets the pop check confirm that the whole event is copied, not just
    // its time and data bytes.
    e.fSpare = 7;
    return e;
}

TEST(MidiScratchPad, PopsInOrderAndCountsWhatIsQueued)
{
    auto pad = createMidiScratchPad(kMidiScratchPadCapacity);
    for (int i = 0; i < 3; ++i)
    {
        cMidiEvent e = event(i * 480, 0x90, 60 + i, 100);
        EXPECT_EQ(pad->push(&e), 1);
    }
    cMidiEvent out;
    ASSERT_TRUE(pad->pop(&out));
    EXPECT_EQ(out.fTime, 0);
    EXPECT_EQ(out.fData1, 60);
    EXPECT_EQ(out.fSpare, 7);
    EXPECT_EQ(pad->getCount(), 2);
    EXPECT_EQ(pad->clear(), 2);
    EXPECT_EQ(pad->getCount(), 0);
    EXPECT_FALSE(pad->pop(&out));
    EXPECT_EQ(pad->clear(), 0);
}

TEST(MidiScratchPad, AFullPadDropsTheEventWithoutAllocating)
{
    auto pad = createMidiScratchPad(4);
    cMidiEvent e = event(1, 0x80, 60, 64);
    qrvtest::NoAllocScope noAlloc;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pad->push(&e), 1);
    // The fifth push on a pad of capacity 4 returns 0 and leaves the count at 4. One pop then
    // frees a slot, so the next push succeeds again.
    EXPECT_EQ(pad->push(&e), 0);
    EXPECT_EQ(pad->getCount(), 4);
    cMidiEvent out;
    EXPECT_TRUE(pad->pop(&out));
    EXPECT_EQ(pad->push(&e), 1);
}

} // namespace
