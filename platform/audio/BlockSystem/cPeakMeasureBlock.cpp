#include "platform/audio/BlockSystem/cPeakMeasureBlock.h"

#include "platform/common/DspPeak.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/cStore.h"

#include <algorithm>
#include <cmath>

namespace Block
{

std::shared_ptr<iBlock> createPeakMeasureBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createPeakMeasureBlock");
    return std::make_shared<cPeakMeasureBlock>(iSpec);
}

cPeakMeasureBlock::cPeakMeasureBlock(const cBlockSpec& iSpec)
    : abcFilter(iSpec), fStore(dynamic_cast<Model::cStore*>(iSpec.fStore.get()))
{
    fPeakIds[0] = createParamWithAudioToGui(iSpec, (iSpec.fParamPrefix + "MeasuredPeakL").c_str(), 0.0f);
    fPeakIds[1] = createParamWithAudioToGui(iSpec, (iSpec.fParamPrefix + "MeasuredPeakR").c_str(), 0.0f);
    for (int c = 0; c < 2 && fStore; ++c)
        fPeakSlots[c] = fStore->findSlot(fPeakIds[c]);
}

void cPeakMeasureBlock::prepare(double iSampleRate, int)
{
    fWindow = static_cast<int>(27.0 * iSampleRate * 0.001);
}

inline void cPeakMeasureBlock::publish(int iChannel)
{
    // Written every block: setFloat itself leaves an unchanged value alone, and only the store knows
    // whether its value is still the one last written (another writer, a write the audio thread gave up).
    // Our own store's first test of setFloat is made here, inline, so that an equal write makes no call.
    const float peak = fPeaks[iChannel];
    const Model::cObjectSlot* slot = fPeakSlots[iChannel];
    if (slot && fStore->keepsFloat(*slot, peak))
        return;
    getStore()->setFloat(fPeakIds[iChannel], peak);
}

inline void cPeakMeasureBlock::measure(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel)
{
    const int channels = std::min(iNumChannels, 2);
    if (*ioLevel == 0.0f)
    {
        for (int c = 0; c < channels; ++c)
            fPeaks[c] = 0.0f;
    }
    else
    {
        for (int c = 0; c < channels; ++c)
            fRunningMax[c] = fPeakMagnitude(ioBuffers[c], iNumFrames, *ioLevel, fRunningMax[c]);
        fCounter += iNumFrames;
        if (fCounter > fWindow)
        {
            for (int c = 0; c < 2; ++c)
            {
                fPeaks[c] = fRunningMax[c];
                fRunningMax[c] = 0.0f;
            }
            fCounter = 0;
        }
    }
    if (channels == 1)
        fPeaks[1] = fPeaks[0];
    publish(0);
    publish(1);
}

void cPeakMeasureBlock::process(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                                float* oLevel)
{
    fInPort->pullThroughInline<false>(fIn, iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel, nullptr);
    measure(iNumFrames, iNumChannels, ioBuffers, oLevel);
}

void cPeakMeasureBlock::processAudio(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel)
{
    measure(iNumFrames, iNumChannels, ioBuffers, ioLevel);
}

} // namespace Block
