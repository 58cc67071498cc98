/*
 * Tests the LFO shape functions, the choice of shape for a mod-shape number, the sample-and-hold
 * draw, the cAELfo tick with its phase wrap, and the bipolar depth law. Every shape is called as
 * shape(phase, state) with a two-float state. Only the sample-and-hold cases load that state, with
 * the last phase and the held value. A cAELfo is built as {shape, state, phase, increment}; Tick
 * returns the shape at the current phase and then adds the increment and wraps the phase into 0 ..
 * 1. The last test runs all of this inside a NoAllocScope.
 */
#include "platform/common/DspModulation.h"

#include "platform/common/Random.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

// The shapes' polynomial for cos(2 pi d), y = d * d, in single precision.
float polyCos(float iY)
{
    // Horner form of 0.99940306 - 19.564743 y + 57.341507 y^2. At y = 0 it gives 0.99940306, which
    // is why that value, not 1, appears at the cosine's ends and at the sine's quarters. The cases
    // pass y = d * d, where d is the phase's distance from the nearest reference point, and negate
    // the result on the half of the cycle below zero. For example, cosine at 0.4 gives d = 0.1
    // from 0.5, so the value is -polyCos(0.01).
    return 0.99940306f + iY * (57.341507f * iY - 19.564743f);
}

// ---- Shapes ----

struct ShapeCase
{
    const char* name;
    LfoShapeFunction shape;
    float phase;
    float value;
    // A tolerance of 0 also makes the test compare sign bits.
    float tolerance; // 0: exact (the shape's arithmetic is exact there)
};

class LfoShape : public ::testing::TestWithParam<ShapeCase>
{
};

TEST_P(LfoShape, GivesTheTableValue)
{
    const ShapeCase& p = GetParam();
    // The curved shapes are also called with nullptr elsewhere; a zeroed state is passed here so
    // any shape can be used.
    float state[2] = {0.0f, 0.0f};
    const float v = p.shape(p.phase, state);
    if (p.tolerance == 0.0f)
    {
        EXPECT_EQ(v, p.value);
        // EXPECT_EQ treats -0 and +0 as equal, so only signbit shows that a zero step comes out as
        // +0.
        EXPECT_EQ(std::signbit(v), std::signbit(p.value)); // a zero step is +0
    }
    else
        EXPECT_NEAR(v, p.value, p.tolerance);
}

