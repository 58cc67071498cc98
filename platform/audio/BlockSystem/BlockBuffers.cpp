#include "platform/audio/BlockSystem/BlockBuffers.h"

#include <cstring>

namespace Block
{

// Plain loops: the compiler turns them into four-wide vector code; results are the same either way
// (no contraction, one operation per sample).

void zeroChannels(float* const* ioBuffers, int iNumChannels, int iNumFrames)
{
    for (int c = 0; c < iNumChannels; ++c)
        std::memset(ioBuffers[c], 0, sizeof(float) * static_cast<size_t>(iNumFrames));
}

void copyChannel(float* oTo, const float* iFrom, int iNumFrames)
{
    if (oTo != iFrom)
        std::memmove(oTo, iFrom, sizeof(float) * static_cast<size_t>(iNumFrames));
}

void copyChannels(float* const* oTo, const float* const* iFrom, int iNumChannels, int iNumFrames)
{
    for (int c = 0; c < iNumChannels; ++c)
        copyChannel(oTo[c], iFrom[c], iNumFrames);
}

void addChannels(float* const* ioTo, const float* const* iFrom, int iNumChannels, int iNumFrames)
{
    for (int c = 0; c < iNumChannels; ++c)
    {
        float* to = ioTo[c];
        const float* from = iFrom[c];
        for (int i = 0; i < iNumFrames; ++i)
            to[i] += from[i];
    }
}

void scaleChannel(float* ioSamples, float iFactor, int iNumFrames)
{
    for (int i = 0; i < iNumFrames; ++i)
        ioSamples[i] *= iFactor;
}

void scaleChannels(float* const* ioBuffers, float iFactor, int iNumChannels, int iNumFrames)
{
    for (int c = 0; c < iNumChannels; ++c)
        scaleChannel(ioBuffers[c], iFactor, iNumFrames);
}

} // namespace Block
