#include "platform/common/DspFilters.h"

#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;
// Float coefficients and states carry about 1e-6 relative error; responses are checked to 2e-4.
constexpr double kResponseTolerance = 2e-4;

cAESvfCoefficients freshSvf(float iInitialQ)
{
    return cAESvfCoefficients{-1.0f, 0.0f, -1.0f, 0.0f, 0.0f, iInitialQ};
}

bool isZeroOrNormal(float iValue)
{
    return iValue == 0.0f || std::fabs(iValue) >= FLT_MIN;
}

// |H| of a biquad at a frequency given as a fraction of the sample rate.
double magnitude(const cAEBiquadCoefficients& c, double iFrequency)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * iFrequency);
    const std::complex<double> z2 = z1 * z1;
    const double b0 = c.fB0, b1 = c.fB1, b2 = c.fB2, a1 = c.fA1, a2 = c.fA2;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

// ---- Biquad design: the response each cookbook type must have ----

struct BiquadResponseCase
{
    const char* name;
    int type;
    float frequency;
    float q;
    float gain;
    // Expected |H| at DC, at the design frequency and at Nyquist.
    double atDc, atFrequency, atNyquist;
};

class BiquadResponse : public ::testing::TestWithParam<BiquadResponseCase>
{
};

TEST_P(BiquadResponse, MatchesTheCookbookShape)
{
    const BiquadResponseCase& p = GetParam();
    cAEBiquadCoefficients c{};
    CalcBiquadCoefficients(c, p.type, p.frequency, p.q, p.gain);
    EXPECT_NEAR(magnitude(c, 0.0), p.atDc, kResponseTolerance * std::max(1.0, p.atDc));
    EXPECT_NEAR(magnitude(c, p.frequency), p.atFrequency, kResponseTolerance * std::max(1.0, p.atFrequency));
    EXPECT_NEAR(magnitude(c, 0.5), p.atNyquist, kResponseTolerance * std::max(1.0, p.atNyquist));
}

const double k6Db = std::pow(10.0, 6.0 / 20.0);
const double kMinus9Db = std::pow(10.0, -9.0 / 20.0);

const BiquadResponseCase kBiquadResponses[] = {
    {"LowPass", 0, 0.1f, 0.7071f, 0.0f, 1.0, 0.7071, 0.0},
    {"LowPassResonant", 0, 0.02f, 4.0f, 0.0f, 1.0, 4.0, 0.0},
    {"BandPassPeakGainQ", 1, 0.1f, 2.5f, 0.0f, 0.0, 2.5, 0.0},
    {"HighPass", 2, 0.2f, 0.7071f, 0.0f, 0.0, 0.7071, 1.0},
    {"Notch", 3, 0.15f, 1.0f, 0.0f, 1.0, 0.0, 1.0},
    {"PeakingDb", 4, 0.1f, 1.0f, 6.0f, 1.0, k6Db, 1.0},
    {"PeakingDbCut", 4, 0.3f, 0.5f, -9.0f, 1.0, kMinus9Db, 1.0},
    {"PeakingLinear", 5, 0.1f, 1.0f, 2.0f, 1.0, 4.0, 1.0},
    {"LowShelf", 6, 0.05f, 0.707f, 6.0f, k6Db, std::sqrt(k6Db), 1.0},
    {"HighShelf", 7, 0.2f, 0.707f, -9.0f, 1.0, std::sqrt(kMinus9Db), kMinus9Db},
    {"UnknownTypePassesThrough", 9, 0.2f, 0.707f, 3.0f, 1.0, 1.0, 1.0},
};

INSTANTIATE_TEST_SUITE_P(Types, BiquadResponse, ::testing::ValuesIn(kBiquadResponses),
                         [](const auto& iInfo) { return std::string(iInfo.param.name); });

void expectSameCoefficients(const cAEBiquadCoefficients& a, const cAEBiquadCoefficients& b)
{
    EXPECT_EQ(a.fB0, b.fB0);
    EXPECT_EQ(a.fB1, b.fB1);
    EXPECT_EQ(a.fB2, b.fB2);
    EXPECT_EQ(a.fA1, b.fA1);
    EXPECT_EQ(a.fA2, b.fA2);
}

