// The channel pair's vector path (four signals in the lanes of a vector) against a scalar reference
// written here from the per-frame, per-signal definition: drive and filter kernels, the low and high cut,
// the gain smoothing and the 2x2 mixing. Results must agree bit for bit.
#include "platform/audio/KVSampler/cAEVoice.h"

#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{
// Every signal of a pair spans exactly one block.
constexpr int kPairFrames = kAEBlockFrames;

// One signal's filter memory, in the order of Vectors() below.
enum eState
{
    kLow0,
    kLow1,
    kBand0,
    kBand1,
    kHigh0,
    kHigh1,
    kNotch0,
    kNotch1,
    kX1,
    kX2,
    kY1,
    kY2,
    kS0,
    kS1,
    kS2,
    kS3,
    kPoleY1,
    kPoleX1,
    // Sizes tState and the address table in Vectors, so a new state needs an entry in both.
    kStateCount
};
using tState = std::array<float, kStateCount>;

// The four lanes of each state vector, in the order of eState.
std::array<float*, kStateCount> Vectors(cAEPairFilterState& s)
{
    // The table must follow eState exactly, since state moves by index between the reference and
    // the vector path.
    __m128* const v[kStateCount] = {&s.fLow[0],  &s.fLow[1],   &s.fBand[0],  &s.fBand[1], &s.fHigh[0],
                                    &s.fHigh[1], &s.fNotch[0], &s.fNotch[1], &s.fX1,      &s.fX2,
                                    &s.fY1,      &s.fY2,       &s.fS[0],     &s.fS[1],    &s.fS[2],
                                    &s.fS[3],    &s.fPoleY1,   &s.fPoleX1};
    std::array<float*, kStateCount> lanes;
    // Each vector holds one float per lane and lane i belongs to signal i, so the cast lets the
    // test read and write one signal's state.
    for (int i = 0; i < kStateCount; ++i)
        lanes[size_t(i)] = reinterpret_cast<float*>(v[i]);
    return lanes;
}

float Guard(float v)
{
    // Adding and then removing 0.0001 rounds any magnitude far below it to zero, so 1e-12 comes
    // back as 0; results are compared bit for bit, so the reference keeps this exact form.
    return (v + 0.0001f) - 0.0001f;
}

// One state-variable pass on stage k (0 or 1).
void Pass(tState& s, int k, const cAESvfCoefficients& c, float x)
{
    // Order matters: low and notch use the band from before this pass, high uses the new low, and
    // band updates last through Guard.
    float &low = s[kLow0 + k], &band = s[kBand0 + k], &high = s[kHigh0 + k], &notch = s[kNotch0 + k];
    low = low + c.fF * band;
    notch = x - c.fQ * band;
    high = notch - low;
    band = Guard(band + c.fF * high);
}

float SvfOutput(const tState& s, int k, int iWhich) // 0 low, 1 high, 2 band, 3 notch
{
    // Maps the selector 0..3 to the stage-0 index of that output; adding k moves to stage 1.
    const int first[4] = {kLow0, kHigh0, kBand0, kNotch0};
    return s[first[iWhich] + k];
}

// Two-state step on states s1, s2; outputs A, B, C.
void TwoState(const cAETwoStateCoefficients& k, float& s1, float& s2, float x, float* o)
{
    const float* c = k.fC;
    // s1 moves with the old s2, v is formed from the new s1, then s2 moves with v; the three
    // outputs mix these with coefficients 1 to 5.
    s1 = s1 + c[6] * s2;
    const float v = c[0] * x - s1 - c[7] * s2;
    s2 = s2 + c[6] * v;
    o[0] = c[1] * s1 + c[2] * v;
    o[1] = c[4] * v;
    o[2] = c[5] * s2 - c[3] * v;
}

float Limit(float v)
{
    return std::clamp(v, -4.0f, 4.0f);
}

