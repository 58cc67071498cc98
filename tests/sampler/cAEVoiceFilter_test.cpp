/*
 * Tests cAEVoiceFilter and its free helpers. A parameterised test runs every filter type at four
 * coefficient update rates over a constant input and checks the settled output by type group. The
 * single tests pin the cutoff calculation and its limits, how the first block's coefficient sets
 * ramp from the starting envelope, and that Reset restores a newly made filter. They also cover
 * drive saturation and the cut stage. Each block calls Update before Run, as RunDc does.
 */
#include "platform/audio/KVSampler/cAEVoiceFilter.h"

#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// One parameter row: a filter type and a coefficient update rate.
struct cCase
{
    int fType;
    int fUpdateRate;
};

// Runs 40 blocks of DC 0.5 through the type with a fixed envelope and returns the last frame.
float RunDc(int iType, int iUpdateRate, float iCutoff, bool* oFinite)
{
    // Apart from type, cutoff 0.5 and envelope amount 0.5, the settings keep their defaults.
    cAEFilterSettings s;
    s.fType = float(iType);
    s.fCutoff = iCutoff;
    s.fEnvAmount = 0.5f;
    cAEVoiceFilter filter;
    cAEFilterState state;
    state.Clear();
    float env[64];
    for (float& e : env)
        e = 0.0f;
    float x[64] = {};
    *oFinite = true;
    for (int b = 0; b < 40; ++b)
    {
        for (float& v : x)
            v = 0.5f;
        // Run filters x in place, so the input is rewritten before each block; the envelope stays
        // zero throughout, so only the type and the update rate vary, and 40 blocks of 64 frames
        // give the output time to settle.
        filter.Update(s, iUpdateRate, env, 0.0f, 1.0f, 60, 0.5f);
        filter.Run(s, state, x);
        // Finiteness is checked on every frame of every block, not only the returned last frame.
        for (float v : x)
            *oFinite = *oFinite && std::isfinite(v);
    }
    return x[63];
}
} // namespace

class cAEVoiceFilterTypes : public testing::TestWithParam<cCase>
{
};

TEST_P(cAEVoiceFilterTypes, DcResponse)
{
    const int t = GetParam().fType;
    bool finite = false;
    float out = 0;
    {
        qrvtest::NoAllocScope scope;
        out = RunDc(t, GetParam().fUpdateRate, 0.5f, &finite);
    }
    ASSERT_TRUE(finite);
    // The low-pass group must pass the DC level of 0.5 and the high-pass group must block it; 5,
    // 27 and 45 must return the input exactly, and any other type is only checked to be finite.
    const bool lowPass = t == 0 || t == 1 || t == 10 || t == 11 || t == 20 || t == 21 || t == 30 || t == 37;
    const bool highPass = t == 2 || t == 12 || t == 22 || t == 31 || t == 32 || t == 38;
    if (lowPass)
    {
        EXPECT_NEAR(out, 0.5f, 0.02f);
    }
    else if (highPass)
    {
        EXPECT_NEAR(out, 0.0f, 0.02f);
    }
    else if (t == 5 || t == 27 || t == 45)
    {
        EXPECT_EQ(out, 0.5f); // unfiltered, drive 0
    }
}

std::vector<cCase> AllCases()
{
    std::vector<cCase> cases;
    // 4 update rates × 30 types give 120 cases, named like t30_u64.
    for (int u : {1, 2, 3, 64})
        for (int t : {0,  1,  2,  3,  4,  5,  10, 11, 12, 13, 14, 20, 21, 22, 23,
                      24, 27, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 45})
            cases.push_back({t, u});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(UpdateRates, cAEVoiceFilterTypes, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<cCase>& i) {
                             return "t" + std::to_string(i.param.fType) + "_u" +
                                    std::to_string(i.param.fUpdateRate);
                         });

TEST(cAEVoiceFilter, CutoffLimits)
{
    cAEFilterSettings s;
    s.fCutoff = 1.0f;
    s.fKey2Cutoff = 1.0f;
    s.fSampleRate = 32000.0f;
    // At full cutoff and key 127 the frequency is 440 · 2^(63/12) ≈ 16744 Hz, 0.523 of 32000, so
    // it is clamped to 0.4999; at 96000 the same frequency is about 0.174 of the rate and is
    // returned unclamped.
    EXPECT_FLOAT_EQ(CalcFilterCutoff(1.0f, 1.0f, 1.0f, 127, 1.0f, s), 0.4999f);
    s.fSampleRate = 96000.0f;
    EXPECT_NEAR(CalcFilterCutoff(1.0f, 1.0f, 1.0f, 127, 1.0f, s),
                440.0f * std::pow(2.0f, 63.0f / 12.0f) / 96000.0f, 1e-5);
    s.fCutoff = 0.0f;
    s.fKey2Cutoff = 0.5f;
    s.fVel2Cutoff = 0.5f;
    // Zero cutoff and zero velocity at key 60 give 440 · 2^(−57/12) ≈ 16.35 Hz, about 1.7e-4 of
    // 96000.
    EXPECT_NEAR(CalcFilterCutoff(0.0f, 0.0f, 0.0f, 60, 0.0f, s),
                440.0f * std::pow(2.0f, -57.0f / 12.0f) / 96000.0f, 1e-7);
    cAESvfCoefficients set{-1.0f, 0.45f, 1.0f, 1.0f, 1.0f, 1.0f};
    // SetCutoff with 0.49 leaves the set's fCutoff at the 0.45 it already held.
    cAESvfSineSet::SetCutoff(set, 0.49f);
    EXPECT_FLOAT_EQ(set.fCutoff, 0.45f);
}

