#pragma once
// The two channels of a distortion in the lanes of one SSE vector (lane 0 left, lane 1 right; lanes 2
// and 3 ride along unused), so a frame's chains run once for both. Every lane does the scalar
// arithmetic in the same order, so each channel's result is the one-channel result bit for bit.
#include "effects/AEShaperFilters.h"

#include <emmintrin.h>

namespace AELanes
{

inline __m128 Pair(float iLeft, float iRight)
{
    return _mm_setr_ps(iLeft, iRight, 0.0f, 0.0f);
}

inline float Left(__m128 iValue)
{
    return _mm_cvtss_f32(iValue);
}

inline float Right(__m128 iValue)
{
    return _mm_cvtss_f32(_mm_shuffle_ps(iValue, iValue, _MM_SHUFFLE(1, 1, 1, 1)));
}

// Frame i of the two buffers (the same buffer twice for one channel). [audio]
inline __m128 Load(const float* iLeft, const float* iRight, int i)
{
    return Pair(iLeft[i], iRight[i]);
}

// Lane 0 into the left buffer, lane 1 into the right unless it is the same buffer. [audio]
inline void Store(__m128 iValue, float* oLeft, float* oRight, int i)
{
    if (oRight != oLeft)
        oRight[i] = Right(iValue);
    oLeft[i] = Left(iValue);
}

// OmxDsp::DenormalGuard in every lane.
inline __m128 Guard(__m128 iValue)
{
    const __m128 k = _mm_set1_ps(0.0001f);
    return _mm_sub_ps(_mm_add_ps(iValue, k), k);
}

// Lanes of iTrue where iMask is set, of iFalse elsewhere.
inline __m128 Select(__m128 iMask, __m128 iTrue, __m128 iFalse)
{
    return _mm_or_ps(_mm_and_ps(iMask, iTrue), _mm_andnot_ps(iMask, iFalse));
}

// std::trunc in every lane: values from 2^23 on (and NaN, infinities) are whole already; a result of
// zero keeps the sign of its input.
inline __m128 Trunc(__m128 iValue)
{
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 whole = _mm_or_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(iValue)), _mm_and_ps(iValue, sign));
    const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(sign, iValue), _mm_set1_ps(8388608.0f));
    return Select(small, whole, iValue);
}

// The memory of one first-order section for both channels.
struct cState
{
    __m128 fX1;
    __m128 fY1;

    static cState Of(const cAEFirstOrderState& iLeft, const cAEFirstOrderState& iRight)
    {
        return {Pair(iLeft.fX1, iRight.fX1), Pair(iLeft.fY1, iRight.fY1)};
    }
    void To(cAEFirstOrderState& oLeft, cAEFirstOrderState& oRight) const
    {
        oLeft = {Left(fX1), Left(fY1)};
        oRight = {Right(fX1), Right(fY1)};
    }
};

// cAEFirstOrder's coefficients in every lane; Step is its Step per lane.
struct cFirstOrder
{
    __m128 fB0;
    __m128 fB1;
    __m128 fA;

    explicit cFirstOrder(const cAEFirstOrder& iFilter)
        : fB0(_mm_set1_ps(iFilter.fB0)), fB1(_mm_set1_ps(iFilter.fB1)), fA(_mm_set1_ps(iFilter.fA))
    {
    }
    __m128 Step(cState& ioState, __m128 iInput) const // [audio]
    {
        const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(fB0, iInput), _mm_mul_ps(fB1, ioState.fX1)),
                                    _mm_mul_ps(fA, ioState.fY1));
        ioState.fX1 = iInput;
        ioState.fY1 = y;
        return y;
    }
};

// A cAEFirstOrder smoothing toward a fixed target, per lane. Its sum b0 t + b1 x1 is the same every
// step once x1 is the target, so Step keeps it and adds a y1 alone: the same operands, the same result.
class cGlide
{
public:
    cGlide(const cAEFirstOrder& iFilter, float iTarget, const cAEFirstOrderState& iLeft,
           const cAEFirstOrderState& iRight)
        : fA(_mm_set1_ps(iFilter.fA)), fTarget(_mm_set1_ps(iTarget)), fState(cState::Of(iLeft, iRight))
    {
        const __m128 b0t = _mm_mul_ps(_mm_set1_ps(iFilter.fB0), fTarget);
        fSum = _mm_add_ps(b0t, _mm_mul_ps(_mm_set1_ps(iFilter.fB1), fState.fX1));
        fSteadySum = _mm_add_ps(b0t, _mm_mul_ps(_mm_set1_ps(iFilter.fB1), fTarget));
    }
    __m128 Step() // [audio]
    {
        fState.fY1 = _mm_add_ps(fSum, _mm_mul_ps(fA, fState.fY1));
        fState.fX1 = fTarget;
        fSum = fSteadySum;
        return fState.fY1;
    }
    void To(cAEFirstOrderState& oLeft, cAEFirstOrderState& oRight) const { fState.To(oLeft, oRight); }

private:
    __m128 fA;
    __m128 fTarget;
    cState fState;
    __m128 fSum;
    __m128 fSteadySum;
};

} // namespace AELanes
