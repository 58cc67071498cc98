/*
 * Implements the two parameter smoothers. cAELinearRamp::Tick ramps toward a target in equal
 * steps, restarting from its current output whenever the target changes. cAESlewLimiter::Tick
 * moves a value the caller holds toward a scaled target by a bounded step each call.
 */
#include "platform/common/DspSmoothing.h"

#include <climits>
#include <cmath>

namespace
{
// Whole steps of a limited ramp; a count beyond int (a tiny maximum step) is capped instead of
// being converted out of range.
int wholeSteps(float iSteps)
{
    const float steps = std::floor(iSteps);
    // The negated test also sends a NaN count to INT_MAX.
    if (!(steps < 2147483648.0f))
        return INT_MAX;
    return static_cast<int>(steps);
}
} // namespace

bool cAELinearRamp::Tick(float* oValue, float iTarget)
{
    float output;
    if (fStepIndex < 0)
    {
        fStart = iTarget;
        fTarget = iTarget;
        fCurrent = iTarget;
        fStepCount = 0;
        fStepIndex = 0;
        output = iTarget;
    }
    else if (iTarget != fTarget)
    {
        fStart = fCurrent;
        fTarget = iTarget;
        const float diff = iTarget - fStart;
        if (diff == 0.0f)
        {
            fStepCount = 0;
            fStepIndex = 0;
            output = iTarget;
        }
        else
        {
            fStepCount = fDefaultStepCount;
            // Example: default step count 3 and a difference of 8 give step 2, outputs start+2, +4
            // and +6, then the target itself on the fourth tick.
            fStep = diff / static_cast<float>(fDefaultStepCount + 1);
            if (std::fabs(fStep) > fMaxStep)
            {
                fStep = diff > 0.0f ? fMaxStep : -fMaxStep;
                // A capped step lengthens the ramp: step 1 over a difference of 8 gives 8 counted
                // steps.
                fStepCount = wholeSteps(diff / fStep);
            }
            fStepIndex = 0;
            if (std::fabs(fStep) >= fMinStep)
            {
                fStepIndex = 1;
                output = fStart + fStep;
            }
            else
            {
                fStepCount = 0;
                output = iTarget;
            }
        }
    }
    else if (fStepIndex < fStepCount)
    {
        ++fStepIndex;
        output = fStart + static_cast<float>(fStepIndex) * fStep;
    }
    else
    {
        output = iTarget;
    }
    const bool changed = output != fCurrent;
    fCurrent = output;
    *oValue = output;
    return changed;
}

bool cAESlewLimiter::Tick(float* ioValue, float iTarget)
{
    const float target = iTarget * 16384.0f;
    if (fReset)
    {
        fReset = false;
        *ioValue = target;
        return false;
    }
    if (target == *ioValue)
        return false;
    // Example: value 0, target 1 (16384), rate 0.01 and max step 100 give d 163.84, so the value
    // moves by 100.
    const float d = (target - *ioValue) * fRate;
    const float magnitude = std::fabs(d);
    if (magnitude < fSnapThreshold)
    {
        *ioValue = target;
        return false;
    }
    const float sign = d > 0.0f ? 1.0f : (d < 0.0f ? -1.0f : 0.0f);
    *ioValue = *ioValue + sign * (magnitude < fMaxStep ? magnitude : fMaxStep);
    return false;
}
