#include "platform/common/DspGainLaws.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

struct PanWidthCase
{
    float pan;
    float width;
    float gains[4]; // left into left, right into left, left into right, right into right
};

class PanWidth : public ::testing::TestWithParam<PanWidthCase>
{
};

// The pan law values at these positions are exact in float.
TEST_P(PanWidth, GivesTheMatrix)
{
    const PanWidthCase& p = GetParam();
    float gains[4] = {-9, -9, -9, -9};
    CalcPanWidthMatrix(p.pan, p.width, gains);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(gains[i], p.gains[i]) << i;
}

const PanWidthCase kPanWidthCases[] = {
    {0.0f, 0.0f, {0.75f, 0.75f, 0.75f, 0.75f}},
    {-1.0f, 0.0f, {1.0f, 1.0f, 0.0f, 0.0f}},
    {-1.0f, 1.0f, {1.0f, 1.0f, 0.0f, 0.0f}},
    {1.0f, -0.5f, {0.0f, 0.0f, 1.0f, 1.0f}},
    {0.0f, 1.0f, {1.0f, 0.0f, 0.0f, 1.0f}},
    {0.0f, -1.0f, {0.0f, 1.0f, 1.0f, 0.0f}},
    // The spread is limited to the room left by the pan: positions 0 and 1.
    {0.5f, 1.0f, {0.75f, 0.0f, 0.75f, 1.0f}},
    // Width 0.5 at the centre: positions -0.5 and 0.5.
    {0.0f, 0.5f, {0.9375f, 0.4375f, 0.4375f, 0.9375f}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PanWidth, ::testing::ValuesIn(kPanWidthCases));

struct SliderCase
{
    float slider;
    double decibels; // expected level; NaN for silence
};

class SliderToGain : public ::testing::TestWithParam<SliderCase>
{
};

TEST_P(SliderToGain, FollowsTheCurve)
{
    const SliderCase& p = GetParam();
    const float gain = SdbToGain(p.slider);
    if (std::isnan(p.decibels))
    {
        EXPECT_EQ(gain, 0.0f);
        return;
    }
    const double expected = std::pow(10.0, p.decibels / 20.0);
    EXPECT_NEAR(gain, expected, 1e-5 * expected);
    // exactly the curve's single-precision form
    const float x = p.slider;
    EXPECT_EQ(gain, std::exp(2.30258509f * ((40.0f * x - 29.0f - 1.0f / x) * 0.05f)));
}

const double kSilence = std::numeric_limits<double>::quiet_NaN();

const SliderCase kSliderCases[] = {
    {1.0f, 10.0},
    {0.75f, 40 * 0.75 - 29 - 1 / 0.75},
    {0.5f, -11.0},
    {0.01f, 40 * 0.01 - 29 - 1 / 0.01},
    {0.75798231f, 40 * 0.75798231 - 29 - 1 / 0.75798231},
    {0.0099f, kSilence},
    {0.0f, kSilence},
    {-1.0f, kSilence},
    {std::numeric_limits<float>::quiet_NaN(), kSilence},
};

INSTANTIATE_TEST_SUITE_P(Cases, SliderToGain, ::testing::ValuesIn(kSliderCases));

TEST(SliderToGain, KnownLevels)
{
    EXPECT_NEAR(SdbToGain(1.0f), 3.1623f, 1e-4);
    EXPECT_NEAR(SdbToGain(0.75798231f), 1.0f, 1e-4); // the level default is about unity
    EXPECT_NEAR(20 * std::log10(SdbToGain(0.01f)), -128.6, 0.01);
}

} // namespace
