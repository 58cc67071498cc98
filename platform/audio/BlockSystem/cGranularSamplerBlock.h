#pragma once
// Plays one sample lent through the sample hand-over as grains around a moving play position, or
// directly at a rate or scrubbed by the position; settings from model parameters that MIDI
// controllers on "inMidi" also set. Sounds without notes too: it wakes itself every internal block.
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/audio/BlockSystem/cGranularEngine.h"
#include "platform/common/Model/iObserver.h"

#include <memory>

namespace Block
{

class cGranularSamplerBlock : public abcAudioBlock, public Model::iObserver
{
public:
    // std::runtime_error when another live block reads the blob.
    explicit cGranularSamplerBlock(const cBlockSpec& iSpec);
    // Removes its block listeners first, while everything the observer reads still exists.
    ~cGranularSamplerBlock() override;

    void prepare(double iSampleRate, int iBlockSize) override;
    // Always 64 frames, the internal block size.
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override; // [audio]

    // "TimeStamp" changed: re-arms the output before every internal block.
    void objectChanged(int iId, int iUserId) override; // [audio]

    const cGranularEngine& getEngine() const { return fEngine; }

private:
    cGranularEngine fEngine;
    cConnection fInMidi;
};

std::shared_ptr<iBlock> createGranularSamplerBlock(const cBlockSpec& iSpec);

} // namespace Block
