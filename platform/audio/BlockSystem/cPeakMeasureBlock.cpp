#include "platform/audio/BlockSystem/cPeakMeasureBlock.h"

#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace Block
{

namespace
{
// std::max(iPeak, |iSamples[i] * iLevel|) over the frames, four lanes at a time. Each lane keeps
// std::max's choice (a NaN never replaces the peak), and the peak and every candidate are >= +0, so
// the lanes meet in any order at exactly the value of the sequential loop.
float peakOf(const float* iSamples, int iNumFrames, float iLevel, float iPeak)
{
    const __m128 level = _mm_set1_ps(iLevel);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 peak = _mm_set1_ps(iPeak);
    int i = 0;
    for (; i + 4 <= iNumFrames; i += 4)
    {
        const __m128 candidate = _mm_and_ps(_mm_mul_ps(_mm_loadu_ps(iSamples + i), level), magnitude);
        peak = _mm_max_ps(candidate, peak); // candidate > peak ? candidate : peak, as std::max(peak, c)
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peak);
    float result = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; i < iNumFrames; ++i)
        result = std::max(result, std::fabs(iSamples[i] * iLevel));
    return result;
}
} // namespace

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
            fRunningMax[c] = peakOf(ioBuffers[c], iNumFrames, *ioLevel, fRunningMax[c]);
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
    const std::shared_ptr<Model::iStore>& store = getStore();
    store->setFloat(fPeakIds[0], fPeaks[0]);
    store->setFloat(fPeakIds[1], fPeaks[1]);
}

} // namespace Block
