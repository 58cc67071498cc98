#include "effects/AEShaperFilters.h"

#include <cmath>

float FirstOrderPole(float iFrequency, float iSampleRate)
{
    // Without a rate (not yet prepared, or 0) f' is 0 and 1/r infinite: their product would be NaN.
    // A pole at 0 leaves each form a bounded pass-through.
    if (!(iSampleRate > 0.0f))
        return 0.0f;
    const double f = std::fmin(std::fmax(static_cast<double>(iFrequency), 0.0), 0.499 * iSampleRate);
    return static_cast<float>(std::exp(-6.2831852 * f * (1.0 / iSampleRate)));
}

void cAEFirstOrder::SetSmoothingLowPass(float iFrequency, float iSampleRate)
{
    fA = FirstOrderPole(iFrequency, iSampleRate);
    fB0 = (1.0f - fA) * 0.8928571f;
    fB1 = 0.12f * fB0;
}

void cAEFirstOrder::SetDcBlocker(float iFrequency, float iSampleRate)
{
    fA = FirstOrderPole(iFrequency, iSampleRate);
    fB0 = (1.0f + fA) / 2.0f;
    fB1 = -fB0;
}

void cAEFirstOrder::SetShelf(float iPole, float iGainDb, float iSampleRate)
{
    const float s = PlugDbToGain(iGainDb);
    const float o = FirstOrderPole(iPole * s, iSampleRate);
    fA = FirstOrderPole(iPole, iSampleRate);
    // A zero at 0 Hz (o = 1) would divide by zero: the shelf then passes its input.
    const float g = o != 1.0f ? (1.0f - fA) * s / std::fabs(o - 1.0f) : 1.0f;
    fB0 = g;
    fB1 = o != 1.0f ? -o * g : 0.0f;
    if (o == 1.0f)
        fA = 0.0f;
}
