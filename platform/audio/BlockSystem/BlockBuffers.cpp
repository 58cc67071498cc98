#include "platform/audio/BlockSystem/BlockBuffers.h"

#include "platform/common/DspCpu.h"

#include <cstdint>
#include <cstring>
#if QRV_DSP_HAS_AVX
#include <immintrin.h>
#endif

namespace Block
{

// Plain loops: the compiler turns them into four-wide vector code; results are the same either way
// (no contraction, one operation per sample). Where the processor has AVX, scaling and adding run in
// eight-wide steps (the same operation per sample). Zeroing stays with memset, as short as any loop at a
// block's sizes and far shorter at a host buffer's.

namespace
{
#if QRV_DSP_HAS_AVX
__attribute__((target("avx"))) void scaleChannelAvx(float* ioSamples, float iFactor, int iNumFrames)
{
    const __m256 factor = _mm256_set1_ps(iFactor);
    int i = 0;
    for (; i + 8 <= iNumFrames; i += 8)
        _mm256_storeu_ps(ioSamples + i, _mm256_mul_ps(_mm256_loadu_ps(ioSamples + i), factor));
    for (; i < iNumFrames; ++i)
        ioSamples[i] *= iFactor;
}

// The graph's block: 64 frames, which the kernels below take in straight lines.
constexpr int kBlockFrames = 64;

__attribute__((target("avx"))) void scaleChannelsIntoAvx(float* const* oTo, const float* const* iFrom,
                                                         float iFactor, int iNumChannels, int iNumFrames)
{
    const __m256 factor = _mm256_set1_ps(iFactor);
    for (int c = 0; c < iNumChannels; ++c)
    {
        float* to = oTo[c];
        const float* from = iFrom[c];
        if (iNumFrames == kBlockFrames)
        {
            // The loop's steps in its order, unrolled.
#pragma GCC unroll 8
            for (int i = 0; i < kBlockFrames; i += 8)
                _mm256_storeu_ps(to + i, _mm256_mul_ps(_mm256_loadu_ps(from + i), factor));
            continue;
        }
        int i = 0;
        for (; i + 8 <= iNumFrames; i += 8)
            _mm256_storeu_ps(to + i, _mm256_mul_ps(_mm256_loadu_ps(from + i), factor));
        for (; i < iNumFrames; ++i)
            to[i] = from[i] * iFactor;
    }
}

// memmove of one block: every load before any store, so that an overlap copies as memmove does.
__attribute__((target("avx"))) void copyBlockAvx(float* oTo, const float* iFrom)
{
    __m256 samples[kBlockFrames / 8];
#pragma GCC unroll 8
    for (int k = 0; k < kBlockFrames / 8; ++k)
        samples[k] = _mm256_loadu_ps(iFrom + 8 * k);
#pragma GCC unroll 8
    for (int k = 0; k < kBlockFrames / 8; ++k)
        _mm256_storeu_ps(oTo + 8 * k, samples[k]);
}

__attribute__((target("avx"))) void addChannelAvx(float* ioTo, const float* iFrom, int iNumFrames)
{
    int i = 0;
    for (; i + 8 <= iNumFrames; i += 8)
        _mm256_storeu_ps(ioTo + i, _mm256_add_ps(_mm256_loadu_ps(ioTo + i), _mm256_loadu_ps(iFrom + i)));
    for (; i < iNumFrames; ++i)
        ioTo[i] += iFrom[i];
}
#endif
} // namespace

void zeroChannels(float* const* ioBuffers, int iNumChannels, int iNumFrames)
{
    for (int c = 0; c < iNumChannels; ++c)
        std::memset(ioBuffers[c], 0, sizeof(float) * static_cast<size_t>(iNumFrames));
}

void copyChannel(float* oTo, const float* iFrom, int iNumFrames)
{
    if (oTo == iFrom)
        return;
#if QRV_DSP_HAS_AVX
    // A block's copy without the library's call and size dispatch.
    if (OmxDsp::kCpuHasAvx && iNumFrames == kBlockFrames)
        return copyBlockAvx(oTo, iFrom);
#endif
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
#if QRV_DSP_HAS_AVX
        // Eight at a time reads what the plain loop reads unless the source starts less than eight
        // frames before the destination (then it would read sums the loop had already written).
        const std::uintptr_t gap =
            reinterpret_cast<std::uintptr_t>(to) - reinterpret_cast<std::uintptr_t>(from);
        if (OmxDsp::kCpuHasAvx && (gap == 0 || gap >= 8 * sizeof(float)))
        {
            addChannelAvx(to, from, iNumFrames);
            continue;
        }
#endif
        for (int i = 0; i < iNumFrames; ++i)
            to[i] += from[i];
    }
}

void scaleChannel(float* ioSamples, float iFactor, int iNumFrames)
{
#if QRV_DSP_HAS_AVX
    if (OmxDsp::kCpuHasAvx)
        return scaleChannelAvx(ioSamples, iFactor, iNumFrames);
#endif
    for (int i = 0; i < iNumFrames; ++i)
        ioSamples[i] *= iFactor;
}

void scaleChannels(float* const* ioBuffers, float iFactor, int iNumChannels, int iNumFrames)
{
    for (int c = 0; c < iNumChannels; ++c)
        scaleChannel(ioBuffers[c], iFactor, iNumFrames);
}

void scaleChannelsInto(float* const* oTo, const float* const* iFrom, float iFactor, int iNumChannels,
                       int iNumFrames)
{
#if QRV_DSP_HAS_AVX
    if (OmxDsp::kCpuHasAvx)
        return scaleChannelsIntoAvx(oTo, iFrom, iFactor, iNumChannels, iNumFrames);
#endif
    for (int c = 0; c < iNumChannels; ++c)
        for (int i = 0; i < iNumFrames; ++i)
            oTo[c][i] = iFrom[c][i] * iFactor;
}

} // namespace Block
