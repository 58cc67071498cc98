/*
 * Mixes a stereo pair in place through a 2x2 gain matrix built from pan, width, a routing type and
 * a phase flag. SetParam only stores values and raises a dirty flag; renewTarget rebuilds the
 * target matrix when Prepare, Settle or Process next runs. Process moves the current matrix toward
 * the target by one glide step per pair of frames, carrying the pair's parity across blocks, and
 * snaps once every entry is within 0.0001. Prepare sets the glide coefficient, snaps the matrix
 * and clears the parity.
 */
#include "effects/cAEPanWidthPlug.h"

#include "platform/common/DspGainLaws.h"
#include "platform/common/StringUtils.h"

#include <cmath>

namespace
{
const cAEPlugParamInfo kPanWidthParams[] = {
    {"pan", -1.0f, 1.0f}, {"width", -1.0f, 1.0f}, {"type", 0.0f, 4.0f}, {"phaseinv", 0.0f, 1.0f}};
const char* const kTypeNames[] = {"CrossMix", "Stereo", "Reversed", "Only Left Source", "Only Right Source"};

// Quadratic pan law: pan −1 gives left 1, right 0; pan 0 gives 0.75 to each; pan 1 gives 0 and 1.
float panLeft(float iPan)
{
    return (1.0f - iPan) * (iPan + 3.0f) / 4.0f;
}
float panRight(float iPan)
{
    return (3.0f - iPan) * (1.0f + iPan) / 4.0f;
}
} // namespace

cAEPanWidthPlug::cAEPanWidthPlug() : abcAEPlug(kPanWidthParams, 4) {}

bool cAEPanWidthPlug::ParamValueToText(int iIndex, float iValue, std::string& oText)
{
    switch (iIndex)
    {
    case 0:
        // Pan −0.25 reads "<25", 0.4 reads ">40", 0 reads " 0".
        oText = StringPrintf("%c%.0f",
                             iValue < 0.0f   ? '<'
                             : iValue > 0.0f ? '>'
                                             : ' ',
                             std::fabs(100.0f * iValue));
        return true;
    case 1:
        oText = StringPrintf("%+.0f", 100.0f * iValue);
        return true;
    case 2:
        if (iValue >= 0.0f && iValue < 5.0f)
            oText = kTypeNames[static_cast<int>(iValue)];
        return true;
    case 3:
        oText = iValue >= 0.5f ? "Inverted" : "Normal";
        return true;
    default:
        return false;
    }
}

void cAEPanWidthPlug::Prepare(float iSampleRate, int, bool)
{
    renewTarget();
    for (int i = 0; i < 4; ++i)
        fCurrent[i] = fTarget[i];
    fGlide = PlugGlideCoefficient(20.0 / iSampleRate);
    fFrameCounter = 0;
}

void cAEPanWidthPlug::Settle()
{
    renewTarget();
    for (int i = 0; i < 4; ++i)
        fCurrent[i] = fTarget[i];
}

void cAEPanWidthPlug::SetParam(int iIndex, float iValue)
{
    if (!std::isfinite(iValue) || iIndex < 0 || iIndex > 3)
        return;
    if (iIndex == 3)
    {
        // The flag is kept as a bool split at 0.5, so a move that stays on the same side marks
        // nothing dirty.
        const bool on = iValue >= 0.5f;
        if (on != fPhaseInverted)
        {
            fPhaseInverted = on;
            fDirty = true;
        }
        return;
    }
    float& slot = iIndex == 0 ? fPan : iIndex == 1 ? fWidth : fType;
    if (slot != iValue)
    {
        slot = iValue;
        fDirty = true;
    }
}

void cAEPanWidthPlug::renewTarget()
{
    if (!fDirty)
        return;
    fDirty = false;
    // Pan and width outside -1 .. 1 would take the pan law past its ends.
    const float p = held(0, fPan);
    const float w = held(1, fWidth);
    const float l = panLeft(p);
    const float r = panRight(p);
    // The type is truncated, so 2.7 picks Reversed; a type below 0 or at least 5 keeps the
    // previous matrix and skips the phase flip.
    const int type = fType >= 0.0f && fType < 5.0f ? static_cast<int>(fType) : -1;
    switch (type)
    {
    case 0:
        CalcPanWidthMatrix(p, w, fTarget);
        break;
    case 1:
        // Pan 0 and width 0 give 0.75, 0, 0, 0.75; width 1 swaps the channels.
        fTarget[0] = l * (1.0f - w);
        fTarget[1] = l * w;
        fTarget[2] = r * w;
        fTarget[3] = r * (1.0f - w);
        break;
    case 2:
        fTarget[0] = 0.0f;
        fTarget[1] = l;
        fTarget[2] = r;
        fTarget[3] = 0.0f;
        break;
    case 3:
        fTarget[0] = l;
        fTarget[1] = 0.0f;
        fTarget[2] = r;
        fTarget[3] = 0.0f;
        break;
    case 4:
        fTarget[0] = 0.0f;
        fTarget[1] = l;
        fTarget[2] = 0.0f;
        fTarget[3] = r;
        break;
    default:
        return;
    }
    if (fPhaseInverted)
        for (float& gain : fTarget)
            gain = -gain;
}

bool cAEPanWidthPlug::settled() const
{
    for (int i = 0; i < 4; ++i)
        if (!(std::fabs(fCurrent[i] - fTarget[i]) < 0.0001f))
            return false;
    return true;
}

void cAEPanWidthPlug::glideStep()
{
    for (int i = 0; i < 4; ++i)
        fCurrent[i] += (fTarget[i] - fCurrent[i]) * fGlide;
}

void cAEPanWidthPlug::Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight)
{
    renewTarget();
    const bool gliding = !settled();
    if (!gliding)
        for (int i = 0; i < 4; ++i)
            fCurrent[i] = fTarget[i];
    else
        for (float& gain : fCurrent)
            gain = std::fabs(gain) < 1.0e-9f ? 0.0f : gain;
    // One buffer passed as both channels is left unmixed; bypass, silence and a single buffer
    // still let the glide advance.
    const bool untouched = iBypass || *ioSilent || ioLeft == ioRight;
    int i = 0;
    const auto apply = [&](int iFrame)
    {
        const float l = ioLeft[iFrame];
        const float r = ioRight[iFrame];
        ioLeft[iFrame] = fCurrent[0] * l + fCurrent[1] * r;
        ioRight[iFrame] = fCurrent[2] * l + fCurrent[3] * r;
    };
    // An odd frame count so far means the last block ended inside a pair, so frame 0 completes it
    // with the current matrix and stepping resumes at frame 1. With blocks of 3 frames, the first
    // block steps at 0 and 2; the second applies frame 0 unstepped, then steps at 1.
    if (gliding && (fFrameCounter & 1) && iNumFrames > 0)
    {
        if (!untouched)
            apply(0);
        i = 1;
    }
    for (; i < iNumFrames; i += 2)
    {
        if (gliding)
            glideStep();
        if (!untouched)
        {
            apply(i);
            if (i + 1 < iNumFrames)
                apply(i + 1);
        }
    }
    // Only the parity is used; kept small so a long session never overflows it.
    fFrameCounter = (fFrameCounter + (iNumFrames & 1)) & 1;
}
