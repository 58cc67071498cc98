#pragma once
// A chorus of one to eight sine-modulated taps per channel on a short delay line, mixed with the dry
// signal by an equal-power law normalised for the voice count. One-pole filters shape what enters the
// line; a stereo-width mode pans the voices alternately; "Alternate" runs the voices in phase at halving
// rates.
#include "effects/EffectDsp.h"
#include "effects/abcEffectBlock.h"
#include "platform/common/DspBuffers.h"
#include "platform/common/DspModulation.h"
#include "platform/common/DspSmoothing.h"

namespace Block
{

// The delay line and input filters of one channel.
struct cAEChorusChannel
{
    cAEPow2Buffer fBuffer;
    int fWriteIndex = 0;
    cOnePoleLowPass fLow;
    cOnePoleHighPass fHigh;
};

class cChorusBlock : public abcEffectBlock
{
public:
    static constexpr int kMaxVoices = 8;

    explicit cChorusBlock(const cBlockSpec& iSpec);

    void prepare(double iSampleRate, int iBlockSize) override;
    void processAudio(int iNumFrames, int iNumChannels, float** ioBuffers,
                      float* ioLevel) override; // [audio]

    int voiceCount() const { return fNumVoices; }
    const cAELfo& voice(int iIndex) const { return fVoices[iIndex]; }
    float voiceRate(int iIndex) const { return fVoiceRates[iIndex]; }
    float dryTarget() const { return fDryTarget; }
    float wetTarget() const { return fWetTarget; }
    float depthFrames() const { return fDepthFrames; }

private:
    void onReenable() override; // [audio]
    int computeTail() override; // [audio]
    // Clears the lines and places the phases; every cached value that depends on the count goes.
    void setUpVoices(int iNumChannels); // [audio]
    void setPans(float iWidth);         // [audio]
    void setRates(float iRate);         // [audio]

    cEffectParam fVoicesParam;
    cEffectParam fRate;
    cEffectParam fDepth;
    cEffectParam fMix;
    cEffectParam fXMod2Mix;
    cEffectParam fFilterLo;
    cEffectParam fFilterHi;
    cEffectParam fAlternate;
    cEffectParam fStereoWidth;

    double fSamplePeriod = 1.0 / 44100.0;
    float fBaseDelay = 0.0f;  // frames
    float fDepthRange = 0.0f; // frames at Depth 1
    float fDepthLimit = 0.0f; // frames: every tap stays inside the line

    int fNumVoices = 1;
    cAELfo fVoices[kMaxVoices];
    float fVoiceRates[kMaxVoices];
    float fPanLeft[kMaxVoices];
    float fPanRight[kMaxVoices];

    float fDryTarget = 0.0f;
    float fWetTarget = 0.0f;
    float fDry = 0.0f;
    float fWet = 0.0f;
    cAEOnePoleCoefficients fGainSmoothing = makeEffectOnePole();
    cKnobOnePole fHighPass;
    cKnobOnePole fLowPass;

    float fDepthFrames = 0.0f;
    cAESlewLimiter fDepthSlew{0.016384f, 0.0f, 1.0f, 0.0f, true};
    float fDepthSlewValue = 0.0f;
    float fLastDepth = 0.0f; // D0

    bool fAlternateOn = false;

    float fCachedVoices = kUnsetValue;
    float fCachedRate = kUnsetValue;
    float fCachedDepth = kUnsetValue;
    float fCachedMix = kUnsetValue;
    float fCachedWidth = kUnsetValue;

    cAEChorusChannel fChannels[2];
};

std::shared_ptr<iBlock> createChorusBlock(const cBlockSpec& iSpec);

} // namespace Block
