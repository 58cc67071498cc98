#include "platform/common/DspAtan.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{

// The error against the double-precision arctangent: absolute, and in units of the float result's
// last place.
struct cAtanError
{
    double fAbsolute;
    double fUnits;
};

cAtanError atanError(float iX)
{
    const double exact = std::atan(static_cast<double>(iX));
    const double error = std::fabs(static_cast<double>(OmxDsp::Atan(iX)) - exact);
    const float rounded = static_cast<float>(exact);
    const double unit =
        std::nextafter(std::fabs(rounded), std::numeric_limits<float>::infinity()) - std::fabs(rounded);
    return {error, error / unit};
}

// Every positive float from the smallest denormal to the largest finite value, a prime stride apart
// so every exponent and mantissa region is visited, and the negatives give the mirrored result.
TEST(DspAtan, StaysWithinItsBoundOverTheWholeRange)
{
    double worstAbsolute = 0.0;
    double worstUnits = 0.0;
    const uint32_t kLast = std::bit_cast<uint32_t>(std::numeric_limits<float>::max());
    for (uint64_t bits = 1; bits <= kLast; bits += 251)
    {
        const float x = std::bit_cast<float>(static_cast<uint32_t>(bits));
        const cAtanError e = atanError(x);
        worstAbsolute = std::fmax(worstAbsolute, e.fAbsolute);
        worstUnits = std::fmax(worstUnits, e.fUnits);
        ASSERT_EQ(std::bit_cast<uint32_t>(OmxDsp::Atan(-x)), std::bit_cast<uint32_t>(-OmxDsp::Atan(x))) << x;
    }
    EXPECT_LE(worstAbsolute, OmxDsp::kAtanMaxError);
    EXPECT_LE(worstUnits, 3.0);
}

// The edges of the three reduction intervals and their neighbours, where the formula changes.
TEST(DspAtan, HoldsItsBoundAtTheReductionEdges)
{
    for (float edge : {0.4142135623730950f, 2.414213562373095f, 1.0f, 1.0e-30f, 1.0e30f})
        for (float x : {std::nextafter(edge, 0.0f), edge, std::nextafter(edge, 10.0f * edge)})
        {
            const cAtanError e = atanError(x);
            EXPECT_LE(e.fAbsolute, OmxDsp::kAtanMaxError) << x;
            EXPECT_LE(e.fUnits, 3.0) << x;
        }
}

TEST(DspAtan, SpecialValues)
{
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(OmxDsp::Atan(inf), static_cast<float>(M_PI_2));
    EXPECT_EQ(OmxDsp::Atan(-inf), -static_cast<float>(M_PI_2));
    EXPECT_TRUE(std::isnan(OmxDsp::Atan(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(std::bit_cast<uint32_t>(OmxDsp::Atan(0.0f)), 0u);
    EXPECT_EQ(std::bit_cast<uint32_t>(OmxDsp::Atan(-0.0f)), 0x80000000u);
}

// The four lanes are independent and agree bit for bit with the one-float form.
TEST(DspAtan, LanesAgreeWithTheScalarForm)
{
    alignas(16) const float in[4] = {-3.0f, 0.5f, 1.0e-20f, 100.0f};
    alignas(16) float out[4];
    _mm_store_ps(out, OmxDsp::Atan4(_mm_load_ps(in)));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(OmxDsp::Atan(in[i]))) << in[i];
}

} // namespace
