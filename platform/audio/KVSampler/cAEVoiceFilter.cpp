/*
 * Designs per-voice filter coefficients for each 64-frame block and runs them over one signal.
 * Update turns the slot settings and the block's envelope values into one coefficient set per
 * sub-block of the update interval. For most families it designs only the last set and
 * interpolates the others from the previous block's final set, so the cutoff moves smoothly from
 * block to block. Run applies drive, then picks the kernel from the type number Update last stored
 * and reads the set for each frame through SetIndex. Reset restores the initial sets for a new
 * voice, and AddCutStage is a separate output stage.
 */
#include "platform/audio/KVSampler/cAEVoiceFilter.h"

#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// Maps a truncated type number to its kernel family. Numbers in the gaps (5..9, 15..19, 25..29,
// negatives, above 41) give None: Update then stops after storing the type and rate, and Run
// applies only drive.
eAEFilterKind AEFilterKindOf(int t)
{
    if (t >= 0 && t <= 4)
        return eAEFilterKind_Svf;
    if (t >= 10 && t <= 14)
        return eAEFilterKind_SvfSine;
    if ((t >= 20 && t <= 24) || t == 32)
        return eAEFilterKind_OnePass;
    if (t == 30 || t == 31)
        return eAEFilterKind_OnePole;
    if ((t >= 33 && t <= 36) || t == 41)
        return eAEFilterKind_TwoState;
    if (t >= 37 && t <= 40)
        return eAEFilterKind_Biquad;
    return eAEFilterKind_None;
}

namespace
{
constexpr float kPi = std::numbers::pi_v<float>;

// Gives the set index for frame n with u frames per set. Frames past the last whole sub-block stay
// on the final set: u = 24 gives 64/24 = 2 sets, and frame 50 maps to min(2, 1) = 1.
int SetIndex(int n, int u)
{
    return std::min(n / u, kAEBlockFrames / u - 1);
}

// One Chamberlin pass with the band state flushed.
inline void OnePass(const cAESvfCoefficients& c, cAESvfState& s, float x)
{
    // Low uses the band value from the previous pass, and band is then updated with the new high,
    // so the order of these four lines is part of the filter.
    s.fLow += c.fF * s.fBand;
    s.fNotch = x - c.fQ * s.fBand;
    s.fHigh = s.fNotch - s.fLow;
    s.fBand = OmxDsp::DenormalGuard(s.fBand + c.fF * s.fHigh);
}

// Output index: 0 is low, 1 is high, 2 is band, and any other value is notch.
inline float Output(const cAESvfState& s, int iWhich)
{
    switch (iWhich)
    {
    case 0:
        return s.fLow;
    case 1:
        return s.fHigh;
    case 2:
        return s.fBand;
    default:
        return s.fNotch;
    }
}

// s1 integrates the old s2, v is formed from the new s1 and the old s2, and only then does s2
// integrate v; outputs A, B and C all derive from that same v.
inline float TwoStateStep(const cAETwoStateCoefficients& k, float& s1, float& s2, float x, float* oB,
                          float* oC)
{
    const float* c = k.fC;
    s1 = s1 + c[6] * s2;
    const float v = c[0] * x - s1 - c[7] * s2;
    s2 = s2 + c[6] * v;
    *oB = c[4] * v;
    *oC = c[5] * s2 - c[3] * v;
    return c[1] * s1 + c[2] * v;
}

inline void Limit4(float& v)
{
    v = std::clamp(v, -4.0f, 4.0f);
}

// Zeroes magnitudes at or below 1e-9, so near-silent states settle at exactly zero.
inline void ClearTiny(float& v)
{
    if (std::fabs(v) <= 1e-9f)
        v = 0.0f;
}

template <class T> T Lerp(T a, T b, float t)
{
    return a + (b - a) * t;
}
} // namespace

