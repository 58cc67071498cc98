/*
 * Tests the sampler block, which holds numbered slots and a fixed pool of voices. Each slot has a
 * note number, a rate, four routing levels and published sample channels, and the voices play
 * those slots on MIDI note-ons. The fixture sets the slot and voice counts before it constructs
 * the block, because construction reads them and refuses bad values. Its helpers write per-slot
 * parameters and publish channel data under the slot's SampleSourcePtr name. Each test plays whole
 * blocks and reads the output buffers, the voice state or the slot's acknowledge counter, and
 * parameterised suites cover level routing, rate edges and refused counts.
 */
#include "platform/audio/BlockSystem/cBasicSamplerBlock.h"
#include "tests/blocks/InstrumentTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace
{

using namespace qrvtest;

class BasicSampler : public InstrumentGraph
{
protected:
    // The counts go in before makeInstrument because the block reads them when it is constructed.
    std::shared_ptr<Block::cBasicSamplerBlock> makeSampler(int iSlots, int iVoices)
    {
        set("S_NumSlots", static_cast<float>(iSlots));
        set("S_NumVoices", static_cast<float>(iVoices));
        return makeInstrument<Block::cBasicSamplerBlock>("cBasicSampler", "S_");
    }
    void slot(int iSlot, const char* iName, float iValue)
    {
        set(("S_Slot" + std::to_string(iSlot) + "_" + iName).c_str(), iValue);
    }
    // Publishes one vector per source channel: one vector is a mono source, and two are left and
    // right.
    void publishTo(int iSlot, std::vector<std::vector<float>> iChannels)
    {
        publish("S_Slot" + std::to_string(iSlot) + "_SampleSourcePtr", std::move(iChannels));
    }
    float acknowledged(int iSlot)
    {
        // The counter rises once for each newly published set of channels that a voice takes up,
        // as the acknowledgement test shows.
        return value(("S_Slot" + std::to_string(iSlot) + "_SampleSourcePtrCount").c_str());
    }
};

TEST_F(BasicSampler, MakesItsSlotParametersWithTheirDefaults)
{
    auto sampler = makeSampler(2, 3);
    EXPECT_EQ(sampler->getNumSlots(), 2);
    EXPECT_EQ(sampler->getNumVoices(), 3);
    for (auto [name, expected] :
         std::vector<std::pair<const char*, float>>{{"S_Slot2_LevelLL", 1.0f},
                                                    {"S_Slot2_LevelRR", 1.0f},
                                                    {"S_Slot2_LevelLR", 0.0f},
                                                    {"S_Slot2_LevelRL", 0.0f},
                                                    {"S_Slot2_Rate", 1.0f},
                                                    {"S_Slot2_NoteNumber", -1.0f},
                                                    {"S_Slot2_SampleSourcePtrCount", 0.0f}})
    {
        // ASSERT stops on a missing name, so value is never read with id -1.
        ASSERT_NE(id(name), -1) << name;
        EXPECT_EQ(value(name), expected) << name;
    }
    EXPECT_TRUE(fStore->isString(id("S_Slot1_SampleSourcePtr")));
    // Only NumSlots slots get parameters, so with 2 slots there is no Slot3.
    EXPECT_EQ(id("S_Slot3_Rate"), -1);
}

TEST_F(BasicSampler, InterpolatesLinearlyAtTheSlotRateFromFrameRate)
{
    makeSampler(1, 4);
    slot(1, "NoteNumber", 60.0f);
    slot(1, "Rate", 0.5f);
    publishTo(1, {ramp(1000)});
    midi(0x90, 60, 127);
    EXPECT_EQ(play(), 1.0f);
    for (int i = 0; i < 64; ++i)
    {
        // Velocity 127 is gain 1; the first frame read is at the rate.
        ASSERT_EQ(out(0, i), 0.5f * static_cast<float>(i + 1)) << i;
        ASSERT_EQ(out(1, i), out(0, i)) << i; // a mono source is both sources: LevelRR 1
    }
    // Starting the voice took up the published channels exactly once.
    EXPECT_EQ(acknowledged(1), 1.0f);
}

// One routing case: how many source channels are published, and how many output channels play
// renders into.
struct cLevelCase
{
    const char* fName;
    int fSourceChannels;
    int fOutputChannels;
};

class BasicSamplerLevels : public BasicSampler, public ::testing::WithParamInterface<cLevelCase>
{
};

TEST_P(BasicSamplerLevels, FourLevelsRouteTheSourcesToTheOutputs)
{
    const cLevelCase& c = GetParam();
    makeSampler(1, 1);
    slot(1, "NoteNumber", 60.0f);
    slot(1, "LevelLL", 1.0f);
    slot(1, "LevelRR", 2.0f);
    slot(1, "LevelLR", 3.0f);
    slot(1, "LevelRL", 4.0f);
    std::vector<std::vector<float>> channels{ramp(200, 1.0f)};
    if (c.fSourceChannels == 2)
        channels.push_back(ramp(200, 100.0f, 0.0f)); // constant 100
    publishTo(1, channels);
    midi(0x90, 60, 127);
    // With one output channel, both routed outputs land in buffer 0, so the stereo source at i = 0
    // gives 402 + 206 = 608.
    play(c.fOutputChannels);
    for (int i = 0; i < 64; ++i)
    {
        const float l = static_cast<float>(i + 2); // frame i + 1 of the ramp starting at 1
        const float r = c.fSourceChannels == 2 ? 100.0f : l;
        // The left output takes LL of the left source and RL of the right, and the right output
        // takes LR of the left and RR of the right. For stereo at i = 0, l = 2 and r = 100, so
        // left = 2 + 400 = 402 and right = 6 + 200 = 206.
        const float left = 1.0f * l + 4.0f * r;
        const float right = 3.0f * l + 2.0f * r;
        if (c.fOutputChannels == 2)
        {
            ASSERT_EQ(out(0, i), left) << i;
            ASSERT_EQ(out(1, i), right) << i;
        }
        else
            ASSERT_EQ(out(0, i), left + right) << i; // both outputs in the one buffer
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BasicSamplerLevels,
                         ::testing::Values(cLevelCase{"Stereo", 2, 2}, cLevelCase{"MonoOnBothSides", 1, 2},
                                           cLevelCase{"OneOutputChannel", 2, 1}),
                         [](const auto& iInfo) { return iInfo.param.fName; });

TEST_F(BasicSampler, VelocityScalesAndTheVoicePlaysOnceToTheEnd)
{
    makeSampler(1, 1);
    slot(1, "NoteNumber", 36.0f);
    publishTo(1, {ramp(100, 1.0f, 0.0f)}); // constant 1, 100 frames
    midi(0x90, 36, 64);
    midi(0x80, 36, 0); // no note-offs: it goes on
    EXPECT_EQ(play(), 1.0f);
    // Velocity 64 scales by 64/127, with 1/127 written out as 0.007874016.
    EXPECT_FLOAT_EQ(out(0, 0), 64.0f * 0.007874016f);
    EXPECT_EQ(play(), 1.0f);
    // Frames 1 to 98 are read (position + 1 must stay below 100): 64 + 34.
    EXPECT_FLOAT_EQ(out(0, 33), 64.0f * 0.007874016f);
    EXPECT_EQ(out(0, 34), 0.0f);
    // After the last frame the voice is gone, so the third block reports level 0.
    EXPECT_EQ(play(), 0.0f);
}

TEST_F(BasicSampler, NoteOnStartsEverySlotOfItsNoteAndSilentSlotsNone)
{
    auto sampler = makeSampler(3, 4);
    for (int k = 1; k <= 3; ++k)
    {
        // Slots 1 and 2 share note 60 and slot 3 has 61, each with 500 frames of constant 1.
        slot(k, "NoteNumber", k == 3 ? 61.0f : 60.0f);
        publishTo(k, {ramp(500, 1.0f, 0.0f)});
    }
    slot(2, "LevelLL", 0.0f);
    slot(2, "LevelRR", 0.0f); // all four levels 0: never starts
    midi(0x90, 62, 100);      // nobody's note
    EXPECT_EQ(play(), 0.0f);
    midi(0x90, 60, 100);
    play();
    // Only slot 1 sounds for note 60, because slot 2's zero levels keep it from taking a voice, so
    // voice 1 stays free.
    EXPECT_TRUE(sampler->getVoice(0).fActive);
    EXPECT_EQ(sampler->getVoice(0).fSlot, &sampler->getSlot(0));
    EXPECT_FALSE(sampler->getVoice(1).fActive);
    midi(0x90, 61, 100);
    play();
    // The next note-on takes the next free voice and binds it to the third slot, index 2.
    EXPECT_EQ(sampler->getVoice(1).fSlot, &sampler->getSlot(2));
    EXPECT_TRUE(sampler->getVoice(1).fActive);
}

TEST_F(BasicSampler, WhenEveryVoicePlaysVoiceZeroIsTakenOverAndRebound)
{
    auto sampler = makeSampler(3, 1);
    slot(1, "NoteNumber", 60.0f);
    slot(2, "NoteNumber", 62.0f);
    slot(3, "NoteNumber", 64.0f);
    publishTo(1, {ramp(10000, 1.0f, 0.0f)});
    publishTo(2, {ramp(10000, 2.0f, 0.0f)});
    slot(2, "LevelLL", 0.0f);
    slot(2, "LevelRR", 0.0f);
    slot(2, "LevelLR", 0.0f);
    slot(2, "LevelRL", 0.5f); // the right source (mono: the same) to the left output
    midi(0x90, 60, 127);
    play();
    play();
    const int position = sampler->getVoice(0).fPosition;
    // Two blocks of 64 frames after the note-on.
    EXPECT_EQ(position, 128);
    // Slot 2 can start: voice 0 restarts on it.
    midi(0x90, 62, 127);
    play();
    EXPECT_EQ(sampler->getVoice(0).fSlot, &sampler->getSlot(1));
    // The restart set the position back to 0 before this block's 64 frames.
    EXPECT_EQ(sampler->getVoice(0).fPosition, 64);
    // Slot 2 is a mono constant 2, so RL 0.5 routes 0.5 × 2 to the left output.
    EXPECT_EQ(out(0, 0), 0.5f * 2.0f);
    // Slot 3 has no data: voice 0 is bound to it, cannot start, and stops at its next render.
    midi(0x90, 64, 127);
    EXPECT_EQ(play(), 1.0f); // it was still active when the render began
    EXPECT_EQ(sampler->getVoice(0).fSlot, &sampler->getSlot(2));
    // The voice is bound at the note-on even though the slot cannot play, and it ends during the
    // render.
    EXPECT_FALSE(sampler->getVoice(0).fActive);
    EXPECT_EQ(play(), 0.0f);
}

TEST_F(BasicSampler, StolenVoiceGoesOnFromItsPositionWithTheNewSlotsData)
{
    auto sampler = makeSampler(2, 1);
    slot(1, "NoteNumber", 60.0f);
    slot(2, "NoteNumber", 62.0f);
    publishTo(1, {ramp(10000, 1.0f, 0.0f)});
    publishTo(2, {ramp(10000, 3.0f, 0.0f)});
    for (const char* level : {"LevelLL", "LevelRR", "LevelLR", "LevelRL"})
        slot(2, level, 0.0f); // cannot start
    midi(0x90, 60, 127);
    play();
    midi(0x90, 62, 127);
    play();
    EXPECT_TRUE(sampler->getVoice(0).fActive);
    EXPECT_EQ(sampler->getVoice(0).fSlot, &sampler->getSlot(1));
    // 64 frames from the first block plus 64 from the second, so the voice kept counting across
    // the note-on.
    EXPECT_EQ(sampler->getVoice(0).fPosition, 128); // not restarted
    // All four levels of the new slot are 0, so the continuing voice is silent.
    EXPECT_EQ(out(0, 5), 0.0f);                     // the new slot's levels
}

struct cRateCase
{
    const char* fName;
    float fRate;
    int fBlocks;
    bool fActive;
    float fFirstFrame; // of the last block
};

class BasicSamplerRates : public BasicSampler, public ::testing::WithParamInterface<cRateCase>
{
};

TEST_P(BasicSamplerRates, RateEdges)
{
    const cRateCase& c = GetParam();
    auto sampler = makeSampler(1, 1);
    slot(1, "NoteNumber", 60.0f);
    slot(1, "Rate", c.fRate);
    publishTo(1, {ramp(100, 10.0f)});
    midi(0x90, 60, 127);
    for (int n = 0; n < c.fBlocks; ++n)
        play();
    EXPECT_EQ(sampler->getVoice(0).fActive, c.fActive);
    // out(0, 0) is the first frame of the last block played.
    EXPECT_EQ(out(0, 0), c.fFirstFrame);
}

INSTANTIATE_TEST_SUITE_P(Cases, BasicSamplerRates,
                         ::testing::Values(cRateCase{"ZeroPlaysTheFirstFrameForEver", 0.0f, 100, true, 10.0f},
                                           cRateCase{"NegativeStopsBelowZero", -0.5f, 1, false, 10.0f - 0.5f},
                                           cRateCase{"HugeStepEndsTheVoice", 1e12f, 1, false, 0.0f},
                                           cRateCase{"BeyondTheEndStops", 200.0f, 1, false, 0.0f}),
                         [](const auto& iInfo) { return iInfo.param.fName; });

TEST_F(BasicSampler, EachNewSetOfHandlesIsAcknowledgedOnceAtTheSlotsNextUse)
{
    makeSampler(1, 1);
    slot(1, "NoteNumber", 60.0f);
    publishTo(1, {ramp(100)});
    play();
    // Publishing alone is not taken up, because the counter moves only when a voice uses the slot.
    EXPECT_EQ(acknowledged(1), 0.0f); // not used yet
    midi(0x90, 60, 127);
    play();
    EXPECT_EQ(acknowledged(1), 1.0f);
    slot(1, "LevelLL", 0.5f); // the slot is refreshed, the blob is the same
    midi(0x90, 60, 127);
    play();
    // A second note on the same channels does not count again.
    EXPECT_EQ(acknowledged(1), 1.0f);
    publisher("S_Slot1_SampleSourcePtr").update();
    publishTo(1, {ramp(100)});
    // There is no new note-on here: the voice that is still running takes up the new channels on
    // its next render.
    play(); // the running voice refreshes its slot
    EXPECT_EQ(acknowledged(1), 2.0f);
}

struct cCountCase
{
    const char* fName;
    float fSlots;
    float fVoices;
    const char* fError;
};

class BasicSamplerCounts : public BasicSampler, public ::testing::WithParamInterface<cCountCase>
{
};

TEST_P(BasicSamplerCounts, BadCountsAreRefusedAtConstruction)
{
    const cCountCase& c = GetParam();
    set("S_NumSlots", c.fSlots);
    set("S_NumVoices", c.fVoices);
    // The text stays "no error" unless construction throws, so the success case compares against
    // that text.
    std::string error = "no error";
    try
    {
        Block::cBasicSamplerBlock sampler(blockSpec("Inst", "cBasicSampler", "", "S_"));
    }
    catch (const std::runtime_error& e)
    {
        error = e.what();
    }
    EXPECT_EQ(error, c.fError);
}

TEST_F(BasicSampler, ACountThatIsNotANumberIsRefused)
{
    // The store never takes a NaN into a float that holds a number, so the check is called directly.
    EXPECT_THROW(Block::checkedCount(blockSpec("Inst", "cBasicSampler"), "NumSlots",
                                     std::numeric_limits<float>::quiet_NaN(), 1024),
                 std::runtime_error);
    // Counts are truncated toward zero, so 2.9 gives 2.
    EXPECT_EQ(Block::checkedCount(blockSpec("Inst", "cBasicSampler"), "NumSlots", 2.9f, 1024), 2);
}

// The message prints 1e9 as 1e+09. -0.5 truncates to 0, which lies within 0 to 1024, so that block
// constructs.
INSTANTIATE_TEST_SUITE_P(Cases, BasicSamplerCounts,
                         ::testing::Values(cCountCase{"NegativeSlots", -1.0f, 1.0f,
                                                      "cBasicSampler: NumSlots must be 0 to 1024, not -1"},
                                           cCountCase{
                                               "HugeVoices", 1.0f, 1e9f,
                                               "cBasicSampler: NumVoices must be 0 to 1024, not 1e+09"},
                                           cCountCase{"FractionBelowZero", 1.0f, -0.5f, "no error"}),
                         [](const auto& iInfo) { return iInfo.param.fName; });

TEST_F(BasicSampler, ASecondBlockOnTheSameSlotBlobIsRefused)
{
    makeSampler(2, 1);
    try
    {
        Block::cBasicSamplerBlock second(blockSpec("Second", "cBasicSampler", "", "S_"));
        // Reached only if the constructor did not throw.
        FAIL() << "constructed";
    }
    catch (const std::runtime_error& e)
    {
        // The block built by makeSampler with prefix S_ already reads Slot1's blob, so a second S_
        // block fails at its first slot.
        EXPECT_STREQ(e.what(), "Sample source already read by another block: S_Slot1_SampleSourcePtr");
    }
    // Another prefix is another set of blobs; an empty pool plays nothing.
    set("T_NumVoices", 0.0f);
    // Prefix T_ names different parameters, so nothing clashes, and with T_NumVoices 0 the block
    // still constructs.
    Block::cBasicSamplerBlock other(blockSpec("Other", "cBasicSampler", "", "T_"));
    EXPECT_EQ(other.getNumVoices(), 0);
}

} // namespace
