#include "effects/cAEMagicDistortion.h"

#include <cmath>

cAEMagicDistortion::cAEMagicDistortion() : abcAEDistortion(3)
{
    fMixSmoother.SetSmoothingLowPass(1000.0f, 44100.0f);
}

std::array<abcAEAtanShaper*, 6> cAEMagicDistortion::sections()
{
    return {&fC0, &fB1, &fA2, &fA3, &fB3, &fC3};
}

void cAEMagicDistortion::Prepare(float iSampleRate, int iBlockSize, bool iStereo)
{
    abcAEDistortion::Prepare(iSampleRate, iBlockSize, iStereo);
    fMixSmoother.SetSmoothingLowPass(50.0f, fSampleRate);
    fMixState = cAEFirstOrderState();
    for (abcAEAtanShaper* section : sections())
        section->Clear();
}

void cAEMagicDistortion::update()
{
    const float s = fValues[eParam_Amount] * 0.01f;
    fMixTarget = fValues[eParam_Mix] * 0.01f;
    fDistortedGain = PlugDbToGain(fValues[eParam_DistDB]);
    fPassGain = PlugDbToGain(fValues[eParam_PassDB]);
    updateSplit();
    switch (fShape)
    {
    case 0:
        fC0.Setup(s, fSampleRate);
        break;
    case 1:
        fB1.Setup(s, fSampleRate);
        break;
    case 2:
        fA2.Setup(s, fSampleRate);
        break;
    case 3:
        fA3.Setup(s, fSampleRate);
        fB3.Setup(0.33f * s, fSampleRate);
        fC3.Setup(s, fSampleRate);
        break;
    default:
        break;
    }
}

template <int kShape> float cAEMagicDistortion::shape(int iChannel, float iBand)
{
    if constexpr (kShape == 0)
        return fC0.Process(iChannel, iBand);
    else if constexpr (kShape == 1)
        return fB1.Process(iChannel, iBand);
    else if constexpr (kShape == 2)
        return fA2.Process(iChannel, iBand);
    else
        return 0.5f * (fC3.Process(iChannel, fA3.Process(iChannel, iBand)) + fB3.Process(iChannel, iBand));
}

template <int kShape> void cAEMagicDistortion::run(int iNumFrames, float* ioLeft, float* ioRight)
{
    const int channels = ioLeft == ioRight ? 1 : 2;
    for (int i = 0; i < iNumFrames; ++i)
    {
        // One mix glide per frame, shared by the channels.
        const float o = fMixSmoother.Step(fMixState, fMixTarget);
        for (int c = 0; c < channels; ++c)
        {
            float& sample = (c == 0 ? ioLeft : ioRight)[i];
            const float x = sample;
            const cBands bands = split(fStates[c], x, false);
            const float d = lowPass(fStates[c], shape<kShape>(c, bands.fBand), false);
            sample = o * fPassGain * (bands.fLow + bands.fHigh) + o * fDistortedGain * d + (1.0f - o) * x;
        }
    }
}

void cAEMagicDistortion::Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight)
{
    if (iNumFrames <= 0)
        return;
    noteFrameCount(iNumFrames);
    if (restsOrBypassed(iBypass, ioSilent))
        return;
    if (fUpdate)
    {
        fUpdate = false;
        update();
    }
    forShape([&](auto iShape) { run<decltype(iShape)::value>(iNumFrames, ioLeft, ioRight); });
    const bool oneChannel = ioLeft == ioRight;
    if (oneChannel)
        for (abcAEAtanShaper* section : sections())
            section->CopyLeftToRight();
    finishStates(oneChannel);
    *ioSilent = false;
}