// Drive and the type's kernel on one signal's block, set min(n / u, 64/u - 1) for frame n.
void ReferenceFilter(const cAEVoiceFilter& f, const cAEFilterSettings& st, int u, tState& s, float* x)
{
    const float D = st.fDrive;
    const float a = std::min(D, 0.99999f);
    // a caps the drive below 1 because at a = 1 the denominator 1 − 0.9 / 0.9 is zero; with D = 0
    // G is 0, the drive step is skipped and the input stays exact.
    const float G = D / (1.0f - 0.9f * a / (0.8f * a + 0.1f));
    const float H = 0.15f + 0.85f * (1.0f - 0.9f * D * D / (0.8f * D * D + 0.1f));
    if (G != 0.0f)
        for (int n = 0; n < kPairFrames; ++n)
            x[n] = x[n] * (G + 1.0f) / (std::fabs(x[n]) * G + 1.0f) * H;
    const int t = int(st.fType);
    const bool twoState = (t >= 33 && t <= 36) || t == 41;
    if (twoState)
        for (int i : t == 41 ? std::array{kS2, kS3} : std::array{kS0, kS1})
            if (std::fabs(s[i]) <= 1e-9f)
                s[i] = 0.0f;
    for (int n = 0; n < kPairFrames; ++n)
    {
        // Frame n uses set n / u, capped at the last whole set: with u = 3 there are 64 / 3 = 21
        // sets, so frame 63 gives 21 and is capped to 20; with u = 64 set 0 serves the whole
        // block.
        const int i = std::min(n / u, kPairFrames / u - 1);
        const cAESvfCoefficients& c = f.fSvf[i];
        // Types 0–4 and 10–14 run two passes per frame on stage 0; w = t mod 10 chooses the
        // output, 1 cascading the low output through two passes of stage 1, and 0, 2, 3, 4 giving
        // low, high, band and notch.
        if ((t >= 0 && t <= 4) || (t >= 10 && t <= 14))
        {
            const int w = t % 10;
            Pass(s, 0, c, x[n]);
            Pass(s, 0, c, x[n]);
            if (w == 1)
            {
                const float low = s[kLow0];
                Pass(s, 1, c, low);
                Pass(s, 1, c, low);
                x[n] = s[kLow1];
            }
            else
                x[n] = SvfOutput(s, 0, w == 0 ? 0 : w - 1);
        }
        else if ((t >= 20 && t <= 24) || t == 32)
        {
            // Types 20–24 and 32 run one pass; 21 feeds stage 0's low and 32 its high into one
            // pass of stage 1, while 20, 22, 23, 24 give low, high, band and notch.
            Pass(s, 0, c, x[n]);
            if (t == 21 || t == 32)
            {
                Pass(s, 1, c, t == 21 ? s[kLow0] : s[kHigh0]);
                x[n] = t == 21 ? s[kLow1] : s[kHigh1];
            }
            else
                x[n] = SvfOutput(s, 0, t == 20 ? 0 : t - 21);
        }
        else if (t == 30 || t == 31)
        {
            // Type 30 blends the previous output with the input; type 31 uses the input's change
            // since the last frame, so kPoleX1 stores every input.
            const cAEOnePoleCoefficients& p = f.fOnePole[i];
            const float y = t == 30 ? p.fC * s[kPoleY1] + p.fOneMinusC * x[n]
                                    : p.fHalfOnePlusC * (x[n] - s[kPoleX1]) + p.fC * s[kPoleY1];
            s[kPoleX1] = x[n];
            s[kPoleY1] = Guard(y);
            x[n] = s[kPoleY1];
        }
        else if (twoState)
        {
            const cAETwoStateCoefficients& k = f.fTwoState[i];
            float o[3];
            // Type 41 cascades two steps, the second fed output A of the first, and clamps only
            // the second stage's states, before its step.
            if (t == 41)
            {
                TwoState(k, s[kS0], s[kS1], x[n], o);
                s[kS2] = Limit(s[kS2]);
                s[kS3] = Limit(s[kS3]);
                TwoState(k, s[kS2], s[kS3], o[0], o);
                x[n] = o[0];
            }
            else
            {
                // Types 33–35 return output A, B or C with both states clamped before and after
                // the step; 36 returns A and is never clamped.
                const bool limited = t != 36;
                if (limited)
                    s[kS0] = Limit(s[kS0]), s[kS1] = Limit(s[kS1]);
                TwoState(k, s[kS0], s[kS1], x[n], o);
                if (limited)
                    s[kS0] = Limit(s[kS0]), s[kS1] = Limit(s[kS1]);
                x[n] = o[t == 36 ? 0 : t - 33];
            }
        }
        else if (t >= 37 && t <= 40)
        {
            // Types 37–40 run a biquad whose input and output histories shift after each frame;
            // types 5, 27 and 45 match no branch, so only the drive reaches them.
            const cAEBiquadCoefficients& b = f.fBiquad[i];
            const float y =
                Guard(b.fB0 * x[n] + b.fB1 * s[kX1] + b.fB2 * s[kX2] - b.fA1 * s[kY1] - b.fA2 * s[kY2]);
            s[kX2] = s[kX1];
            s[kX1] = x[n];
            s[kY2] = s[kY1];
            s[kY1] = y;
            x[n] = y;
        }
    }
}