float CalcFilterCutoff(float e, float x, float d, int iKey, float iVelocity, const cAEFilterSettings& s)
{
    const float c = s.fCutoff;
    // Positive x moves the cutoff toward 1 and negative x scales it toward 0: c = 0.5 gives 0.75
    // at x = 0.5 and 0.25 at x = -0.5.
    const float c2 = x > 0.0f ? (1.0f - c) * x + c : (x + 1.0f) * c;
    float p = (c2 + e * d * s.fEnvAmount) * 120.0f + (2.0f * s.fKey2Cutoff - 1.0f) * float(iKey - 84) +
              (2.0f * s.fVel2Cutoff - 1.0f) * iVelocity * 120.0f + 12.0f;
    // The clamp keeps the frequency between about 16.4 Hz and 16.7 kHz. The 0.4999 cap below then
    // takes effect only at rates under about 33.5 kHz.
    p = std::clamp(p, 12.0f, 132.0f);
    // A rate of zero or less falls back to 44100, so the division stays finite.
    const float rate = s.fSampleRate > 0.0f ? s.fSampleRate : 44100.0f;
    return std::min(440.0f * std::pow(2.0f, (p - 69.0f) / 12.0f) / rate, 0.4999f);
}

void cAESvfSineSet::SetCutoff(cAESvfCoefficients& ioSet, float iCutoff)
{
    // At the 0.45 cap, f = 2 sin(pi * 0.45) is about 1.975, so 2 - f is about 0.025 and q is held
    // to that, overriding large resonance values near the top.
    const float cutoff = std::clamp(iCutoff, 0.0f, 0.45f);
    // An unchanged cutoff skips the sine. Update redesigns only the last set each block, so this
    // saves work while the cutoff holds still.
    if (cutoff == ioSet.fCutoff)
        return;
    ioSet.fCutoff = cutoff;
    ioSet.fF = 2.0f * std::sin(kPi * cutoff);
    ioSet.fTwoMinusF = 2.0f - ioSet.fF;
    ioSet.fQ = std::min(ioSet.fResonance, ioSet.fTwoMinusF);
}

void cAESvfSineSet::SetResonance(cAESvfCoefficients& ioSet, float iResonance)
{
    const float r = std::max(iResonance, 0.0f);
    // Returns early only when both the resonance and q = min(r, 2 - f) already match, so a q that
    // no longer fits is recomputed even when r is unchanged.
    if (r == ioSet.fResonance && ioSet.fQ == std::min(r, ioSet.fTwoMinusF))
        return;
    ioSet.fResonance = r;
    ioSet.fQ = std::min(r, ioSet.fTwoMinusF);
}

// a is the cutoff fraction and r the resonance term. c0 = 1 - sin²(pi a) = cos²(pi a) stays above
// zero because CalcFilterCutoff caps a at 0.4999. c[5] is written last because it needs c[3] and
// sd.
void DesignTwoState(cAETwoStateCoefficients& o, float a, float r)
{
    const float k = std::sin(2.0f * kPi * a) / 2.0f;
    const float s = std::sin(kPi * a);
    const float c0 = 1.0f - s * s;
    const float c1 = 1.0f / c0;
    const float g = 1.0f / (k * r + 1.0f);
    const float d = g * s * s;
    const float sd = std::sqrt(d);
    float* c = o.fC;
    c[0] = c0;
    c[1] = c1;
    c[2] = c1 * d;
    c[3] = g * k * c1;
    c[4] = (g - d) * c1;
    c[6] = 2.0f * sd;
    c[7] = (1.0f - g) / sd;
    c[5] = c[3] / sd;
}

// Assigns a value-initialized state, which zeroes every kernel memory at once.
void cAEFilterState::Clear()
{
    *this = cAEFilterState{};
}

cAEVoiceFilter::cAEVoiceFilter()
{
    Reset();
}

void cAEVoiceFilter::Reset()
{
    // No Update since the last Reset means the sets still hold exactly what the loop below writes,
    // so the rewrite is skipped.
    if (!fUpdated)
        return;
    fUpdated = false;
    for (int i = 0; i < kAEMaxFilterSets; ++i)
    {
        fOnePole[i] = {-1.0f, 0.5f, 1.0f, 1.0f, 0.0f};
        fSvf[i] = {-1.0f, 0.45f, 1.0f, 1.0f, 1.0f, 1.0f};
        fTwoState[i] = {};
        fBiquad[i] = {};
    }
    // A negative last cutoff makes the next Update design its start from e[0]. A zero last
    // resonance turns off the resonance slew for the first block.
    fLastCutoff = -1.0f;
    fLastResonance = 0.0f;
    fLastType = -1;
}

