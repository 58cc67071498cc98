#pragma once
// The running peak magnitude of a signal in four-sample vectors (SSE2), equal to the frame-by-frame
// std::max(peak, |sample * level|): each lane keeps std::max's choice (a NaN never replaces the peak),
// and the peak and every candidate are >= +0, so the lanes meet in any order at exactly that value.
#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace OmxDsp
{

// iPeak is not a NaN (a peak this function made never is). // [any]
inline float PeakMagnitude(const float* iSamples, int iNumFrames, float iLevel, float iPeak)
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
    float result = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; i < iNumFrames; ++i)
        result = std::max(result, std::fabs(iSamples[i] * iLevel));
    return result;
}

} // namespace OmxDsp
