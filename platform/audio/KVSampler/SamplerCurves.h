#pragma once
// The sampler's parameter curves: kit-piece gains, envelope levels and the bent curve of times and
// velocity maps.
#include <cmath>

// 0 below 0.005, else 10^((18x - 7 - 1/x)/20): 0 dB at 0.5, +10 dB at 1.
inline float KPGainToLinear(float x)
{
    return x < 0.005f ? 0.0f : std::pow(10.0f, (18.0f * x - 7.0f - 1.0f / x) / 20.0f);
}

// 0 below 0.02, else 10^((25x - 24 - 1/x)/20): 0 dB at 1.
inline float EnvLevelToLinear(float x)
{
    return x < 0.02f ? 0.0f : std::pow(10.0f, (25.0f * x - 24.0f - 1.0f / x) / 20.0f);
}

// lo .. hi bent by k (0.5 linear). At the fully bent ends (k 0 with x 1, k 1 with x 0) the formula is
// 0/0: the curve's own end point, where every bend meets, stands in for it.
inline float ParamCurve(float x, float lo, float hi, float k)
{
    if (hi - lo == 0.0f)
        return hi;
    const float denominator = (2.0f * k - 1.0f) * x + 1.0f - k;
    if (denominator == 0.0f && x * k == 0.0f)
        return x < 0.5f ? lo : hi;
    return lo + (hi - lo) * x * k / denominator;
}

// Seconds of an envelope time parameter.
inline float EnvTimeCurve(float x, float lo, float hi)
{
    return ParamCurve(x * x, lo, hi, 0.35f);
}

// Phase increment per envelope step for a time in seconds at that many steps per second.
inline float EnvRate(float iSeconds, float iStepsPerSecond)
{
    const float steps = iSeconds * iStepsPerSecond;
    return steps < 0.01f ? 100.0f : 1.0f / steps;
}