void cAEVoiceFilter::Update(const cAEFilterSettings& s, int iUpdateRate, const float* e, float iXMod,
                            float iEnvDepth, int iKey, float iVelocity)
{
    fUpdated = true;
    // u = 24 gives count = 2, and only sets 0..count-1 are written and read.
    const int u = std::clamp(iUpdateRate, 1, kAEBlockFrames);
    const int count = kAEBlockFrames / u;
    fUpdateRate = u;
    const int t = Model::truncateToInt(s.fType);
    fType = t;
    const eAEFilterKind kind = AEFilterKindOf(t);
    // fType and fUpdateRate are already stored here, so Run sees the None type and only drives.
    if (kind == eAEFilterKind_None)
        return;
    const float R = s.fResonance;
    // This default is used by every family except the SVF ones: R = 0 gives 2, R = 0.5 gives 0.5,
    // and R = 1 gives 0.
    float res = 2.0f * (1.0f - R) * (1.0f - R); // r3
    if (kind == eAEFilterKind_Svf || kind == eAEFilterKind_SvfSine)
    {
        // Type 1 maps R = 0 to about 1.414 and R = 1 to 0.2. The other SVF types map R = 0 to
        // about 1.414 and R = 1 to 0.065.
        res = t == 1 ? 0.2f + 1.2142135f * 0.6666f * (1.0f - R) / (0.3332f * (1.0f - R) + 0.3334f)
                     : 0.065f + 1.3492136f * (1.0f - R);
        // While the type stays the same, res moves at most 0.015 per Update: last 1.0 and target
        // 0.9 give 0.985. A type change, or a Reset (which zeroes fLastResonance), lets the target
        // through at once.
        if (t == fLastType && fLastResonance > 0.0f)
            res = std::clamp(res, fLastResonance - 0.015f, fLastResonance + 0.015f);
        fLastResonance = res;
        fLastType = t;
    }
    // Scales iXMod by -1..1; the default XMod2Cutoff of 0.5 removes the modulation entirely.
    const float xmod = (2.0f * s.fXMod2Cutoff - 1.0f) * iXMod;
    auto cutoffOf = [&](int i) { return CalcFilterCutoff(e[i], xmod, iEnvDepth, iKey, iVelocity, s); };

    // Two-state sets are designed directly from each sub-block's envelope value with no ramp.
    // fLastCutoff goes negative, so a later switch to another family starts fresh.
    if (kind == eAEFilterKind_TwoState)
    {
        for (int i = 0; i < count; ++i)
            DesignTwoState(fTwoState[i], cutoffOf(i), res);
        fLastCutoff = -1.0f;
        return;
    }
    const int last = count - 1;
    auto design = [&](int i, float cutoff)
    {
        switch (kind)
        {
        case eAEFilterKind_Svf:
            fSvf[i].Set(cutoff, res);
            break;
        case eAEFilterKind_SvfSine:
            cAESvfSineSet::SetCutoff(fSvf[i], cutoff / 2.0f);
            cAESvfSineSet::SetResonance(fSvf[i], res);
            break;
        case eAEFilterKind_OnePass:
            cAESvfSineSet::SetCutoff(fSvf[i], cutoff);
            cAESvfSineSet::SetResonance(fSvf[i], res);
            break;
        case eAEFilterKind_OnePole:
            fOnePole[i].SetFrequency(cutoff);
            break;
        case eAEFilterKind_Biquad:
        {
            static const int kTypes[4] = {eBiquadType_LowPass, eBiquadType_HighPass, eBiquadType_BandPass,
                                          eBiquadType_Notch};
            // Types 37..40 index low, high, band and notch. Q = 1/res with res floored at 0.0001:
            // R = 0.5 gives Q = 2, and R = 1 gives Q = 10000.
            CalcBiquadCoefficients(fBiquad[i], kTypes[t - 37], cutoff, 1.0f / std::max(res, 0.0001f), 0.0f);
            break;
        }
        default:
            break;
        }
    };
    // The start: the last set of the previous block, or on the first block one designed from e_0.
    const bool fresh = fLastCutoff < 0.0f;
    // These copies are taken before the last slot is redesigned, so they still hold the previous
    // block's end set.
    cAEOnePoleCoefficients startPole = fOnePole[last];
    cAESvfCoefficients startSvf = fSvf[last];
    cAEBiquadCoefficients startBiquad = fBiquad[last];
    const float endCutoff = cutoffOf(last);
    // On the first block the last slot is designed from e[0] and used as the start, so the ramp
    // begins at the block's first envelope value rather than at Reset's sets.
    if (fresh)
    {
        design(last, cutoffOf(0));
        startPole = fOnePole[last];
        startSvf = fSvf[last];
        startBiquad = fBiquad[last];
    }
    design(last, endCutoff);
    fLastCutoff = endCutoff;
    // Sets before the last get weight w = (i+1)/count: count 4 gives 0.25, 0.5 and 0.75 for sets
    // 0..2, and set 3 is the end set itself. With count 1 the loop does not run.
    for (int i = 0; i < last; ++i)
    {
        const float w = float(i + 1) / float(count);
        switch (kind)
        {
        case eAEFilterKind_Svf:
        case eAEFilterKind_SvfSine:
        case eAEFilterKind_OnePass:
            // The whole end set is copied first and then only f and q are interpolated, so every
            // other field holds the end values.
            fSvf[i] = fSvf[last];
            fSvf[i].fF = Lerp(startSvf.fF, fSvf[last].fF, w);
            fSvf[i].fQ = Lerp(startSvf.fQ, fSvf[last].fQ, w);
            break;
        case eAEFilterKind_OnePole:
        {
            const float c = Lerp(startPole.fC, fOnePole[last].fC, w);
            fOnePole[i] = fOnePole[last];
            fOnePole[i].fC = c;
            // The derived fields are recomputed from the interpolated c so they stay consistent
            // with it.
            fOnePole[i].fOneMinusC = 1.0f - c;
            fOnePole[i].fHalfOnePlusC = (1.0f + c) / 2.0f;
            break;
        }
        case eAEFilterKind_Biquad:
        {
            const cAEBiquadCoefficients& b = fBiquad[last];
            // Biquad coefficients are interpolated one by one rather than redesigned for each set.
            fBiquad[i] = {Lerp(startBiquad.fB0, b.fB0, w), Lerp(startBiquad.fB1, b.fB1, w),
                          Lerp(startBiquad.fB2, b.fB2, w), Lerp(startBiquad.fA1, b.fA1, w),
                          Lerp(startBiquad.fA2, b.fA2, w)};
            break;
        }
        default:
            break;
        }
    }
}

