/*
 * Tests the linear ramp and the slew limiter by ticking them sample by sample and comparing each
 * output, return value and exposed field with worked expectations. The ramp is built through
 * unsetRamp, so its first Tick takes the given value as it comes and later Ticks step from there.
 * Both are also ticked under qrvtest::NoAllocScope for steady-state processing.
 */
#include "platform/common/DspSmoothing.h"

#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

// Only the limits and default step count vary between tests; every other field starts at zero, and
// the last at -1.
cAELinearRamp unsetRamp(int iDefaultSteps, float iMaxStep, float iMinStep)
{
    return cAELinearRamp{0.0f, 0.0f, 0.0f, 0.0f, iMaxStep, iMinStep, iDefaultSteps, 0, -1};
}

struct RampCase
{
    const char* name;
    int defaultSteps;
    float maxStep;
    float minStep;
    float from;
    float to;
    // With 3 default steps, 0 to 1 moves by a quarter: 0.25, 0.5, 0.75, then 1 and stays.
    std::vector<float> outputs; // after the first tick at "from"
    float tolerance;            // 0: exact
};

class LinearRamp : public ::testing::TestWithParam<RampCase>
{
};

TEST_P(LinearRamp, StepsTowardTheTarget)
{
    const RampCase& p = GetParam();
    cAELinearRamp ramp = unsetRamp(p.defaultSteps, p.maxStep, p.minStep);
    float out = -99.0f;
    EXPECT_FALSE(ramp.Tick(&out, p.from)); // the first value is taken as it comes
    EXPECT_EQ(out, p.from);
    float previous = out;
    for (std::size_t i = 0; i < p.outputs.size(); ++i)
    {
        const bool changed = ramp.Tick(&out, p.to);
        if (p.tolerance == 0.0f)
            EXPECT_EQ(out, p.outputs[i]) << i;
        else
            EXPECT_NEAR(out, p.outputs[i], p.tolerance) << i;
        // Tick must report a change exactly when the output moved, so a held target returns false.
        EXPECT_EQ(changed, out != previous) << i;
        EXPECT_EQ(ramp.fCurrent, out);
        previous = out;
    }
}

const RampCase kRampCases[] = {
    {"ThreeSteps", 3, 1.0e6f, 0.0001f, 0.0f, 1.0f, {0.25f, 0.5f, 0.75f, 1.0f, 1.0f}, 0},
    {"LimitedByMaximumStep", 1, 0.3f, 0.0001f, 0.0f, 1.0f, {0.3f, 0.6f, 0.9f, 1.0f, 1.0f}, 1e-6f},
    {"LimitedDownward", 1, 0.3f, 0.0001f, 1.0f, 0.0f, {0.7f, 0.4f, 0.1f, 0.0f}, 1e-6f},
    {"BelowMinimumJumps", 8, 1.0e6f, 0.0001f, 0.5f, 0.5005f, {0.5005f, 0.5005f}, 0},
    {"NoSteps", 0, 1.0e6f, 0.0001f, 2.0f, -2.0f, {-2.0f, -2.0f}, 0},
    {"SameTarget", 4, 1.0e6f, 0.0001f, 0.3f, 0.3f, {0.3f, 0.3f}, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, LinearRamp, ::testing::ValuesIn(kRampCases),
                         [](const auto& iInfo) { return std::string(iInfo.param.name); });

TEST(LinearRamp, NewTargetStartsFromTheCurrentOutput)
{
    cAELinearRamp ramp = unsetRamp(3, 1.0e6f, 0.0001f);
    float out = 0.0f;
    ramp.Tick(&out, 0.0f);
    ramp.Tick(&out, 1.0f); // 0.25
    ramp.Tick(&out, 1.0f); // 0.5
    // The ramp restarts from 0.5, not from the old start: (0.1 - 0.5) / 4 gives 0.4, then 0.3,
    // 0.2, 0.1.
    EXPECT_TRUE(ramp.Tick(&out, 0.1f));
    EXPECT_EQ(ramp.fStart, 0.5f);
    EXPECT_FLOAT_EQ(out, 0.4f);
    ramp.Tick(&out, 0.1f);
    ramp.Tick(&out, 0.1f);
    ramp.Tick(&out, 0.1f);
    EXPECT_EQ(out, 0.1f);
    EXPECT_FALSE(ramp.Tick(&out, 0.1f));
}

TEST(LinearRamp, TinyMaximumStepCapsTheStepCount)
{
    cAELinearRamp ramp = unsetRamp(1, 1.0e-30f, 0.0f);
    float out = 0.0f;
    ramp.Tick(&out, 0.0f);
    ramp.Tick(&out, 1.0e9f);
    // 1e9 / 1e-30 steps overflows int, so the count is held at INT_MAX and the first step is only
    // the maximum step.
    EXPECT_EQ(ramp.fStepCount, 2147483647);
    EXPECT_EQ(out, 1.0e-30f);
}

struct SlewCase
{
    const char* name;
    bool reset;
    float value;  // scaled
    float target; // unscaled
    float result; // scaled
};

class SlewLimiter : public ::testing::TestWithParam<SlewCase>
{
};

TEST_P(SlewLimiter, MovesTowardTheScaledTarget)
{
    const SlewCase& p = GetParam();
    cAESlewLimiter limiter{0.016384f, 0.0f, 0.5f, 100.0f, p.reset};
    float value = p.value;
    EXPECT_FALSE(limiter.Tick(&value, p.target));
    EXPECT_EQ(value, p.result);
    EXPECT_FALSE(limiter.fReset);
}

const SlewCase kSlewCases[] = {
    {"ResetTakesTheTarget", true, 5.0f, 0.25f, 4096.0f},  {"SameValueStays", false, 4096.0f, 0.25f, 4096.0f},
    {"ProportionalStep", false, 4000.0f, 0.25f, 4048.0f}, {"LimitedStepUp", false, 0.0f, 0.25f, 100.0f},
    {"LimitedStepDown", false, 4096.0f, 0.0f, 3996.0f},   {"SnapsWhenClose", false, 4095.98f, 0.25f, 4096.0f},
};

INSTANTIATE_TEST_SUITE_P(Cases, SlewLimiter, ::testing::ValuesIn(kSlewCases),
                         [](const auto& iInfo) { return std::string(iInfo.param.name); });

TEST(DspSmoothing, SteadyStateProcessingAllocatesNothing)
{
    cAELinearRamp ramp = unsetRamp(16, 0.01f, 0.0001f);
    cAESlewLimiter limiter{0.016384f, 0.0f, 0.3f, 50.0f, true};
    float out = 0.0f, sum = 0.0f;
    {
        qrvtest::NoAllocScope scope;
        for (int n = 0; n < 4096; ++n)
        {
            // The target switches between 0 and 1 every 100 ticks, so both smoothers keep moving
            // inside the scope.
            const float target = (n / 100) % 2 ? 1.0f : 0.0f;
            ramp.Tick(&out, target);
            limiter.Tick(&limiter.fValue, target);
            sum += out + limiter.fValue;
        }
    }
    EXPECT_TRUE(std::isfinite(sum));
}

} // namespace
