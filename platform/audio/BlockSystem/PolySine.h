#pragma once
// The waveform and pitch of the synthesiser blocks: a polynomial sine cheap enough to evaluate per
// partial per frame, in single precision.
#include <cmath>

namespace Block
{

// x minus the largest integer not above x. Inside the int range a truncating conversion (one
// instruction) does it: std::floor is a library call here, and this runs per partial per frame.
inline float fractionalPart(float iX) // [audio]
{
    if (!(std::fabs(iX) < 2147483648.0f))
        return iX - std::floor(iX);
    const float whole = static_cast<float>(static_cast<int>(iX));
    return whole > iX ? iX - (whole - 1.0f) : iX - whole;
}

// Approximates sin(2 pi x) for any x; 0.9988062 at the peaks, about -6e-8 at the zero crossings.
inline float PolySine(float iX) // [audio]
{
    const float f = fractionalPart(iX);
    const float w = 2.0f * f - 1.0f;
    const float a = (std::fabs(w) - 0.5f) * 3.1415927f;
    const float a2 = a * a;
    const float c = a2 * (a2 * 0.03679168f - 0.49558073f) + 0.9988062f;
    return w > 0.0f ? -c : c;
}

// Phase advance per frame of a MIDI note (A4 = 69 at 440 Hz).
inline float notePhaseIncrement(float iNote, float iSampleRate) // [audio]
{
    return std::pow(2.0f, (iNote - 69.0f) * 0.083333336f) * 440.0f / iSampleRate;
}

// The fractional part (phases here never go negative).
inline float wrapPhase(float iPhase) // [audio]
{
    return fractionalPart(iPhase);
}

} // namespace Block
