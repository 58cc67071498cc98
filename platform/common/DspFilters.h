#pragma once
// Filter records shared by the effect blocks, the sampler voices and the instrument blocks: the
// two-pass state-variable filter, one-pole coefficients and cookbook biquads. Plain records owned
// by value; their owners set the initial field values. All arithmetic is single precision.

namespace OmxDsp
{

// Flushes values too small to survive the addition to exact zero, so that decaying filter states
// never reach the slow denormal range.
inline float DenormalGuard(float iValue)
{
    return (iValue + 0.0001f) - 0.0001f;
}

// Lowest design frequency (fraction of the sample rate); lower, zero, negative or NaN requests are
// raised to it. At zero the state-variable design divides zero by zero, and below zero a biquad's
// a0 can vanish; at this value the float design already gives a closed low-pass, so nothing
// audible is lost.
constexpr float kMinDesignFrequency = 1.0e-6f;

} // namespace OmxDsp

// Coefficients of the state-variable low-pass.
struct cAESvfCoefficients
{
    float fCutoff; // fraction of the sample rate, as requested
    float fUnused; // kept for the owners' layout; the filter never reads it
    float fResonance;
    float fTwoMinusF;
    float fF;
    float fQ; // damping; also feeds the next design

    // Redesigns unless both values are unchanged. The new f depends on the previous q, so a
    // repeated call with the same values must not redesign.
    void Set(float iCutoff, float iResonance); // [audio]
};

// State of one state-variable filter channel; keeps all four outputs of the last pass.
struct cAESvfState
{
    float fLow;
    float fBand;
    float fHigh;
    float fNotch;

    // Runs the filter twice with the same input and returns the low-pass output.
    float Process(const cAESvfCoefficients& iCoefficients, float iInput); // [audio]
};

// One-pole coefficient set; owners run y = (1 - c) x + c y1 (low-pass) or
// y = ((1 + c) / 2)(x - x1) + c y1 (high-pass) on it.
struct cAEOnePoleCoefficients
{
    float fFrequency; // fraction of the sample rate
    float fMaximum;
    float fOneMinusC;
    float fHalfOnePlusC;
    float fC;

    // Clamps to 0 .. maximum and recomputes only when the clamped value is new.
    void SetFrequency(float iFrequency); // [audio]
};

// Biquad coefficients, already divided by a0.
struct cAEBiquadCoefficients
{
    float fB0;
    float fB1;
    float fB2;
    float fA1;
    float fA2;
};

// Direct-form-I biquad memory: the last two inputs and outputs.
struct cAEBiquadState
{
    float fX1;
    float fX2;
    float fY1;
    float fY2;

    float Tick(const cAEBiquadCoefficients& iCoefficients, float iInput); // [audio]
};

// Biquad section types of CalcBiquadCoefficients.
enum eBiquadType
{
    eBiquadType_LowPass = 0,
    eBiquadType_BandPass = 1, // peak gain Q
    eBiquadType_HighPass = 2,
    eBiquadType_Notch = 3,
    eBiquadType_PeakingDb = 4,     // gain in dB
    eBiquadType_PeakingLinear = 5, // gain is the amplitude factor itself
    eBiquadType_LowShelf = 6,      // gain in dB
    eBiquadType_HighShelf = 7,     // gain in dB
};

// Designs one biquad section after the audio EQ cookbook. iFrequency is a fraction of the sample
// rate, limited to kMinDesignFrequency .. 0.49. An unknown type gives a pass-through.
void CalcBiquadCoefficients(cAEBiquadCoefficients& oCoefficients, int iType, float iFrequency, float iQ,
                            float iGain); // [any]
