#include "effects/cAESingleBandDistortion.h"

#include <algorithm>
#include <cmath>

namespace
{

template <int kShape>
float curve(float iBand, float iReference, float iK1, float iK2, float iK3, float iK4) // [audio]
{
    if constexpr (kShape == 0)
    {
        const float u = iBand * iReference;
        const float bend = 1.0f - std::fabs(u);
        return std::clamp((1.0f + iK1 * bend * bend) * u, -1.0f, 1.0f) * iK3;
    }
    else if constexpr (kShape == 1)
    {
        const float l = iBand * iReference + iK2;
        return iK3 * l / (std::fabs(l) + iK1) - iK4;
    }
    else if constexpr (kShape == 2)
    {
        const float v = iBand * iK1 + 0.25f;
        const float t = std::fabs(v - std::trunc(v)) - 0.5f;
        return ((std::fabs(32.0f * t) - 24.0f) * t * t + 1.0f) * iK3;
    }
    else
        return std::trunc(iBand * iK1 + (iBand >= 0.0f ? 0.999f : -0.999f)) * iK3;
}
} // namespace

void cAESingleBandDistortion::update()
{
    const float amount = fValues[eParam_Amount];
    const float m = fValues[eParam_Mix] * 0.01f;
    const float r = PlugDbToGain(-fValues[eParam_RefLevel]);
    fDry = 1.0f - m;
    fDistortedGain = PlugDbToGain(fValues[eParam_DistDB]) * m;
    fPassGain = PlugDbToGain(fValues[eParam_PassDB]) * m;
    fReference = r;
    updateSplit();
    fK1 = fK2 = fK3 = fK4 = 0.0f;
    switch (fShape)
    {
    case 0:
    {
        const float a = 0.5f * PlugPower(50.0f, amount / 100.0f);
        fK1 = a;
        fK3 = a >= 1.0f ? std::sqrt(a / (3.0f * a - 2.0f)) / r : 1.0f / r;
        break;
    }
    case 1:
    {
        const float w = PlugPower(100.0f, -0.013f * amount);
        fK1 = w;
        fK2 = w / 3.0f;
        fK3 = (w + 1.0f) * (w + 1.0f) * 1.7320508f / (w + 3.0f) / r;
        fK4 = fK3 * fK2 / (fK2 + w);
        break;
    }
    case 2:
        fK1 = 0.2f * PlugPower(12.0f, amount / 100.0f) * r;
        fK3 = 0.707f / r;
        break;
    case 3:
    {
        const float q = std::exp((6.0f - 0.06f * amount) * 0.6931472f);
        fK1 = q * r;
        fK3 = std::sqrt(2.0f * q * q / ((2.0f * q + 1.0f) * (q + 1.0f))) / q / r;
        break;
    }
    default:
        break;
    }
}

float cAESingleBandDistortion::Shape(float iBand) const
{
    switch (fShape)
    {
    case 0:
        return curve<0>(iBand, fReference, fK1, fK2, fK3, fK4);
    case 1:
        return curve<1>(iBand, fReference, fK1, fK2, fK3, fK4);
    case 2:
        return curve<2>(iBand, fReference, fK1, fK2, fK3, fK4);
    case 3:
        return curve<3>(iBand, fReference, fK1, fK2, fK3, fK4);
    default:
        return iBand;
    }
}

template <int kShape> float cAESingleBandDistortion::step(cSplitState& ioState, float iInput) const
{
    const cBands bands = split(ioState, iInput, true);
    const float shaped = curve<kShape>(bands.fBand, fReference, fK1, fK2, fK3, fK4);
    const float d = lowPass(ioState, shaped, true);
    return fPassGain * (bands.fLow + bands.fHigh) + fDistortedGain * d + fDry * iInput;
}

template <int kShape> void cAESingleBandDistortion::run(int iNumFrames, float* ioLeft, float* ioRight)
{
    // The states live in locals (the buffers cannot alias them) and the two channels' chains share
    // one loop, so each waits on its own filters only.
    cSplitState left = fStates[0];
    if (ioLeft == ioRight)
        for (int i = 0; i < iNumFrames; ++i)
            ioLeft[i] = step<kShape>(left, ioLeft[i]);
    else
    {
        cSplitState right = fStates[1];
        for (int i = 0; i < iNumFrames; ++i)
        {
            ioLeft[i] = step<kShape>(left, ioLeft[i]);
            ioRight[i] = step<kShape>(right, ioRight[i]);
        }
        fStates[1] = right;
    }
    fStates[0] = left;
}

void cAESingleBandDistortion::Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft,
                                      float* ioRight)
{
    if (iNumFrames <= 0)
        return;
    noteFrameCount(iNumFrames);
    if (fUpdate)
    {
        fUpdate = false;
        update();
    }
    if (restsOrBypassed(iBypass, ioSilent))
        return;
    forShape([&](auto iShape) { run<decltype(iShape)::value>(iNumFrames, ioLeft, ioRight); });
    const bool oneChannel = ioLeft == ioRight;
    finishStates(oneChannel);
    *ioSilent = false;
}
