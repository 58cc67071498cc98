#pragma once
// A phaser: up to 104 first-order all-pass stages a channel, their common coefficient swept by an LFO of
// eight shapes (free or host-synced, optionally with a phase offset between the channels), with feedback
// from the chain's output and an equal-power blend with the dry signal. The stage count follows the
// sample rate so the sweep sounds alike at every rate.
#include "effects/EffectDsp.h"
#include "effects/abcEffectBlock.h"
#include "platform/common/DspModulation.h"
#include "platform/common/DspSmoothing.h"
#include "platform/common/DspTempoSyncedPhase.h"

namespace Block
{

// The memory of one first-order all-pass stage.
struct cAEAllpassStage
{
    float fX1 = 0.0f;
    float fY1 = 0.0f;
};

// One channel: its LFO, the smoothing memory, the coefficient and the chain.
struct cAEPhaserChannel
{
    static constexpr int kMaxStages = 104;

    cAELfo fLfo{LfoShapeSine, {-0.5f, 0.0f}, 0.0f, 0.0f};
    float fRate = 0.0f;
    float fSmooth = 0.0f;
    float fLastV = kUnsetValue;
    float fA = 0.0f;
    cAEAllpassStage fStages[kMaxStages];
    float fLast = 0.0f; // the chain's last output, fed back
};

class cPhaserBlock : public abcEffectBlock
{
public:
    explicit cPhaserBlock(const cBlockSpec& iSpec);

    void prepare(double iSampleRate, int iBlockSize) override;
    void processAudio(int iNumFrames, int iNumChannels, float** ioBuffers,
                      float* ioLevel) override; // [audio]

    int activeStages() const { return fActiveStages; }
    float sweepOffset() const { return fSweepOffset; }
    float sweepWidth() const { return fSweepWidth; }
    float dry() const { return fDry; }
    float wet() const { return fWet; }
    bool stereo() const { return fStereo; }
    const cAEPhaserChannel& channel(int iIndex) const { return fChannels[iIndex]; }

private:
    void onReenable() override;    // [audio]
    int computeTail() override;    // [audio]
    void setStages(float iStages); // [audio]
    // Channel c's phase: the seed, a quarter or half cycle further a channel in stereo mode.
    float channelPhase(double iSeed, int iChannel) const; // [audio]
    float lfoRate(int iNumFrames);                        // [audio]

    cEffectParam fStages;
    cEffectParam fPhase;
    cEffectParam fFeedback;
    cEffectParam fXMod2Feedback;
    cEffectParam fModShape;
    cEffectParam fModShapeInvert;
    cEffectParam fModRate;
    cEffectParam fModDepth;
    cEffectParam fModStereo;
    cEffectParam fTempoSync;
    cEffectParam fLevel;
    cEffectParam fXMod2Level;

    cAETempoSyncedPhase<Model::iStore> fTransport;
    int fStageCount = 1;   // int(Stages + 0.5), at least 1 where it divides
    int fActiveStages = 0; // 0: unset
    float fSweepOffset = 0.01f;
    float fSweepWidth = 0.0f;
    int fShapeIndex = 0;
    bool fStereo = false;
    double fSeed = 0.0;

    cAELinearRamp fFeedbackRamp{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0001f, 0, 0, -1};
    cAELinearRamp fLevelRamp{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0001f, 0, 0, -1};
    cAEOnePoleCoefficients fSmoothing = makeEffectOnePole();
    float fDry = 1.0f;
    float fWet = 0.0f;

    float fCachedStages = kUnsetValue;
    float fCachedPhase = kUnsetValue;
    float fCachedShape = kUnsetValue;
    float fCachedShapeInvert = kUnsetValue;
    float fCachedDepth = kUnsetValue;
    float fCachedStereo = kUnsetValue;
    float fCachedRate = kUnsetValue;

    cAEPhaserChannel fChannels[2];
};

std::shared_ptr<iBlock> createPhaserBlock(const cBlockSpec& iSpec);

} // namespace Block
