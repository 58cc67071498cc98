#pragma once
// An amplitude tremolo, a resonant low-pass whose cutoff the same LFO sweeps, and an auto-panner on a
// second LFO at half the rate; both LFOs share one shape and run free or locked to the host position.
#include "effects/EffectDsp.h"
#include "effects/abcEffectBlock.h"
#include "platform/common/DspModulation.h"
#include "platform/common/DspSmoothing.h"
#include "platform/common/DspTempoSyncedPhase.h"

namespace Block
{

class cTremoloBlock : public abcEffectBlock
{
public:
    static constexpr int kBlockFrames = 64;

    explicit cTremoloBlock(const cBlockSpec& iSpec);

    void prepare(double iSampleRate, int iBlockSize) override;
    // The first 64 frames (fewer when fewer are given) of at most two channels; no tail.
    void processAudio(int iNumFrames, int iNumChannels, float** ioBuffers,
                      float* ioLevel) override; // [audio]

    const cAELfo& tremoloLfo() const { return fTremoloLfo; }
    const cAELfo& pannerLfo() const { return fPannerLfo; }
    float previousDepth() const { return fPreviousDepth; }
    const cAESvfState& filterState(int iChannel) const { return fFilterStates[iChannel]; }
    float filterDepth() const { return fFilterDepthSlew.fValue / 16384.0f; }

private:
    void onReenable() override; // [audio]
    // One LFO value a frame, the stepped shapes (index 2 and above) smoothed by the one-pole.
    void lfoValues(cAELfo& ioLfo, const cAEOnePoleCoefficients& iSmoothing, float& ioSmooth, int iFrames,
                   float* oValues) const;                                                       // [audio]
    void filter(int iFrames, int iChannels, float** ioBuffers, const float* iLfo, float iXMod); // [audio]

    cEffectParam fRate;
    cEffectParam fShape;
    cEffectParam fShapeInvert;
    cEffectParam fDepth;
    cEffectParam fXMod2Depth;
    cEffectParam fFilterEnable;
    cEffectParam fFilterCutoff;
    cEffectParam fFilterDepth;
    cEffectParam fXMod2FilterCutoff;
    cEffectParam fXMod2FilterDepth;
    cEffectParam fPannerDepth;
    cEffectParam fXMod2PannerDepth;
    cEffectParam fTempoSync;

    cAETempoSyncedPhase<Model::iStore> fTransport;
    cAELfo fTremoloLfo{LfoShapeSine, {-0.5f, 0.0f}, 0.0f, 0.0f};
    cAELfo fPannerLfo{LfoShapeSine, {-0.5f, 0.0f}, 0.0f, 0.0f};
    cAEOnePoleCoefficients fTremoloSmoothing = makeEffectOnePole();
    cAEOnePoleCoefficients fPannerSmoothing = makeEffectOnePole();
    float fTremoloSmooth = 0.0f;
    float fPannerSmooth = 0.0f;
    int fShapeIndex = 0;

    cAELinearRamp fDepthRamp{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0001f, 0, 0, -1};
    cAELinearRamp fPanRamp{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0001f, 0, 0, -1};
    float fPreviousDepth = 0.0f;
    float fPreviousPan = 0.0f;

    cAESlewLimiter fCutoffSlew{0.016384f, 0.0f, 1.0f, 0.0f, true};
    cAESlewLimiter fFilterDepthSlew{0.016384f, 0.0f, 1.0f, 0.0f, true};
    cAESlewLimiter fSweptSlew{0.016384f, 0.0f, 1.0f, 0.0f, true};
    cAESlewLimiter fResonanceSlew{0.016384f, 0.0f, 1.0f, 0.0f, true};
    cAESvfCoefficients fSvf{-1.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f};
    cAESvfState fFilterStates[2] = {};

    float fInverseRate = 1.0f / 44100.0f;
    float fCachedShape = kUnsetValue;
    float fCachedShapeInvert = kUnsetValue;
    float fCachedRate = kUnsetValue;
};

std::shared_ptr<iBlock> createTremoloBlock(const cBlockSpec& iSpec);

} // namespace Block
