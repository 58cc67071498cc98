#include "effects/EffectDsp.h"
#include "tests/effects/EffectTestSupport.h"

namespace
{

using namespace qrvtest;

struct cCurveCase
{
    float fKnob;
    float fExpected;
};

class EffectBlockKnobToFrequency : public ::testing::TestWithParam<cCurveCase>
{
};

TEST_P(EffectBlockKnobToFrequency, Is20TimesAThousandToTheKnob)
{
    EXPECT_NEAR(Block::KnobToFrequency(GetParam().fKnob), GetParam().fExpected, GetParam().fExpected * 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Curve, EffectBlockKnobToFrequency,
                         ::testing::Values(cCurveCase{0.0f, 20.0f}, cCurveCase{0.5f, 632.456f},
                                           cCurveCase{1.0f, 20000.0f}));

class EffectBlockApplyKnobTaper : public ::testing::TestWithParam<float>
{
};

TEST_P(EffectBlockApplyKnobTaper, GivesZeroTheMiddleAndOne)
{
    const float middle = GetParam();
    EXPECT_EQ(Block::ApplyKnobTaper(0.0f, middle), 0.0f);
    EXPECT_NEAR(Block::ApplyKnobTaper(0.5f, middle), middle, 1e-7f);
    EXPECT_NEAR(Block::ApplyKnobTaper(1.0f, middle), 1.0f, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Middles, EffectBlockApplyKnobTaper, ::testing::Values(0.1f, 0.0390625f, 0.3f));

TEST(EffectBlockHoldValue, ClampsAndTakesTheLowEndForNotANumber)
{
    EXPECT_EQ(Block::HoldValue(2.0f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(Block::HoldValue(-2.0f, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(Block::HoldValue(0.25f, 0.0f, 1.0f), 0.25f);
    EXPECT_EQ(Block::HoldValue(std::nanf(""), 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(Block::saturateFrames(1e30), INT32_MAX);
    EXPECT_EQ(Block::saturateFrames(-5.0), 0);
    EXPECT_EQ(Block::saturateFrames(std::nan("")), 0);
}

} // namespace
