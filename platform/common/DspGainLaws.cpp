/*
 * Turns a pan and width setting into a 2x2 stereo gain matrix through a quadratic pan law, and a
 * level slider position into a linear gain through a dB curve.
 */
#include "platform/common/DspGainLaws.h"

#include <cmath>

namespace
{
// The pan law: both 0.75 at the centre, 1 and 0 at the sides.
float panLeft(float iPosition)
{
    return (1.0f - iPosition) * (iPosition + 3.0f) / 4.0f;
}

float panRight(float iPosition)
{
    return (3.0f - iPosition) * (1.0f + iPosition) / 4.0f;
}
} // namespace

void CalcPanWidthMatrix(float iPan, float iWidth, float oGains[4])
{
    const float room = 1.0f - std::fabs(iPan);
    const float sign = iWidth > 0.0f ? 1.0f : (iWidth < 0.0f ? -1.0f : 0.0f);
    const float absWidth = std::fabs(iWidth);
    // The room beside the pan caps the spread: pan 0.5 and width 1 give positions 0 and 1, so
    // gains 0.75, 0, 0.75, 1.
    const float spread = sign * (absWidth < room ? absWidth : room);
    const float left = iPan - spread;
    const float right = iPan + spread;
    oGains[0] = panLeft(left);
    oGains[1] = panLeft(right);
    oGains[2] = panRight(left);
    oGains[3] = panRight(right);
}

float SdbToGain(float iSlider)
{
    if (!(iSlider >= 0.01f))
        return 0.0f;
    const float db = 40.0f * iSlider - 29.0f - 1.0f / iSlider;
    // 2.30258512 is ln 10, so this is 10^(db/20).
    return std::exp(2.30258512f * (db * 0.05f));
}
