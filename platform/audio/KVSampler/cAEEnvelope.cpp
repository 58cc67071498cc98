/*
 * Steps a multi-stage envelope one call at a time. The shape gives each stage a level, a rate and
 * a curve, plus loop bounds. The state keeps the stage, the phase within it, and fY, which falls
 * from 1 to 0 as the value moves from the segment's start toward the next level. Begin starts at
 * level 0, Step advances and returns the value, and EnterRelease leaves the loop.
 */
#include "platform/audio/KVSampler/cAEEnvelope.h"

#include <algorithm>
#include <cmath>

namespace
{
// A non-negative iRate0 replaces the shape's rate, for stage 0 only.
float StageRate(const cAEEnvelopeShape& iShape, int iStage, float iRate0)
{
    return iStage == 0 && iRate0 >= 0.0f ? iRate0 : iShape.fRates[iStage];
}
} // namespace

void cAEEnvelopeState::Begin(const cAEEnvelopeShape& iShape)
{
    fPhase = 0.0f;
    fStage = 0;
    fSegmentStart = iShape.fLevels[0];
    fValue = iShape.fLevels[0];
    fY = 1.0;
    fLoop = true;
}

// Per-step factors of a curved segment, cached by rate and curve, with fY advancing as fD * fY +
// fB. At curve 0.5, fD is 1 and fB is -rate, which gives a straight line: rate 0.1 takes fY from 1
// to 0 in ten steps.
void cAEEnvelopeState::SetCurve(float a, float c)
{
    if (a == fLastRate && c == fLastCurve)
        return;
    fLastRate = a;
    fLastCurve = c;
    fD = std::pow(1.0 / double(c) - 1.0, -2.0 * double(a));
    fB = std::fabs(c - 0.5f) >= 1e-4f ? (1.0 - fD) * double(c) * double(c) / (2.0 * double(c) - 1.0)
                                      : -double(a);
}

float cAEEnvelopeState::Step(const cAEEnvelopeShape& iShape, float iRateScale, float iRate0)
{
    // A negative stage holds the last value.
    if (fStage < 0)
        return fValue;
    const int last = iShape.fNumStages - 1;
    const bool oneStageLoop = iShape.fLoopStart == iShape.fLoopEnd;
    float inc = 0.0f;
    if (fStage < last)
    {
        inc = std::min(StageRate(iShape, fStage, iRate0) * iRateScale, 16.0f);
        fPhase += inc;
        // Crossing a segment end carries the leftover phase into the next stage, rescaled by the
        // ratio of the two rates: a leftover of 0.2 at rate 0.5 becomes 0.1 at rate 0.25.
        while (fPhase >= 1.0f)
        {
            fPhase -= 1.0f;
            const int old = fStage;
            ++fStage;
            if (fStage > last)
            {
                fStage = last;
                fPhase = 0.0f;
                break;
            }
            // While looping, reaching fLoopEnd wraps back to fLoopStart.
            if (fLoop && fStage >= iShape.fLoopEnd)
                fStage = iShape.fLoopStart;
            fSegmentStart = iShape.fLevels[fStage];
            if (fLoop && oneStageLoop && fStage == iShape.fLoopStart)
            {
                // Held: the value stays at the loop level whatever phase is left.
                fPhase = 0.0f;
                break;
            }
            fPhase = fPhase * StageRate(iShape, fStage, iRate0) / StageRate(iShape, old, iRate0);
            inc = std::min(StageRate(iShape, fStage, iRate0) * iRateScale, 16.0f);
            const float c = iShape.fCurves[fStage];
            if (fStage != last && std::fabs(c - 0.5f) >= 1e-4f)
            {
                SetCurve(inc, c);
                // fY is set straight from the closed form at the carried phase rather than stepped
                // there.
                fY = (std::pow(fD, double(fPhase)) * (fB + fD - 1.0) - fB) / (fD - 1.0);
            }
            else
                fY = 1.0 - double(fPhase);
        }
    }
    if (fLoop && fStage >= iShape.fLoopEnd)
    {
        fStage = iShape.fLoopStart;
        fSegmentStart = iShape.fLevels[iShape.fLoopStart];
    }
    if (fStage < last && !(fLoop && fStage == iShape.fLoopStart && oneStageLoop))
    {
        SetCurve(inc, iShape.fCurves[fStage]);
        // Clamped at 0 so the value never passes the next stage's level.
        fY = std::max(fD * fY + fB, 0.0);
        fValue = fSegmentStart + (iShape.fLevels[fStage + 1] - fSegmentStart) * float(1.0 - fY);
    }
    else
    {
        // The final stage, or a held one-stage loop, sits on its level.
        fPhase = 0.0f;
        fY = 1.0;
        fValue = iShape.fLevels[std::min(fStage, last)];
    }
    return fValue;
}

void cAEEnvelopeState::EnterRelease(const cAEEnvelopeShape& iShape)
{
    // Release starts only once, and never on a stopped envelope; it begins at fLoopEnd from the
    // current value, so the level does not jump.
    if (!fLoop || fStage < 0)
        return;
    fStage = iShape.fLoopEnd;
    fSegmentStart = fValue;
    fPhase = 0.0f;
    fY = 1.0;
    fLoop = false;
}
