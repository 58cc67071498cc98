/*
 * Creates the bit-color block and runs its quantiser. The constructor binds ten parameters and the
 * cross-modulation source. processAudio rewrites the first frames of each channel to one of three
 * levels, with a dead band of ±0.0001 around zero.
 */
#include "effects/cBitColorBlock.h"

#include <algorithm>

namespace Block
{

namespace
{
// Only this many frames of each buffer are rewritten; any frames past it are left as they arrived.
constexpr int kQuantisedFrames = 64;
}

std::shared_ptr<iBlock> createBitColorBlock(const cBlockSpec& iSpec)
{
    return createEffectBlock<cBitColorBlock>("Block::createBitColorBlock", iSpec);
}

cBitColorBlock::cBitColorBlock(const cBlockSpec& iSpec) : abcEffectBlock(iSpec)
{
    bindEffectParam(fMix, "Mix", 1.0f);
    bindEffectParam(fDegradeSR, "DegradeSR", 0.5f);
    bindEffectParam(fBitDepth, "BitDepth", 1.0f);
    bindEffectParam(fDegradeModRate, "DegradeModRate", 0.1f);
    bindEffectParam(fDegradeModDepth, "DegradeModDepth", 0.1f);
    bindEffectParam(fAlias, "Alias", 0.2f);
    bindEffectParam(fFeedback, "Feedback", 0.5f);
    bindEffectParam(fXMod2Feedback, "XMod2Feedback", 0.5f);
    bindEffectParam(fXMod2SR, "XMod2SR", 0.5f);
    bindEffectParam(fXMod2Mix, "XMod2Mix", 0.5f);
    findOrCreateXMod();
}

void cBitColorBlock::processAudio(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel)
{
    // A silent input's buffers were not written: silence quantises to 0.
    const bool silent = *ioLevel == 0.0f;
    *ioLevel = 1.0f;
    const int frames = iNumFrames < kQuantisedFrames ? iNumFrames : kQuantisedFrames;
    const int channels = effectChannels(iNumChannels);
    for (int c = 0; c < channels; ++c)
    {
        float* samples = ioBuffers[c];
        if (silent)
        {
            std::fill_n(samples, frames, 0.0f);
            continue;
        }
        for (int i = 0; i < frames; ++i)
        {
            const float x = samples[i];
            // For example, 0.5 becomes 0.1 and -0.00005 falls in the dead band and becomes 0. NaN
            // fails both tests and also becomes 0.
            samples[i] = x < -0.0001f ? -0.1f : (x > 0.0001f ? 0.1f : 0.0f);
        }
    }
}

} // namespace Block
