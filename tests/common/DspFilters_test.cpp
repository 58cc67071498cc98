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

// The design table row by row in single precision: the exact coefficients every type must give.
cAEBiquadCoefficients designByTable(int iType, float iFrequency, float iQ, float iGain)
{
    const float fr = iFrequency > 0.49f ? 0.49f : iFrequency;
    const float w0 = 6.2831855f * fr;
    const float cs = std::cos(w0);
    const float alpha = std::sin(w0) * 0.5f / iQ;
    const float A = iType == 5 ? iGain : std::exp(2.30258509f * iGain * 0.025f);
    const float t = 2.0f * std::sqrt(A) * alpha; // 2 sqrt(A) alpha of the shelves
    float b0, b1, b2, a0, a1 = -2.0f * cs, a2;
    switch (iType)
    {
    case 0:
        b0 = (1 - cs) / 2, b1 = 1 - cs, b2 = (1 - cs) / 2, a0 = 1 + alpha, a2 = 1 - alpha;
        break;
    case 1:
        b0 = iQ * alpha, b1 = 0, b2 = -(iQ * alpha), a0 = 1 + alpha, a2 = 1 - alpha;
        break;
    case 2:
        b0 = (1 + cs) / 2, b1 = -(1 + cs), b2 = (1 + cs) / 2, a0 = 1 + alpha, a2 = 1 - alpha;
        break;
    case 3:
        b0 = 1, b1 = -2 * cs, b2 = 1, a0 = 1 + alpha, a2 = 1 - alpha;
        break;
    case 4:
    case 5:
        b0 = 1 + alpha * A, b1 = -2 * cs, b2 = 1 - alpha * A, a0 = 1 + alpha / A, a2 = 1 - alpha / A;
        break;
    case 6:
        b0 = A * ((A + 1) - (A - 1) * cs + t), b1 = 2 * A * ((A - 1) - (A + 1) * cs);
        b2 = A * ((A + 1) - (A - 1) * cs - t), a0 = (A + 1) + (A - 1) * cs + t;
        a1 = -2 * ((A - 1) + (A + 1) * cs), a2 = (A + 1) + (A - 1) * cs - t;
        break;
    default:
        b0 = A * ((A + 1) + (A - 1) * cs + t), b1 = -(2 * A) * ((A - 1) + (A + 1) * cs);
        b2 = A * ((A + 1) + (A - 1) * cs - t), a0 = (A + 1) - (A - 1) * cs + t;
        a1 = 2 * ((A - 1) - (A + 1) * cs), a2 = (A + 1) - (A - 1) * cs - t;
        break;
    }
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

struct BiquadRowCase
{
    int type;
    float frequency;
    float q;
    float gain;
};

class BiquadRow : public ::testing::TestWithParam<BiquadRowCase>
{
};

TEST_P(BiquadRow, GivesTheTableCoefficientsExactly)
{
    const BiquadRowCase& p = GetParam();
    cAEBiquadCoefficients c{};
    CalcBiquadCoefficients(c, p.type, p.frequency, p.q, p.gain);
    expectSameCoefficients(c, designByTable(p.type, p.frequency, p.q, p.gain));
}

const BiquadRowCase kBiquadRows[] = {
    {0, 0.013f, 0.7071f, 0.0f}, {0, 0.37f, 3.3f, 0.0f}, {1, 0.11f, 2.7f, 0.0f},    {2, 0.023f, 0.61f, 0.0f},
    {3, 0.29f, 1.7f, 0.0f},     {4, 0.07f, 1.3f, 7.5f}, {4, 0.6f, 0.9f, -13.0f},   {5, 0.19f, 0.8f, 2.2f},
    {6, 0.031f, 0.707f, 9.0f},  {6, 0.2f, 1.9f, -6.5f}, {7, 0.17f, 0.707f, -4.5f}, {7, 0.41f, 0.55f, 11.0f},
};

INSTANTIATE_TEST_SUITE_P(Rows, BiquadRow, ::testing::ValuesIn(kBiquadRows));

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

// The sum accumulated left to right in single precision, then the guard.
TEST(BiquadTick, FollowsTheDirectFormOne)
{
    cAEBiquadCoefficients c{};
    CalcBiquadCoefficients(c, eBiquadType_PeakingDb, 0.05f, 2.0f, 9.0f);
    cAEBiquadState s{};
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int n = 0; n < 2000; ++n)
    {
        const float x = static_cast<float>(std::sin(n * 0.37) + 0.5 * std::sin(n * 0.011));
        float y = c.fB1 * x1 + c.fB0 * x + c.fB2 * x2 - c.fA1 * y1 - c.fA2 * y2;
        y = (y + 0.0001f) - 0.0001f;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        ASSERT_EQ(s.Tick(c, x), y) << n;
    }
    EXPECT_EQ(s.fX1, x1);
    EXPECT_EQ(s.fX2, x2);
    EXPECT_EQ(s.fY2, y2);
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

struct SvfDesignCase
{
    float cutoff;
    float resonance;
    float previousQ;
};

class SvfDesign : public ::testing::TestWithParam<SvfDesignCase>
{
};

TEST_P(SvfDesign, MatchesTheDesignFormulas)
{
    const SvfDesignCase& p = GetParam();
    cAESvfCoefficients c = freshSvf(p.previousQ);
    c.Set(p.cutoff, p.resonance);

    // The formulas in single precision, in their given order.
    const float w = 3.14159265f * p.cutoff;
    const float s = std::sin(w), k = 1.0f - std::cos(w);
    const float f = std::sqrt(2.0f * s * k / (k * p.previousQ + s));
    const float q = std::min(2.0f - f, (p.resonance * 2.0f * s) / (2.0f * s * s) * f);
    EXPECT_EQ(c.fF, f);
    EXPECT_EQ(c.fTwoMinusF, 2.0f - f);
    EXPECT_EQ(c.fQ, q);
    // and what they approximate
    const double damping = std::min(2.0 - f, p.resonance * f / std::sin(kPi * p.cutoff));
    EXPECT_NEAR(c.fQ, damping, 1e-4 * damping);
    EXPECT_EQ(c.fCutoff, p.cutoff);
    EXPECT_EQ(c.fResonance, p.resonance);
    EXPECT_EQ(c.fUnused, 0.0f);
}

const SvfDesignCase kSvfDesigns[] = {
    {0.05f, 0.1f, 0.5f}, {0.05f, 0.7f, 1.2f}, {0.1f, 0.7f, 0.5f},  {0.25f, 0.3f, 1.0f},
    {0.25f, 3.0f, 1.0f}, {0.45f, 0.5f, 0.2f}, {0.45f, 5.0f, 2.0f},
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

TEST(SvfProcess, RunsTwoPassesAndKeepsTheLastOutputs)
{
    cAESvfCoefficients c = freshSvf(1.0f);
    c.Set(0.2f, 0.4f);
    cAESvfState s{0.1f, -0.2f, 0.0f, 0.0f};
    const float x = 0.75f;
    float low = 0.1f, band = -0.2f, high = 0, notch = 0;
    for (int pass = 0; pass < 2; ++pass)
    {
        low = low + c.fF * band;
        notch = x - c.fQ * band;
        high = notch - low;
        band = band + c.fF * high;
        band = (band + 0.0001f) - 0.0001f;
    }
    EXPECT_EQ(s.Process(c, x), low);
    EXPECT_EQ(s.fBand, band);
    EXPECT_EQ(s.fHigh, high);
    EXPECT_EQ(s.fNotch, notch);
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
