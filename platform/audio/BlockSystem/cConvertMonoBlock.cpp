/*
 * Spreads a one-channel input over several channels. process pulls the mono signal into the first
 * buffer, then fills each channel from it, scaled by that channel's store parameter when it has
 * one whose value is not 1.
 */
#include "platform/audio/BlockSystem/cConvertMonoBlock.h"

#include "platform/audio/BlockSystem/BlockBuffers.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"

namespace Block
{

std::shared_ptr<iBlock> createConvertMonoBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createConvertMonoBlock");
    return std::make_shared<cConvertMonoBlock>(iSpec);
}

cConvertMonoBlock::cConvertMonoBlock(const cBlockSpec& iSpec) : abcAudioBlock(iSpec), fStore(iSpec.fStore)
{
    registerPort(fIn, "inMono", 0, 1);
    registerPort(fOut, "out", kFirstOutputPortId, 2);
    std::vector<std::string> names;
    // One id per piece, in order, so piece c sets the gain of channel c; channels past the last
    // piece become plain copies of channel 0.
    SplitString(names, iSpec.fArgs, ",");
    for (const std::string& name : names)
        fGainIds.push_back(fStore->lookupId(name.c_str()));
}

void cConvertMonoBlock::process(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                                float* oLevel)
{
    fIn.pull(iStamp, iNumFrames, 1, ioBuffers, oLevel);
    // A silent input passes level 0 on and leaves the other channels unwritten; otherwise the
    // input's level is passed on unchanged.
    if (*oLevel == 0.0f)
        return;
    for (int c = 0; c < iNumChannels; ++c)
    {
        const int id = c < static_cast<int>(fGainIds.size()) ? fGainIds[static_cast<size_t>(c)] : -1;
        const float gain = id != -1 ? fStore->getFloat(id) : 1.0f;
        if (gain != 1.0f)
        {
            copyChannel(ioBuffers[c], ioBuffers[0], iNumFrames);
            scaleChannel(ioBuffers[c], gain, iNumFrames);
        }
        else if (c > 0)
            copyChannel(ioBuffers[c], ioBuffers[0], iNumFrames);
    }
}

} // namespace Block