// Everything one block of a pair reads and writes.
struct cPairBlock
{
    // Four signals, two per window; fRendered is indexed by signal / 2.
    float fSignals[4][kPairFrames];
    bool fRendered[2];
    tState fStates[4];
    float fCutP[4], fCutM[4], fGainsA[4], fGainsB[4];
    float fTargetA[4], fTargetB[4];
    // One amplitude per two frames of the block.
    float fAmp[32];
    bool fUnity;
    float fHi, fLo, fSmoothing;
    // The destinations are added to, not overwritten.
    std::vector<float> fDest[4]; // 64 frames each
};

// The per-frame definition: filter per rendered signal, then per frame the gains (moving once per group
// of four), the cut stage with the amplitude gain inside or the gain after the matrix, and the matrix.
void ReferencePair(cPairBlock& b, const cAEVoiceFilter* f, const cAEFilterSettings& st, int u)
{
    for (int si = 0; si < 4; ++si)
        if (f && b.fRendered[si / 2])
            ReferenceFilter(*f, st, u, b.fStates[si], b.fSignals[si]);
    // The cut stage is off only when the high coefficient is 1 and the low is 0.
    const bool cut = !(b.fHi == 1.0f && b.fLo == 0.0f);
    bool settled = true;
    for (int i = 0; i < 4; ++i)
        settled = settled && b.fGainsA[i] == b.fTargetA[i] && b.fGainsB[i] == b.fTargetB[i];
    float* a = b.fGainsA;
    float* g = b.fGainsB;
    // With settled gains and zero off-diagonal entries, each output takes one signal times one
    // gain.
    const bool direct = settled && a[1] == 0.0f && a[2] == 0.0f && g[1] == 0.0f && g[2] == 0.0f;
    const float c = b.fSmoothing;
    for (int n = 0; n < kPairFrames; ++n)
    {
        // Gains step toward their targets by the fraction c at frames 0, 4, …, 60, which is 16
        // steps per block.
        if (n % 4 == 0 && !settled)
            for (int i = 0; i < 4; ++i)
            {
                a[i] = a[i] * (1.0f - c) + b.fTargetA[i] * c;
                g[i] = g[i] * (1.0f - c) + b.fTargetB[i] * c;
            }
        const float e = b.fAmp[n / 2];
        float y[4];
        for (int si = 0; si < 4; ++si)
        {
            y[si] = b.fSignals[si][n];
            if (cut)
            {
                float& p = b.fCutP[si];
                float& m = b.fCutM[si];
                // p follows the amplitude-scaled signal at rate fHi with a 1e-9 nudge every fourth
                // frame, m follows p at rate fLo, and p − m is the cut output.
                p = p + (e * y[si] + (n % 4 == 0 ? 1e-9f : 0.0f) - p) * b.fHi;
                m = m + (p - m) * b.fLo;
                y[si] = p - m;
            }
        }
        const float scale = cut ? 1.0f : e; // exact when the stage already applied the gain
        float d[4];
        if (direct)
        {
            d[0] = y[0] * a[0];
            d[1] = y[1] * a[0];
            d[2] = y[2] * g[0];
            d[3] = y[3] * g[0];
        }
        else
        {
            // A 2×2 matrix per window: destinations 0 and 1 mix signals 0 and 1 by a, and
            // destinations 2 and 3 mix signals 2 and 3 by g.
            d[0] = y[0] * a[0] + y[1] * a[1];
            d[1] = y[0] * a[2] + y[1] * a[3];
            d[2] = y[2] * g[0] + y[3] * g[1];
            d[3] = y[2] * g[2] + y[3] * g[3];
        }
        for (int j = 0; j < 4; ++j)
            b.fDest[j][size_t(n)] += cut ? d[j] : d[j] * scale;
    }
    if (!settled)
        for (int i = 0; i < 4; ++i)
        {
            // Any gain within 1e-4 of its target after the block snaps to it, which is how a
            // moving case becomes settled.
            if (std::fabs(a[i] - b.fTargetA[i]) < 1e-4f)
                a[i] = b.fTargetA[i];
            if (std::fabs(g[i] - b.fTargetB[i]) < 1e-4f)
                g[i] = b.fTargetB[i];
        }
    // With the cut off its memory is zeroed, so a later block with the cut on starts from zero.
    if (!cut)
        for (int i = 0; i < 4; ++i)
            b.fCutP[i] = b.fCutM[i] = 0.0f;
}