// Coefficients computed once from the design (whose shapes the response table checks); a float
// design keeps them to a few units in the last place.
struct BiquadGoldenCase
{
    int type;
    float frequency;
    float q;
    float gain;
    float b0, b1, b2, a1, a2;
};

class BiquadGolden : public ::testing::TestWithParam<BiquadGoldenCase>
{
};

TEST_P(BiquadGolden, GivesTheKnownCoefficients)
{
    const BiquadGoldenCase& p = GetParam();
    cAEBiquadCoefficients c{};
    CalcBiquadCoefficients(c, p.type, p.frequency, p.q, p.gain);
    EXPECT_FLOAT_EQ(c.fB0, p.b0);
    EXPECT_FLOAT_EQ(c.fB1, p.b1);
    EXPECT_FLOAT_EQ(c.fB2, p.b2);
    EXPECT_FLOAT_EQ(c.fA1, p.a1);
    EXPECT_FLOAT_EQ(c.fA2, p.a2);
}

const BiquadGoldenCase kBiquadGoldens[] = {
    {0, 0.013f, 0.7071f, 0.0f, 0.00157609186f, 0.00315218372f, 0.00157609186f, -1.88460195f, 0.890906334f},
    {1, 0.11f, 2.7f, 0.0f, 0.28506279f, 0.0f, -0.28506279f, -1.37832665f, 0.78884232f},
    {2, 0.023f, 0.61f, 0.0f, 0.889759421f, -1.77951884f, 0.889759421f, -1.77019548f, 0.788842142f},
    {3, 0.29f, 1.7f, 0.0f, 0.778284371f, 0.387102962f, 0.778284371f, 0.387102962f, 0.556568742f},
    {4, 0.07f, 1.3f, 7.5f, 1.13181877f, -1.63570726f, 0.67593801f, -1.63570726f, 0.807756722f},
    // above the highest design frequency: designed at 0.49
    {4, 0.6f, 0.9f, -13.0f, 0.946708202f, 1.85899699f, 0.915964305f, 1.85899699f, 0.862672508f},
    {5, 0.19f, 0.8f, 2.2f, 1.80236435f, -0.582410514f, -0.220262393f, -0.582410514f, 0.582101882f},
    {6, 0.031f, 0.707f, 9.0f, 1.07437873f, -1.76920402f, 0.752448559f, -1.78779292f, 0.808238328f},
    {7, 0.17f, 0.707f, -4.5f, 0.714664936f, -0.324945599f, 0.148857802f, -0.728314102f, 0.266891271f},
};

INSTANTIATE_TEST_SUITE_P(Types, BiquadGolden, ::testing::ValuesIn(kBiquadGoldens));

TEST(BiquadDesign, LowPassAtQuarterRate)
{
    cAEBiquadCoefficients c{};
    CalcBiquadCoefficients(c, eBiquadType_LowPass, 0.25f, 0.7071f, 0.0f);
    EXPECT_NEAR(c.fB0, 0.2929, 1e-4);
    EXPECT_NEAR(c.fB1, 0.5858, 1e-4);
    EXPECT_NEAR(c.fB2, 0.2929, 1e-4);
    EXPECT_NEAR(c.fA1, 0.0, 1e-6);
    EXPECT_NEAR(c.fA2, 0.1716, 1e-4);
}

TEST(BiquadDesign, UnityPeakingIsExactPassThrough)
{
    for (int type : {eBiquadType_PeakingDb, eBiquadType_PeakingLinear})
    {
        cAEBiquadCoefficients c{};
        CalcBiquadCoefficients(c, type, 0.17f, 0.9f, type == eBiquadType_PeakingDb ? 0.0f : 1.0f);
        EXPECT_EQ(c.fB0, 1.0f) << type;
        EXPECT_EQ(c.fB1, c.fA1) << type;
        EXPECT_EQ(c.fB2, c.fA2) << type;
    }
}

struct BiquadClampCase
{
    float requested;
    float designed;
};

class BiquadClamp : public ::testing::TestWithParam<BiquadClampCase>
{
};