// Pairs such as Steps3 at 0.3329 (1) and 0.333 (0) put a step edge between two phases only 1e-4
// apart.
const ShapeCase kShapeCases[] = {
    {"CosineAt0", LfoShapeCosine, 0.0f, 0.99940306f, 0},
    {"CosineAtHalf", LfoShapeCosine, 0.5f, -0.99940306f, 0},
    {"CosineAtQuarter", LfoShapeCosine, 0.25f, 0.0f, 1e-3f},
    {"CosineAt0_9", LfoShapeCosine, 0.9f, 0.809017f, 1.5e-3f},
    {"CosineAt0_1", LfoShapeCosine, 0.1f, polyCos(0.1f * 0.1f), 0},
    {"CosineAt0_4", LfoShapeCosine, 0.4f, -polyCos((0.5f - 0.4f) * (0.5f - 0.4f)), 0},
    {"CosineAt0_6", LfoShapeCosine, 0.6f, -polyCos((0.6f - 0.5f) * (0.6f - 0.5f)), 0},
    {"CosineAt0_8", LfoShapeCosine, 0.8f, polyCos((1.0f - 0.8f) * (1.0f - 0.8f)), 0},
    {"CosineInvertedAt0", LfoShapeCosineInverted, 0.0f, -0.99940306f, 0},
    {"SineAt0", LfoShapeSine, 0.0f, 0.0006f, 1e-5f},
    {"SineAtQuarter", LfoShapeSine, 0.25f, 0.99940306f, 0},
    {"SineAtThreeQuarters", LfoShapeSine, 0.75f, -0.99940306f, 0},
    {"SineAt0_1", LfoShapeSine, 0.1f, 0.587785f, 1.5e-3f},
    {"SineAt0_15", LfoShapeSine, 0.15f, polyCos((0.25f - 0.15f) * (0.25f - 0.15f)), 0},
    {"SineAt0_4", LfoShapeSine, 0.4f, polyCos((0.4f - 0.25f) * (0.4f - 0.25f)), 0},
    {"SineAt0_7", LfoShapeSine, 0.7f, -polyCos((0.75f - 0.7f) * (0.75f - 0.7f)), 0},
    {"SineAt0_9", LfoShapeSine, 0.9f, -polyCos((0.9f - 0.75f) * (0.9f - 0.75f)), 0},
    {"TriangleAt0", LfoShapeTriangle, 0.0f, 1.0f, 0},
    {"TriangleAtHalf", LfoShapeTriangle, 0.5f, -1.0f, 0},
    {"TriangleAt0_75", LfoShapeTriangle, 0.75f, 0.0f, 0},
    {"TriangleInvertedAt0", LfoShapeTriangleInverted, 0.0f, -1.0f, 0},
    {"TriangleInvertedAtHalf", LfoShapeTriangleInverted, 0.5f, 1.0f, 0},
    {"SquareBelowHalf", LfoShapeSquare, 0.4999f, 1.0f, 0},
    {"SquareAtHalf", LfoShapeSquare, 0.5f, -1.0f, 0},
    {"SquareInvertedAtHalf", LfoShapeSquareInverted, 0.5f, 1.0f, 0},
    {"SquareInvertedAt0", LfoShapeSquareInverted, 0.0f, -1.0f, 0},
    {"RampDownAt0", LfoShapeRampDown, 0.0f, 1.0f, 0},
    {"RampDownAt0_75", LfoShapeRampDown, 0.75f, -0.5f, 0},
    {"RampUpAt0_25", LfoShapeRampUp, 0.25f, -0.5f, 0},
    {"Steps3At0_3329", LfoShapeSteps3, 0.3329f, 1.0f, 0},
    {"Steps3At0_333", LfoShapeSteps3, 0.333f, 0.0f, 0},
    {"Steps3At0_667", LfoShapeSteps3, 0.667f, -1.0f, 0},
    {"Steps3InvertedAt0", LfoShapeSteps3Inverted, 0.0f, -1.0f, 0},
    {"Steps3InvertedAt0_9", LfoShapeSteps3Inverted, 0.9f, 1.0f, 0},
    {"Steps3InvertedAtHalf", LfoShapeSteps3Inverted, 0.5f, 0.0f, 0},
    {"Steps4At0_3", LfoShapeSteps4, 0.3f, 0.33f, 0},
    {"Steps4At0_5", LfoShapeSteps4, 0.5f, -0.33f, 0},
    {"Steps4At0_75", LfoShapeSteps4, 0.75f, -1.0f, 0},
    {"Steps4InvertedAt0_3", LfoShapeSteps4Inverted, 0.3f, -0.33f, 0},
    {"Steps6At0_1", LfoShapeSteps6, 0.1f, 1.0f, 0},
    {"Steps6At0_2", LfoShapeSteps6, 0.2f, 0.6f, 0},
    {"Steps6At0_4", LfoShapeSteps6, 0.4f, 0.2f, 0},
    {"Steps6At0_6", LfoShapeSteps6, 0.6f, -0.2f, 0},
    {"Steps6At0_8", LfoShapeSteps6, 0.8f, -0.6f, 0},
    {"Steps6At0_9", LfoShapeSteps6, 0.9f, -1.0f, 0},
    {"Steps6InvertedAt0_2", LfoShapeSteps6Inverted, 0.2f, -0.6f, 0},
    {"Steps6InvertedAt0_9", LfoShapeSteps6Inverted, 0.9f, 1.0f, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, LfoShape, ::testing::ValuesIn(kShapeCases),
                         [](const auto& iInfo) { return std::string(iInfo.param.name); });

// The polynomial shapes follow cos and sin within the approximation's error over the cycle.
TEST(LfoShapes, CurvedShapesFollowTheCircle)
{
    // 1000 phases in steps of 0.001 across one cycle. The 1.5e-3 bound covers the polynomial's
    // error, which is already 6e-4 at phase 0.
    const double twoPi = 6.283185307179586;
    for (int i = 0; i < 1000; ++i)
    {
        const float x = i / 1000.0f;
        EXPECT_NEAR(LfoShapeCosine(x, nullptr), std::cos(twoPi * x), 1.5e-3) << x;
        EXPECT_NEAR(LfoShapeSine(x, nullptr), std::sin(twoPi * x), 1.5e-3) << x;
        // The inverted cosine must be the exact negation, not merely a close value.
        EXPECT_EQ(LfoShapeCosineInverted(x, nullptr), -LfoShapeCosine(x, nullptr));
    }
}

struct ModShapeCase
{
    int shape;
    LfoShapeFunction normal;
    LfoShapeFunction inverted;
};

class ModShapeSelection : public ::testing::TestWithParam<ModShapeCase>
{
};

TEST_P(ModShapeSelection, PicksTheShape)
{
    EXPECT_EQ(LfoShapeForModShape(GetParam().shape, false), GetParam().normal);
    EXPECT_EQ(LfoShapeForModShape(GetParam().shape, true), GetParam().inverted);
}

// Mod shape 3 inverts to RampUp rather than to a negated ramp. Sample-and-hold has no inverted
// form, and numbers outside 0 .. 7 give nullptr.
const ModShapeCase kModShapes[] = {
    {0, LfoShapeTriangle, LfoShapeTriangleInverted},
    {1, LfoShapeCosine, LfoShapeCosineInverted},
    {2, LfoShapeSquare, LfoShapeSquareInverted},
    {3, LfoShapeRampDown, LfoShapeRampUp},
    {4, LfoShapeSteps3, LfoShapeSteps3Inverted},
    {5, LfoShapeSteps4, LfoShapeSteps4Inverted},
    {6, LfoShapeSteps6, LfoShapeSteps6Inverted},
    {7, LfoShapeSampleAndHold, LfoShapeSampleAndHold},
    {8, nullptr, nullptr},
    {-1, nullptr, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, ModShapeSelection, ::testing::ValuesIn(kModShapes));

TEST(LfoShapes, SampleAndHoldDrawsOnlyWhenThePhaseWraps)
{
    OmxRand::srand(1);
    const float first = 41 * (1.0f / 32767.0f) * 2.0f - 1.0f;
    const float second = 18467 * (1.0f / 32767.0f) * 2.0f - 1.0f;
    float state[2] = {-0.5f, 0.25f}; // the owners' initial last phase and held value
    // 0.0 is not below the stored last phase -0.5, and a repeated 0.4 is not below itself, so the
    // value is held. The draws happen at 0.1 after 0.4 and at 0.05 after 0.9.
    EXPECT_EQ(LfoShapeSampleAndHold(0.0f, state), 0.25f);
    EXPECT_EQ(LfoShapeSampleAndHold(0.4f, state), 0.25f);
    EXPECT_EQ(LfoShapeSampleAndHold(0.4f, state), 0.25f);
    EXPECT_EQ(LfoShapeSampleAndHold(0.1f, state), first);
    EXPECT_EQ(state[0], 0.1f);
    EXPECT_EQ(LfoShapeSampleAndHold(0.9f, state), first);
    EXPECT_EQ(LfoShapeSampleAndHold(0.05f, state), second);
    EXPECT_EQ(state[1], second);
}

// A phase that is not a number has not moved backward: the value is held and nothing is drawn.
TEST(LfoShapes, SampleAndHoldHoldsOnAPhaseThatIsNotANumber)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    OmxRand::srand(1);
    float state[2] = {0.5f, 0.25f};
    EXPECT_EQ(LfoShapeSampleAndHold(nan, state), 0.25f);
    // 0.1 is below the earlier 0.5 yet still holds. The last phase the NaN left behind compares
    // false against everything.
    EXPECT_EQ(LfoShapeSampleAndHold(0.1f, state), 0.25f);
    EXPECT_EQ(OmxRand::rand(), 41); // still the first value of seed 1
}

// ---- LFO tick ----

// Wrapping by repeated subtraction, for comparison where it terminates.
float wrapBySubtraction(float iPhase)
{
    // At 2^24 and above, or at infinity, subtracting 1 leaves the value unchanged and this loop
    // never ends, so it is used only for sums below that.
    while (iPhase >= 1.0f)
        iPhase -= 1.0f;
    return iPhase;
}

struct LfoTickCase
{
    float phase;
    float increment;
};

class LfoTick : public ::testing::TestWithParam<LfoTickCase>
{
};

TEST_P(LfoTick, ReturnsTheCurrentValueThenAdvances)
{
    const LfoTickCase& p = GetParam();
    cAELfo lfo{LfoShapeRampUp, {0.0f, 0.0f}, p.phase, p.increment};
    EXPECT_EQ(lfo.Tick(), LfoShapeRampUp(p.phase, nullptr));
    // For {0.1, 1000.25}, the sum 1000.35 is brought back by 1000 subtractions; the tick's wrap
    // must give the same bits.
    EXPECT_EQ(lfo.fPhase, wrapBySubtraction(p.phase + p.increment));
}

const LfoTickCase kLfoTicks[] = {
    {0.9f, 0.3f},  {0.0f, 2.5f},     {0.0f, 0.001f}, {0.999f, 0.001f},       {0.5f, 0.5f},
    {0.7f, 17.3f}, {0.1f, 1000.25f}, {0.3f, 0.0f},   {0.99999994f, 1.0e-7f},
};

INSTANTIATE_TEST_SUITE_P(Cases, LfoTick, ::testing::ValuesIn(kLfoTicks));

TEST(LfoTick, KnownPhases)
{
    cAELfo lfo{LfoShapeTriangle, {0.0f, 0.0f}, 0.9f, 0.3f};
    EXPECT_EQ(lfo.Tick(), LfoShapeTriangle(0.9f, nullptr));
    // 0.9f + 0.3f - 1 does not round to exactly 0.2f, hence the tolerance.
    EXPECT_NEAR(lfo.fPhase, 0.2f, 1e-6f);
    lfo.fPhase = 0.0f;
    lfo.fIncrement = 2.5f;
    lfo.Tick();
    // 2.5 wraps twice and lands exactly on 0.5.
    EXPECT_EQ(lfo.fPhase, 0.5f);
}

// Wrapping by the fractional part gives bit-identical phases for every increment where repeated
// subtraction terminates.
TEST(LfoTick, FractionalWrapMatchesSubtraction)
{
    // About 27 phases times about 56 increments growing by 1.37 each. Every sum stays far below
    // 2^24, so the subtraction reference always terminates, and ASSERT stops at the first
    // mismatch.
    for (float phase = 0.0f; phase < 1.0f; phase += 0.0371f)
        for (float increment = 0.0001f; increment < 5000.0f; increment *= 1.37f)
        {
            const float sum = phase + increment;
            ASSERT_EQ(WrapLfoPhase(sum), wrapBySubtraction(sum)) << phase << " + " << increment;
        }
}

class LfoHugeIncrement : public ::testing::TestWithParam<float>
{
};

// Where subtracting 1 no longer changes the phase the tick still ends, inside 0 .. 1.
TEST_P(LfoHugeIncrement, EndsWithAPhaseInRange)
{
    cAELfo lfo{LfoShapeSine, {0.0f, 0.0f}, 0.25f, GetParam()};
    for (int i = 0; i < 3; ++i)
    {
        lfo.Tick();
        EXPECT_GE(lfo.fPhase, 0.0f);
        EXPECT_LT(lfo.fPhase, 1.0f);
    }
}

// 3.3554432e7 is 2^25, where floats are 4 apart, so subtracting 1 changes nothing; infinity and
// 3e38 push the same case further.
INSTANTIATE_TEST_SUITE_P(Increments, LfoHugeIncrement,
                         ::testing::Values(3.3554432e7f, 1.0e9f, 3.0e38f,
                                           std::numeric_limits<float>::infinity()));

// ---- Bipolar depth ----

struct DepthCase
{
    float value, depth, amount, result;
};

class BipolarDepth : public ::testing::TestWithParam<DepthCase>
{
};

TEST_P(BipolarDepth, MovesTowardTheEnds)
{
    const DepthCase& p = GetParam();
    EXPECT_EQ(ApplyBipolarDepth(p.value, p.depth, p.amount), p.result);
}

// By the table, amount 0.5 leaves the value alone, amounts above it move the value toward 1 and
// amounts below it toward 0, scaled by depth. For example, 0.8 at depth 0.5 and amount 0.25 moves
// a quarter of the way to 0, giving 0.6. Depth -1 at amount 1 takes 0.25 down to 0.
const DepthCase kDepthCases[] = {
    {0.5f, 1.0f, 1.0f, 1.0f},     {0.5f, 1.0f, 0.0f, 0.0f},   {0.5f, 0.5f, 0.75f, 0.625f},
    {0.2f, 0.0f, 1.0f, 0.2f},     {0.2f, 1.0f, 0.5f, 0.2f},   {0.8f, 0.5f, 0.25f, 0.6f},
    {0.25f, 1.0f, 0.75f, 0.625f}, {0.25f, -1.0f, 1.0f, 0.0f},
};

INSTANTIATE_TEST_SUITE_P(Cases, BipolarDepth, ::testing::ValuesIn(kDepthCases));

TEST(DspModulation, SteadyStateProcessingAllocatesNothing)
{
    cAELfo lfos[3] = {{LfoShapeSine, {0.0f, 0.0f}, 0.0f, 0.013f},
                      {LfoShapeSampleAndHold, {-0.5f, 0.0f}, 0.0f, 0.07f},
                      {LfoShapeSteps6Inverted, {0.0f, 0.0f}, 0.0f, 1.0e30f}};
    float sum = 0.0f;
    {
        qrvtest::NoAllocScope scope;
        for (int n = 0; n < 4096; ++n)
            for (cAELfo& lfo : lfos)
                sum += ApplyBipolarDepth(0.5f, 0.7f, lfo.Tick() * 0.5f + 0.5f);
    }
    // Summing the outputs keeps the loop's results in use, and a finite total shows no tick
    // produced NaN or infinity.
    EXPECT_TRUE(std::isfinite(sum));
}

} // namespace