struct cVoicePairCase
{
    std::string fName;
    int fType; // -1: filter off
    int fUpdateRate;
    // fUnity marks cases whose amplitudes are all 1; fAligned marks destinations starting on a
    // 16-byte boundary.
    bool fCut, fSmoothed, fDiagonal, fUnity, fAligned;
    bool fRendered[2];
    bool fLanes; // the signals arrive as frame vectors, else as rows
};

bool SameBits(float a, float b)
{
    // Compares bit patterns, so −0 against +0 and differing NaNs count as mismatches, which ==
    // would hide or misreport.
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// The same block through the vector path: the signals as frame vectors or rows, the destinations
// aligned or a few floats off.
void VectorPair(cPairBlock& b, const cAEVoiceFilter* f, const cAEFilterSettings& st, bool iAligned,
                bool iLanes, cAEChannelPair& ioPair)
{
    // Four spare floats per row leave room for the offsets of 1 to 3 used when unaligned.
    alignas(16) float storage[4][kPairFrames + 4];
    cAEPairSignals signals;
    signals.fLanes = iLanes;
    signals.fRendered[0] = b.fRendered[0];
    signals.fRendered[1] = b.fRendered[1];
    for (int si = 0; si < 4; ++si)
        for (int n = 0; n < kPairFrames; ++n)
            (iLanes ? signals.fData[4 * n + si] : signals.Row(si)[n]) = b.fSignals[si][n];
    auto vectors = Vectors(ioPair.fFilter);
    cAEPairOutput out;
    for (int i = 0; i < 4; ++i)
    {
        // State goes into lane i of each vector and comes back out after the call, so the pair's
        // state carries between blocks just as the reference's does.
        for (int v = 0; v < kStateCount; ++v)
            vectors[size_t(v)][i] = b.fStates[i][size_t(v)];
        ioPair.fCutP[i] = b.fCutP[i];
        ioPair.fCutM[i] = b.fCutM[i];
        ioPair.fGainsA[i] = b.fGainsA[i];
        ioPair.fGainsB[i] = b.fGainsB[i];
        out.fTargetA[i] = b.fTargetA[i];
        out.fTargetB[i] = b.fTargetB[i];
        // Unaligned offsets 1 + i % 3 give 1, 2, 3 and 1 floats, none a multiple of 4.
        out.fDest[i] = storage[i] + (iAligned ? 0 : 1 + i % 3);
        std::copy(b.fDest[i].begin(), b.fDest[i].end(), out.fDest[i]);
    }
    out.fAmp = b.fAmp;
    out.fUnity = b.fUnity;
    out.fHiCoef = b.fHi;
    out.fLoCoef = b.fLo;
    out.fSmoothing = b.fSmoothing;
    {
        qrvtest::NoAllocScope scope;
        // Only the call under test runs inside the no-allocation scope.
        cAEVoice::FinishChannelPair(signals, f, st, out, ioPair);
    }
    for (int i = 0; i < 4; ++i)
    {
        for (int v = 0; v < kStateCount; ++v)
            b.fStates[i][size_t(v)] = vectors[size_t(v)][i];
        b.fCutP[i] = ioPair.fCutP[i];
        b.fCutM[i] = ioPair.fCutM[i];
        b.fGainsA[i] = ioPair.fGainsA[i];
        b.fGainsB[i] = ioPair.fGainsB[i];
        std::copy(out.fDest[i], out.fDest[i] + kPairFrames, b.fDest[i].begin());
    }
}

class cAEVoicePair : public testing::TestWithParam<cVoicePairCase>
{
};

TEST_P(cAEVoicePair, VectorPathEqualsTheScalarDefinitionBitForBit)
{
    const cVoicePairCase& k = GetParam();
    // Seeded from the case parameters, so each case reproduces its data.
    std::mt19937 random(uint32_t(k.fType * 131 + k.fUpdateRate * 7 + k.fCut * 3 + k.fSmoothed));
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };

    cAEFilterSettings settings;
    settings.fType = float(k.fType);
    settings.fResonance = 0.6f;
    // Odd types get drive 0.35 and even types none, so both drive paths are covered.
    settings.fDrive = k.fType % 2 ? 0.35f : 0.0f;
    settings.fSampleRate = 48000.0f;
    cAEVoiceFilter filter;
    // Type −1 passes no filter, so only the output stage runs.
    const cAEVoiceFilter* f = k.fType >= 0 ? &filter : nullptr;

    cPairBlock b{};
    b.fRendered[0] = k.fRendered[0];
    b.fRendered[1] = k.fRendered[1];
    for (int si = 0; si < 4; ++si)
    {
        for (float& v : b.fStates[si])
            v = uniform(-0.05f, 0.05f);
        // Tiny states that the two-state kernels clear, and states beyond their limits.
        b.fStates[si][kS0] = si % 2 ? 5e-10f : 4.5f;
        b.fStates[si][kS2] = si % 2 ? -4.5f : -2e-10f;
        b.fCutP[si] = uniform(-0.1f, 0.1f);
        b.fCutM[si] = uniform(-0.1f, 0.1f);
    }
    const float pan[4] = {0.8f, 0.1f, 0.2f, 0.7f};
    for (int i = 0; i < 4; ++i)
    {
        // Diagonal cases zero the off-diagonal targets, which leads to the direct path once the
        // gains settle.
        b.fTargetA[i] = k.fDiagonal ? (i == 1 || i == 2 ? 0.0f : 0.9f) : pan[i];
        b.fTargetB[i] = k.fDiagonal ? (i == 1 || i == 2 ? 0.0f : 0.6f) : pan[3 - i] * 0.5f;
        // Smoothed cases start gains 0.3 above or 0.2 below target; at 0.05 per step and 16 steps
        // per block, 0.3 shrinks to about 0.3 · 0.95^48 ≈ 0.026 in three blocks, still above the
        // 1e-4 snap.
        b.fGainsA[i] = k.fSmoothed ? b.fTargetA[i] + 0.3f : b.fTargetA[i];
        b.fGainsB[i] = k.fSmoothed ? b.fTargetB[i] - 0.2f : b.fTargetB[i];
    }
    b.fUnity = k.fUnity;
    // Coefficients 1 and 0 switch the cut stage off.
    b.fHi = k.fCut ? 0.7f : 1.0f;
    b.fLo = k.fCut ? 0.01f : 0.0f;
    b.fSmoothing = 0.05f;
    for (auto& d : b.fDest)
        d.resize(kPairFrames);
    cAEChannelPair pair;
    // v starts as an exact copy; each block its inputs are copied from b, while states, cut memory
    // and gains evolve separately in each, so any drift shows in later blocks.
    cPairBlock v = b;
    for (int block = 0; block < 3; ++block)
    {
        float env[kAEMaxFilterSets];
        for (float& e : env)
            e = uniform(0.0f, 1.0f);
        // One set of filter coefficients, updated once per block, feeds both paths.
        filter.Update(settings, k.fUpdateRate, env, 0.1f, 0.8f, 60, 0.5f);
        for (int si = 0; si < 4; ++si)
            for (int n = 0; n < kPairFrames; ++n)
                b.fSignals[si][n] = b.fRendered[si / 2] ? uniform(-3.0f, 3.0f) : 0.0f;
        for (int i = 0; i < 32; ++i)
            b.fAmp[i] = k.fUnity ? 1.0f : uniform(0.0f, 1.0f);
        for (auto& d : b.fDest)
            for (float& x : d)
                x = uniform(-1.0f, 1.0f);
        std::copy(&b.fSignals[0][0], &b.fSignals[0][0] + 4 * kPairFrames, &v.fSignals[0][0]);
        std::copy(b.fAmp, b.fAmp + 32, v.fAmp);
        for (int j = 0; j < 4; ++j)
            v.fDest[j] = b.fDest[j];

        // Both paths add into identical random destinations.
        ReferencePair(b, f, settings, k.fUpdateRate);
        VectorPair(v, f, settings, k.fAligned, k.fLanes, pair);

        for (int j = 0; j < 4; ++j)
            for (int n = 0; n < kPairFrames; ++n)
                ASSERT_TRUE(SameBits(v.fDest[j][size_t(n)], b.fDest[j][size_t(n)]))
                    << "block " << block << " destination " << j << " frame " << n << ": "
                    << v.fDest[j][size_t(n)] << " vs " << b.fDest[j][size_t(n)];
        for (int si = 0; si < 4; ++si)
        {
            for (int s = 0; s < kStateCount; ++s)
                ASSERT_TRUE(SameBits(v.fStates[si][size_t(s)], b.fStates[si][size_t(s)]))
                    << "block " << block << " signal " << si << " state " << s;
            ASSERT_TRUE(SameBits(v.fCutP[si], b.fCutP[si]) && SameBits(v.fCutM[si], b.fCutM[si])) << si;
            ASSERT_TRUE(SameBits(v.fGainsA[si], b.fGainsA[si]) && SameBits(v.fGainsB[si], b.fGainsB[si]))
                << si;
        }
    }
    // The case did what it names: moving gains have not reached their targets in three blocks.
    EXPECT_EQ(b.fGainsA[0] == b.fTargetA[0], !k.fSmoothed);
}

