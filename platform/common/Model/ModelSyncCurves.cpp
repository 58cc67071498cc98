#include "platform/common/Model/ModelSyncCurves.h"

#include <math.h>

namespace
{
float clampDb(float iDb)
{
    if (iDb < -600.0f)
        return -600.0f;
    if (iDb > 10.0f)
        return 10.0f;
    return iDb;
}

// A knob or slider position p to gain: dB = p * slope - offset - 1 / p, positions above 4 count as 4,
// below the minimum (or NaN) give silence.
float gainFromPosition(float iPosition, float iMinimum, float iSlope, float iOffset)
{
    if (!(iPosition >= iMinimum))
        return 0.0f;
    if (iPosition > 4.0f)
        iPosition = 4.0f;
    float db = iPosition * iSlope - iOffset - 1.0f / iPosition;
    return powf(10.0f, db * 0.05f);
}
} // namespace

float gain2Knob(float iGain)
{
    if (!(iGain >= 4.51e-11f))
        return 0.0f;
    float db = clampDb(20.0f * log10f(iGain));
    return (sqrtf((db + 14.0f) * db + 121.0f) + (db + 7.0f)) * 0.027777778f;
}

float knob2Gain(float iKnob)
{
    return gainFromPosition(iKnob, 0.005f, 18.0f, 7.0f);
}

float gain2Slider(float iGain)
{
    if (!(iGain >= 3.72e-7f))
        return 0.0f;
    return db2Slider(20.0f * log10f(iGain));
}

float db2Slider(float iDb)
{
    float db = clampDb(iDb);
    return (sqrtf(db * 58.0f + 1001.0f + db * db) + (db + 29.0f)) * 0.0125f;
}

float slider2Gain(float iSlider)
{
    return gainFromPosition(iSlider, 0.01f, 40.0f, 29.0f);
}
