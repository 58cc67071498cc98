#pragma once
// The running peak magnitude of a signal in vectors (SSE2, or AVX where the processor has it), equal to
// the frame-by-frame std::max(peak, |sample * level|): each lane keeps std::max's choice (a NaN never
// replaces the peak), and the peak and every candidate are >= +0, so the lanes meet in any order at
// exactly that value.
#include "platform/common/DspCpu.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#if QRV_DSP_HAS_AVX
#include <immintrin.h>
#endif

namespace OmxDsp
{

// The frames past the vector steps, after the lanes have met. // [any]
inline float PeakMagnitudeTail(const float* iSamples, int iFrom, int iNumFrames, float iLevel, float iPeak)
{
    for (int i = iFrom; i < iNumFrames; ++i)
        iPeak = std::max(iPeak, std::fabs(iSamples[i] * iLevel));
    return iPeak;
}

// iPeak is not a NaN (a peak this function made never is). // [any]
inline float PeakMagnitudeSse2(const float* iSamples, int iNumFrames, float iLevel, float iPeak)
{
    const __m128 level = _mm_set1_ps(iLevel);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // Four independent peaks over 16 frames a step; a sample times 1 is the sample, so a level of 1
    // skips the multiplication.
    __m128 peaks[4] = {_mm_set1_ps(iPeak), _mm_set1_ps(iPeak), _mm_set1_ps(iPeak), _mm_set1_ps(iPeak)};
    int i = 0;
    if (iLevel == 1.0f)
    {
        for (; i + 16 <= iNumFrames; i += 16)
        {
            for (int k = 0; k < 4; ++k)
                peaks[k] = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(iSamples + i + 4 * k), magnitude), peaks[k]);
        }
    }
    else
    {
        for (; i + 16 <= iNumFrames; i += 16)
        {
            for (int k = 0; k < 4; ++k)
            {
                const __m128 candidate =
                    _mm_and_ps(_mm_mul_ps(_mm_loadu_ps(iSamples + i + 4 * k), level), magnitude);
                peaks[k] = _mm_max_ps(candidate, peaks[k]);
            }
        }
    }
    __m128 peak = _mm_max_ps(_mm_max_ps(peaks[0], peaks[1]), _mm_max_ps(peaks[2], peaks[3]));
    for (; i + 4 <= iNumFrames; i += 4)
    {
        const __m128 candidate = _mm_and_ps(_mm_mul_ps(_mm_loadu_ps(iSamples + i), level), magnitude);
        peak = _mm_max_ps(candidate, peak); // candidate > peak ? candidate : peak, as std::max(peak, c)
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peak);
    const float result = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    return PeakMagnitudeTail(iSamples, i, iNumFrames, iLevel, result);
}

#if QRV_DSP_HAS_AVX
// The magnitude of eight frames times the level, bare at a level of 1. // [any]
__attribute__((target("avx"), always_inline)) inline __m256
PeakCandidateAvx(const float* iSamples, bool iBare, __m256 iLevel, __m256 iMagnitude)
{
    const __m256 samples = _mm256_loadu_ps(iSamples);
    return _mm256_and_ps(iBare ? samples : _mm256_mul_ps(samples, iLevel), iMagnitude);
}

// PeakMagnitudeAvx for 64 frames, the block graph's block: the same candidates into the same lanes in the
// same order (two of its 32-frame steps, bare at a level of 1), without its loops' and tails' tests. // [any]
__attribute__((target("avx"))) inline float PeakMagnitudeAvx64(const float* iSamples, float iLevel,
                                                               float iPeak)
{
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 level = _mm256_set1_ps(iLevel);
    const bool bare = iLevel == 1.0f;
    // Lane set k % 4 takes the eight frames from 8 k (four named sets: an array of them is kept in memory).
    __m256 peak0 = _mm256_set1_ps(iPeak);
    __m256 peak1 = peak0;
    __m256 peak2 = peak0;
    __m256 peak3 = peak0;
    for (int k = 0; k < 8; k += 4)
    {
        peak0 = _mm256_max_ps(PeakCandidateAvx(iSamples + 8 * k, bare, level, magnitude), peak0);
        peak1 = _mm256_max_ps(PeakCandidateAvx(iSamples + 8 * (k + 1), bare, level, magnitude), peak1);
        peak2 = _mm256_max_ps(PeakCandidateAvx(iSamples + 8 * (k + 2), bare, level, magnitude), peak2);
        peak3 = _mm256_max_ps(PeakCandidateAvx(iSamples + 8 * (k + 3), bare, level, magnitude), peak3);
    }
    const __m256 wide = _mm256_max_ps(_mm256_max_ps(peak0, peak1), _mm256_max_ps(peak2, peak3));
    __m128 peak = _mm_max_ps(_mm256_castps256_ps128(wide), _mm256_extractf128_ps(wide, 1));
    peak = _mm_max_ps(peak, _mm_movehl_ps(peak, peak));
    peak = _mm_max_ss(peak, _mm_shuffle_ps(peak, peak, 1));
    return _mm_cvtss_f32(peak);
}

