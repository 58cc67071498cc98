#pragma once
// A short mute and fade-in when a model parameter changes while sound flows: the next block ramps from
// the last samples to 0, then 50 ms of silence, then a 50 ms fade-in.
#include "platform/audio/BlockSystem/abcBlock.h"

namespace Block
{

class cClickFixBlock : public abcAudioBlock, public Model::iObserver
{
public:
    // The trigger parameter is fArgs, or "GlobalClickFix" when that is empty (no prefix).
    explicit cClickFixBlock(const cBlockSpec& iSpec);
    // Removes its block listeners first, while everything the observer reads still exists.
    ~cClickFixBlock() override;

    void prepare(double iSampleRate, int iBlockSize) override;
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override; // [audio]
    // Arms the fade when the trigger changes and the last measured peak is above 0.001.
    void objectChanged(int iId, int iUserId) override; // [audio]

private:
    static constexpr int kMaxChannels = 32;

    // Multiplies frame by frame by the fade gain (0 while it is below 0) until it reaches 1.
    void fade(int iNumFrames, int iNumChannels, float** ioBuffers, bool iTouchSamples); // [audio]

    cConnection fIn;
    int fTriggerId;
    float fLastSamples[kMaxChannels] = {};
    float fRunningPeak = 0.0f;
    float fMeasuredPeak = 0.0f;
    int fCounter = 0;
    int fWindow = -1;
    float fFadeGain = 0.0f;
    float fFadeStep = 1.0f;
    bool fTriggered = false;
    bool fFading = false;
};

std::shared_ptr<iBlock> createClickFixBlock(const cBlockSpec& iSpec);

} // namespace Block
