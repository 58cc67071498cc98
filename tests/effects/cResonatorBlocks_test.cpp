/*
 * Tests the two resonator blocks through the effect fixture. cReso12Block tunes its strings from
 * transpose and the master tuning, and moves through fade-in, on, fade-out and ring-out states.
 * cResoXBlock adds per-string tunings and a string count. Each test creates a block under its
 * parameter prefix, enables it, sets store parameters and runs 64-frame blocks of noise or
 * silence. It then reads back string periods, loop gains, delay lines, fade state or dry and wet
 * targets. The ResoX fixture derives from the Reso12 one to share its noise runner, which takes
 * the abcFilter base so it serves both.
 */
#include "effects/cReso12Block.h"
#include "effects/cResoXBlock.h"
#include "tests/effects/EffectTestSupport.h"

namespace
{

using namespace qrvtest;

class cReso12Block : public EffectFixture
{
protected:
    // Sets only R_Enable. Tests that need the fade machine to move switch R_HiddenEnable on
    // themselves.
    std::shared_ptr<Block::cReso12Block> makeReso12()
    {
        auto block = std::dynamic_pointer_cast<Block::cReso12Block>(make("cReso12", "R_"));
        set("R_Enable", 1.0f);
        return block;
    }
    void runNoise(Block::abcFilter& ioBlock, int iBlocks = 1)
    {
        for (int b = 0; b < iBlocks; ++b)
        {
            cEffectBuffers buffers;
            fNoise.fill(buffers);
            run(ioBlock, buffers);
        }
    }
    cNoise fNoise;
};

using Fade = Block::cReso12Block::eFade;

// With only R_Enable on, each of ten blocks returns the given level 0.5 and leaves both channels
// bit-identical to their input.
TEST_F(cReso12Block, WithoutHiddenEnableTheInputPassesBitForBit)
{
    auto block = makeReso12();
    for (int b = 0; b < 10; ++b)
    {
        cEffectBuffers in;
        fNoise.fill(in);
        cEffectBuffers out = in;
        EXPECT_EQ(run(*block, out, 0.5f), 0.5f);
        EXPECT_EQ(out.fLeft, in.fLeft);
        EXPECT_EQ(out.fRight, in.fRight);
    }
    EXPECT_EQ(block->fade(), Fade::eFade_Idle);
}

// The fade machine block by block at 48 kHz: 187 blocks in, 502 out, then 1 + 872 / 64 = 14 blocks of
// ringing out for string 0 at 55 Hz.
struct cFadeStep
{
    int fBlocks;  // blocks run with the switch as given
    bool fOn;     // Enable and HiddenEnable
    Fade fFade;   // the state after them
    float fValue; // the fade value of the last block
};

// Each row sets R_HiddenEnable, runs its blocks and checks the state and fade value. Fade-in steps
// 1/187 per block and reaches On at block 187, and fade-out steps 1/502. Ring-out holds the value
// at 0 for 14 blocks, which comes from string 0 at 55 Hz: 48000/55 ≈ 872 frames, and 1 + 872/64 =
// 14. The block that ends ring-out goes Idle even with the switch on; only the next block starts a
// new fade-in.
TEST_F(cReso12Block, FadesThroughItsStates)
{
    auto block = makeReso12();
    ASSERT_EQ(block->fadeInLength(), 187);
    ASSERT_EQ(block->fadeOutLength(), 502);
    const cFadeStep steps[] = {
        {1, true, Fade::eFade_In, 1.0f / 187},
        {185, true, Fade::eFade_In, 186.0f / 187},
        {1, true, Fade::eFade_On, 1.0f},
        {5, true, Fade::eFade_On, 1.0f},
        {1, false, Fade::eFade_Out, 501.0f / 502},
        {10, true, Fade::eFade_Out, 491.0f / 502}, // always completes
        {490, false, Fade::eFade_Out, 1.0f / 502},
        {1, false, Fade::eFade_RingOut, 0.0f},
        {13, true, Fade::eFade_RingOut, 0.0f},
        {1, true, Fade::eFade_Idle, 0.0f},
        {1, true, Fade::eFade_In, 1.0f / 187},
    };
    for (const cFadeStep& step : steps)
    {
        set("R_HiddenEnable", step.fOn ? 1.0f : 0.0f);
        runNoise(*block, step.fBlocks);
        EXPECT_EQ(block->fade(), step.fFade) << step.fBlocks;
        EXPECT_NEAR(block->fadeValue(), step.fValue, 1e-6f) << step.fBlocks;
    }
}

// After 300 blocks of sound, R_Enable off runs the 502 fade-out blocks and 14 ring-out blocks.
// Once Idle, every sample within fLength of channel 0's string 0 line must be zero.
TEST_F(cReso12Block, RingingOutEmptiesTheStrings)
{
    auto block = makeReso12();
    set("R_HiddenEnable", 1.0f);
    runNoise(*block, 300);
    set("R_Enable", 0.0f);
    runNoise(*block, 502 + 14);
    ASSERT_EQ(block->fade(), Fade::eFade_Idle);
    const cAEDelayLine& line = block->channel(0).fStrings[0].fLine;
    for (int i = 0; i < line.fLength; ++i)
        ASSERT_EQ(line.fSamples[i], 0.0f) << i;
}

// A string tuned to 0 Hz has an endless period, but its line holds at most its capacity: the ring-out
// lasts as long as the line.
TEST_F(cReso12Block, ASilentStringRingsOutForItsLineOnly)
{
    // A transpose of −1e30 drives the string frequency to 0 Hz. After the 502 fade-out blocks the
    // block is still ringing out, and it reaches Idle after 1 + 1746/64 = 28 further blocks in
    // integer division.
    auto block = makeReso12();
    set("R_HiddenEnable", 1.0f);
    set("R_Transpose", -1e30f);
    runNoise(*block, 200);
    set("R_Enable", 0.0f);
    runNoise(*block, 502);
    ASSERT_EQ(block->fade(), Fade::eFade_RingOut);
    runNoise(*block, 1 + 1746 / 64);
    EXPECT_EQ(block->fade(), Fade::eFade_Idle);
}

struct cTuningCase
{
    float fTranspose;
    float fMaster;
    double fNote; // of string 0
};

class cReso12BlockTunings : public cReso12Block, public ::testing::WithParamInterface<cTuningCase>
{
};

// Expected periods are 48000 divided by 440 · 2^((n − 69)/12), so note 33 gives 55 Hz and a period
// of about 872.7 frames. String 11 sits 11 semitones above string 0, and channel 1 must hold
// exactly channel 0's periods.
TEST_P(cReso12BlockTunings, StringsFollowTransposeAndTheMasterTuning)
{
    auto block = makeReso12();
    set("R_HiddenEnable", 1.0f);
    set("R_Transpose", GetParam().fTranspose);
    set("Tuning_Master", GetParam().fMaster);
    runNoise(*block);
    for (int j : {0, 11})
    {
        const double frequency = 440.0 * std::pow(2.0, (GetParam().fNote + j - 69.0) / 12.0);
        EXPECT_NEAR(block->channel(0).fStrings[j].fPeriod, 48000.0 / frequency, 1e-3) << j;
        EXPECT_EQ(block->channel(1).fStrings[j].fPeriod, block->channel(0).fStrings[j].fPeriod);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, cReso12BlockTunings,
                         ::testing::Values(cTuningCase{0.5f, 0.5f, 33.0}, cTuningCase{0.0f, 0.5f, 22.0},
                                           cTuningCase{1.0f, 0.5f, 45.0}, cTuningCase{0.5f, 1.0f, 33.55},
                                           cTuningCase{0.5f, 0.0f, 32.45}));

// Moving Tuning_Master to 1 shifts the pitch by 0.55 semitone from its starting value, matching 33
// to 33.55 in the tuning cases. The period is therefore divided by 2^(0.55/12) at the very next
// block.
TEST_F(cReso12Block, AMasterTuningChangeRetunesAtTheNextBlock)
{
    auto block = makeReso12();
    set("R_HiddenEnable", 1.0f);
    runNoise(*block);
    const float before = block->channel(0).fStrings[0].fPeriod;
    set("Tuning_Master", 1.0f);
    runNoise(*block);
    EXPECT_NEAR(block->channel(0).fStrings[0].fPeriod, before / std::pow(2.0, 0.55 / 12.0), 1e-3);
}

struct cDecayCase
{
    float fDecay;
    float fGain; // per second of loop
    int fTailFrames;
};

class cReso12BlockDecay : public cReso12Block, public ::testing::WithParamInterface<cDecayCase>
{
};

// The first check raises the per-loop gain to the number of loops in one second (48000/period), in
// log form, so fGain is the gain after one second of recirculation. The tail loop then feeds
// silence and counts 64-frame blocks until a block returns level 0, stopping at 10,000 blocks.
TEST_P(cReso12BlockDecay, LosesDecibelsPerSecondAndRingsOutFor120)
{
    auto block = makeReso12();
    set("R_HiddenEnable", 1.0f);
    set("R_Decay", GetParam().fDecay);
    runNoise(*block);
    const Block::cAEResonatorString& string = block->channel(0).fStrings[3];
    EXPECT_NEAR(std::log10(string.fGain) * 48000.0 / string.fPeriod, std::log10(GetParam().fGain), 1e-4);
    int frames = 0;
    for (int b = 0; b < 10000; ++b)
    {
        cEffectBuffers silent;
        if (run(*block, silent, 0.0f) == 0.0f)
            break;
        frames += kFrames;
    }
    EXPECT_NEAR(frames, GetParam().fTailFrames, kFrames);
}

// Decay 0.8 gives 0.3311 per second, which is −9.6 dB, so a 120 dB fall takes 12.5 s or 600000
// frames. Decay 0.6 gives −19.2 dB/s and half that time. Decay at or above 1 holds the gain at 1,
// so the tail runs to the 640000-frame limit.
INSTANTIATE_TEST_SUITE_P(Cases, cReso12BlockDecay,
                         ::testing::Values(cDecayCase{0.8f, 0.33113112f, 600000}, // -9.6 dB/s, 12.5 s
                                           cDecayCase{1.0f, 1.0f, 640000}, // no end: stopped at 10,000 blocks
                                           cDecayCase{3.0f, 1.0f, 640000}, // held to 1
                                           cDecayCase{0.6f, 0.10964782f, 300000}));

class cResoXBlock : public cReso12Block
{
protected:
    std::shared_ptr<Block::cResoXBlock> makeResoX()
    {
        auto block = std::dynamic_pointer_cast<Block::cResoXBlock>(make("cResoX", "X_"));
        set("X_Enable", 1.0f);
        return block;
    }
};

// String j defaults to 55 · 2^(j/12) Hz, so string 11 is 55 · 2^(11/12) ≈ 103.826.
TEST_F(cResoXBlock, TuningsDefaultToSemitonesFromA1)
{
    makeResoX();
    EXPECT_NEAR(value("X_Tuning_00"), 55.0f, 1e-4f);
    EXPECT_NEAR(value("X_Tuning_11"), 103.82617f, 1e-3f);
}

struct cCountCase
{
    float fCount;
    int fStrings;
};

class cResoXBlockCounts : public cResoXBlock, public ::testing::WithParamInterface<cCountCase>
{
};

// The count is truncated and held to 0..12: 3.7 gives 3, −4 gives 0, and both 15 and 1e30 give 12.
// With no strings, each output frame is the input scaled by the dry gain alone.
TEST_P(cResoXBlockCounts, StringCountIsHeldToTwelve)
{
    auto block = makeResoX();
    set("X_StringCount", GetParam().fCount);
    cEffectBuffers in;
    fNoise.fill(in);
    cEffectBuffers out = in;
    run(*block, out);
    EXPECT_EQ(block->stringCount(), GetParam().fStrings);
    if (GetParam().fStrings == 0)
    {
        for (int i = 0; i < kFrames; ++i) // only the dry part
            ASSERT_FLOAT_EQ(out.fLeft[i], in.fLeft[i] * std::cos(0.15f * 3.14159265f / 4.0f)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, cResoXBlockCounts,
                         ::testing::Values(cCountCase{0.0f, 0}, cCountCase{15.0f, 12}, cCountCase{3.7f, 3},
                                           cCountCase{-4.0f, 0}, cCountCase{1e30f, 12}));

// After 20 noisy blocks string 5 holds state, and a count of 2 leaves it unused for 5 blocks.
// Raising the count back to 12 through a zero-frame call must clear its whole line (over fSize,
// not just fLength) and its fY1.
TEST_F(cResoXBlock, RaisingTheCountClearsTheStringsItAdds)
{
    auto block = makeResoX();
    runNoise(*block, 20);
    ASSERT_NE(block->channel(0).fStrings[5].fY1, 0.0f);
    set("X_StringCount", 2.0f);
    runNoise(*block, 5);
    set("X_StringCount", 12.0f);
    cEffectBuffers zeros;
    float level = 1.0f;
    block->processAudio(0, 2, zeros.get(), &level); // the count taken, no frame run
    const cAEDelayLine& line = block->channel(0).fStrings[5].fLine;
    for (int i = 0; i < line.fSize; ++i)
        ASSERT_EQ(line.fSamples[i], 0.0f) << i;
    EXPECT_EQ(block->channel(0).fStrings[5].fY1, 0.0f);
}

struct cResonatorLevelCase
{
    float fLevel;
    float fDry;
    float fWet;
};

class cResoXBlockLevels : public cResoXBlock, public ::testing::WithParamInterface<cResonatorLevelCase>
{
};

// Level 0 gives dry 1 and wet 0. Level 1 gives an equal-power pair at 1/√2, with the wet one
// further scaled by 0.33.
TEST_P(cResoXBlockLevels, BlendDryAndWet)
{
    auto block = makeResoX();
    set("X_Level", GetParam().fLevel);
    runNoise(*block);
    EXPECT_NEAR(block->dryTarget(), GetParam().fDry, 1e-6f);
    EXPECT_NEAR(block->wetTarget(), GetParam().fWet, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Cases, cResoXBlockLevels,
                         ::testing::Values(cResonatorLevelCase{0.0f, 1.0f, 0.0f},
                                           cResonatorLevelCase{1.0f, 0.70710678f, 0.33f * 0.70710678f}));

// 40000 Hz at 48000 is a period of 1.2 frames. Below 1.5 frames the line stays at length 1, with
// fLast pointing at its first sample.
TEST_F(cResoXBlock, PeriodsBelowOneAndAHalfFramesKeepALineOfOne)
{
    auto block = makeResoX();
    set("X_StringCount", 1.0f);
    set("X_Tuning_00", 40000.0f); // 1.2 frames
    runNoise(*block, 10);
    EXPECT_EQ(block->channel(0).fStrings[0].fLine.fLength, 1);
    EXPECT_EQ(block->channel(0).fStrings[0].fLine.fLast, block->channel(0).fStrings[0].fLine.fSamples);
}

} // namespace
