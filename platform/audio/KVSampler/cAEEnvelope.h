#pragma once
// The multi-stage envelope generator of the sampler voices: the stage table belongs to the kit-piece
// slot, the running state to the voice.

constexpr int kAEMaxEnvelopeStages = 5;

// Stage table: levels, per-step phase increments and curves (0.5 linear) of each stage.
struct cAEEnvelopeShape
{
    int fNumStages = 5;
    int fLoopStart = 4;
    int fLoopEnd = 4;
    float fRateScale = 1.0f;
    float fLevels[kAEMaxEnvelopeStages] = {};
    float fRates[kAEMaxEnvelopeStages] = {100.0f, 100.0f, 100.0f, 100.0f, 100.0f};
    float fCurves[kAEMaxEnvelopeStages] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
};

struct cAEEnvelopeState
{
    float fPhase = 0.0f;
    int fStage = -1; // negative: inactive
    float fSegmentStart = 0.0f;
    float fValue = 0.0f;
    float fLastRate = -1.0f;
    float fLastCurve = -1.0f;
    double fD = 1.0;
    double fB = 0.0;
    double fY = 1.0;
    bool fLoop = false;

    // Stage 0 at the table's first level, sustain loop armed. // [audio]
    void Begin(const cAEEnvelopeShape& iShape);
    // One step; iRate0 replaces the table's stage-0 rate (the voice's own attack) when not negative.
    // Returns the value. // [audio]
    float Step(const cAEEnvelopeShape& iShape, float iRateScale, float iRate0 = -1.0f);
    // Curve coefficients for rate a and curve c; recomputed only when either changed. // [audio]
    void SetCurve(float a, float c);
    // Leaves the sustain loop toward the shape's release stage from the current value. // [audio]
    void EnterRelease(const cAEEnvelopeShape& iShape);
};
