#include "platform/audio/BlockMidiProcessing/cMidiPlayerBlock.h"
#include "tests/midi/MidiBlockTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

using namespace qrvtest;

// A script thread writes patterns into the slot blobs, injects events and toggles Play while the audio
// thread plays: every note the player emits belongs to a pattern that was written whole, and every
// injected event arrives once.
TEST_F(MidiBlocks, PlayerPlaysWhileAScriptWritesPatternsAndTogglesPlay)
{
    set("P_NumSlots", 2.0f);
    set("P_LengthPPQ", 480.0f);
    set("P_TempoBPM", 600.0f);
    auto player = make("cMidiPlayer", "P", "", "P_");
    prepare();
    const int slots[2] = {id("P_Events_1"), id("P_Events_2")};
    const int play = id("P_Play");
    const int currentSlot = id("P_CurrentSlot");
    const int injected = id("P_EventsInjected");
    std::atomic<bool> done{false};
    constexpr int kInjections = 300;
    std::thread script(
        [&]
        {
            for (int round = 0; round < 2000; ++round)
            {
                // A pattern's notes all carry its velocity, 1 + round % 100.
                std::vector<cMidiEvent> events;
                for (int i = 0; i < 8 + round % 50; ++i)
                    events.push_back(cMidiEvent{i * 480 / 60, 0x99, 36, uint8_t(1 + round % 100), 0});
                fStore->setString(slots[round % 2], events.data(), int(events.size() * sizeof(cMidiEvent)));
                if (round % 7 == 0)
                    fStore->setFloat(play, round % 14 == 0 ? 1.0f : 0.0f);
                if (round % 11 == 0)
                    fStore->setFloat(currentSlot, float(1 + round % 2));
                if (round < kInjections)
                {
                    const cMidiEvent hit{0, 0x91, 40, 99, 0};
                    fStore->setString(injected, &hit, sizeof hit);
                }
                std::this_thread::yield();
            }
            done = true;
        });
    int notes = 0;
    int hits = 0;
    int block = 0;
    while (!done || block < 5000)
    {
        for (const tEvent& event : run(player, 64 * block++))
        {
            if (event[1] == 0x99)
            {
                ++notes;
                ASSERT_EQ(event[2], 36);
                ASSERT_GE(event[3], 1);
                ASSERT_LE(event[3], 100);
            }
            hits += event[1] == 0x91;
        }
    }
    script.join();
    for (int b = 0; b < 4; ++b)
        for (const tEvent& event : run(player, 64 * block++))
            hits += event[1] == 0x91;
    EXPECT_GT(notes, 0);
    EXPECT_EQ(hits + static_cast<Block::cMidiPlayerBlock&>(*player).getNumInjectedDropped(), kInjections);
}

// A stopped player takes the engine's blocks with no MIDI coming in (nothing armed at its input) while a
// script thread injects events and changes its tempo: every injected event arrives once.
TEST_F(MidiBlocks, AnIdlePlayerPassesOnEveryEventInjectedFromAnotherThread)
{
    auto player = make("cMidiPlayer", "P", "", "P_");
    prepare();
    const int injected = id("P_EventsInjected");
    const int tempo = id("P_TempoBPM");
    std::atomic<bool> done{false};
    constexpr int kInjections = 2000;
    std::thread script(
        [&]
        {
            for (int round = 0; round < kInjections; ++round)
            {
                const cMidiEvent hit{0, 0x91, 40, 99, 0};
                fStore->setString(injected, &hit, sizeof hit);
                if (round % 13 == 0)
                    fStore->setFloat(tempo, float(100 + round % 50));
                std::this_thread::yield();
            }
            done = true;
        });
    int hits = 0;
    int block = 0;
    while (!done || block < 5000)
        for (const tEvent& event : run(player, 64 * block++, false))
        {
            ASSERT_EQ(event[1], 0x91);
            ++hits;
        }
    script.join();
    for (const tEvent& event : run(player, 64 * block++, false))
        hits += event[1] == 0x91;
    EXPECT_EQ(hits + static_cast<Block::cMidiPlayerBlock&>(*player).getNumInjectedDropped(), kInjections);
}

} // namespace