std::vector<cVoicePairCase> Cases()
{
    std::vector<cVoicePairCase> cases;
    auto add = [&](int t, int u, bool cut, bool smoothed, bool diagonal, bool unity, bool aligned, bool first,
                   bool second, bool lanes)
    {
        // Names join every flag; parameterised test names must be unique.
        std::string name = (t < 0 ? std::string("off") : "t" + std::to_string(t)) + "_u" + std::to_string(u) +
                           (cut ? "_cut" : "") + (smoothed ? "_smoothed" : "") + (diagonal ? "_direct" : "") +
                           (unity ? "_unity" : "") + (aligned ? "" : "_unaligned") +
                           (lanes ? "_frames" : "_rows");
        if (!first || !second)
            name += first ? "_firstonly" : second ? "_secondonly" : "_none";
        cases.push_back({name, t, u, cut, smoothed, diagonal, unity, aligned, {first, second}, lanes});
    };
    // Every filter type with every sub-block step; the output stage varies along.
    const int types[] = {0,  1,  2,  3,  4,  5,  10, 11, 12, 13, 14, 20, 21, 22, 23,
                         24, 27, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 45};
    int i = 0;
    for (int t : types)
        for (int u : {1, 2, 3, 64})
        {
            // i runs from 1 to 120 over 30 types × 4 rates, and its residues switch cut,
            // smoothing, unity, alignment, silent windows and layout in changing mixes: i = 6
            // gives cut, smoothing, aligned rows and both windows rendered.
            ++i;
            add(t, u, i % 2 == 0, i % 3 == 0, false, i % 5 == 0, i % 7 != 0, i % 11 != 0, i % 13 != 0,
                i % 4 < 2);
        }
    // Every output kernel with the filter off: cut on or off, gains moving or settled (full or direct),
    // unity gain or not, aligned or not, from either layout; and with one window silent.
    for (bool cut : {false, true})
        for (int gains = 0; gains < 3; ++gains)
            for (bool unity : {false, true})
                for (bool aligned : {true, false})
                    for (bool lanes : {false, true})
                        add(-1, 2, cut, gains == 0, gains == 2, unity, aligned, true, !aligned || !lanes,
                            lanes);
    // A window that did not render keeps its filter state and passes zeros.
    add(0, 4, true, false, false, false, true, false, true, false);
    // Type 37 at u = 16 with the second window silent, from frame vectors.
    add(37, 16, false, true, false, false, true, true, false, true);
    // Type 41 at u = 8 with neither window rendered, unaligned, with cut, smoothing and unity.
    add(41, 8, true, true, false, true, false, false, false, true);
    // 120 typed cases, 2 × 3 × 2 × 2 × 2 = 48 filter-off cases and 3 single cases make 171.
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, cAEVoicePair, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<cVoicePairCase>& i) { return i.param.fName; });