// Above 0.49 the design stops at 0.49; at 0 or below (where a negative alpha can zero a0) it
// starts at the smallest design frequency, so every type stays finite.
TEST_P(BiquadClamp, DesignsAtTheLimit)
{
    for (int type = 0; type <= 7; ++type)
    {
        cAEBiquadCoefficients requested{}, limit{};
        CalcBiquadCoefficients(requested, type, GetParam().requested, 0.3f, 6.0f);
        CalcBiquadCoefficients(limit, type, GetParam().designed, 0.3f, 6.0f);
        SCOPED_TRACE(type);
        expectSameCoefficients(requested, limit);
        for (float v : {requested.fB0, requested.fB1, requested.fB2, requested.fA1, requested.fA2})
            EXPECT_TRUE(std::isfinite(v));
    }
}

const BiquadClampCase kBiquadClamps[] = {
    {0.6f, 0.49f},
    {1.0e9f, 0.49f},
    {0.0f, OmxDsp::kMinDesignFrequency},
    {-0.3f, OmxDsp::kMinDesignFrequency},
    {std::numeric_limits<float>::quiet_NaN(), OmxDsp::kMinDesignFrequency},
};

INSTANTIATE_TEST_SUITE_P(Limits, BiquadClamp, ::testing::ValuesIn(kBiquadClamps));

// ---- Biquad tick ----

// Outputs of a boosting peak filter computed once for a short input, and the state it keeps.
TEST(BiquadTick, GivesTheKnownOutputs)
{
    cAEBiquadCoefficients c{};
    CalcBiquadCoefficients(c, eBiquadType_PeakingDb, 0.05f, 2.0f, 9.0f);
    cAEBiquadState s{};
    const float input[] = {1.0f, 0.0f, -0.5f, 0.25f, 0.0f, 0.0f, 0.75f, -1.0f};
    const float output[] = {1.07999611f,    0.145467639f,  -0.428428531f, 0.267478406f,
                            0.00650715828f, -0.024106741f, 0.760226011f,  -1.03941512f};
    for (size_t n = 0; n < std::size(input); ++n)
        EXPECT_FLOAT_EQ(s.Tick(c, input[n]), output[n]) << n;
    EXPECT_EQ(s.fX1, -1.0f);
    EXPECT_EQ(s.fX2, 0.75f);
    EXPECT_FLOAT_EQ(s.fY1, -1.03941512f);
    EXPECT_FLOAT_EQ(s.fY2, 0.760226011f);
}

// The guard keeps the decay out of the denormal range: it ends at zero or, for poles close to 1,
// at a tiny fixed point of the rounding; denormal input on a silent state gives exact zero.
TEST(BiquadTick, DecayNeverLeavesDenormals)
{
    for (float frequency : {0.001f, 0.01f, 0.2f})
    {
        cAEBiquadCoefficients c{};
        CalcBiquadCoefficients(c, eBiquadType_LowPass, frequency, 8.0f, 0.0f);
        cAEBiquadState s{};
        s.Tick(c, 1.0f);
        for (int n = 0; n < 200000; ++n)
        {
            const float y = s.Tick(c, 0.0f);
            ASSERT_TRUE(isZeroOrNormal(y)) << frequency << " " << n;
        }
        EXPECT_LT(std::fabs(s.fY1), 1e-6f) << frequency;
        cAEBiquadState silent{};
        for (int n = 0; n < 100; ++n)
            ASSERT_EQ(silent.Tick(c, n % 2 ? 1.0e-40f : -3.0e-39f), 0.0f) << frequency;
    }
}

// ---- State-variable filter ----

// f and the damping q computed once from the design for a cutoff, a resonance and the q of the design
// before (which the design reads); checked besides against the damping they approximate.
struct SvfDesignCase
{
    float cutoff;
    float resonance;
    float previousQ;
    float f;
    float q;
};

class SvfDesign : public ::testing::TestWithParam<SvfDesignCase>
{
};

TEST_P(SvfDesign, GivesTheKnownCoefficients)
{
    const SvfDesignCase& p = GetParam();
    cAESvfCoefficients c = freshSvf(p.previousQ);
    c.Set(p.cutoff, p.resonance);
    EXPECT_FLOAT_EQ(c.fF, p.f);
    EXPECT_FLOAT_EQ(c.fQ, p.q);
    EXPECT_EQ(c.fTwoMinusF, 2.0f - c.fF);
    const double damping = std::min(2.0 - c.fF, p.resonance * c.fF / std::sin(kPi * p.cutoff));
    EXPECT_NEAR(c.fQ, damping, 1e-4 * damping);
    EXPECT_EQ(c.fCutoff, p.cutoff);
    EXPECT_EQ(c.fResonance, p.resonance);
    EXPECT_EQ(c.fUnused, 0.0f);
}

