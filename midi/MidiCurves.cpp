/*
 * Integer range mappings, float curves and a hash-based noise for MIDI transforms. The range
 * functions compute in float and pass the result through floorLimited, which floors it and clamps
 * it to 0 .. max, with NaN giving 0. The velocity variants work on velocity - 1 over 126 steps and
 * add the 1 back, so they never return 0. AccentCurve is built from PulseWave, and HashNoise from
 * three JenkinsHash values fed through HashToSigned.
 */
#include "midi/MidiCurves.h"

#include <algorithm>
#include <cmath>

namespace
{

int floorLimited(float iValue, int iMax)
{
    const float floored = std::floor(iValue);
    if (!(floored > 0.0f))
        return 0;
    return floored >= static_cast<float>(iMax) ? iMax : static_cast<int>(floored);
}

} // namespace

int32_t SaturatingFloatToInt(double iValue)
{
    // Each bound lies one step past its end of the range. -2147483648.5 passes and truncates to
    // INT32_MIN, anything at or below -2147483649 saturates, and NaN fails both tests and gives 0.
    if (!(iValue > -2147483649.0))
        return std::isnan(iValue) ? 0 : INT32_MIN;
    if (!(iValue < 2147483648.0))
        return INT32_MAX;
    return static_cast<int32_t>(iValue);
}

int ScaleIntoRange127(int iValue, float iLo, float iHi)
{
    // Example with lo 0.25 and hi 0.75: value 0 gives 0.5 * -63.5 + 64 = 32.25, which becomes 32,
    // and value 127 gives 95.75, which becomes 95.
    return floorLimited((iHi - iLo) * (static_cast<float>(iValue) - 63.5f) + ((iLo + iHi) * 63.5f + 0.5f),
                        127);
}

int ExpandFromRange127(int iValue, float iLo, float iHi)
{
    const float width = iHi - iLo;
    // With zero width the result is a step: 0 while value / 127 is below lo, and 127 otherwise.
    if (width == 0.0f)
        return iLo > static_cast<float>(iValue) * (1.0f / 127.0f) ? 0 : 127;
    // The inverse of ScaleIntoRange127: with lo 0.25 and hi 0.75, value 32 gives (32 - 63.5) / 0.5
    // + 64 = 1, and value 95 gives 127.
    return floorLimited((static_cast<float>(iValue) - (iLo + iHi) * 63.5f) / width + 64.0f, 127);
}

int ScaleVelocityIntoRange(int iVelocity, float iLo, float iHi)
{
    // Velocity - 64 centres 1 .. 127 on 0. With lo 0 and hi 1, velocity 1 gives 0.5, which floors
    // to 0 and ends as 1, and velocity 127 gives 126.5, which ends as 127.
    return floorLimited(static_cast<float>(iVelocity - 1 - 63) * (iHi - iLo) + ((iLo + iHi) * 63.0f + 0.5f),
                        126) +
           1;
}

int ExpandVelocityFromRange(int iVelocity, float iLo, float iHi)
{
    const float width = iHi - iLo;
    if (width == 0.0f)
        return iLo > static_cast<float>(iVelocity - 1) * (1.0f / 126.0f) ? 1 : 127;
    return floorLimited((static_cast<float>(iVelocity - 1) - (iLo + iHi) * 63.0f) / width + 63.5f, 126) + 1;
}

int ScaleTowardAmount(int iValue, float iAmount, int iMax)
{
    float y;
    // The products are formed in int64 so 2 * value cannot overflow. With max 127 and value 63,
    // amount 0.75 gives 127 - 128 * 0.25 = 95, and amount 0.25 gives 126 * 0.25 = 31.5, which
    // rounds to 32.
    if (iAmount > 0.5f)
        y = static_cast<float>(iMax) - static_cast<float>(2 * (int64_t{iMax} - iValue)) * (1.0f - iAmount);
    else
        y = static_cast<float>(2 * int64_t{iValue}) * iAmount;
    // Amounts far outside 0 .. 1 give far-out values; held well inside the int range so callers can
    // add and subtract one.
    constexpr int kLimit = 1 << 30;
    return std::clamp(SaturatingFloatToInt(std::floor(y + 0.5f)), -kLimit, kLimit);
}

