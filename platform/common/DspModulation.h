#pragma once
// Modulation sources of the effect blocks and sampler voices: the LFO wave shapes, the LFO phase
// accumulator and the bipolar depth control.

// An LFO wave shape: phase 0 .. 1 to a value -1 .. 1. The state is the LFO's shape state
// (last phase, held value), read and written only by the sample-and-hold shape.
using LfoShapeFunction = float (*)(float iPhase, float* ioShapeState);

// [audio] all shapes
float LfoShapeCosine(float iPhase, float* ioShapeState);
float LfoShapeCosineInverted(float iPhase, float* ioShapeState);
float LfoShapeSine(float iPhase, float* ioShapeState);
float LfoShapeTriangle(float iPhase, float* ioShapeState);
float LfoShapeTriangleInverted(float iPhase, float* ioShapeState);
float LfoShapeSquare(float iPhase, float* ioShapeState);
float LfoShapeSquareInverted(float iPhase, float* ioShapeState);
float LfoShapeRampDown(float iPhase, float* ioShapeState);
float LfoShapeRampUp(float iPhase, float* ioShapeState);
float LfoShapeSteps3(float iPhase, float* ioShapeState);
float LfoShapeSteps3Inverted(float iPhase, float* ioShapeState);
float LfoShapeSteps4(float iPhase, float* ioShapeState);
float LfoShapeSteps4Inverted(float iPhase, float* ioShapeState);
float LfoShapeSteps6(float iPhase, float* ioShapeState);
float LfoShapeSteps6Inverted(float iPhase, float* ioShapeState);
// Draws a new value from the thread's OmxRand generator only when the phase moved backward
// (wrapped) since the last call, and holds it otherwise.
float LfoShapeSampleAndHold(float iPhase, float* ioShapeState);

// The shape a modulation block's "ModShape" number (its whole part) selects, normal or inverted;
// nullptr for a number outside 0 .. 7, where the block keeps its previous shape.
LfoShapeFunction LfoShapeForModShape(int iShape, bool iInverted); // [any]

// Brings a phase that reached 1 or more back into 0 .. 1 by its fractional part: the same result
// as subtracting 1 until it is below 1, but in one step however large the phase has grown.
float WrapLfoPhase(float iPhase); // [audio]

// Low-frequency oscillator: a shape evaluated at a phase that advances by a fixed increment.
struct cAELfo
{
    LfoShapeFunction fShape;
    float fShapeState[2]; // last phase, held value
    float fPhase;         // 0 <= phase < 1
    float fIncrement;     // per tick

    // The shape's value at the current phase; then advances the phase.
    float Tick(); // [audio]
};

// Moves a value 0 .. 1 toward 1 (amount above the centre 0.5) or toward 0 (below it), scaled by
// the depth; unchanged for depth 0 or amount 0.5.
float ApplyBipolarDepth(float iValue, float iDepth, float iAmount); // [audio]
