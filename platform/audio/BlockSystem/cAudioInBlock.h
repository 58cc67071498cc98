#pragma once
// The host's input signal as a block: its "out" port gives the engine's input channels of the current
// internal block while the engine marks them as not silent.
#include "platform/audio/BlockSystem/abcBlock.h"

#include <vector>

namespace Block
{

class cAudioInBlock : public abcAudioBlock
{
public:
    // Both owned by the engine for the block's life: one 64-frame array per host input channel, and
    // the input level (1 while the current internal block's input is not silent, else 0).
    cAudioInBlock(const cBlockSpec& iSpec, const std::vector<float*>* iInputs, const float* iInputLevel);

    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override; // [audio]

private:
    const std::vector<float*>* fInputs;
    const float* fInputLevel;
};

std::shared_ptr<iBlock> createAudioInBlock(const cBlockSpec& iSpec, const std::vector<float*>* iInputs,
                                           const float* iInputLevel);

} // namespace Block
