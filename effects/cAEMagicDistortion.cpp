#include "effects/cAEMagicDistortion.h"

#include <algorithm>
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

namespace
{
constexpr int kChunk = 64;

// One value per channel per frame of a chunk: lanes 0 and 1 of frame i at 2i and 2i + 1.
struct cPairs
{
    alignas(16) float fValues[2 * kChunk];

    void Put(int i, __m128 iValue) { _mm_storel_pi(reinterpret_cast<__m64*>(fValues + 2 * i), iValue); }
    __m128 Get(int i) const
    {
        return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(fValues + 2 * i));
    }
    // Replaces every value v of the first iFrames frames by iMap(v, atan v), four at a time. [audio]
    template <class tMap> void MapAtan(int iFrames, tMap&& iMap)
    {
        if (iFrames % 2)
            Put(iFrames, _mm_setzero_ps());
        for (int k = 0; k < 2 * iFrames; k += 4)
        {
            const __m128 v = _mm_load_ps(fValues + k);
            _mm_store_ps(fValues + k, iMap(v, OmxDsp::Atan4(v)));
        }
    }
    void Atan(int iFrames) // [audio]
    {
        MapAtan(iFrames, [](__m128, __m128 iAtan) { return iAtan; });
    }
    void OneSided(int iFrames) // [audio]
    {
        MapAtan(iFrames, cAEOneSidedAtanShaper::OneSided);
    }
};
} // namespace

// The frames in chunks; in each, the frame loops run the sections' steps between their arctangents
// and each arctangent is taken for the whole chunk at once (shape 3: integrating and differentiating
// sections, their arctangents, the integrating section's end feeding the one-sided section, whose two
// stages each wait for their arctangents, then the blend).
template <int kShape> void cAEMagicDistortion::run(int iNumFrames, float* ioLeft, float* ioRight)
{
    cSplitLanes states = loadSplit();
    cAEIntAtanShaper::cLanes a(kShape == 2 ? fA2 : fA3);
    cAEDiffAtanShaper::cLanes b(kShape == 1 ? fB1 : fB3);
    cAEOneSidedAtanShaper::cLanes c(kShape == 0 ? fC0 : fC3);
    for (int start = 0; start < iNumFrames; start += kChunk)
    {
        const int n = std::min(kChunk, iNumFrames - start);
        float* const left = ioLeft + start;
        float* const right = ioRight + start;
        float mix[kChunk];
        cPairs sides, argA, levelA, argB, levelB, leakB, shapedB, argC, driveC, levelC;
        for (int i = 0; i < n; ++i)
        {
            // One mix glide per frame, shared by the channels.
            mix[i] = fMixSmoother.Step(fMixState, fMixTarget);
            const cBands bands = split<false>(states, AELanes::Load(left, right, i));
            sides.Put(i, _mm_add_ps(bands.fLow, bands.fHigh));
            __m128 u, v, w;
            if constexpr (kShape == 0)
            {
                argC.Put(i, c.Drive(bands.fBand, u, v));
                driveC.Put(i, u);
                levelC.Put(i, v);
            }
            if constexpr (kShape == 2 || kShape == 3)
            {
                argA.Put(i, a.Drive(bands.fBand, u));
                levelA.Put(i, u);
            }
            if constexpr (kShape == 1 || kShape == 3)
            {
                argB.Put(i, b.Drive(bands.fBand, v, w));
                levelB.Put(i, v);
                leakB.Put(i, w);
            }
        }
        // The last loop: distLP and the mix of the shaped band with the outer bands and the input.
        auto finish = [&](auto&& iShaped)
        {
            for (int i = 0; i < n; ++i)
            {
                const __m128 d = lowPass<false>(states, iShaped(i));
                const float o = mix[i];
                const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(o * fPassGain), sides.Get(i)),
                                                       _mm_mul_ps(_mm_set1_ps(o * fDistortedGain), d)),
                                            _mm_mul_ps(_mm_set1_ps(1.0f - o), AELanes::Load(left, right, i)));
                AELanes::Store(y, left, right, i);
            }
        };
        if constexpr (kShape == 1)
        {
            argB.Atan(n);
            finish([&](int i) { return b.Finish(argB.Get(i), levelB.Get(i), leakB.Get(i)); });
            continue;
        }
        if constexpr (kShape == 2)
        {
            argA.Atan(n);
            finish([&](int i) { return a.Finish(argA.Get(i), levelA.Get(i)); });
            continue;
        }
        if constexpr (kShape == 3)
        {
            argA.Atan(n);
            argB.Atan(n);
            for (int i = 0; i < n; ++i)
            {
                __m128 u, v;
                argC.Put(i, c.Drive(a.Finish(argA.Get(i), levelA.Get(i)), u, v));
                driveC.Put(i, u);
                levelC.Put(i, v);
            }
        }
        argC.OneSided(n);
        for (int i = 0; i < n; ++i)
        {
            argC.Put(i, c.Middle(argC.Get(i), driveC.Get(i), levelC.Get(i)));
            // The differentiating section's end waits on nothing here: it fills this loop, whose own
            // chain is the longer.
            if constexpr (kShape == 3)
                shapedB.Put(i, b.Finish(argB.Get(i), levelB.Get(i), leakB.Get(i)));
        }
        argC.OneSided(n);
        if constexpr (kShape == 0)
            finish([&](int i) { return c.Finish(argC.Get(i), levelC.Get(i)); });
        else
            finish(
                [&](int i) {
                    return _mm_mul_ps(_mm_set1_ps(0.5f),
                                      _mm_add_ps(c.Finish(argC.Get(i), levelC.Get(i)), shapedB.Get(i)));
                });
    }
    if constexpr (kShape == 2 || kShape == 3)
        a.Store();
    if constexpr (kShape == 1 || kShape == 3)
        b.Store();
    if constexpr (kShape == 0 || kShape == 3)
        c.Store();
    storeSplit(states);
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
