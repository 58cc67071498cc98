/*
 * Scales a stereo pair, or one buffer passed as both channels, in place by a gain that glides
 * toward a target and then rests on it. Two plugs share that ramp. cAEGainPlug sets its target
 * from 10^(dB/20) times a linear factor on every SetParam. cAEZRGainPlug maps one 0 .. 1 control
 * through x n + k − 1/x dB and recomputes it lazily behind a dirty flag. Each plug holds its
 * current gain plus the glide and rest coefficients from CalcGainGlide, which Prepare computes
 * before snapping the current gain to the target; Process hands that state to ApplyGainRamp.
 */
#include "effects/cAEGainPlug.h"

#include "platform/audio/BlockSystem/BlockBuffers.h"
#include "platform/common/StringUtils.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace
{
const cAEPlugParamInfo kGainParams[] = {{"gain", -100.0f, 100.0f}, {"db", -100.0f, 100.0f}};
const cAEPlugParamInfo kZRGainParams[] = {
    {"x", 0.0f, 1.0f}, {"n", -10000.0f, 10000.0f}, {"k", -10000.0f, 10000.0f}};
constexpr float kGroupWeights[4] = {0.0f, 0.25f, 0.5f, 0.75f};
constexpr float kGainLn10 = 2.302585093f;

// Gain in dB for control x: x = 0.5, n = 10, k = 2 gives 5 + 2 − 2 = 5 dB. At x = 0 the 1/x term
// is infinite, so callers only use the result for x ≥ 1e-9.
float dbCurve(float iX, float iN, float iK)
{
    return iX * iN + iK - 1.0f / iX;
}

// One glide step per group is taken from the group's start gain g and spread across the group by
// the weights, then g moves by the full step. Start 0, target 1, glide 0.5: the first group gets
// 0, 0.125, 0.25, 0.375, and the second starts at 0.5 with step 0.25.
void rampChannel(int iNumFrames, float* ioSamples, float iStart, float iTarget, float iGlide) // [audio]
{
    float g = iStart;
    for (int i = 0; i < iNumFrames; i += 4)
    {
        const float step = (iTarget - g) * iGlide;
        const int end = iNumFrames - i < 4 ? iNumFrames - i : 4;
        for (int j = 0; j < end; ++j)
            ioSamples[i + j] *= g + step * kGroupWeights[j];
        g += step;
    }
}

// The target a ramp heads for: within 1e-9 of 0 or 1, exactly that.
float rampTarget(float iTarget)
{
    if (std::fabs(iTarget) < 1.0e-9f)
        return 0.0f;
    if (std::fabs(iTarget - 1.0f) < 1.0e-9f)
        return 1.0f;
    return iTarget;
}
} // namespace

void CalcGainGlide(float iSampleRate, int iBlockSize, float& oGlide, float& oRest)
{
    // The glide coefficient is applied once per four-frame group and the rest coefficient once per
    // untouched block, so the rest one is derived from the block's length.
    oGlide = PlugGlideCoefficient(40.0 / iSampleRate);
    oRest = PlugGlideCoefficient(10.0 * iBlockSize / iSampleRate);
}

void ApplyGainRamp(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight,
                   float& ioCurrent, float iTarget, float iGlide, float iRest)
{
    const float target = rampTarget(iTarget);
    const bool untouched = iBypass || *ioSilent;
    const int channels = ioLeft == ioRight ? 1 : 2;
    if (std::fabs(ioCurrent - target) >= 0.0001f)
    {
        if (untouched)
        {
            // The buffers stay as they are; the gain advances by one rest step for the whole
            // block.
            ioCurrent += (target - ioCurrent) * iRest;
            return;
        }
        const float start = ioCurrent;
        float* buffers[2] = {ioLeft, ioRight};
        for (int c = 0; c < channels; ++c)
            rampChannel(iNumFrames, buffers[c], start, target, iGlide);
        // rampChannel keeps its gain local, so the same recursion is rerun to find where it ended;
        // the float steps match, so the next block starts where this one stopped.
        float g = start;
        for (int i = 0; i < iNumFrames; i += 4)
            g += (target - g) * iGlide;
        ioCurrent = g;
        return;
    }
    ioCurrent = target;
    if (untouched || target == 1.0f)
        return;
    float* buffers[2] = {ioLeft, ioRight};
    if (target == 0.0f)
    {
        for (int c = 0; c < channels; ++c)
            std::fill_n(buffers[c], iNumFrames, 0.0f);
        *ioSilent = true;
        return;
    }
    for (int c = 0; c < channels; ++c)
        Block::scaleChannel(buffers[c], target, iNumFrames);
}

