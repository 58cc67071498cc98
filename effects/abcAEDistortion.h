#pragma once
// The base of the two distortion plugs: their nine parameters, the three-band split (one-pole at
// lowFreq, one-pole at the larger edge on the rest), the distorted band's one-pole low-pass and the
// bypass and silence rule on those states.
#include "effects/AEShaperLanes.h"
#include "effects/abcAEPlug.h"
#include "platform/common/DspFilters.h"

#include <type_traits>

class abcAEDistortion : public abcAEPlug
{
public:
    enum eParam
    {
        eParam_Amount,
        eParam_DistDB,
        eParam_DistLP,
        eParam_HighFreq,
        eParam_LowFreq,
        eParam_Mix,
        eParam_PassDB,
        eParam_RefLevel,
        eParam_Shape,
        eParam_Count
    };

    explicit abcAEDistortion(int iShape);
    bool ParamValueToText(int iIndex, float iValue, std::string& oText) override;
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    // A value that differs from the stored one asks for new coefficients. [audio]
    void SetParam(int iIndex, float iValue) override;

protected:
    struct cSplitState
    {
        float fLow = 0.0f;
        float fBand = 0.0f;
        float fDistLP = 0.0f;
    };
    // Calls iRun with the stored shape as a compile-time constant; an unknown shape calls nothing. [audio]
    template <class tRun> void forShape(tRun&& iRun) const
    {
        switch (fShape)
        {
        case 0:
            iRun(std::integral_constant<int, 0>{});
            break;
        case 1:
            iRun(std::integral_constant<int, 1>{});
            break;
        case 2:
            iRun(std::integral_constant<int, 2>{});
            break;
        case 3:
            iRun(std::integral_constant<int, 3>{});
            break;
        default:
            break;
        }
    }
    // The frame count taken as the block size, which asks for new coefficients when it changes. [audio]
    void noteFrameCount(int iNumFrames);
    // Bypass, or a silent input with states below 1e-6: states cleared, true (the buffers stay). [audio]
    bool restsOrBypassed(bool iBypass, const bool* iSilent);
    // The split, distLP and mix coefficients from the stored parameters. [audio]
    void updateSplit();
    // The split and distLP states of both channels in lanes while a block runs (AEShaperLanes.h).
    struct cSplitLanes
    {
        __m128 fLow;
        __m128 fBand;
        __m128 fDistLP;
    };
    struct cBands
    {
        __m128 fLow;
        __m128 fBand;
        __m128 fHigh;
    };
    cSplitLanes loadSplit() const // [audio]
    {
        return {AELanes::Pair(fStates[0].fLow, fStates[1].fLow),
                AELanes::Pair(fStates[0].fBand, fStates[1].fBand),
                AELanes::Pair(fStates[0].fDistLP, fStates[1].fDistLP)};
    }
    void storeSplit(const cSplitLanes& iLanes) // [audio]
    {
        fStates[0] = {AELanes::Left(iLanes.fLow), AELanes::Left(iLanes.fBand), AELanes::Left(iLanes.fDistLP)};
        fStates[1] = {AELanes::Right(iLanes.fLow), AELanes::Right(iLanes.fBand),
                      AELanes::Right(iLanes.fDistLP)};
    }
    // The split of one frame; kFlush flushes each difference before the coefficient. Inline, so the
    // frame loops keep the chains in registers. [audio]
    template <bool kFlush> cBands split(cSplitLanes& ioLanes, __m128 iInput) const
    {
        ioLanes.fLow = _mm_add_ps(ioLanes.fLow, _mm_mul_ps(flushed<kFlush>(_mm_sub_ps(iInput, ioLanes.fLow)),
                                                           _mm_set1_ps(fLowSplit)));
        const __m128 rest = _mm_sub_ps(iInput, ioLanes.fLow);
        ioLanes.fBand = _mm_add_ps(ioLanes.fBand, _mm_mul_ps(flushed<kFlush>(_mm_sub_ps(rest, ioLanes.fBand)),
                                                             _mm_set1_ps(fBandSplit)));
        return {ioLanes.fLow, ioLanes.fBand, _mm_sub_ps(rest, ioLanes.fBand)};
    }
    template <bool kFlush> __m128 lowPass(cSplitLanes& ioLanes, __m128 iShaped) const // [audio]
    {
        ioLanes.fDistLP =
            _mm_add_ps(ioLanes.fDistLP, _mm_mul_ps(flushed<kFlush>(_mm_sub_ps(iShaped, ioLanes.fDistLP)),
                                                   _mm_set1_ps(fDistLPCoefficient)));
        return ioLanes.fDistLP;
    }
    template <bool kFlush> static __m128 flushed(__m128 iValue)
    {
        if constexpr (kFlush)
            return AELanes::Guard(iValue);
        else
            return iValue;
    }
    // One channel copies the left states to the right, then every state is flushed. [audio]
    void finishStates(bool iOneChannel);

    bool fUpdate = true;
    int fShape;
    float fSampleRate = 44100.0f;
    int fBlockSize = 0;
    bool fStereo = false;
    float fValues[eParam_Shape] = {0.0f, 0.0f, 20000.0f, 20000.0f, 20.0f, 100.0f, 0.0f, 0.0f};
    float fDistortedGain = 0.0f;
    float fPassGain = 0.0f;
    float fLowSplit = 0.0f;
    float fBandSplit = 0.0f;
    float fDistLPCoefficient = 0.0f;
    cSplitState fStates[2];
};