float SwingCurve(float iFrac, float iSwing)
{
    // The bump is a raised cosine: 1 at frac 0.5 and 0 at 0 and 1. So frac 0.5 with swing 0.7
    // moves to 0.7.
    const float u = 2.0f * iFrac - 1.0f;
    const float bump = std::fabs(u) >= 1.0f ? 0.0f : (std::cos(u * 3.1415927f) + 1.0f) * 0.5f;
    return std::clamp((iSwing - 0.5f) * bump + iFrac, 0.0f, 1.0f);
}

float PulseWave(float iX, float iShape, float iWidth)
{
    // p is the phase in 0 .. 1 after a shift of half the width. The period runs as a rise over [0,
    // h), a hold at 1 over [h, h + c), a fall to -1 at 1 - c, and a hold at -1 up to 1.
    const float c = iWidth;
    const float y = iX - c / 2.0f;
    const float p = y - std::floor(y);
    // g lies in 0.5 .. 1 and sets the curve exponents; at shape 0.5, g is 0.5 and both exponents
    // are 1, giving straight lines. h runs from c at shape 0.25 or below up to 1 - 3c at 0.75 or
    // above.
    const float g = std::clamp(2.0f * std::fabs(0.5f - iShape) - 0.5f, 0.0f, 1.0f) + 0.5f;
    const float h = c + (1.0f - 4.0f * c) * 2.0f * (std::clamp(iShape, 0.25f, 0.75f) - 0.25f);
    if (p < h)
        return 1.0f - 2.0f * std::pow(1.0f - p / h, 1.0f / (1.0f - g) - 1.0f);
    if (p < h + c)
        return 1.0f;
    if (p >= 1.0f - c)
        return -1.0f;
    // q goes from 0 at p = h + c, giving 1, to 1 at p = 1 - c, giving -1.
    const float q = (p - (1.0f - c)) / (1.0f - 2.0f * c - h) + 1.0f;
    const float sign = q > 0.0f ? 1.0f : (q < 0.0f ? -1.0f : 0.0f);
    return 1.0f - 2.0f * sign * std::pow(std::fabs(q), g / (1.0f - g));
}

float AccentCurve(float iX, float iSmall, float iMedium)
{
    float r = 0.0f;
    // A term is skipped at exactly 0.5, where its weight (value - 0.5) * 2 is 0 anyway. The medium
    // term runs at half the rate of the small one.
    if (iSmall != 0.5f)
        r = PulseWave(iX, 0.5f, 0.1f) * (iSmall - 0.5f) * 2.0f;
    if (iMedium != 0.5f)
        r = r + PulseWave(iX * 0.5f, 0.5f, 0.05f) * (iMedium - 0.5f) * 2.0f;
    return -r;
}

float HashToSigned(uint32_t iHash)
{
    // Keeps the low 29 bits: 0 maps to -1, and 2^29 - 1 maps to just under 1.
    return static_cast<float>(iHash & 0x1FFFFFFFu) * 2.0f * (1.0f / 536870912.0f) - 1.0f;
}

uint32_t JenkinsHash(uint32_t iValue)
{
    uint32_t x = iValue;
    x = (x + 0x7ED55D16u) + (x << 12);
    x = (x ^ 0xC761C23Cu) ^ (x >> 19);
    x = (x + 0x165667B1u) + (x << 5);
    x = (x + 0xD3A2646Cu) ^ (x << 9);
    x = (x + 0xFD7046C5u) + (x << 3);
    x = (x ^ 0xB55A4F09u) ^ (x >> 16);
    return x;
}

float HashNoise(int32_t iValue)
{
    const uint32_t a = static_cast<uint32_t>(iValue);
    const uint32_t h1 = JenkinsHash(a);
    const uint32_t b = h1 + a;
    // h2 and h3 hash h1 + value at two different offsets, giving two more values that depend on
    // the first hash.
    const uint32_t h2 = JenkinsHash(b + 178237u);
    const uint32_t h3 = JenkinsHash(b + 723463u);
    return (HashToSigned(h2) * HashToSigned(h1)) * HashToSigned(h3);
}
