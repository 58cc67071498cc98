/*
 * Distorts the middle of three bands per frame, with both channels in the lanes of one SSE vector.
 * The inherited split yields low, band and high, and the band passes one of four static curves and
 * then the distortion low-pass. The output sums the outer bands times the pass gain, the shaped
 * band times the distorted gain, and the dry input. update turns the parameters into those gains,
 * a reference level and up to four curve constants. Process runs update when fUpdate is set,
 * before the rest and bypass check, then runs the shape's loop; Shape evaluates the same curve for
 * one scalar.
 */
#include "effects/cAESingleBandDistortion.h"

#include <algorithm>
#include <cmath>

namespace
{

// The curves in lanes (AEShaperLanes.h); Shape takes lane 0 of one value. [audio]
template <int kShape> __m128 curve(__m128 iBand, float iReference, float iK1, float iK2, float iK3, float iK4)
{
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 k1 = _mm_set1_ps(iK1);
    const __m128 k3 = _mm_set1_ps(iK3);
    if constexpr (kShape == 0)
    {
        const __m128 u = _mm_mul_ps(iBand, _mm_set1_ps(iReference));
        const __m128 bend = _mm_sub_ps(one, _mm_andnot_ps(sign, u));
        // Small inputs are raised by up to 1 + k1, while |u| = 1 is left unchanged before the
        // clamp.
        const __m128 v = _mm_mul_ps(_mm_add_ps(one, _mm_mul_ps(_mm_mul_ps(k1, bend), bend)), u);
        // std::clamp's order: below -1 first, then above 1; NaN passes.
        const __m128 low = _mm_set1_ps(-1.0f);
        const __m128 clamped =
            AELanes::Select(_mm_cmplt_ps(v, low), low, AELanes::Select(_mm_cmplt_ps(one, v), one, v));
        return _mm_mul_ps(clamped, k3);
    }
    else if constexpr (kShape == 1)
    {
        const __m128 l = _mm_add_ps(_mm_mul_ps(iBand, _mm_set1_ps(iReference)), _mm_set1_ps(iK2));
        // k4 is the curve's value at band 0 (l = k2), so a zero band stays zero.
        return _mm_sub_ps(_mm_div_ps(_mm_mul_ps(k3, l), _mm_add_ps(_mm_andnot_ps(sign, l), k1)),
                          _mm_set1_ps(iK4));
    }
    else if constexpr (kShape == 2)
    {
        const __m128 v = _mm_add_ps(_mm_mul_ps(iBand, k1), _mm_set1_ps(0.25f));
        // t is the size of v's fractional part less 0.5, so the curve repeats with period 1 in v:
        // band·k1 of 0, 0.25, 0.5 and 0.75 gives 0, k3, 0 and −k3.
        const __m128 t = _mm_sub_ps(_mm_andnot_ps(sign, _mm_sub_ps(v, AELanes::Trunc(v))), _mm_set1_ps(0.5f));
        const __m128 bend =
            _mm_sub_ps(_mm_andnot_ps(sign, _mm_mul_ps(_mm_set1_ps(32.0f), t)), _mm_set1_ps(24.0f));
        return _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(bend, t), t), one), k3);
    }
    else
    {
        const __m128 nearOne =
            AELanes::Select(_mm_cmpge_ps(iBand, _mm_setzero_ps()), _mm_set1_ps(0.999f), _mm_set1_ps(-0.999f));
        // Steps away from zero: band·k1 of 0.0005 gives 0, 0.002 gives k3, and 2.5 gives 3·k3.
        return _mm_mul_ps(AELanes::Trunc(_mm_add_ps(_mm_mul_ps(iBand, k1), nearOne)), k3);
    }
}
} // namespace

