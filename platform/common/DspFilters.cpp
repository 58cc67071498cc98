/*
 * Designs and runs the filter records. The state-variable design reuses the previous damping, the
 * one-pole coefficient is exp(-2 pi f), and each biquad section uses cookbook formulas divided by
 * a0. The state updates pass the fed-back value through DenormalGuard. Design frequencies that are
 * too low, negative or NaN are raised to kMinDesignFrequency before any sine or cosine is taken.
 */
#include "platform/common/DspFilters.h"

#include <cmath>

namespace
{
constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kLn10 = 2.30258512f;

// A comparison with NaN is false, so NaN falls to the minimum, as do 0 and any negative value.
float clampDesignFrequency(float iFrequency)
{
    // Written so that NaN also lands on the minimum.
    return iFrequency >= OmxDsp::kMinDesignFrequency ? iFrequency : OmxDsp::kMinDesignFrequency;
}
} // namespace

void cAESvfCoefficients::Set(float iCutoff, float iResonance)
{
    if (iCutoff == fCutoff && iResonance == fResonance)
        return;
    fCutoff = iCutoff;
    fResonance = iResonance;

    const float w = kPi * clampDesignFrequency(iCutoff);
    const float s = std::sin(w);
    const float k = 1.0f - std::cos(w);
    // fQ here is still the damping of the previous design, which is why Set must skip unchanged
    // values.
    const float f = std::sqrt(2.0f * s * k / (k * fQ + s));
    fF = f;
    fTwoMinusF = 2.0f - f;
    // This reduces to iResonance * f / s. It is then capped at 2 - f, so the damping never exceeds
    // fTwoMinusF.
    const float q = (iResonance * 2.0f * s) / (2.0f * s * s) * f;
    fQ = fTwoMinusF <= q ? fTwoMinusF : q;
}

float cAESvfState::Process(const cAESvfCoefficients& iCoefficients, float iInput)
{
    const float f = iCoefficients.fF;
    const float q = iCoefficients.fQ;
    // Only fBand is guarded, because fLow, fHigh and fNotch are all rebuilt from it on each pass.
    for (int pass = 0; pass < 2; ++pass)
    {
        fLow = fLow + f * fBand;
        fNotch = iInput - q * fBand;
        fHigh = fNotch - fLow;
        fBand = OmxDsp::DenormalGuard(fBand + f * fHigh);
    }
    return fLow;
}

void cAEOnePoleCoefficients::SetFrequency(float iFrequency)
{
    if (iFrequency == fFrequency)
        return;
    float b = iFrequency;
    // An out-of-range request that matches the value already stored returns early. A negative
    // request clamps to 0, which gives c = 1, fOneMinusC = 0 and fHalfOnePlusC = 1, so the
    // low-pass holds its last output.
    if (iFrequency > fMaximum)
    {
        if (fFrequency == fMaximum)
            return;
        b = fMaximum;
    }
    else if (iFrequency < 0.0f)
    {
        if (fFrequency == 0.0f)
            return;
        b = 0.0f;
    }
    fFrequency = b;
    const float product = -kTwoPi * b;
    // The exponential is taken in double precision and then narrowed to float.
    fC = static_cast<float>(std::exp(static_cast<double>(product)));
    fOneMinusC = 1.0f - fC;
    fHalfOnePlusC = (fC + 1.0f) * 0.5f;
}

float cAEBiquadState::Tick(const cAEBiquadCoefficients& iCoefficients, float iInput)
{
    const cAEBiquadCoefficients& c = iCoefficients;
    // The feedback terms are subtracted because the a-coefficients are stored with their cookbook
    // signs. The guarded output becomes fY1.
    float y = c.fB1 * fX1 + c.fB0 * iInput + c.fB2 * fX2 - c.fA1 * fY1 - c.fA2 * fY2;
    y = OmxDsp::DenormalGuard(y);
    fX2 = fX1;
    fX1 = iInput;
    fY2 = fY1;
    fY1 = y;
    return y;
}

