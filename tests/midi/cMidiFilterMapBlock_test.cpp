/*
 * Tests the `cMidiFilterMap` block through the `MidiBlocks` fixture, built from an edrum table
 * with a parameter prefix. The tests check which model parameters exist behind that prefix. They
 * check that each input event comes out once per block, in order, mapped or marked deleted. The
 * hi-hat pedal's chick is checked both from direct block runs and from a scripted graph run.
 */
#include "platform/audio/BlockMidiProcessing/cMidiFilterMapBlock.h"
#include "tests/midi/EdrumTestSupport.h"
#include "tests/midi/GraphRunTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace qrvtest;

// Marks an event slot as deleted; the map keeps one output per input, so dropped inputs come out
// with this byte in all three fields.
constexpr int Del = kDeletedMidiEventByte;

class MidiFilterMap : public MidiBlocks
{
protected:
    std::shared_ptr<Block::iBlock> fMap = make("cMidiFilterMap", "Map", edrumTable(), "FM_");
};

TEST_F(MidiFilterMap, EveryParameterIsAModelFloatBehindThePrefixRegisteredInTheBlocksSet)
{
    EXPECT_EQ(value("FM_MAP_KeyMap_036"), 0.0f);
    EXPECT_NE(id("FM_MAP_ST044_Vel_Modifier"), -1);
    EXPECT_EQ(id("FM_MAP_ST045_Vel_Modifier"), -1);
    EXPECT_NE(id("FM_MAP_Internal_BPM.Default"), -1);
    EXPECT_NE(id("Set_FM"), -1);
}

TEST_F(MidiFilterMap, OneEventPerInputInOrderWithChangesFromTheNextBlock)
{
    // New parameters start at 0, which would squash velocities.
    set("FM_MAP_Global_Vel_Hi", 1.0f);
    set("FM_MAP_ST001_Vel_Modifier", 0.5f);
    at(0, 1, 0x90, 36, 100);
    at(0, 2, 0xB0, 7, 1);
    at(0, 3, Del, Del, Del);
    at(0, 4, 0xC0, 5, 0);
    // The note and controller inputs come out deleted and the deleted input stays deleted. The
    // program change goes out on status 0xCF, channel index 15.
    EXPECT_EQ(
        run(fMap, 0),
        (std::vector<tEvent>{{1, Del, Del, Del}, {2, Del, Del, Del}, {3, Del, Del, Del}, {4, 0xCF, 5, 0}}));
    set("FM_MAP_KeyMap_036", 1.0f);
    at(64, 1, 0x90, 36, 100);
    EXPECT_EQ(run(fMap, 64), (std::vector<tEvent>{{1, 0x9F, 38, 100}}));
    // A second consumer of the same block gets the same events.
    EXPECT_EQ(run(fMap, 64), (std::vector<tEvent>{{1, 0x9F, 38, 100}}));
}

TEST_F(MidiFilterMap, AnEmptyTableGivesTheFixedParametersOnly)
{
    auto empty = make("cMidiFilterMap", "Empty", "", "E_");
    auto* block = dynamic_cast<Block::cMidiFilterMapBlock*>(empty.get());
    ASSERT_NE(block, nullptr);
    // With no table rows only the fixed parameters are made, 227 of them.
    EXPECT_EQ(block->getFilterMap().getFilter()->getNumParams(), 227);
    EXPECT_NE(id("E_MAP_Internal_BPM"), -1);
    EXPECT_EQ(id("E_MAP_ST000_Vel_Modifier"), -1);
}

TEST_F(MidiFilterMap, EntriesBeyondTheNamedOnesGetNoParameter)
{
    auto big = make("cMidiFilterMap", "Big", edrumTable(130), "B_");
    auto* block = dynamic_cast<Block::cMidiFilterMapBlock*>(big.get());
    ASSERT_NE(block, nullptr);
    const std::vector<std::string>& names = block->getFilterMap().getParamNames();
    // 227 fixed names plus one per table row: 227 + 130 = 357. Row 127 sits at index 354, and rows
    // 128 and 129 get empty names and no id.
    ASSERT_EQ(names.size(), 357u);
    EXPECT_EQ(names[354], "B_MAP_ST127_Vel_Modifier");
    EXPECT_EQ(names[355], "");
    EXPECT_EQ(names[356], "");
    EXPECT_EQ(id("B_MAP_ST128_Vel_Modifier"), -1);
    EXPECT_EQ(id("B_"), -1);
}

TEST_F(MidiFilterMap, ThePedalRunsAtTheSampleRateItIsGiven)
{
    set("FM_MAP_Internal_SampleRate", 44100.0f);
    set("FM_MAP_CCHihat_ChickSensitivity", 0.5f);
    set("FM_MAP_CCHihat_PedalControllerNumber", 4.0f);
    at(0, 0, 0xB0, 4, 100);
    // The pedal falls from 100 to 20 at frame 15 * 64 + 40, and the chick, note 48 at velocity 38,
    // comes out in that block at frame 40.
    at(15 * 64, 40, 0xB0, 4, 20);
    std::vector<tEvent> out;
    for (int b = 0; b < 16; ++b)
        for (const tEvent& e : run(fMap, b * 64))
            out.push_back(e);
    EXPECT_EQ(out, (std::vector<tEvent>{{0, 0xBF, 4, 100}, {40, 0x9F, 48, 38}}));
}

// The same pedal close twice, a second apart with the pedal open between, through the engine's block
// step: only the first 130 ms of pedal motion before each close may count, so both are chicks of velocity
// 38 (falling sum 80), whether or not other MIDI wakes the block in the blocks between.
std::vector<std::string> chicksOfTwoPedalCloses(bool iOtherMidiEveryBlock)
{
    // 730 blocks of 64 frames cover 46,720 frames, past the second close at 46,100 = 720 * 64 +
    // 20, which is why it shows as `midi 720 20`.
    constexpr int kBlocks = 730;
    std::string script = "create M cMidiFilterMap - M_\n"
                         "set M_MAP_Internal_SampleRate 44100\n"
                         "set M_MAP_CCHihat_ChickSensitivity 0.5\n"
                         "set M_MAP_CCHihat_PedalControllerNumber 4\n"
                         "connect inMidi M.inMidi\nwatch M.outMidi\n"
                         "midi 0 B0 04 64\nmidi 1000 B0 04 14\nmidi 2000 B0 04 64\nmidi 46100 B0 04 14\n";
    if (iOtherMidiEveryBlock)
        for (int block = 0; block < kBlocks; ++block)
            script += "midi " + std::to_string(block * 64 + 7) + " B0 07 01\n";
    const cMidiRun run = runScript(script, kBlocks);
    std::vector<std::string> chicks;
    for (const std::string& line : run.fWatched)
        if (line.find(" 9F 30 ") != std::string::npos)
            chicks.push_back(line);
    return chicks;
}

TEST(MidiFilterMapInAGraph, ThePedalWindowMovesInBlocksWithoutMidi)
{
    EXPECT_EQ(chicksOfTwoPedalCloses(false),
              (std::vector<std::string>{"midi 15 40 9F 30 26", "midi 720 20 9F 30 26"}));
}

TEST(MidiFilterMapInAGraph, ThePedalWindowMovesAlikeWithMidiInEveryBlock)
{
    EXPECT_EQ(chicksOfTwoPedalCloses(true),
              (std::vector<std::string>{"midi 15 40 9F 30 26", "midi 720 20 9F 30 26"}));
}

} // namespace