TEST(cAEVoiceFilter, FirstBlockStartsAtTheEnvelopeAndInterpolates)
{
    cAEFilterSettings s;
    s.fType = 30;
    cAEVoiceFilter f;
    float env[64];
    for (int i = 0; i < 64; ++i)
        env[i] = i < 16 ? 0.0f : 1.0f; // u = 2: 32 values, e_0 = 0, e_31 = 1
    // With update rate 2 the 64 envelope values make 32 coefficient sets.
    f.Update(s, 2, env, 0.0f, 1.0f, 60, 0.5f);
    cAEOnePoleCoefficients start{-1.0f, 0.5f, 0, 0, 0};
    start.SetFrequency(CalcFilterCutoff(0.0f, 0.0f, 1.0f, 60, 0.5f, s));
    const float end = f.fOnePole[31].fC;
    // The sets ramp from the cutoff at envelope 0 toward set 31: set i holds start + (end −
    // start)(i + 1)/32, so set 0 is one step in and set 15 is halfway.
    EXPECT_NEAR(f.fOnePole[0].fC, start.fC + (end - start.fC) / 32.0f, 1e-6);
    EXPECT_NEAR(f.fOnePole[15].fC, start.fC + (end - start.fC) * 16.0f / 32.0f, 1e-6);
    // fLastCutoff records the cutoff at envelope value 1, the last value of the block.
    EXPECT_FLOAT_EQ(f.fLastCutoff, CalcFilterCutoff(1.0f, 0.0f, 1.0f, 60, 0.5f, s));
}

// A voice start resets its filter: after any block's Update, Reset gives back a new filter's sets and
// last values, however often the two alternate (Reset skips the writing while no Update ran since).
TEST(cAEVoiceFilter, ResetAfterUpdateGivesANewFiltersSets)
{
    // A newly made filter is the reference; every set and last value is compared byte for byte.
    const cAEVoiceFilter fresh;
    float env[64];
    for (int i = 0; i < 64; ++i)
        env[i] = float(i) / 64.0f;
    for (int type : {0, 10, 20, 30, 33, 37})
    {
        SCOPED_TRACE(type);
        cAEFilterSettings s;
        s.fType = float(type);
        s.fResonance = 0.3f;
        cAEVoiceFilter f;
        // The second round shows that a filter reset this way can be updated and reset again to
        // the same bytes.
        for (int round = 0; round < 2; ++round)
        {
            {
                qrvtest::NoAllocScope scope;
                f.Update(s, 1, env, 0.0f, 1.0f, 60, 0.5f);
                f.Reset();
                f.Reset();
            }
            EXPECT_EQ(std::memcmp(f.fOnePole, fresh.fOnePole, sizeof(f.fOnePole)), 0);
            EXPECT_EQ(std::memcmp(f.fSvf, fresh.fSvf, sizeof(f.fSvf)), 0);
            EXPECT_EQ(std::memcmp(f.fTwoState, fresh.fTwoState, sizeof(f.fTwoState)), 0);
            EXPECT_EQ(std::memcmp(f.fBiquad, fresh.fBiquad, sizeof(f.fBiquad)), 0);
            EXPECT_EQ(f.fLastCutoff, fresh.fLastCutoff);
            EXPECT_EQ(f.fLastResonance, fresh.fLastResonance);
            EXPECT_EQ(f.fLastType, fresh.fLastType);
        }
    }
}

TEST(cAEVoiceFilter, DriveZeroUntouchedAndSaturates)
{
    float x[4] = {0.5f, -0.5f, 2.0f, 0.0f};
    // Drive 0 must leave samples untouched; drive 1 must pull 2.0 below 2 in magnitude and treat
    // 0.5 and −0.5 alike apart from sign.
    ApplyFilterDrive(0.0f, x, 4);
    EXPECT_EQ(x[0], 0.5f);
    ApplyFilterDrive(1.0f, x, 4);
    EXPECT_LT(std::fabs(x[2]), 2.0f);
    EXPECT_FLOAT_EQ(x[0], -x[1]);
}

TEST(cAEVoiceFilter, CutStagePassesWithUnityCoefficients)
{
    float in[64], out[64] = {}, g[32];
    for (int i = 0; i < 64; ++i)
        in[i] = float(i);
    for (float& v : g)
        v = 0.5f;
    float p = 0, m = 0;
    // With coefficients 1 and 0 the stage passes the input times the gain, one gain value per two
    // frames: frame 10 gives 0.5 · 10 = 5, and frame 8, a multiple of 4, is expected to also carry
    // the 1e-9 offset.
    AddCutStage(in, g, 1.0f, 0.0f, p, m, out);
    EXPECT_NEAR(out[10], 5.0f, 1e-6);
    EXPECT_NEAR(out[8], 4.0f + 1e-9f, 1e-6);
}
