/*
 * Checks two small GUI channels. Trace lines written through traceOutputHook land in numbered text
 * slots. Broadcast messages from any cQuilloBroadcastCallback join one queue, which
 * popBroadcastMessage drains.
 */
#include "engine/Gui/BroadcastQueue.h"
#include "engine/Gui/TraceTextSlots.h"

#include <gtest/gtest.h>

#include <string>

TEST(TraceTextSlots, LinesGoToTheSlotsInTurn)
{
    resetTraceTextSlots();
    for (int i = 0; i < 10; ++i)
        traceOutputHook(("line " + std::to_string(i)).c_str(), nullptr);
    EXPECT_EQ(readTraceTextSlot(0), "line 9");
    for (int slot = 1; slot < kNumTraceTextSlots; ++slot)
        EXPECT_EQ(readTraceTextSlot(slot), "line " + std::to_string(slot));
    // Reading slot 9, past the last slot, gives an empty string.
    EXPECT_EQ(readTraceTextSlot(9), "");
}

TEST(TraceTextSlots, LongLinesAreCut)
{
    resetTraceTextSlots();
    traceOutputHook(std::string(5000, 'x').c_str(), nullptr);
    // A 5000-byte line keeps only its first kTraceTextBytes - 1 characters.
    EXPECT_EQ(readTraceTextSlot(0), std::string(kTraceTextBytes - 1, 'x'));
}

TEST(BroadcastQueue, EachMessageIsQueuedInOrder)
{
    cQuilloBroadcastCallback first, second;
    first.actionListenerCallback("hello");
    // A second callback object feeds the same queue, and a repeated text is queued again rather
    // than merged.
    second.actionListenerCallback("hello");
    first.actionListenerCallback("world");
    EXPECT_EQ(popBroadcastMessage().value(), "hello");
    EXPECT_EQ(popBroadcastMessage().value(), "hello");
    EXPECT_EQ(popBroadcastMessage().value(), "world");
    EXPECT_FALSE(popBroadcastMessage().has_value());
}
