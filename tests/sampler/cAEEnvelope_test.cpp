#include "platform/audio/KVSampler/cAEEnvelope.h"

#include "platform/audio/KVSampler/SamplerCurves.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
cAEEnvelopeShape AmpShape(float iRate, float iCurve, int iLoop)
{
    cAEEnvelopeShape s;
    s.fNumStages = 5;
    s.fLoopStart = s.fLoopEnd = iLoop;
    const float levels[5] = {0.0f, 1.0f, 0.5f, 0.25f, 0.0f};
    for (int i = 0; i < 5; ++i)
    {
        s.fLevels[i] = levels[i];
        s.fRates[i] = iRate;
        s.fCurves[i] = iCurve;
    }
    return s;
}
} // namespace

TEST(SamplerCurves, Points)
{
    EXPECT_FLOAT_EQ(KPGainToLinear(0.5f), 1.0f);
    EXPECT_NEAR(KPGainToLinear(1.0f), std::pow(10.0f, 0.5f), 1e-5);
    EXPECT_EQ(KPGainToLinear(0.004f), 0.0f);
    EXPECT_FLOAT_EQ(EnvLevelToLinear(1.0f), 1.0f);
    EXPECT_NEAR(EnvLevelToLinear(0.5f), 0.2113f, 1e-3);
    EXPECT_EQ(EnvLevelToLinear(0.019f), 0.0f);
    EXPECT_FLOAT_EQ(ParamCurve(0.3f, 2.0f, 2.0f, 0.1f), 2.0f);
    EXPECT_FLOAT_EQ(ParamCurve(0.3f, 0.0f, 10.0f, 0.5f), 3.0f);
    EXPECT_EQ(EnvRate(0.0f, 24000.0f), 100.0f);
    EXPECT_NEAR(EnvTimeCurve(0.0f, 0.005f, 7.0f), 0.005f, 1e-9);
}

// A velocity curve bent fully (0 or 1) meets the end it bends towards: the formula's 0/0 there gives
// the curve's end point, as every other bend does, instead of NaN.
TEST(SamplerCurves, FullyBentEndsAreTheEndPoints)
{
    EXPECT_EQ(ParamCurve(1.0f, 0.2f, 0.9f, 0.0f), 0.9f);
    EXPECT_EQ(ParamCurve(0.0f, 0.2f, 0.9f, 1.0f), 0.2f);
    EXPECT_EQ(ParamCurve(0.5f, 0.2f, 0.9f, 0.0f), 0.2f);
    EXPECT_EQ(ParamCurve(0.5f, 0.2f, 0.9f, 1.0f), 0.9f);
}

TEST(cAEEnvelope, LinearStageIsStraight)
{
    const cAEEnvelopeShape s = AmpShape(0.25f, 0.5f, 4);
    cAEEnvelopeState e;
    e.Begin(s);
    EXPECT_NEAR(e.Step(s, 1.0f), 0.25f, 1e-6);
    EXPECT_NEAR(e.Step(s, 1.0f), 0.5f, 1e-6);
    EXPECT_NEAR(e.Step(s, 1.0f), 0.75f, 1e-6);
}

TEST(cAEEnvelope, CurvedStageEndsOnItsTarget)
{
    cAEEnvelopeShape s = AmpShape(0.125f, 0.0311228f, 4);
    s.fRates[1] = 1e-7f; // the next stage barely moves on the step that enters it
    cAEEnvelopeState e;
    e.Begin(s);
    const float first = e.Step(s, 1.0f);
    EXPECT_GT(first, 0.125f); // steep start
    for (int i = 1; i < 8; ++i)
        e.Step(s, 1.0f);
    EXPECT_EQ(e.fStage, 1);
    EXPECT_NEAR(e.fValue, 1.0f, 1e-5);
}

TEST(cAEEnvelope, FastStagesPassWithinOneStep)
{
    // Increment capped at 16: several stages pass in one step, the final one holds its level.
    const cAEEnvelopeShape s = AmpShape(100.0f, 0.5f, 4);
    cAEEnvelopeState e;
    e.Begin(s);
    e.Step(s, 1.0f);
    EXPECT_EQ(e.fStage, 4);
    EXPECT_EQ(e.fValue, 0.0f);
}

TEST(cAEEnvelope, SustainLoopHoldsUntilRelease)
{
    const cAEEnvelopeShape s = AmpShape(0.5f, 0.5f, 3);
    cAEEnvelopeState e;
    e.Begin(s);
    for (int i = 0; i < 100; ++i)
        e.Step(s, 1.0f);
    EXPECT_EQ(e.fStage, 3);
    EXPECT_FLOAT_EQ(e.fValue, 0.25f);
    e.EnterRelease(s);
    EXPECT_FLOAT_EQ(e.Step(s, 1.0f), 0.125f); // from the held value toward the release level
    EXPECT_FLOAT_EQ(e.Step(s, 1.0f), 0.0f);
    EXPECT_EQ(e.fStage, 4);
}

TEST(cAEEnvelope, OwnAttackRateReplacesStageZero)
{
    const cAEEnvelopeShape s = AmpShape(0.5f, 0.5f, 4);
    cAEEnvelopeState e;
    e.Begin(s);
    EXPECT_NEAR(e.Step(s, 1.0f, 0.1f), 0.1f, 1e-6);
}

TEST(cAEEnvelope, InactiveStaysPut)
{
    const cAEEnvelopeShape s = AmpShape(0.5f, 0.5f, 4);
    cAEEnvelopeState e;
    e.fValue = 0.3f;
    EXPECT_EQ(e.Step(s, 1.0f), 0.3f);
}
