#include "effects/cTremoloBlock.h"
#include "tests/effects/EffectTestSupport.h"

#include <algorithm>
#include <limits>

namespace
{

using namespace qrvtest;

class cTremoloBlock : public EffectFixture
{
protected:
    std::shared_ptr<Block::cTremoloBlock> makeTremolo()
    {
        auto block = std::dynamic_pointer_cast<Block::cTremoloBlock>(make("cTremolo", "T_"));
        set("T_Enable", 1.0f);
        return block;
    }
    // One block of a constant input; the gains it was given.
    cEffectBuffers constant(Block::cTremoloBlock& ioBlock, float iValue = 1.0f)
    {
        cEffectBuffers buffers;
        std::fill(buffers.fLeft.begin(), buffers.fLeft.end(), iValue);
        std::fill(buffers.fRight.begin(), buffers.fRight.end(), iValue);
        run(ioBlock, buffers);
        return buffers;
    }
};

TEST_F(cTremoloBlock, TriangleAtDepthHalfSwingsBetweenHalfAndOneAt4806Hz)
{
    auto block = makeTremolo();
    std::vector<float> gains;
    for (int b = 0; b < 750; ++b) // one second
    {
        const cEffectBuffers out = constant(*block);
        gains.insert(gains.end(), out.fLeft.begin(), out.fLeft.end());
        ASSERT_EQ(out.fLeft, out.fRight);
    }
    EXPECT_NEAR(block->tremoloLfo().fIncrement, 4.806f / 48000.0f, 1e-9f);
    EXPECT_NEAR(*std::min_element(gains.begin(), gains.end()), 0.5f, 1e-3f);
    EXPECT_NEAR(*std::max_element(gains.begin(), gains.end()), 1.0f, 1e-3f);
    int crossings = 0;
    for (size_t i = 1; i < gains.size(); ++i)
        crossings += gains[i - 1] < 0.75f && gains[i] >= 0.75f ? 1 : 0;
    EXPECT_GE(crossings, 4);
    EXPECT_LE(crossings, 5);
}

TEST_F(cTremoloBlock, DepthRampsOverAbout30Milliseconds)
{
    auto block = makeTremolo();
    set("T_Depth", 0.0f);
    constant(*block);
    EXPECT_EQ(block->previousDepth(), 0.0f);
    set("T_Depth", 1.0f);
    float previous = 0.0f;
    int blocks = 0;
    while (block->previousDepth() < 0.5f && blocks < 100)
    {
        constant(*block);
        EXPECT_LE(block->previousDepth() - previous, 2205.0f / 48000.0f + 1e-6f);
        EXPECT_GT(block->previousDepth(), previous);
        previous = block->previousDepth();
        ++blocks;
    }
    EXPECT_EQ(blocks, 23); // 22 steps + 1 of 64 frames: 30.7 ms
}

TEST_F(cTremoloBlock, ASilentInputReturnsAtOnceAndRestartsThePhases)
{
    auto block = makeTremolo();
    for (int b = 0; b < 37; ++b)
        constant(*block);
    ASSERT_GT(block->tremoloLfo().fPhase, 0.1f);
    cEffectBuffers silent;
    EXPECT_EQ(run(*block, silent, 0.0f), 0.0f);
    EXPECT_EQ(silent.fLeft, std::vector<float>(kFrames, 0.0f));
    EXPECT_EQ(block->tremoloLfo().fPhase, 0.0f);
    EXPECT_EQ(block->pannerLfo().fPhase, 0.0f);
    // The triangle starts at its top: gain 1.
    EXPECT_EQ(constant(*block).fLeft[0], 1.0f);
}

TEST_F(cTremoloBlock, SyncedRunsOneCyclePerQuarterBarAndThePannerPerHalfBar)
{
    auto block = makeTremolo();
    set("T_TempoSync", 1.0f);
    set("T_Rate", 0.25f);
    set("HostPositionBeat", 1.0f);
    set("HostPositionFrac", 0.5f); // 0.375 bar: 1.5 tremolo cycles, 0.75 panner cycles
    constant(*block);
    EXPECT_NEAR(block->tremoloLfo().fIncrement, 2.0f / 48000.0f, 1e-9f);
    EXPECT_NEAR(block->pannerLfo().fIncrement, 1.0f / 48000.0f, 1e-9f);
    EXPECT_NEAR(block->tremoloLfo().fPhase, 0.5f + 64.0f * 2.0f / 48000.0f, 1e-5f);
    EXPECT_NEAR(block->pannerLfo().fPhase, 0.75f + 64.0f / 48000.0f, 1e-5f);
}

struct cTremoloShapeCase
{
    float fShape;
    float fTop; // the shape's value at phase 0
    bool fSmoothed;
};

class cTremoloBlockShapes : public cTremoloBlock, public ::testing::WithParamInterface<cTremoloShapeCase>
{
};

// Shape indices 2 and up (negative ones included) pass the 88.2 Hz smoothing; numbers outside 0 .. 3
// keep the sine the block starts with. At 0.01 Hz the phase stays at 0 for a block, so at frame 63 the
// LFO is the top value, or the smoothing's step response to it.
TEST_P(cTremoloBlockShapes, SelectAndSmoothByIndex)
{
    auto block = makeTremolo();
    set("T_Rate", 0.0f);
    set("T_Shape", GetParam().fShape);
    const float gain = constant(*block).fLeft[63];
    const double ks = std::exp(-2.0 * 3.14159265358979 * 88.2 / 48000.0);
    const double lfo = GetParam().fTop * (GetParam().fSmoothed ? 1.0 - std::pow(ks, 64.0) : 1.0);
    const double depth = 0.25 * 63.0 / 64.0; // the first block ramps the depth in from 0
    EXPECT_NEAR(gain, depth * lfo + 1.0 - depth, 2e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, cTremoloBlockShapes,
    ::testing::Values(cTremoloShapeCase{0.0f, 1.0f, false}, cTremoloShapeCase{1.0f, 1.0f, false},
                      cTremoloShapeCase{2.0f, 1.0f, true}, cTremoloShapeCase{3.0f, 1.0f, true},
                      cTremoloShapeCase{-1.0f, 0.0f, true}, cTremoloShapeCase{9.0f, 0.0f, true},
                      cTremoloShapeCase{0.5f, 1.0f, false}));

TEST_F(cTremoloBlock, ThePanLawGivesOneAtTheCentreAndZeroAndFourThirdsAtTheEnds)
{
    auto block = makeTremolo();
    set("T_Depth", 0.0f);
    set("T_PannerDepth", 0.0f);
    const cEffectBuffers centre = constant(*block, 0.5f);
    EXPECT_EQ(centre.fLeft, std::vector<float>(kFrames, 0.5f));
    EXPECT_EQ(centre.fRight, std::vector<float>(kFrames, 0.5f));

    auto other = std::dynamic_pointer_cast<Block::cTremoloBlock>(make("cTremolo", "P_"));
    set("P_Enable", 1.0f);
    set("P_Depth", 0.0f);
    set("P_PannerDepth", 1.0f);
    set("P_Rate", 0.0f); // 0.01 Hz: the panner stays at the top of its triangle
    // The first block ramps the pan depth in from 0; in the second the panner's +1 puts all to the right.
    constant(*other);
    const cEffectBuffers ends = constant(*other);
    EXPECT_NEAR(ends.fLeft[0], 0.0f, 1e-3f);
    EXPECT_NEAR(ends.fRight[0], 4.0f / 3.0f, 1e-3f);
}

TEST_F(cTremoloBlock, TheFilterStaysFrozenWhileSwitchedOff)
{
    auto block = makeTremolo();
    set("T_FilterEnable", 1.0f);
    cNoise noise;
    for (int b = 0; b < 20; ++b)
    {
        cEffectBuffers buffers;
        noise.fill(buffers);
        run(*block, buffers);
    }
    const Block::cTremoloBlock& view = *block;
    const cAESvfState before = view.filterState(0);
    ASSERT_NE(before.fLow, 0.0f);
    set("T_FilterEnable", 0.0f);
    for (int b = 0; b < 5; ++b)
    {
        cEffectBuffers buffers;
        noise.fill(buffers);
        run(*block, buffers);
    }
    EXPECT_EQ(view.filterState(0).fLow, before.fLow);
    EXPECT_EQ(view.filterState(0).fBand, before.fBand);
}

// The filter-depth slew takes its first value as it comes: a far one there must not leave it crawling
// back for ages once the knob is back at its default.
TEST_F(cTremoloBlock, AFarFilterDepthAtTheFirstFilterBlockComesBack)
{
    for (const float far : {1e30f, -1e30f, std::numeric_limits<float>::max(), 50.0f})
    {
        auto block = makeTremolo();
        set("T_FilterEnable", 1.0f);
        set("T_FilterDepth", far);
        cNoise noise;
        for (int b = 0; b < 200; ++b)
        {
            if (b == 10)
                set("T_FilterDepth", 0.6f);
            cEffectBuffers buffers;
            noise.fill(buffers);
            run(*block, buffers);
        }
        const Block::cTremoloBlock& view = *block;
        EXPECT_NEAR(view.filterDepth(), 0.6f, 1e-3f) << far;
    }
}

TEST_F(cTremoloBlock, NeverTouchesMoreFramesThanGivenNorMoreThan64)
{
    auto block = makeTremolo();
    set("T_Depth", 1.0f);
    set("T_Shape", 3.0f);
    for (int frames : {32, 100})
    {
        std::vector<float> left(128, 1.0f), right(128, 1.0f);
        float* buffers[2] = {left.data(), right.data()};
        float level = 1.0f;
        block->processAudio(frames, 2, buffers, &level);
        const int touched = std::min(frames, 64);
        EXPECT_NE(left[static_cast<size_t>(touched - 1)], 1.0f) << frames;
        for (size_t i = static_cast<size_t>(touched); i < left.size(); ++i)
            ASSERT_EQ(left[i], 1.0f) << frames << " frame " << i;
    }
}

} // namespace
