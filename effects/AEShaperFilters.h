#pragma once
// The first-order filter forms the distortion plugs share: the one-pole band split, and one
// y = b0 x + b1 x1 + a y1 section that is set up as a smoothing low-pass, a DC blocker or a shelf.
#include "effects/abcAEPlug.h"

// The one-pole split coefficient at f Hz: y = y1 + (x - y1) c. A negative f is taken as 0. [any]
inline float SplitCoefficient(float iFrequency, float iSampleRate)
{
    return PlugGlideCoefficient(static_cast<double>(std::fmax(iFrequency, 0.0f)) / iSampleRate);
}

// The memory of one first-order section.
struct cAEFirstOrderState
{
    float fX1 = 0.0f;
    float fY1 = 0.0f;
};

struct cAEFirstOrder
{
    float fB0 = 0.0f;
    float fB1 = 0.0f;
    float fA = 0.0f;

    // Gain 1 at 0 Hz: b0 = (1 - a) * 0.8928571, b1 = 0.12 b0.
    void SetSmoothingLowPass(float iFrequency, float iSampleRate); // [audio]
    // g x - g x1 + a y1 with g = (1 + a) / 2.
    void SetDcBlocker(float iFrequency, float iSampleRate); // [audio]
    // A pole at iPole Hz and its zero iGainDb higher: gain iGainDb at 0 Hz, 0 dB far above.
    void SetShelf(float iPole, float iGainDb, float iSampleRate); // [audio]

    float Step(cAEFirstOrderState& ioState, float iInput) const // [audio]
    {
        const float y = fB0 * iInput + fB1 * ioState.fX1 + fA * ioState.fY1;
        ioState.fX1 = iInput;
        ioState.fY1 = y;
        return y;
    }
};

// exp(-2 pi f' / r) with f' = min(f, 0.499 r), f below 0 as 0: the pole of the three forms; 0 for
// a rate that is not above 0. [any]
float FirstOrderPole(float iFrequency, float iSampleRate);