const SvfDesignCase kSvfDesigns[] = {
    {0.05f, 0.1f, 0.5f, 0.153918862f, 0.0983919054f}, {0.05f, 0.7f, 1.2f, 0.149994925f, 0.671184838f},
    {0.1f, 0.7f, 0.5f, 0.301170856f, 0.682226539f},   {0.25f, 0.3f, 1.0f, 0.643594265f, 0.273053944f},
    {0.25f, 3.0f, 1.0f, 0.643594265f, 1.35640574f},   {0.45f, 0.5f, 0.2f, 1.2004112f, 0.607687235f},
    {0.45f, 5.0f, 2.0f, 0.789290965f, 1.2107091f},
};

INSTANTIATE_TEST_SUITE_P(Cases, SvfDesign, ::testing::ValuesIn(kSvfDesigns));

TEST(SvfDesign, LimitsDampingToTwoMinusF)
{
    cAESvfCoefficients c = freshSvf(1.0f);
    c.Set(0.25f, 50.0f);
    EXPECT_EQ(c.fQ, c.fTwoMinusF);
}

TEST(SvfDesign, UnchangedValuesDoNotRedesign)
{
    cAESvfCoefficients c = freshSvf(1.0f);
    c.Set(0.1f, 0.5f);
    const float f = c.fF;
    c.fQ = 123.0f; // a redesign would read this as the previous q
    c.Set(0.1f, 0.5f);
    EXPECT_EQ(c.fF, f);
    EXPECT_EQ(c.fQ, 123.0f);
    c.Set(0.1f, 0.6f);
    EXPECT_NE(c.fF, f);
}

class SvfLowCutoff : public ::testing::TestWithParam<float>
{
};

// A cutoff at or below zero (or too small to design) is designed at the smallest design frequency
// instead of dividing zero by zero; the request itself is kept so a repeat does not redesign.
TEST_P(SvfLowCutoff, StaysFinite)
{
    cAESvfCoefficients c = freshSvf(0.8f);
    c.Set(GetParam(), 0.7f);
    cAESvfCoefficients atMinimum = freshSvf(0.8f);
    atMinimum.Set(OmxDsp::kMinDesignFrequency, 0.7f);
    EXPECT_EQ(c.fF, atMinimum.fF);
    EXPECT_EQ(c.fQ, atMinimum.fQ);
    EXPECT_EQ(c.fTwoMinusF, atMinimum.fTwoMinusF);
    for (float v : {c.fF, c.fQ, c.fTwoMinusF})
        EXPECT_TRUE(std::isfinite(v));

    cAESvfState s{};
    for (int n = 0; n < 1000; ++n)
        s.Process(c, n % 7 == 0 ? 1.0f : -0.25f);
    for (float v : {s.fLow, s.fBand, s.fHigh, s.fNotch})
        EXPECT_TRUE(std::isfinite(v));
}

INSTANTIATE_TEST_SUITE_P(Cutoffs, SvfLowCutoff,
                         ::testing::Values(0.0f, -0.0f, -0.25f, -1.0e30f, 1.0e-30f,
                                           std::numeric_limits<float>::quiet_NaN()));

TEST(SvfProcess, PassesDcAndDampsHighFrequencies)
{
    cAESvfCoefficients c = freshSvf(1.0f);
    c.Set(0.01f, 0.7f);
    cAESvfState dc{}, alternating{};
    float peak = 0.0f;
    for (int n = 0; n < 20000; ++n)
    {
        dc.Process(c, 1.0f);
        const float y = alternating.Process(c, n % 2 ? 1.0f : -1.0f);
        if (n > 10000)
            peak = std::max(peak, std::fabs(y));
    }
    EXPECT_NEAR(dc.fLow, 1.0f, 1e-4);
    EXPECT_LT(peak, 1e-3f);
}

// One sample through a design and a state with history, computed once: the low output and the state
// of the second of its two passes.
TEST(SvfProcess, GivesTheKnownOutputs)
{
    cAESvfCoefficients c = freshSvf(1.0f);
    c.Set(0.2f, 0.4f);
    cAESvfState s{0.1f, -0.2f, 0.0f, 0.0f};
    EXPECT_FLOAT_EQ(s.Process(c, 0.75f), 0.124645665f);
    EXPECT_FLOAT_EQ(s.fLow, 0.124645665f);
    EXPECT_FLOAT_EQ(s.fBand, 0.533429205f);
    EXPECT_FLOAT_EQ(s.fHigh, 0.535504103f);
    EXPECT_FLOAT_EQ(s.fNotch, 0.660149753f);
}