void cAESingleBandDistortion::update()
{
    const float amount = fValues[eParam_Amount];
    // Mix is folded into the three gains here, so the loop needs no per-frame mix.
    const float m = fValues[eParam_Mix] * 0.01f;
    // The reference scales the band into each curve, and every k3 carries 1/r so the output is
    // scaled back.
    const float r = PlugDbToGain(-fValues[eParam_RefLevel]);
    fDry = 1.0f - m;
    fDistortedGain = PlugDbToGain(fValues[eParam_DistDB]) * m;
    fPassGain = PlugDbToGain(fValues[eParam_PassDB]) * m;
    fReference = r;
    updateSplit();
    // Constants a shape does not use stay 0.
    fK1 = fK2 = fK3 = fK4 = 0.0f;
    switch (fShape)
    {
    case 0:
    {
        const float a = 0.5f * PlugPower(50.0f, amount / 100.0f);
        fK1 = a;
        fK3 = a >= 1.0f ? std::sqrt(a / (3.0f * a - 2.0f)) / r : 1.0f / r;
        break;
    }
    case 1:
    {
        const float w = PlugPower(100.0f, -0.013f * amount);
        fK1 = w;
        fK2 = w / 3.0f;
        fK3 = (w + 1.0f) * (w + 1.0f) * 1.7320508f / (w + 3.0f) / r;
        fK4 = fK3 * fK2 / (fK2 + w);
        break;
    }
    case 2:
        fK1 = 0.2f * PlugPower(12.0f, amount / 100.0f) * r;
        fK3 = 0.707f / r;
        break;
    case 3:
    {
        // q = 2^(6 − 0.06·amount): amount 50 gives q = 8, k1 = 8r and k3 ≈ 0.114/r.
        const float q = std::exp((6.0f - 0.06f * amount) * 0.6931472f);
        fK1 = q * r;
        fK3 = std::sqrt(2.0f * q * q / ((2.0f * q + 1.0f) * (q + 1.0f))) / q / r;
        break;
    }
    default:
        break;
    }
}

float cAESingleBandDistortion::Shape(float iBand) const
{
    const __m128 band = _mm_set_ss(iBand);
    switch (fShape)
    {
    case 0:
        return AELanes::Left(curve<0>(band, fReference, fK1, fK2, fK3, fK4));
    case 1:
        return AELanes::Left(curve<1>(band, fReference, fK1, fK2, fK3, fK4));
    case 2:
        return AELanes::Left(curve<2>(band, fReference, fK1, fK2, fK3, fK4));
    case 3:
        return AELanes::Left(curve<3>(band, fReference, fK1, fK2, fK3, fK4));
    default:
        // An unknown shape returns the input unchanged.
        return iBand;
    }
}

template <int kShape> void cAESingleBandDistortion::run(int iNumFrames, float* ioLeft, float* ioRight)
{
    // Both channels in the lanes of one vector; the states live in locals (the buffers cannot alias
    // them), so each frame waits on its filters only.
    cSplitLanes lanes = loadSplit();
    const __m128 pass = _mm_set1_ps(fPassGain);
    const __m128 distorted = _mm_set1_ps(fDistortedGain);
    const __m128 dry = _mm_set1_ps(fDry);
    const float reference = fReference, k1 = fK1, k2 = fK2, k3 = fK3, k4 = fK4;
    for (int i = 0; i < iNumFrames; ++i)
    {
        const __m128 x = AELanes::Load(ioLeft, ioRight, i);
        const cBands bands = split<true>(lanes, x);
        const __m128 d = lowPass<true>(lanes, curve<kShape>(bands.fBand, reference, k1, k2, k3, k4));
        const __m128 y = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(pass, _mm_add_ps(bands.fLow, bands.fHigh)), _mm_mul_ps(distorted, d)),
            _mm_mul_ps(dry, x));
        AELanes::Store(y, ioLeft, ioRight, i);
    }
    storeSplit(lanes);
}

void cAESingleBandDistortion::Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft,
                                      float* ioRight)
{
    if (iNumFrames <= 0)
        return;
    noteFrameCount(iNumFrames);
    // The update runs even for a block that the rest check then skips.
    if (fUpdate)
    {
        fUpdate = false;
        update();
    }
    if (restsOrBypassed(iBypass, ioSilent))
        return;
    forShape([&](auto iShape) { run<decltype(iShape)::value>(iNumFrames, ioLeft, ioRight); });
    const bool oneChannel = ioLeft == ioRight;
    finishStates(oneChannel);
    *ioSilent = false;
}
