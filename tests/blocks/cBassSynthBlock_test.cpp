/*
 * Tests a single-voice bass synth: how a referenced key parameter transposes the note, how
 * velocity shapes the decay coefficient, what the voice renders sample by sample, and how it
 * restarts and ends. The fixture builds one instrument with prefix Bass_ and reads its one voice
 * after each played block. Expected samples are rebuilt in the test with the PolySine, wrapPhase
 * and notePhaseIncrement helpers, following the voice's per-frame smoothing of loudness, envelope
 * and phase.
 */
#include "platform/audio/BlockSystem/PolySine.h"
#include "platform/audio/BlockSystem/cBassSynthBlock.h"
#include "tests/blocks/InstrumentTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace
{

using namespace qrvtest;

class BassSynth : public InstrumentGraph
{
protected:
    void SetUp() override { fBass = makeInstrument<Block::cBassSynthBlock>("cBassSynth", "Bass_"); }
    const Block::cBassSynthVoice& voice() { return fBass->getVoice(); }

    std::shared_ptr<Block::cBassSynthBlock> fBass;
};

TEST(BassSynthKeys, KeyTableGivesTheOffsets)
{
    // Keys 1 to 4 map to 12 to 15, and keys 5 to 12 map to 4 to 11.
    const int expected[] = {12, 13, 14, 15, 4, 5, 6, 7, 8, 9, 10, 11};
    for (int key = 1; key <= 12; ++key)
    {
        // Set to true first, so the test sees keyOffset clear it.
        bool drop = true;
        EXPECT_EQ(Block::cBassSynthBlock::keyOffset(key, &drop), expected[key - 1]) << key;
        EXPECT_FALSE(drop);
    }
    bool drop = false;
    // Key 0 has no offset and asks for the note to be dropped.
    Block::cBassSynthBlock::keyOffset(0, &drop);
    EXPECT_TRUE(drop);
}

struct cTransposeCase
{
    const char* fName;
    // "BassTransposeRef": -1, or the id of "Key" (a float), of "Text" (a string), or one past the last.
    const char* fRef;
    float fKey;
    int fExpectedNote; // -1: dropped
};

class BassTranspose : public BassSynth, public ::testing::WithParamInterface<cTransposeCase>
{
};

TEST_P(BassTranspose, NoteFollowsTheReferencedKey)
{
    const cTransposeCase& c = GetParam();
    set("Key", c.fKey);
    Model::findOrCreateStringObject(fStore, "Text", "5");
    const std::string ref = c.fRef;
    // -1 means no reference, and the beyond case is an id past every object in the store.
    float refValue = -1.0f;
    if (ref == "Key" || ref == "Text")
        refValue = static_cast<float>(id(c.fRef));
    else if (ref == "beyond")
        refValue = static_cast<float>(fStore->getNumObjects() + 10);
    set("Bass_BassTransposeRef", refValue);
    midi(0x90, 40, 100);
    const float level = play();
    if (c.fExpectedNote == -1)
    {
        // A dropped note starts no voice, so the block stays silent.
        EXPECT_EQ(level, 0.0f);
        EXPECT_EQ(fBass->getNumVoices(), 0);
        return;
    }
    EXPECT_EQ(level, 1.0f);
    EXPECT_EQ(voice().fNote, static_cast<float>(c.fExpectedNote));
    // The pitch increment follows the transposed note, not the 40 that was played.
    EXPECT_FLOAT_EQ(voice().fIncrement,
                    Block::notePhaseIncrement(static_cast<float>(c.fExpectedNote), 44100.0f));
}

// The note is 40 plus the key's offset: key 5 gives 4 (44), key 4 gives 15 (55), and 7.9 truncates
// to key 7 with offset 6 (46).
INSTANTIATE_TEST_SUITE_P(Cases, BassTranspose,
                         ::testing::Values(cTransposeCase{"None", "none", 3.0f, 40},
                                           cTransposeCase{"KeyFive", "Key", 5.0f, 44},
                                           cTransposeCase{"KeyFour", "Key", 4.0f, 55},
                                           cTransposeCase{"KeyZeroDrops", "Key", 0.0f, -1},
                                           cTransposeCase{"KeyTruncated", "Key", 7.9f, 46},
                                           cTransposeCase{"StringParamCountsAsNone", "Text", 0.0f, 40},
                                           cTransposeCase{"UnknownIdCountsAsNone", "beyond", 0.0f, 40}),
                         [](const auto& iInfo) { return iInfo.param.fName; });

TEST_F(BassSynth, AHugeKeyTransposesWithoutOverflow)
{
    set("Key", 1e10f); // saturates to the largest int: the offset is one below it
    set("Bass_BassTransposeRef", static_cast<float>(id("Key")));
    midi(0x90, 40, 100);
    play();
    // Summed as long long so that the expected value, INT_MAX + 39, does not overflow int in the
    // test.
    EXPECT_EQ(voice().fNote, static_cast<float>(40LL + INT_MAX - 1));
}

struct cDecayCase
{
    float fDecay;
    float fVelToDecay;
    int fVelocity;
    float fExpected;
};

class BassDecay : public BassSynth, public ::testing::WithParamInterface<cDecayCase>
{
};

TEST_P(BassDecay, VelocityShapesTheDecayCoefficient)
{
    const cDecayCase& c = GetParam();
    set("Bass_Decay", c.fDecay);
    set("Bass_VelToDecay", c.fVelToDecay);
    midi(0x90, 40, c.fVelocity);
    play();
    EXPECT_FLOAT_EQ(voice().fDecayCoefficient, c.fExpected);
}

// At velocity 87 with VelToDecay 0.5 the factor is 0.75, so the coefficient is (0.2^0.2 × 0.75)^5
// = 0.2 × 0.75^5, about 0.047.
INSTANTIATE_TEST_SUITE_P(
    Cases, BassDecay,
    ::testing::Values(
        cDecayCase{0.2f, 0.0f, 127, 0.2f}, cDecayCase{1.5f, 0.0f, 10, 1.5f}, // Decay itself, also above 1
        cDecayCase{0.2f, 0.5f, 47, std::pow(std::pow(0.2f, 0.2f), 5.0f)},    // factor 1 at velocity 47
        cDecayCase{0.2f, 1.0f, 127, 0.0f},                                   // loud: the factor is 0
        cDecayCase{0.2f, 1.0f, 1, 1.0f},                                     // clamped to 1
        cDecayCase{0.2f, 0.5f, 87, std::pow(std::pow(0.2f, 0.2f) * (40.0f * 0.5f * 0.0125f + 0.5f), 5.0f)}));

TEST_F(BassSynth, VoiceRendersFourPartialsOnEveryChannelAndIgnoresNoteOffs)
{
    set("Bass_Level", 0.5f);
    midi(0x90, 45, 100);
    EXPECT_EQ(play(), 1.0f);
    float loudness = 0.0f, envelope = 1.0f, phase = 0.0f;
    const float increment = Block::notePhaseIncrement(45.0f, 44100.0f);
    for (int j = 0; j < 64; ++j)
    {
        // Per frame, loudness moves 0.35% of the way to 1 and the envelope falls toward 0 by 0.2 ×
        // 0.007 of its value, where 0.2 is the default Decay. The phase is advanced before it is
        // sampled.
        loudness += (1.0f - loudness) * 0.0035f;
        envelope += (0.0f - envelope) * (0.2f * 0.007f);
        phase = Block::wrapPhase(phase + increment);
        // The partials at 1, 2, 3 and 4 times the phase weigh 1, 1, 0.15 and 0.1, scaled by the
        // envelope, the loudness and Level 0.5.
        const float expected =
            (Block::PolySine(phase) + Block::PolySine(2.0f * phase) + 0.15f * Block::PolySine(3.0f * phase) +
             0.1f * Block::PolySine(4.0f * phase)) *
            (envelope * loudness) * 0.5f;
        ASSERT_FLOAT_EQ(out(0, j), expected) << j;
        ASSERT_EQ(out(1, j), out(0, j));
    }
    midi(0x80, 45, 0);
    midi(0x90, 47, 0); // velocity 0 does nothing either
    play();
    // Neither the note-off nor the zero-velocity note-on changed the note or the voice count.
    EXPECT_EQ(voice().fNote, 45.0f);
    EXPECT_EQ(fBass->getNumVoices(), 1);
}

TEST_F(BassSynth, NoteOnWhileSoundingKeepsThePhaseAndGoesOnFromTheAmplitude)
{
    midi(0x90, 40, 100);
    for (int n = 0; n < 3; ++n)
        play();
    const Block::cBassSynthVoice before = voice();
    // The voice must still be sounding, with amplitude of at least 0.01, for the path that keeps
    // the phase.
    ASSERT_GE(before.fAmplitude, 0.01f);
    midi(0x90, 52, 100);
    play();
    // The new note starts its loudness from the old amplitude and carries the phase on at the new
    // note's increment.
    float loudness = before.fAmplitude, phase = before.fPhase;
    const float increment = Block::notePhaseIncrement(52.0f, 44100.0f);
    for (int j = 0; j < 64; ++j)
    {
        loudness += (1.0f - loudness) * 0.0035f;
        phase = Block::wrapPhase(phase + increment);
    }
    EXPECT_FLOAT_EQ(voice().fLoudness, loudness);
    EXPECT_FLOAT_EQ(voice().fPhase, phase);
}

TEST_F(BassSynth, NoteOnAfterTheFadeRestartsThePhaseAndRampsTheLastSampleOut)
{
    midi(0x90, 40, 100);
    int blocks = 0;
    do
        play();
    while (voice().fAmplitude >= 0.01f && ++blocks < 1000);
    ASSERT_EQ(fBass->getNumVoices(), 1);
    const float last = out(0, 63);
    ASSERT_NE(last, 0.0f);
    // With Level 0 the new voice adds nothing: what remains is the pending fade.
    set("Bass_Level", 0.0f);
    midi(0x90, 40, 100);
    EXPECT_EQ(play(), 1.0f);
    for (int j = 0; j < 64; ++j)
        ASSERT_FLOAT_EQ(out(0, j), last * static_cast<float>(64 - j) / 64.0f) << j;
    EXPECT_EQ(out(1, 10), out(0, 10));
}

TEST_F(BassSynth, VoiceEndsBelowTheEndLevelAndTheBlockFallsSilent)
{
    set("Bass_Decay", 50.0f); // a fast fall
    midi(0x90, 40, 100);
    int blocks = 0;
    // A zero level from play ends the loop, and 100 blocks is the cap.
    while (play() != 0.0f && ++blocks < 100)
        ;
    EXPECT_LT(blocks, 100);
    // Once below the end level the voice is removed, and its amplitude and phase are reset to 0.
    EXPECT_EQ(fBass->getNumVoices(), 0);
    EXPECT_EQ(voice().fAmplitude, 0.0f);
    EXPECT_EQ(voice().fPhase, 0.0f);
}

} // namespace
