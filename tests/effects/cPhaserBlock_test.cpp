/*
 * Tests the phaser block through its parameters and read-back accessors. Each test builds a block
 * at a chosen sample rate through the shared effect fixture and enables it. It then sets named
 * parameters in the store and runs one or more 64-frame blocks of noise. Finally it checks the
 * values the block derived: stage count, sweep offset and width, LFO rates and phases, dry and wet
 * gains, and tail length. Every check follows at least one run, because parameter changes are
 * taken up when a block is processed.
 */
#include "effects/cPhaserBlock.h"
#include "tests/effects/EffectTestSupport.h"

#include <algorithm>

namespace
{

using namespace qrvtest;

class cPhaserBlock : public EffectFixture
{
protected:
    // Switches P_Enable on before returning, so each test starts from an enabled block at the
    // requested rate under the P_ prefix.
    std::shared_ptr<Block::cPhaserBlock> makePhaser(double iRate = 48000.0)
    {
        auto block = std::dynamic_pointer_cast<Block::cPhaserBlock>(make("cPhaser", "P_", iRate));
        set("P_Enable", 1.0f);
        return block;
    }
    // Each block gets fresh buffers filled from the fixture's single noise generator, so
    // successive calls continue one noise stream instead of repeating the same block.
    void runNoise(Block::cPhaserBlock& ioBlock, int iBlocks = 1)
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

struct cStagesCase
{
    double fRate;
    float fStages;
    int fActive;
    float fOffset; // Phase 0.33
};

class cPhaserBlockStages : public cPhaserBlock, public ::testing::WithParamInterface<cStagesCase>
{
};

// The active count is the Stages value scaled by rate/44100 to a whole number: 20 at 96000 is
// 43.5, giving 44, and 200 at 48000 is about 217.7, held to 104. The offset is 10.56 divided by
// the Stages value itself, not by the active count: 20 gives 0.528 at both rates and 200 gives
// 0.0528. Values of 0 and −5 are taken as 1.
TEST_P(cPhaserBlockStages, FollowTheSampleRateWithinOneTo104)
{
    auto block = makePhaser(GetParam().fRate);
    set("P_Stages", GetParam().fStages);
    runNoise(*block);
    EXPECT_EQ(block->activeStages(), GetParam().fActive);
    EXPECT_NEAR(block->sweepOffset(), GetParam().fOffset, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Cases, cPhaserBlockStages,
                         ::testing::Values(cStagesCase{44100.0, 20.0f, 20, 0.528f},
                                           cStagesCase{96000.0, 20.0f, 44, 0.528f},
                                           cStagesCase{48000.0, 200.0f, 104, 0.0528f},
                                           cStagesCase{44100.0, 0.0f, 1, 10.56f}, // a count of 0 divides by 1
                                           cStagesCase{48000.0, -5.0f, 1, 10.56f}));

// Ten blocks at 48000 leave 11 active stages (10 × 48000/44100 ≈ 10.9) with settled state. Raising
// the count to 30 (≈ 32.7, so 33) must seed stages 11..32 of channel 1 from the last active stage
// rather than from zeros.
TEST_F(cPhaserBlock, NewStagesTakeTheStateOfTheLastOne)
{
    auto block = makePhaser();
    set("P_Stages", 10.0f);
    runNoise(*block, 10);
    ASSERT_EQ(block->activeStages(), 11);
    // Copied by value, so the comparisons below use the state from before the count changed.
    const Block::cAEAllpassStage last = block->channel(1).fStages[10];
    ASSERT_NE(last.fY1, 0.0f);
    // A block of no frames takes the new count and runs nothing through the stages.
    set("P_Stages", 30.0f);
    cEffectBuffers buffers;
    float level = 1.0f;
    block->processAudio(0, 2, buffers.get(), &level);
    EXPECT_EQ(block->activeStages(), 33);
    for (int s = 11; s < 33; ++s)
    {
        EXPECT_EQ(block->channel(1).fStages[s].fX1, last.fX1) << s;
        EXPECT_EQ(block->channel(1).fStages[s].fY1, last.fY1) << s;
    }
}

TEST_F(cPhaserBlock, TheSweepRunsFromTheOffsetToOffsetPlusTwiceTheDepth)
{
    // With P_ModStereo off only channel 0 is watched, and 700 blocks of 64 frames at 44100 (just
    // over a second) let fLastV reach both ends. The range runs from 0.528 to 0.528 + 2 × 1.4 =
    // 3.328. The bounds allow 1e-5 past either end and 0.05 for how close the sampled extremes
    // get.
    auto block = makePhaser(44100.0);
    set("P_ModStereo", 0.0f);
    set("P_ModRate", 1.0f); // 12 Hz
    float low = 1e9f;
    float high = -1e9f;
    for (int b = 0; b < 700; ++b)
    {
        runNoise(*block);
        low = std::min(low, block->channel(0).fLastV);
        high = std::max(high, block->channel(0).fLastV);
    }
    EXPECT_NEAR(block->sweepWidth(), 1.4f, 1e-6f);
    EXPECT_GE(low, 0.528f - 1e-5f);
    EXPECT_LE(high, 3.328f + 1e-5f);
    EXPECT_NEAR(low, 0.528f, 0.05f);
    EXPECT_NEAR(high, 3.328f, 0.05f);
}

struct cShapeCase
{
    float fShape;
    bool fHalf;
    float fOffset;
};

class cPhaserBlockShapes : public cPhaserBlock, public ::testing::WithParamInterface<cShapeCase>
{
};

// Shapes 2, 3 and 4 halve both channels' rate to 0.45. For shapes 3, 4, 6 and 7, channel 1's phase
// minus channel 0's is half a cycle; for the others it is a quarter. Subtracting floor wraps the
// difference into 0..1, so a negative difference reads as its positive complement.
TEST_P(cPhaserBlockShapes, StereoRatesAndPhaseOffsets)
{
    auto block = makePhaser();
    set("P_ModShape", GetParam().fShape);
    runNoise(*block);
    const float rate = 0.9f; // ModRate 0.5
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(block->channel(c).fRate, GetParam().fHalf ? rate / 2 : rate, 1e-6f);
    float offset = block->channel(1).fLfo.fPhase - block->channel(0).fLfo.fPhase;
    offset -= std::floor(offset);
    EXPECT_NEAR(offset, GetParam().fOffset, 1e-5f);
    // Mono: one LFO, the full rate.
    set("P_ModStereo", 0.0f);
    runNoise(*block);
    EXPECT_NEAR(block->channel(0).fRate, rate, 1e-6f);
    EXPECT_EQ(block->channel(1).fLfo.fPhase, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Shapes, cPhaserBlockShapes,
                         ::testing::Values(cShapeCase{0.0f, false, 0.25f}, cShapeCase{1.0f, false, 0.25f},
                                           cShapeCase{2.0f, true, 0.25f}, cShapeCase{3.0f, true, 0.5f},
                                           cShapeCase{4.0f, true, 0.5f}, cShapeCase{5.0f, false, 0.25f},
                                           cShapeCase{6.0f, false, 0.5f}, cShapeCase{7.0f, false, 0.5f}));

struct cPhaserLevelCase
{
    float fLevel;
    float fFeedback;
    float fDry;
    float fWet;
};

class cPhaserBlockLevels : public cPhaserBlock, public ::testing::WithParamInterface<cPhaserLevelCase>
{
};

// Feedback is clamped to 0.01..0.97 before it scales the wet gain as (1 + feedback)^-0.2, so
// out-of-range feedback lands on the gains of the limits. A level of 0 or below gives all dry.
TEST_P(cPhaserBlockLevels, BlendEqualPowerScaledByTheFeedback)
{
    auto block = makePhaser();
    set("P_Level", GetParam().fLevel);
    set("P_Feedback", GetParam().fFeedback);
    runNoise(*block);
    EXPECT_NEAR(block->dry(), GetParam().fDry, 1e-6f);
    EXPECT_NEAR(block->wet(), GetParam().fWet, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Levels, cPhaserBlockLevels,
                         ::testing::Values(cPhaserLevelCase{0.0f, 0.75f, 1.0f, 0.0f},
                                           cPhaserLevelCase{1.0f, 0.97f, 0.0f, 0.873186f}, // 1.97^-0.2
                                           cPhaserLevelCase{1.0f, 2.0f, 0.0f, 0.873186f},  // held to 0.97
                                           cPhaserLevelCase{1.0f, 0.0f, 0.0f,
                                                            0.9980119f}, // held to 0.01: 1.01^-0.2
                                           cPhaserLevelCase{-3.0f, 0.5f, 1.0f, 0.0f}));

// Beat 2 plus fraction 0.5 is 2.5 beats, or 0.625 of a four-beat bar. Channel 0 starts there and
// channel 1 a quarter cycle later at 0.875, and each block then adds 64 × 0.5/48000. While the
// host position repeats, the phase keeps advancing; a new position (beat 9, or 2.25 bars) re-locks
// it to the fraction 0.25.
TEST_F(cPhaserBlock, SyncedLfoLocksToTheHostAcrossJumps)
{
    auto block = makePhaser();
    set("P_TempoSync", 1.0f);
    set("P_ModRate", 1.0f); // one cycle per bar: 0.5 Hz at 120 BPM
    set("HostPositionBeat", 2.0f);
    set("HostPositionFrac", 0.5f); // 0.625 bar
    runNoise(*block);
    const float increment = 0.5f / 48000.0f;
    EXPECT_NEAR(block->channel(0).fRate, 0.5f, 1e-6f);
    EXPECT_NEAR(block->channel(0).fLfo.fPhase, 0.625f + 64 * increment, 1e-5f);
    EXPECT_NEAR(block->channel(1).fLfo.fPhase, 0.875f + 64 * increment, 1e-5f);
    runNoise(*block, 10); // the host stands: the phase runs on
    EXPECT_NEAR(block->channel(0).fLfo.fPhase, 0.625f + 11 * 64 * increment, 1e-5f);
    set("HostPositionBeat", 9.0f); // 2.25 bars
    set("HostPositionFrac", 0.0f);
    runNoise(*block);
    EXPECT_NEAR(block->channel(0).fLfo.fPhase, 0.25f + 64 * increment, 1e-5f);
}

TEST_F(cPhaserBlock, TheTailLastsPhaseTimesTheStages)
{
    // Silence is fed at input level 0, and 64 frames are counted for each block that still reports
    // level 1. A tail shorter than a block therefore still counts as one whole block.
    auto block = makePhaser(44100.0);
    set("P_Phase", 0.5f);
    runNoise(*block);
    int frames = 0;
    for (int b = 0; b < 10; ++b)
    {
        cEffectBuffers silent;
        if (run(*block, silent, 0.0f) == 1.0f)
            frames += kFrames;
    }
    EXPECT_EQ(frames, 64); // int(0.5 * 20 + 0.99) = 10 frames: one block
}

} // namespace