cAEGainPlug::cAEGainPlug() : abcAEPlug(kGainParams, 2) {}

void cAEGainPlug::Prepare(float iSampleRate, int iBlockSize, bool)
{
    CalcGainGlide(iSampleRate, iBlockSize, fGlide, fRest);
    fCurrent = fTarget;
}

void cAEGainPlug::SetParam(int iIndex, float iValue)
{
    if (!std::isfinite(iValue))
        return;
    if (iIndex == 0)
        fGainFactor = held(0, iValue);
    else if (iIndex == 1)
        fDb = held(1, iValue);
    else
        return;
    // db −6 with gain 2 gives about 0.501 × 2 ≈ 1.002.
    fTarget = std::exp(kGainLn10 * fDb * 0.05f) * fGainFactor;
}

void cAEGainPlug::Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight)
{
    ApplyGainRamp(iNumFrames, iBypass, ioSilent, ioLeft, ioRight, fCurrent, fTarget, fGlide, fRest);
}

bool cAEGainPlug::IdlesBypassed(int)
{
    // The same bits: a bypassed ramp then writes the gain it holds and returns.
    return std::bit_cast<std::uint32_t>(fCurrent) == std::bit_cast<std::uint32_t>(rampTarget(fTarget));
}

bool cAEGainPlug::ScalesAtRest(int iNumFrames, float& oFactor)
{
    // The factor a resting ramp multiplies by.
    const float target = rampTarget(fTarget);
    if (target == 0.0f || !IdlesBypassed(iNumFrames))
        return false;
    oFactor = target;
    return true;
}

bool cAEGainPlug::Silences(int iNumFrames)
{
    return IdlesBypassed(iNumFrames) && rampTarget(fTarget) == 0.0f;
}

void cAEGainPlug::Settle()
{
    fCurrent = rampTarget(fTarget);
}

cAEZRGainPlug::cAEZRGainPlug() : abcAEPlug(kZRGainParams, 3) {}

bool cAEZRGainPlug::ParamValueToText(int iIndex, float iValue, std::string& oText)
{
    if (iIndex != 0)
        return false;
    const float d = dbCurve(iValue, fN, fK);
    // x = 0.5, n = 10, k = 2 reads 5.00; x below 1e-9, or a level under −250 dB, reads −oo.
    oText = iValue >= 1.0e-9f && d >= -250.0f ? StringPrintf("%.2f", d) : "-oo";
    return true;
}

void cAEZRGainPlug::renewTarget()
{
    if (!fDirty)
        return;
    // The curve may ask for more gain than a float holds: kept, the range is the table's to choose.
    fTarget = fX >= 1.0e-9f ? std::exp(kGainLn10 * 0.05f * dbCurve(fX, fN, fK)) : 0.0f;
    // Gains under −250 dB become exactly 0, the same cutoff the text shows as −oo, so the ramp can
    // settle on silence.
    if (std::fabs(fTarget) < 3.1622776e-13f)
        fTarget = 0.0f;
    fDirty = false;
}

float cAEZRGainPlug::GetTarget()
{
    renewTarget();
    return fTarget;
}

void cAEZRGainPlug::Prepare(float iSampleRate, int iBlockSize, bool)
{
    CalcGainGlide(iSampleRate, iBlockSize, fGlide, fRest);
    renewTarget();
    fCurrent = fTarget;
}

void cAEZRGainPlug::SetParam(int iIndex, float iValue)
{
    if (!std::isfinite(iValue) || iIndex < 0 || iIndex > 2)
        return;
    float& slot = iIndex == 0 ? fX : iIndex == 1 ? fN : fK;
    if (slot != iValue)
    {
        slot = iValue;
        fDirty = true;
    }
}

void cAEZRGainPlug::Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight)
{
    renewTarget();
    ApplyGainRamp(iNumFrames, iBypass, ioSilent, ioLeft, ioRight, fCurrent, fTarget, fGlide, fRest);
}

void cAEZRGainPlug::Settle()
{
    renewTarget();
    fCurrent = rampTarget(fTarget);
}
