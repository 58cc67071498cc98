#pragma once
// Mono to multichannel: "inMono" (1 channel) to "out" (2 channels), channel c scaled by the parameter
// named by the c-th piece of the argument text.
#include "platform/audio/BlockSystem/abcBlock.h"

#include <vector>

namespace Block
{

class cConvertMonoBlock : public abcAudioBlock
{
public:
    // fArgs split at ","; a name absent from the store means no parameter: the channel is a copy.
    explicit cConvertMonoBlock(const cBlockSpec& iSpec);

    // Channel 0 is scaled in place first, so every later channel is made from the scaled channel 0.
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override; // [audio]

private:
    std::shared_ptr<Model::iStore> fStore;
    std::vector<int> fGainIds; // -1: no parameter
    cConnection fIn;
};

std::shared_ptr<iBlock> createConvertMonoBlock(const cBlockSpec& iSpec);

} // namespace Block
