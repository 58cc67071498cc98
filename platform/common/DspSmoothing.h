#pragma once
// Smoothers for parameter changes: a linear ramp in equal steps and a slew limiter.

// Reaches a new target in equal steps (default step count + 1 of them), never by more than the
// maximum step per tick; a step below the minimum jumps straight to the target. The first tick
// after construction (negative step index) takes its target as it comes.
struct cAELinearRamp
{
    float fStart;
    float fTarget;
    float fCurrent;
    float fStep;
    float fMaxStep;
    float fMinStep;
    int fDefaultStepCount;
    int fStepCount;
    int fStepIndex; // negative until the first tick

    // Writes the next output to oValue; true when it differs from the current output it replaces.
    bool Tick(float* oValue, float iTarget); // [audio]
};

// Moves a value (scaled by 16384) toward a target by at most the maximum step per tick, snapping
// onto it once the remaining move is below the threshold.
struct cAESlewLimiter
{
    float fSnapThreshold;
    float fValue; // the owners' value; Tick works on the value it is handed
    float fRate;
    float fMaxStep;
    bool fReset; // set: the next tick takes the target directly

    // Always false.
    bool Tick(float* ioValue, float iTarget); // [audio]
};
