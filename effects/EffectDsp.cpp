/*
 * Computes the knob-to-frequency and tapered knob curves declared in the header, holding no state.
 */
#include "effects/EffectDsp.h"

#include <cmath>

namespace Block
{

float KnobToFrequency(float iKnob)
{
    return std::exp(iKnob * 6.90775527898f) * 20.0f;
}

float ApplyKnobTaper(float iKnob, float iMiddle)
{
    return iKnob * iMiddle / ((1.0f - iKnob * (1.0f - 2.0f * iMiddle)) - iMiddle);
}

} // namespace Block
