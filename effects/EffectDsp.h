#pragma once
// The knob curves and one-pole steps the effect blocks share, and the holds that keep a finite but
// out-of-range value inside the range where a block's formula stays finite.
#include "platform/common/DspBuffers.h"
#include "platform/common/DspFilters.h"

#include <cmath>
#include <limits>

namespace Block
{

// The cached value of a coefficient-driving parameter before its first use: compares unequal to
// every value, itself included.
constexpr float kUnsetValue = std::numeric_limits<float>::quiet_NaN();

// x in 0 .. 1 to 20 * 1000^x Hz: 20 Hz at 0, 632 Hz at 0.5, 20 kHz at 1. [any]
float KnobToFrequency(float iKnob);
// A skewed 0 .. 1 curve through a at 0.5: x * a / ((1 - x * (1 - 2a)) - a). It has a pole above 1
// (x = (1 - a) / (1 - 2a)), so callers hold its result where they use it. [any]
float ApplyKnobTaper(float iKnob, float iMiddle);

// The value held to lo .. hi; not a number gives lo. [any]
inline float HoldValue(float iValue, float iLow, float iHigh)
{
    if (!(iValue >= iLow))
        return iLow;
    return iValue > iHigh ? iHigh : iValue;
}

// The fractional part of a phase counted in cycles, as an LFO phase in 0 .. 1 (0 when not finite). [any]
inline float PhaseFraction(double iCycles)
{
    const double f = iCycles - std::floor(iCycles);
    return f >= 0.0 && f < 1.0 ? static_cast<float>(f) : 0.0f;
}

// Zero for products too small to matter, so that decaying loops never reach denormals.
inline float FlushTiny(float iValue) // [audio]
{
    return iValue > -1.0e-9f && iValue < 1.0e-9f ? 0.0f : iValue;
}

// A delay line's sample at its position, which the write then replaces before the position moves on.
inline float readLine(const cAEDelayLine& iLine) // [audio]
{
    return *iLine.fPosition;
}

inline void writeLine(cAEDelayLine& ioLine, float iValue) // [audio]
{
    *ioLine.fPosition = iValue;
    ioLine.fPosition = ioLine.fPosition == ioLine.fLast ? ioLine.fSamples : ioLine.fPosition + 1;
}

// A one-pole coefficient set with the effect blocks' maximum (half the sample rate), unset.
inline cAEOnePoleCoefficients makeEffectOnePole()
{
    return cAEOnePoleCoefficients{-1.0f, 0.5f, 0.0f, 0.0f, 0.0f};
}

// One-pole low-pass memory: y = (1 - c) x + c y1.
struct cOnePoleLowPass
{
    float fY1 = 0.0f;

    float step(const cAEOnePoleCoefficients& iCoefficients, float iInput) // [audio]
    {
        const float y = iCoefficients.fOneMinusC * iInput + iCoefficients.fC * fY1;
        fY1 = OmxDsp::DenormalGuard(y);
        return y;
    }
};

// One-pole high-pass memory: y = a x - a x1 + c y1 with a = (1 + c) / 2.
struct cOnePoleHighPass
{
    float fX1 = 0.0f;
    float fY1 = 0.0f;

    float step(const cAEOnePoleCoefficients& iCoefficients, float iInput) // [audio]
    {
        const float a = iCoefficients.fHalfOnePlusC;
        const float y = a * iInput - a * fX1 + iCoefficients.fC * fY1;
        fX1 = iInput;
        fY1 = OmxDsp::DenormalGuard(y);
        return y;
    }
};

// A one-pole filter set by a knob through KnobToFrequency, recomputed only when the knob changes.
struct cKnobOnePole
{
    cAEOnePoleCoefficients fCoefficients = makeEffectOnePole();
    float fCachedKnob = kUnsetValue;
    bool fActive = false;

    // A low-pass is off at 1 or more, a high-pass at 0 or less.
    void setLowPassKnob(float iKnob, double iSampleRate) // [audio]
    {
        if (iKnob != fCachedKnob)
            set(iKnob, iKnob < 1.0f, iSampleRate);
    }
    void setHighPassKnob(float iKnob, double iSampleRate) // [audio]
    {
        if (iKnob != fCachedKnob)
            set(iKnob, iKnob > 0.0f, iSampleRate);
    }

private:
    void set(float iKnob, bool iActive, double iSampleRate) // [audio]
    {
        fCachedKnob = iKnob;
        fActive = iActive;
        if (fActive)
            fCoefficients.SetFrequency(KnobToFrequency(iKnob) / static_cast<float>(iSampleRate));
    }
};

} // namespace Block