// PeakMagnitudeSse2's steps in eight lanes: the same candidates (bare at a level of 1 over the frames of
// its 16-frame steps, multiplied after them), the same comparisons. Only on a processor with AVX. // [any]
__attribute__((target("avx"))) inline float PeakMagnitudeAvx(const float* iSamples, int iNumFrames,
                                                             float iLevel, float iPeak)
{
    if (iNumFrames == 64)
        return PeakMagnitudeAvx64(iSamples, iLevel, iPeak);
    const __m256 level = _mm256_set1_ps(iLevel);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    __m256 peaks[4] = {_mm256_set1_ps(iPeak), _mm256_set1_ps(iPeak), _mm256_set1_ps(iPeak),
                       _mm256_set1_ps(iPeak)};
    int i = 0;
    if (iLevel == 1.0f)
    {
        for (; i + 32 <= iNumFrames; i += 32)
        {
            for (int k = 0; k < 4; ++k)
                peaks[k] =
                    _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(iSamples + i + 8 * k), magnitude), peaks[k]);
        }
        // Bare up to the SSE2 kernel's last 16-frame step, no further: with flush-to-zero alone, a
        // denormal times 1 is 0, so which frames skip the multiplication shows in the result.
        if (i + 16 <= iNumFrames)
        {
            for (int k = 0; k < 2; ++k)
                peaks[k] =
                    _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(iSamples + i + 8 * k), magnitude), peaks[k]);
            i += 16;
        }
    }
    else
    {
        for (; i + 32 <= iNumFrames; i += 32)
        {
            for (int k = 0; k < 4; ++k)
            {
                const __m256 candidate =
                    _mm256_and_ps(_mm256_mul_ps(_mm256_loadu_ps(iSamples + i + 8 * k), level), magnitude);
                peaks[k] = _mm256_max_ps(candidate, peaks[k]);
            }
        }
    }
    __m256 wide = _mm256_max_ps(_mm256_max_ps(peaks[0], peaks[1]), _mm256_max_ps(peaks[2], peaks[3]));
    for (; i + 8 <= iNumFrames; i += 8)
    {
        const __m256 candidate =
            _mm256_and_ps(_mm256_mul_ps(_mm256_loadu_ps(iSamples + i), level), magnitude);
        wide = _mm256_max_ps(candidate, wide);
    }
    __m128 peak = _mm_max_ps(_mm256_castps256_ps128(wide), _mm256_extractf128_ps(wide, 1));
    if (i + 4 <= iNumFrames)
    {
        const __m128 candidate =
            _mm_and_ps(_mm_mul_ps(_mm_loadu_ps(iSamples + i), _mm256_castps256_ps128(level)),
                       _mm256_castps256_ps128(magnitude));
        peak = _mm_max_ps(candidate, peak);
        i += 4;
    }
    peak = _mm_max_ps(peak, _mm_movehl_ps(peak, peak));
    peak = _mm_max_ss(peak, _mm_shuffle_ps(peak, peak, 1));
    return PeakMagnitudeTail(iSamples, i, iNumFrames, iLevel, _mm_cvtss_f32(peak));
}
#endif

// iPeak is not a NaN (a peak this function made never is). // [any]
inline float PeakMagnitude(const float* iSamples, int iNumFrames, float iLevel, float iPeak)
{
#if QRV_DSP_HAS_AVX
    if (kCpuHasAvx)
        return PeakMagnitudeAvx(iSamples, iNumFrames, iLevel, iPeak);
#endif
    return PeakMagnitudeSse2(iSamples, iNumFrames, iLevel, iPeak);
}

// The kernel PeakMagnitude picks on this processor, for a caller that runs every block to keep: a call
// through it makes no choice and inlines no kernel into the caller. // [any]
using tPeakMagnitude = float (*)(const float* iSamples, int iNumFrames, float iLevel, float iPeak);
inline tPeakMagnitude PeakMagnitudeKernel()
{
#if QRV_DSP_HAS_AVX
    if (kCpuHasAvx)
        return PeakMagnitudeAvx;
#endif
    return PeakMagnitudeSse2;
}

} // namespace OmxDsp
