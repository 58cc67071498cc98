/*
 * Supplies the LFO wave shapes, each mapping a phase 0 .. 1 to -1 .. 1, a table that picks a shape
 * or its inverse by number, and the phase wrap. cAELfo::Tick calls its stored shape at the current
 * phase, passing its two-float state, then advances and wraps the phase, so a shape sees each
 * phase once per tick. ApplyBipolarDepth stands apart: it bends a 0 .. 1 value by an amount around
 * 0.5.
 */
#include "platform/common/DspModulation.h"

#include "platform/common/Random.h"

#include <cmath>

namespace
{
// Approximates cos(2 pi d) for y = d * d, 0 <= d <= 0.25.
float cosPoly(float iY)
{
    return 0.99940306f + iY * (57.341507f * iY - 19.564743f);
}

float square(float iValue)
{
    return iValue * iValue;
}
} // namespace

float LfoShapeCosine(float iPhase, float*)
{
    // Each quarter passes a distance of at most 0.25 from 0, 0.5 or 1 into cosPoly, with the sign
    // cosine has there; phase 0 gives about 1, phase 0.5 about -1.
    const float x = iPhase;
    if (x < 0.25f)
        return cosPoly(square(x));
    if (x < 0.5f)
        return -cosPoly(square(0.5f - x));
    if (x < 0.75f)
        return -cosPoly(square(x - 0.5f));
    return cosPoly(square(1.0f - x));
}

float LfoShapeCosineInverted(float iPhase, float* ioShapeState)
{
    return -LfoShapeCosine(iPhase, ioShapeState);
}

float LfoShapeSine(float iPhase, float*)
{
    const float x = iPhase;
    // Measured from the quarter points this gives sin(2 pi x): 0 at phase 0, 1 at phase 0.25.
    if (x < 0.25f)
        return cosPoly(square(0.25f - x));
    if (x < 0.5f)
        return cosPoly(square(x - 0.25f));
    if (x < 0.75f)
        return -cosPoly(square(0.75f - x));
    return -cosPoly(square(x - 0.75f));
}

float LfoShapeTriangle(float iPhase, float*)
{
    // Starts at 1, falls to -1 at phase 0.5 and climbs back to 1, in step with the cosine shape.
    return (iPhase < 0.5f ? 0.25f - iPhase : iPhase - 0.75f) * 4.0f;
}

float LfoShapeTriangleInverted(float iPhase, float*)
{
    return (iPhase < 0.5f ? iPhase - 0.25f : 0.75f - iPhase) * 4.0f;
}

float LfoShapeSquare(float iPhase, float*)
{
    return iPhase < 0.5f ? 1.0f : -1.0f;
}

float LfoShapeSquareInverted(float iPhase, float*)
{
    return iPhase < 0.5f ? -1.0f : 1.0f;
}

float LfoShapeRampDown(float iPhase, float*)
{
    return (0.5f - iPhase) * 2.0f;
}

float LfoShapeRampUp(float iPhase, float*)
{
    return (iPhase - 0.5f) * 2.0f;
}

float LfoShapeSteps3(float iPhase, float*)
{
    if (iPhase < 0.333f)
        return 1.0f;
    if (iPhase < 0.667f)
        return 0.0f;
    return -1.0f;
}

// Written out rather than negated: the middle step must be +0, not -0.
float LfoShapeSteps3Inverted(float iPhase, float*)
{
    if (iPhase < 0.333f)
        return -1.0f;
    if (iPhase < 0.667f)
        return 0.0f;
    return 1.0f;
}

float LfoShapeSteps4(float iPhase, float*)
{
    if (iPhase < 0.25f)
        return 1.0f;
    if (iPhase < 0.5f)
        return 0.33f;
    if (iPhase < 0.75f)
        return -0.33f;
    return -1.0f;
}

float LfoShapeSteps4Inverted(float iPhase, float* ioShapeState)
{
    return -LfoShapeSteps4(iPhase, ioShapeState);
}

float LfoShapeSteps6(float iPhase, float*)
{
    if (iPhase < 0.167f)
        return 1.0f;
    if (iPhase < 0.333f)
        return 0.6f;
    if (iPhase < 0.5f)
        return 0.2f;
    if (iPhase < 0.667f)
        return -0.2f;
    if (iPhase < 0.833f)
        return -0.6f;
    return -1.0f;
}

float LfoShapeSteps6Inverted(float iPhase, float* ioShapeState)
{
    return -LfoShapeSteps6(iPhase, ioShapeState);
}

float LfoShapeSampleAndHold(float iPhase, float* ioShapeState)
{
    float& lastPhase = ioShapeState[0];
    float& held = ioShapeState[1];
    // A smaller phase than last time means the LFO wrapped; the scaling maps 0 to -1 and 32767 to
    // 1. Until the first wrap the held value is whatever the state already held.
    if (iPhase < lastPhase)
        held = static_cast<float>(OmxRand::rand()) * (1.0f / 32767.0f) * 2.0f - 1.0f;
    lastPhase = iPhase;
    return held;
}

LfoShapeFunction LfoShapeForModShape(int iShape, bool iInverted)
{
    // Both columns of the last row are sample-and-hold, so inverting it changes nothing; row 3
    // pairs ramp down with ramp up.
    static constexpr LfoShapeFunction kShapes[8][2] = {
        {LfoShapeTriangle, LfoShapeTriangleInverted}, {LfoShapeCosine, LfoShapeCosineInverted},
        {LfoShapeSquare, LfoShapeSquareInverted},     {LfoShapeRampDown, LfoShapeRampUp},
        {LfoShapeSteps3, LfoShapeSteps3Inverted},     {LfoShapeSteps4, LfoShapeSteps4Inverted},
        {LfoShapeSteps6, LfoShapeSteps6Inverted},     {LfoShapeSampleAndHold, LfoShapeSampleAndHold},
    };
    if (iShape < 0 || iShape > 7)
        return nullptr;
    return kShapes[iShape][iInverted ? 1 : 0];
}

float WrapLfoPhase(float iPhase)
{
    if (!(iPhase >= 1.0f))
        return iPhase;
    // For a finite phase >= 1 the difference is exact, so it equals repeated subtraction of 1;
    // an infinite phase (whose difference is not a number) restarts the cycle.
    const float wrapped = iPhase - std::floor(iPhase);
    return wrapped >= 0.0f && wrapped < 1.0f ? wrapped : 0.0f;
}

float cAELfo::Tick()
{
    const float value = fShape(fPhase, fShapeState);
    // Value first, advance after: the first call returns the shape at the starting phase.
    fPhase = WrapLfoPhase(fPhase + fIncrement);
    return value;
}

float ApplyBipolarDepth(float iValue, float iDepth, float iAmount)
{
    if (iDepth == 0.0f || iAmount == 0.5f)
        return iValue;
    // Example: value 0.4 with depth 1 and amount 0.75 gives k 0.5 and 0.7; amount 0.25 gives k
    // -0.5 and 0.2.
    const float k = (iAmount - 0.5f) * iDepth * 2.0f;
    if (k > 0.0f)
        return iValue + (1.0f - iValue) * k;
    return iValue * (k + 1.0f);
}
