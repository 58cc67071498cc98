/*
 * Keeps the shared state of the distortion plugs: the stored parameters, the fUpdate flag that
 * asks for new coefficients, and each channel's split and low-pass states. Prepare, SetParam and
 * noteFrameCount raise fUpdate when the rate, the block size, the shape or a value changes.
 * updateSplit turns the stored frequencies into the three one-pole coefficients. Around a block,
 * restsOrBypassed decides whether to skip the work and clear the states, and finishStates mirrors
 * a single channel to the right one and guards denormals.
 */
#include "effects/abcAEDistortion.h"

#include "effects/AEShaperFilters.h"
#include "platform/common/DspFilters.h"
#include "platform/common/Model/ModelUtils.h"

#include <cstdio>

namespace
{
const cAEPlugParamInfo kDistortionParams[] = {
    {"amount", 0.0f, 100.0f},      {"distDB", -100.0f, 100.0f},   {"distLP", 20.0f, 20000.0f},
    {"highFreq", 20.0f, 20000.0f}, {"lowFreq", 20.0f, 20000.0f},  {"mix", 0.0f, 100.0f},
    {"passDB", -100.0f, 100.0f},   {"refLevel", -100.0f, 100.0f}, {"shape", 0.0f, 3.0f}};
} // namespace

abcAEDistortion::abcAEDistortion(int iShape) : abcAEPlug(kDistortionParams, eParam_Count), fShape(iShape) {}

bool abcAEDistortion::ParamValueToText(int iIndex, float iValue, std::string& oText)
{
    // Only the eight float parameters get text. The shape (index 8) and any index outside the
    // table return false.
    if (iIndex < 0 || iIndex >= eParam_Shape)
        return false;
    const bool decibels = iIndex == eParam_DistDB || iIndex == eParam_PassDB || iIndex == eParam_RefLevel;
    char text[64];
    // Levels in dB show two decimals, so -6.5 gives "-6.50". Frequencies and percentages round to
    // whole numbers, so 440.4 gives "440".
    std::snprintf(text, sizeof text, decibels ? "%.2f" : "%.0f", static_cast<double>(iValue));
    oText = text;
    return true;
}

void abcAEDistortion::Prepare(float iSampleRate, int iBlockSize, bool iStereo)
{
    // Only a new rate or block size asks for new coefficients, but the states are reset on every
    // Prepare.
    if (iSampleRate != fSampleRate || iBlockSize != fBlockSize)
    {
        fSampleRate = iSampleRate;
        fBlockSize = iBlockSize;
        fUpdate = true;
    }
    fStereo = iStereo;
    fStates[0] = cSplitState();
    fStates[1] = cSplitState();
}

void abcAEDistortion::SetParam(int iIndex, float iValue)
{
    if (!std::isfinite(iValue) || iIndex < 0 || iIndex >= eParam_Count)
        return;
    if (iIndex == eParam_Shape)
    {
        // Model::truncateToInt converts the shape, and the result is not held to 0..3, so forShape
        // runs nothing for a shape outside that range.
        const int shape = Model::truncateToInt(iValue);
        fUpdate = fUpdate || shape != fShape;
        fShape = shape;
        return;
    }
    // Frequencies keep every value from 0 on (the formulas limit them to just below half the rate);
    // the other values are held to their ranges, where the powers of the curves stay finite.
    const bool frequency = iIndex == eParam_DistLP || iIndex == eParam_HighFreq || iIndex == eParam_LowFreq;
    const float value = frequency ? std::fmax(iValue, 0.0f) : held(iIndex, iValue);
    // fUpdate is only ever raised here, so a change still pending from earlier calls is kept.
    fUpdate = fUpdate || value != fValues[iIndex];
    fValues[iIndex] = value;
}

void abcAEDistortion::noteFrameCount(int iNumFrames)
{
    if (iNumFrames != fBlockSize)
    {
        fBlockSize = iNumFrames;
        fUpdate = true;
    }
}

bool abcAEDistortion::restsOrBypassed(bool iBypass, const bool* iSilent)
{
    // iSilent must point to a valid flag. A silent input counts as resting only when all six state
    // values, three per channel, are within 1e-6 of zero.
    bool rested = *iSilent;
    for (const cSplitState& state : fStates)
        for (float value : {state.fLow, state.fBand, state.fDistLP})
            rested = rested && std::fabs(value) <= 0.000001f;
    if (!iBypass && !rested)
        return false;
    fStates[0] = cSplitState();
    fStates[1] = cSplitState();
    return true;
}

void abcAEDistortion::updateSplit()
{
    const float low = fValues[eParam_LowFreq];
    fLowSplit = SplitCoefficient(low, fSampleRate);
    // The band edge is the larger of the two frequencies, so a highFreq below lowFreq is lifted to
    // it: lowFreq 800 with highFreq 300 puts both splits at 800.
    fBandSplit = SplitCoefficient(std::fmax(low, fValues[eParam_HighFreq]), fSampleRate);
    fDistLPCoefficient = SplitCoefficient(fValues[eParam_DistLP], fSampleRate);
}

void abcAEDistortion::finishStates(bool iOneChannel)
{
    // With one channel only the left lanes carry a meaningful state, so copying it keeps both
    // channels equal.
    if (iOneChannel)
        fStates[1] = fStates[0];
    for (cSplitState& state : fStates)
        for (float* value : {&state.fLow, &state.fBand, &state.fDistLP})
            *value = OmxDsp::DenormalGuard(*value);
}