// The blocks' clears by bits and copies by count, in every width the processor has, at an address off the
// vectors' alignment: exactly the blocks named, and nothing around them. No block is both cleared and
// copied, so a clear left out shows.
TEST(BlockOps, ClearsTheBlocksOfTheBitsAndCopiesTheCount)
{
    constexpr int kBlocks = 6, kStride = kAEBlockFrames + 3;
    for (int width : {4, 8, 16})
    {
        // A width the processor lacks comes back different and is skipped.
        if (AESetKernelWidth(width) != width)
            continue;
        std::vector<float> data(kBlocks * kStride + 1), from(data.size());
        for (size_t i = 0; i < data.size(); ++i)
        {
            data[i] = float(i) + 0.5f;
            from[i] = -float(i);
        }
        float* blocks[kBlocks];
        const float* sources[kBlocks];
        for (int b = 0; b < kBlocks; ++b)
        {
            // Blocks start one float past the vector's start and sit kStride apart, so the float
            // before block 0 and the 3 floats between blocks catch any write outside a block.
            blocks[b] = data.data() + 1 + b * kStride;
            sources[b] = from.data() + 1 + b * kStride;
        }
        {
            qrvtest::NoAllocScope scope;
            // Mask 0b10011 sets bits 0, 1 and 4, clearing those blocks; the copy fills blocks 2
            // and 3 from their sources, and block 5 keeps its values.
            ClearBlocksUnaligned(blocks, 0b10011u);
            CopyBlocksUnaligned(blocks + 2, sources + 2, 2);
        }
        for (size_t i = 0; i < data.size(); ++i)
        {
            // Float i belongs to block (i − 1) / kStride and lies inside it only within its first
            // kAEBlockFrames floats.
            const int b = int(i) - 1 < 0 ? -1 : (int(i) - 1) / kStride;
            const bool inBlock = b >= 0 && (int(i) - 1) % kStride < kAEBlockFrames;
            const float expected = !inBlock                     ? float(i) + 0.5f
                                   : b == 2 || b == 3           ? -float(i)
                                   : b == 0 || b == 1 || b == 4 ? 0.0f
                                                                : float(i) + 0.5f;
            ASSERT_EQ(data[i], expected) << "width " << width << ", float " << i;
        }
    }
    // Restores width 16 for the tests that follow.
    AESetKernelWidth(16);
}
} // namespace
