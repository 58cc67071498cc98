/*
 * Makes the host input a source block whose process copies the engine's input arrays into the
 * pulled buffers and reports the engine's input level.
 */
#include "platform/audio/BlockSystem/cAudioInBlock.h"

#include "platform/audio/BlockSystem/BlockBuffers.h"
#include "platform/common/LogUtils.h"

#include <algorithm>

namespace Block
{

std::shared_ptr<iBlock> createAudioInBlock(const cBlockSpec& iSpec, const std::vector<float*>* iInputs,
                                           const float* iInputLevel)
{
    QRV_TRACE_SCOPE("Block::createAudioInBlock");
    return std::make_shared<cAudioInBlock>(iSpec, iInputs, iInputLevel);
}

cAudioInBlock::cAudioInBlock(const cBlockSpec& iSpec, const std::vector<float*>* iInputs,
                             const float* iInputLevel)
    : abcAudioBlock(iSpec), fInputs(iInputs), fInputLevel(iInputLevel)
{
    registerPort(fOut, "out", kFirstOutputPortId, 2);
}

void cAudioInBlock::process(int, int, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel)
{
    QRV_TRACE_SCOPE("Block::cAudioInBlock::process");
    *oLevel = *fInputLevel;
    // A zero level leaves the buffers untouched, and the caller takes the level as silence.
    if (*oLevel == 0.0f)
        return;
    // Two requested channels with one host input copy one channel and zero the other; extra host
    // inputs are dropped.
    const int numInputs = std::min(iNumChannels, static_cast<int>(fInputs->size()));
    copyChannels(ioBuffers, fInputs->data(), numInputs, iNumFrames);
    zeroChannels(ioBuffers + numInputs, iNumChannels - numInputs, iNumFrames);
}

} // namespace Block
