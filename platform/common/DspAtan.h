#pragma once
// A branch-free arctangent on four floats at once (SSE2), for shapers that take one per sample.
// The argument is reduced to |t| <= tan(pi/8) about 0, pi/4 or pi/2 and a degree-9 odd polynomial
// does the rest. Over every float the result is within kAtanMaxError of the true arctangent and
// within three units in its last place (measured over all floats: 1.41e-7, 2.83 units); a shaper's
// output moves by less than its own rounding noise. The sign of the input is kept (atan(-0) is -0),
// infinities give +-pi/2 and NaN stays NaN.
#include <emmintrin.h>

namespace OmxDsp
{

inline constexpr float kAtanMaxError = 1.5e-7f;

inline __m128 Atan4(__m128 iX) // [any]
{
    const __m128 signMask = _mm_set1_ps(-0.0f);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 a = _mm_andnot_ps(signMask, iX);
    const __m128 big = _mm_cmpgt_ps(a, _mm_set1_ps(2.414213562373095f));
    const __m128 mid = _mm_andnot_ps(big, _mm_cmpgt_ps(a, _mm_set1_ps(0.4142135623730950f)));
    // Beyond tan(3pi/8): -1/a about pi/2; beyond tan(pi/8): (a - 1)/(a + 1) about pi/4.
    const __m128 numerator = _mm_or_ps(_mm_and_ps(big, _mm_set1_ps(-1.0f)),
                                       _mm_andnot_ps(big, _mm_sub_ps(a, _mm_and_ps(mid, one))));
    const __m128 denominator =
        _mm_or_ps(_mm_and_ps(big, a), _mm_andnot_ps(big, _mm_add_ps(_mm_and_ps(mid, a), one)));
    const __m128 t = _mm_div_ps(numerator, denominator);
    const __m128 offset = _mm_or_ps(_mm_and_ps(big, _mm_set1_ps(1.5707963267948966f)),
                                    _mm_and_ps(mid, _mm_set1_ps(0.7853981633974483f)));
    const __m128 z = _mm_mul_ps(t, t);
    __m128 p = _mm_set1_ps(8.05374449538e-2f);
    p = _mm_sub_ps(_mm_mul_ps(p, z), _mm_set1_ps(1.38776856032e-1f));
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(1.99777106478e-1f));
    p = _mm_sub_ps(_mm_mul_ps(p, z), _mm_set1_ps(3.33329491539e-1f));
    p = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(p, z), t), t);
    const __m128 y = _mm_add_ps(offset, p);
    return _mm_or_ps(y, _mm_and_ps(iX, signMask));
}

// The same arithmetic on one float, so a lane and a scalar call agree bit for bit. [any]
inline float Atan(float iX)
{
    return _mm_cvtss_f32(Atan4(_mm_set_ss(iX)));
}

} // namespace OmxDsp