// Silence drives the band state to exact zero; no state ever becomes denormal.
TEST(SvfProcess, SilenceNeverLeavesDenormals)
{
    for (float cutoff : {0.001f, 0.05f, 0.3f})
    {
        cAESvfCoefficients c = freshSvf(1.0f);
        c.Set(cutoff, 0.9f);
        cAESvfState s{};
        s.Process(c, 1.0f);
        for (int n = 0; n < 300000; ++n)
        {
            s.Process(c, 0.0f);
            ASSERT_TRUE(isZeroOrNormal(s.fLow) && isZeroOrNormal(s.fBand) && isZeroOrNormal(s.fHigh))
                << cutoff << " " << n;
        }
        EXPECT_EQ(s.fBand, 0.0f) << cutoff;
        EXPECT_LT(std::fabs(s.fLow), 1e-8f) << cutoff;
    }
}

// ---- One-pole coefficients ----

struct OnePoleCase
{
    const char* name;
    float stored;
    float requested;
    bool changes;
    float frequency; // stored afterwards
};

class OnePole : public ::testing::TestWithParam<OnePoleCase>
{
};

TEST_P(OnePole, ClampsAndRecomputesOnlyOnChange)
{
    const OnePoleCase& p = GetParam();
    const float marker = -7.0f;
    cAEOnePoleCoefficients c{p.stored, 0.5f, marker, marker, marker};
    c.SetFrequency(p.requested);
    EXPECT_EQ(c.fFrequency, p.frequency);
    EXPECT_EQ(c.fMaximum, 0.5f);
    if (!p.changes)
    {
        EXPECT_EQ(c.fC, marker);
        EXPECT_EQ(c.fOneMinusC, marker);
        EXPECT_EQ(c.fHalfOnePlusC, marker);
        return;
    }
    EXPECT_NEAR(c.fC, std::exp(-2.0 * kPi * p.frequency), 1e-6);
    EXPECT_EQ(c.fOneMinusC, 1.0f - c.fC);
    EXPECT_EQ(c.fHalfOnePlusC, (c.fC + 1.0f) * 0.5f);
}

const OnePoleCase kOnePoleCases[] = {
    {"Unset", -1.0f, 0.1f, true, 0.1f},       {"Same", 0.1f, 0.1f, false, 0.1f},
    {"AboveMaximum", 0.1f, 0.8f, true, 0.5f}, {"AboveMaximumAgain", 0.5f, 0.9f, false, 0.5f},
    {"Negative", 0.2f, -0.3f, true, 0.0f},    {"NegativeAgain", 0.0f, -0.3f, false, 0.0f},
    {"Zero", -1.0f, 0.0f, true, 0.0f},        {"Maximum", 0.2f, 0.5f, true, 0.5f},
};

INSTANTIATE_TEST_SUITE_P(Cases, OnePole, ::testing::ValuesIn(kOnePoleCases),
                         [](const auto& iInfo) { return std::string(iInfo.param.name); });

TEST(DspFilters, SteadyStateProcessingAllocatesNothing)
{
    cAESvfCoefficients svf = freshSvf(1.0f);
    cAESvfState svfState{};
    cAEBiquadCoefficients biquad{};
    cAEBiquadState biquadState{};
    cAEOnePoleCoefficients onePole{-1.0f, 0.5f, 0.0f, 0.0f, 0.0f};
    float sum = 0.0f;
    {
        qrvtest::NoAllocScope scope;
        for (int n = 0; n < 4096; ++n)
        {
            const float x = (n % 13) * 0.1f - 0.6f;
            svf.Set(0.01f + (n % 64) * 0.001f, 0.5f);
            onePole.SetFrequency((n % 32) * 0.01f);
            CalcBiquadCoefficients(biquad, n % 8, 0.1f, 0.7f, 3.0f);
            sum += svfState.Process(svf, x) + biquadState.Tick(biquad, x);
        }
    }
    EXPECT_TRUE(std::isfinite(sum));
}

} // namespace