bool FilterDriveFactors(float D, float& G, float& H)
{
    // The cap applies only to G: at a = 1, 0.9a/(0.8a+0.1) = 1 and the denominator would be zero.
    // D = 0.5 gives G = 5 and H = 0.15 + 0.85 * 0.25 = 0.3625; D = 0 gives G = 0 and H = 1.
    const float a = std::min(D, 0.99999f);
    G = D / (1.0f - 0.9f * a / (0.8f * a + 0.1f));
    H = 0.15f + 0.85f * (1.0f - 0.9f * D * D / (0.8f * D * D + 0.1f));
    return G != 0.0f;
}

void ApplyFilterDrive(float D, float* x, int iCount)
{
    float G, H;
    if (!FilterDriveFactors(D, G, H))
        return;
    for (int n = 0; n < iCount; ++n)
        x[n] = x[n] * (G + 1.0f) / (std::fabs(x[n]) * G + 1.0f) * H;
}

void cAEVoiceFilter::Run(const cAEFilterSettings& s, cAEFilterState& st, float* x) const
{
    ApplyFilterDrive(s.fDrive, x, kAEBlockFrames);
    const int t = fType;
    const int u = fUpdateRate;
    switch (AEFilterKindOf(t))
    {
    case eAEFilterKind_Svf:
    case eAEFilterKind_SvfSine:
    {
        // which = t % 10: 0 uses one Process call, 1 runs two stages in series, and 2..4 run two
        // passes on one stage read as high, band or notch through which - 1.
        const int which = t % 10;
        for (int n = 0; n < kAEBlockFrames; ++n)
        {
            const cAESvfCoefficients& c = fSvf[SetIndex(n, u)];
            if (which == 0)
                x[n] = st.fSvf[0].Process(c, x[n]);
            else if (which == 1)
                x[n] = st.fSvf[1].Process(c, st.fSvf[0].Process(c, x[n]));
            else
            {
                OnePass(c, st.fSvf[0], x[n]);
                OnePass(c, st.fSvf[0], x[n]);
                x[n] = Output(st.fSvf[0], which - 1);
            }
        }
        break;
    }
    case eAEFilterKind_OnePass:
        for (int n = 0; n < kAEBlockFrames; ++n)
        {
            const cAESvfCoefficients& c = fSvf[SetIndex(n, u)];
            OnePass(c, st.fSvf[0], x[n]);
            // 21 feeds the first stage's low into a second stage and reads its low; 32 does the
            // same with high. 20, 22, 23 and 24 read low, high, band or notch of the first stage.
            if (t == 21)
            {
                OnePass(c, st.fSvf[1], st.fSvf[0].fLow);
                x[n] = st.fSvf[1].fLow;
            }
            else if (t == 32)
            {
                OnePass(c, st.fSvf[1], st.fSvf[0].fHigh);
                x[n] = st.fSvf[1].fHigh;
            }
            else
                x[n] = Output(st.fSvf[0], t == 20 ? 0 : t == 22 ? 1 : t == 23 ? 2 : 3);
        }
        break;
    case eAEFilterKind_OnePole:
        for (int n = 0; n < kAEBlockFrames; ++n)
        {
            const cAEOnePoleCoefficients& c = fOnePole[SetIndex(n, u)];
            // Type 30 is y = c y1 + (1-c) x, and 31 is y = (1+c)/2 (x - x1) + c y1. Both store x1,
            // so either can take over from the other mid-voice.
            const float y = t == 30 ? c.fC * st.fY1 + c.fOneMinusC * x[n]
                                    : c.fHalfOnePlusC * (x[n] - st.fX1) + c.fC * st.fY1;
            st.fX1 = x[n];
            st.fY1 = OmxDsp::DenormalGuard(y);
            x[n] = st.fY1;
        }
        break;
    case eAEFilterKind_TwoState:
    {
        // The two states of the limited and unlimited filter, or the second stage's of the series.
        ClearTiny(st.fS[t == 41 ? 2 : 0]);
        ClearTiny(st.fS[t == 41 ? 3 : 1]);
        for (int n = 0; n < kAEBlockFrames; ++n)
        {
            const cAETwoStateCoefficients& c = fTwoState[SetIndex(n, u)];
            float b = 0.0f, cc = 0.0f;
            // 41 runs an unclamped first stage into a second stage whose states are clamped before
            // each step, and outputs A. 36 runs one unclamped stage and outputs A. 33, 34 and 35
            // clamp before and after the step and return A, B or C.
            if (t == 41)
            {
                const float a1 = TwoStateStep(c, st.fS[0], st.fS[1], x[n], &b, &cc);
                Limit4(st.fS[2]);
                Limit4(st.fS[3]);
                x[n] = TwoStateStep(c, st.fS[2], st.fS[3], a1, &b, &cc);
            }
            else if (t == 36)
                x[n] = TwoStateStep(c, st.fS[0], st.fS[1], x[n], &b, &cc);
            else
            {
                Limit4(st.fS[0]);
                Limit4(st.fS[1]);
                const float a = TwoStateStep(c, st.fS[0], st.fS[1], x[n], &b, &cc);
                Limit4(st.fS[0]);
                Limit4(st.fS[1]);
                x[n] = t == 33 ? a : t == 34 ? b : cc;
            }
        }
        break;
    }
    case eAEFilterKind_Biquad:
        for (int n = 0; n < kAEBlockFrames; ++n)
            x[n] = st.fBiquad.Tick(fBiquad[SetIndex(n, u)], x[n]);
        break;
    default:
        break;
    }
}

void AddCutStage(const float* iIn, const float* g, float h, float l, float& p, float& m, float* ioOut)
{
    for (int n = 0; n < kAEBlockFrames; ++n)
    {
        const float offset = (n & 3) == 0 ? 1e-9f : 0.0f;
        // Frames 2k and 2k+1 share gain g[k], so 32 gains cover the block. The result is added to
        // ioOut rather than written over it.
        p = p + (g[n / 2] * iIn[n] + offset - p) * h;
        m = m + (p - m) * l;
        ioOut[n] += p - m;
    }
}