void CalcBiquadCoefficients(cAEBiquadCoefficients& oCoefficients, int iType, float iFrequency, float iQ,
                            float iGain)
{
    // The upper limit 0.49 keeps w0 below Nyquist, and the lower limit is applied after it.
    float fr = iFrequency > 0.49f ? 0.49f : iFrequency;
    fr = clampDesignFrequency(fr);
    const float w0 = kTwoPi * fr;
    const float sn = std::sin(w0);
    const float cs = std::cos(w0);
    const float alpha = sn * 0.5f / iQ;

    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a0 = 1.0f, a1 = 0.0f, a2 = 0.0f;
    switch (iType)
    {
    case eBiquadType_LowPass:
        b0 = (1.0f - cs) / 2.0f;
        b1 = 1.0f - cs;
        b2 = (1.0f - cs) / 2.0f;
        a0 = 1.0f + alpha;
        a1 = -2.0f * cs;
        a2 = 1.0f - alpha;
        break;
    case eBiquadType_BandPass:
        b0 = iQ * alpha;
        b1 = 0.0f;
        b2 = -iQ * alpha;
        a0 = 1.0f + alpha;
        a1 = -2.0f * cs;
        a2 = 1.0f - alpha;
        break;
    case eBiquadType_HighPass:
        b0 = (1.0f + cs) / 2.0f;
        b1 = -(1.0f + cs);
        b2 = (1.0f + cs) / 2.0f;
        a0 = 1.0f + alpha;
        a1 = -2.0f * cs;
        a2 = 1.0f - alpha;
        break;
    case eBiquadType_Notch:
        b0 = 1.0f;
        b1 = -2.0f * cs;
        b2 = 1.0f;
        a0 = 1.0f + alpha;
        a1 = -2.0f * cs;
        a2 = 1.0f - alpha;
        break;
    case eBiquadType_PeakingDb:
    case eBiquadType_PeakingLinear:
    {
        // exp(ln 10 * g * 0.025) equals 10^(g/40), the square root of the linear gain. For
        // example, 6 dB gives A of about 1.413.
        const float A = iType == eBiquadType_PeakingLinear ? iGain : std::exp(kLn10 * iGain * 0.025f);
        b0 = 1.0f + alpha * A;
        b1 = -2.0f * cs;
        b2 = 1.0f - alpha * A;
        a0 = 1.0f + alpha / A;
        a1 = -2.0f * cs;
        a2 = 1.0f - alpha / A;
        break;
    }
    case eBiquadType_LowShelf:
    case eBiquadType_HighShelf:
    {
        // The shelves use the same Q form of alpha, not the shelf-slope form.
        const float A = std::exp(kLn10 * iGain * 0.025f);
        // For the shelves, alpha is still sin(w0) / (2Q), here scaled by 2 * sqrt(A).
        const float twoSqrtAAlpha = 2.0f * std::sqrt(A) * alpha;
        if (iType == eBiquadType_LowShelf)
        {
            b0 = A * ((A + 1.0f) - (A - 1.0f) * cs + twoSqrtAAlpha);
            b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * cs);
            b2 = A * ((A + 1.0f) - (A - 1.0f) * cs - twoSqrtAAlpha);
            a0 = (A + 1.0f) + (A - 1.0f) * cs + twoSqrtAAlpha;
            a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * cs);
            a2 = (A + 1.0f) + (A - 1.0f) * cs - twoSqrtAAlpha;
        }
        else
        {
            b0 = A * ((A + 1.0f) + (A - 1.0f) * cs + twoSqrtAAlpha);
            b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cs);
            b2 = A * ((A + 1.0f) + (A - 1.0f) * cs - twoSqrtAAlpha);
            a0 = (A + 1.0f) - (A - 1.0f) * cs + twoSqrtAAlpha;
            a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cs);
            a2 = (A + 1.0f) - (A - 1.0f) * cs - twoSqrtAAlpha;
        }
        break;
    }
    default:
        break; // pass-through
    }
    // Dividing by a0 lets Tick omit it. The pass-through keeps b0 = 1 and every other coefficient
    // 0.
    oCoefficients.fB0 = b0 / a0;
    oCoefficients.fB1 = b1 / a0;
    oCoefficients.fB2 = b2 / a0;
    oCoefficients.fA1 = a1 / a0;
    oCoefficients.fA2 = a2 / a0;
}
