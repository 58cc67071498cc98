#include "platform/audio/BlockSystem/cPeakMeasureBlock.h"

#include "platform/common/DspPeak.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cmath>

namespace Block
{

std::shared_ptr<iBlock> createPeakMeasureBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createPeakMeasureBlock");
    return std::make_shared<cPeakMeasureBlock>(iSpec);
}

cPeakMeasureBlock::cPeakMeasureBlock(const cBlockSpec& iSpec) : abcFilter(iSpec)
{
    fPeakIds[0] = createParamWithAudioToGui(iSpec, (iSpec.fParamPrefix + "MeasuredPeakL").c_str(), 0.0f);
    fPeakIds[1] = createParamWithAudioToGui(iSpec, (iSpec.fParamPrefix + "MeasuredPeakR").c_str(), 0.0f);
}

void cPeakMeasureBlock::prepare(double iSampleRate, int)
{
    fWindow = static_cast<int>(27.0 * iSampleRate * 0.001);
}

void cPeakMeasureBlock::processAudio(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel)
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
            fRunningMax[c] = OmxDsp::PeakMagnitude(ioBuffers[c], iNumFrames, *ioLevel, fRunningMax[c]);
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
    // Written every block: setFloat itself leaves an unchanged value alone, and only the store knows
    // whether its value is still the one last written (another writer, a write the audio thread gave up).
    const std::shared_ptr<Model::iStore>& store = getStore();
    store->setFloat(fPeakIds[0], fPeaks[0]);
    store->setFloat(fPeakIds[1], fPeaks[1]);
}

} // namespace Block
