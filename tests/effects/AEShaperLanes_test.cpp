/*
 * Checks the SSE lane helpers in AELanes bit-exactly against scalar references: Trunc against
 * std::trunc over a sweep of float bit patterns and edge values, and the two-lane first-order step
 * and glide against cAEFirstOrder's scalar Step on separate left and right states.
 */
#include "effects/AEShaperLanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{

// Comparing bit patterns keeps +0 and -0 apart, which a float comparison would treat as equal.
uint32_t bitsOf(float iValue)
{
    return std::bit_cast<uint32_t>(iValue);
}

// Every lane against std::trunc: floats of every exponent a prime stride apart, both signs, and the
// edges where the conversion stops (2^23 and 2^31), zeros, infinities and NaN.
TEST(AELanes, TruncIsStdTruncInEveryLane)
{
    auto expectLanes = [](float a, float b, float c, float d)
    {
        alignas(16) float out[4];
        _mm_store_ps(out, AELanes::Trunc(_mm_setr_ps(a, b, c, d)));
        const float in[4] = {a, b, c, d};
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(bitsOf(out[k]), bitsOf(std::trunc(in[k]))) << in[k];
    };
    // A stride of 4099 walks positive finite bit patterns below infinity's, and each x is also
    // tried negated, one step toward zero, and negated one step larger.
    for (uint64_t bits = 0; bits < 0x7f800000u; bits += 4099)
    {
        const float x = std::bit_cast<float>(static_cast<uint32_t>(bits));
        expectLanes(x, -x, std::nextafter(x, 0.0f), -std::nextafter(x, 1e30f));
    }
    const float inf = std::numeric_limits<float>::infinity();
    // Each edge is tried one step below, exactly, and negated one step above; 2^23 and 2^31 are
    // where the existing comment says the conversion stops.
    for (float edge : {8388608.0f, 2147483648.0f, 0.5f, 1.0f})
        expectLanes(std::nextafter(edge, 0.0f), edge, -std::nextafter(edge, inf), -edge);
    expectLanes(0.0f, -0.0f, inf, -inf);
    alignas(16) float out[4];
    // NaN is only required to stay NaN; its bit pattern is not compared.
    _mm_store_ps(out, AELanes::Trunc(_mm_set1_ps(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(out[0]));
}

// A first-order step per lane is cAEFirstOrder's step, and the glide's kept sum gives its results.
TEST(AELanes, FirstOrderAndGlideStepAsTheScalarSection)
{
    cAEFirstOrder filter;
    filter.SetSmoothingLowPass(50.0f, 48000.0f);
    cAEFirstOrderState left{0.3f, -0.2f}, right{-1.5f, 0.7f};
    AELanes::cState lanes = AELanes::cState::Of(left, right);
    // The glide runs with a constant input of 0.9 from the same starting states as the filter
    // lanes.
    AELanes::cGlide glide(filter, 0.9f, left, right);
    const AELanes::cFirstOrder coefficients(filter);
    cAEFirstOrderState glideLeft = left, glideRight = right;
    for (int n = 0; n < 200; ++n)
    {
        const float x[2] = {std::sin(0.1f * static_cast<float>(n)), 0.5f - 0.01f * static_cast<float>(n)};
        // The left and right lanes must each equal a scalar Step on their own state to the bit, at
        // every one of 200 steps.
        const __m128 y = coefficients.Step(lanes, AELanes::Pair(x[0], x[1]));
        ASSERT_EQ(bitsOf(AELanes::Left(y)), bitsOf(filter.Step(left, x[0]))) << n;
        ASSERT_EQ(bitsOf(AELanes::Right(y)), bitsOf(filter.Step(right, x[1]))) << n;
        const __m128 g = glide.Step();
        ASSERT_EQ(bitsOf(AELanes::Left(g)), bitsOf(filter.Step(glideLeft, 0.9f))) << n;
        ASSERT_EQ(bitsOf(AELanes::Right(g)), bitsOf(filter.Step(glideRight, 0.9f))) << n;
    }
    cAEFirstOrderState storedLeft, storedRight;
    // To writes the lane states back; the last input kept is 0.9 and the right output must equal
    // the scalar one.
    glide.To(storedLeft, storedRight);
    EXPECT_EQ(storedLeft.fX1, 0.9f);
    EXPECT_EQ(storedRight.fY1, glideRight.fY1);
}

} // namespace
