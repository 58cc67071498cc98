#pragma once
// The base of the two distortion plugs: their nine parameters, the three-band split (one-pole at
// lowFreq, one-pole at the larger edge on the rest), the distorted band's one-pole low-pass and the
// bypass and silence rule on those states.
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
    struct cBands
    {
        float fLow;
        float fBand;
        float fHigh;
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
    // The split of one sample; iFlush flushes each difference before the coefficient. Inline, so the
    // frame loops interleave the channels' chains. [audio]
    cBands split(cSplitState& ioState, float iInput, bool iFlush) const
    {
        ioState.fLow += flushed(iInput - ioState.fLow, iFlush) * fLowSplit;
        const float rest = iInput - ioState.fLow;
        ioState.fBand += flushed(rest - ioState.fBand, iFlush) * fBandSplit;
        return {ioState.fLow, ioState.fBand, rest - ioState.fBand};
    }
    float lowPass(cSplitState& ioState, float iShaped, bool iFlush) const // [audio]
    {
        ioState.fDistLP += flushed(iShaped - ioState.fDistLP, iFlush) * fDistLPCoefficient;
        return ioState.fDistLP;
    }
    static float flushed(float iValue, bool iFlush)
    {
        return iFlush ? OmxDsp::DenormalGuard(iValue) : iValue;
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
