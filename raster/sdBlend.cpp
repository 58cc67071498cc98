// Blit, stretch and fill spans and the blend chooser.
#include "raster/sdBlend.h"

#include "raster/sdPixelMath.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace sdPixel;

namespace
{

// One blit span from a per-pixel formula of (d, s, destination image).
template <typename F> inline void blitEach(uint32_t* iDstPixels, const uint32_t* iSrc, int iCount, F iFormula)
{
    // Scalar path, and also the tail of every four-pixel span: the formula reads the current
    // destination pixel and writes its result in place.
    for (int i = 0; i < iCount; ++i)
        iDstPixels[i] = iFormula(iDstPixels[i], iSrc[i]);
}

// The fill counterpart: only the destination pixel goes into the formula, and the colour is
// captured by the caller.
template <typename F> inline void fillEach(uint32_t* iDstPixels, int iCount, F iFormula)
{
    for (int i = 0; i < iCount; ++i)
        iDstPixels[i] = iFormula(iDstPixels[i]);
}

#if defined(__SSE2__)
// Four pixels per step with the scalar formulas' exact 32-bit arithmetic in each lane, so the results are
// the same bits; the pixels a step does not cover go through the scalar formula. The lanes multiply in
// 16-bit halves, so a span with a constant alpha takes them only for the chooser's alphas (0..255).
using Quad = __m128i;

inline Quad splat(uint32_t iX)
{
    // The same 32-bit word in all four lanes, used for masks and for a colour or weight shared by
    // the whole span.
    return _mm_set1_epi32(int32_t(iX));
}

// x * k modulo 2^32 in each lane, for a k below 65536 held in both 16-bit halves of the lane.
inline Quad mulSmall(Quad iX, Quad iKK)
{
    // With x = xh·65536 + xl, mullo puts the low 16 bits of xl·k and xh·k in their halves. mulhi's
    // high 16 bits of xl·k, shifted up, supply the rest, so the sum is xl·k + (xh·k << 16) mod
    // 2^32.
    return _mm_add_epi32(_mm_mullo_epi16(iX, iKK), _mm_slli_epi32(_mm_mulhi_epu16(iX, iKK), 16));
}

// A per-lane k below 65536 copied into both 16-bit halves.
inline Quad bothHalves(Quad iK)
{
    // k must stay below 65536, or its high bits would mix into the copy; k 0x80 gives a lane of
    // 0x00800080.
    return _mm_or_si128(iK, _mm_slli_epi32(iK, 16));
}

inline Quad mix4(Quad iD, Quad iC, Quad iKK)
{
    // Red and blue travel together under 0xFF00FF and green alone under 0xFF00. A negative c - d
    // is carried through by the modulo arithmetic, and the final masks drop the borrows and leave
    // alpha 0. With k 128, d 0 and c 255, a channel becomes (255·128) >> 8 = 127.
    const Quad rbMask = splat(0xFF00FFu), gMask = splat(0xFF00u);
    const Quad rbD = _mm_and_si128(iD, rbMask), gD = _mm_and_si128(iD, gMask);
    const Quad rb =
        _mm_add_epi32(rbD, _mm_srli_epi32(mulSmall(_mm_sub_epi32(_mm_and_si128(iC, rbMask), rbD), iKK), 8));
    const Quad g =
        _mm_add_epi32(gD, _mm_srli_epi32(mulSmall(_mm_sub_epi32(_mm_and_si128(iC, gMask), gD), iKK), 8));
    return _mm_or_si128(_mm_and_si128(rb, rbMask), _mm_and_si128(g, gMask));
}

// The colour channels added with saturation, alpha 0: each channel's sum carries into a bit of its own.
inline Quad add4(Quad iD, Quad iC)
{
    // adds_epu8 caps each byte at 255, so 0xC0 plus 0x80 gives 0xFF; the mask then clears alpha.
    return _mm_and_si128(_mm_adds_epu8(iD, iC), splat(0xFFFFFFu));
}

inline Quad alpha4(Quad iX)
{
    // A logical shift, so the result is 0..255 with the lane's high half zero, which scaledAlpha4
    // relies on.
    return _mm_srli_epi32(iX, 24);
}

// (A(x) * k) >> 8 in each lane for a k of 0..255: the product fits the low 16-bit half.
inline Quad scaledAlpha4(Quad iX, Quad iK)
{
    // Alpha 255 with k 128 gives 32640 >> 8 = 127. The high half stays zero, so mullo_epi16 on the
    // low half is the full product.
    return _mm_srli_epi32(_mm_mullo_epi16(alpha4(iX), iK), 8);
}

// Each byte of a times the matching 16-bit lane of b, shifted down, saturated back to bytes.
inline Quad bytesTimes(Quad iA, Quad iBLow, Quad iBHigh, int iShift)
{
    const Quad zero = _mm_setzero_si128();
    // Bytes are widened to 16-bit lanes against zero, so each product is exact while it stays
    // below 65536, and packus clamps any shifted value above 255.
    const Quad low =
        _mm_srl_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(iA, zero), iBLow), _mm_cvtsi32_si128(iShift));
    const Quad high =
        _mm_srl_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(iA, zero), iBHigh), _mm_cvtsi32_si128(iShift));
    return _mm_packus_epi16(low, high);
}

// The colour channels of s scaled by c / 128, saturating, alpha 0; c is the colour with alpha 0 spread
// to 16-bit lanes, for pixels 0-1 and 2-3 alike.
inline Quad tint4(Quad iS, Quad iC16)
{
    // A colour channel of 128 gives s·128 >> 7 = s, unchanged, while 255 turns s 100 into 199. The
    // alpha lanes of c16 are 0, so alpha comes out 0.
    return bytesTimes(iS, iC16, iC16, 7);
}

// The colour channels multiplied, with c's alpha.
inline Quad multiply4(Quad iD, Quad iC)
{
    const Quad zero = _mm_setzero_si128();
    // Each channel product is shifted by 8, so 255 times 255 gives 254, and alpha is then taken
    // whole from c.
    const Quad product = bytesTimes(iD, _mm_unpacklo_epi8(iC, zero), _mm_unpackhi_epi8(iC, zero), 8);
    return _mm_or_si128(_mm_and_si128(product, splat(0xFFFFFFu)), _mm_andnot_si128(splat(0xFFFFFFu), iC));
}

// The colour channels of pixels 0-1 (iHigh false) or 2-3 in 16-bit lanes.
inline Quad channels16(Quad iX, bool iHigh)
{
    // Unpacking against zero widens bytes 0-7 (pixels 0 and 1) or bytes 8-15 (pixels 2 and 3) into
    // four 16-bit lanes per pixel.
    return iHigh ? _mm_unpackhi_epi8(iX, _mm_setzero_si128()) : _mm_unpacklo_epi8(iX, _mm_setzero_si128());
}

// A per-pixel value below 65536 in every 16-bit lane of its pixel, for pixels 0-1 or 2-3.
inline Quad perPixel16(Quad iK, bool iHigh)
{
    const Quad kk = bothHalves(iK);
    // bothHalves fills both halves of each pixel's word, and unpacking each word with itself
    // spreads it over the four channel lanes of that pixel.
    return iHigh ? _mm_unpackhi_epi32(kk, kk) : _mm_unpacklo_epi32(kk, kk);
}

// mix with one k (0..256) for every pixel, channel by channel: the packed form's borrows and carries
// cancel, so each channel is d + floor((c - d) * k / 256) = (d * (256 - k) + c * k) >> 8, which fits 16
// bits. iK16 holds k and iKeep16 256 - k in every 16-bit lane.
inline Quad mixByConstant4(Quad iD, Quad iC, Quad iK16, Quad iKeep16)
{
    // With k 0..256, d·(256 - k) + c·k is at most 255·256 = 65280, so it fits an unsigned 16-bit
    // lane and the logical shift is exact. For example, k 64, d 200 and c 0 give 150.
    const auto half = [iK16, iKeep16](Quad d16, Quad c16)
    { return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(d16, iKeep16), _mm_mullo_epi16(c16, iK16)), 8); };
    const Quad low = half(channels16(iD, false), channels16(iC, false));
    const Quad high = half(channels16(iD, true), channels16(iC, true));
    // The alpha lanes are computed too, but the mask clears them, so the result's alpha is 0.
    return _mm_and_si128(_mm_packus_epi16(low, high), splat(0xFFFFFFu));
}

// mix towards one colour word in every lane by its own alpha.
inline Quad mixByOwnAlpha4(Quad iD, Quad iC)
{
    // The colour is the same in every lane, so pixel 0's alpha, spread over pixels 0 and 1, serves
    // for the high half as well.
    const Quad k16 = perPixel16(alpha4(iC), false);
    return mixByConstant4(iD, iC, k16, _mm_sub_epi16(_mm_set1_epi16(256), k16));
}

// Two pixels of screen in 16-bit lanes: every product fits 16 bits, and the blue one, which needs 32,
// is taken shifted by 16 from the high half of the product.
inline Quad screenHalf(Quad iD16, Quad iC16, Quad iE16)
{
    // Within a pixel the 16-bit lanes run blue, green, red, alpha from low to high. k holds 0xFFFF
    // for blue and green, 0xFF00 for red and 0 for alpha, and the blue mask marks the lane whose
    // result comes from mulhi_epu16.
    const Quad k = _mm_set_epi16(0, 65280 - 65536, -1, -1, 0, 65280 - 65536, -1, -1);
    const Quad blue = _mm_set_epi16(0, 0, 0, -1, 0, 0, 0, -1);
    const Quad t = _mm_sub_epi16(k, _mm_mullo_epi16(iC16, iE16));
    const Quad inverse = _mm_sub_epi16(_mm_set1_epi16(255), iD16);
    const Quad redGreen = _mm_srli_epi16(_mm_mullo_epi16(_mm_srli_epi16(t, 8), inverse), 8);
    const Quad v =
        _mm_or_si128(_mm_and_si128(blue, _mm_mulhi_epu16(t, inverse)), _mm_andnot_si128(blue, redGreen));
    return _mm_sub_epi16(_mm_set1_epi16(255), v);
}

// Screen of c over d with the per-pixel weight e (0..255), with c's alpha.
inline Quad screen4(Quad iD, Quad iC, Quad iE)
{
    const Quad low = screenHalf(channels16(iD, false), channels16(iC, false), perPixel16(iE, false));
    const Quad high = screenHalf(channels16(iD, true), channels16(iC, true), perPixel16(iE, true));
    // Alpha comes whole from c; only the colour bytes come from the screened halves.
    return _mm_or_si128(_mm_and_si128(_mm_packus_epi16(low, high), splat(0xFFFFFFu)),
                        _mm_andnot_si128(splat(0xFFFFFFu), iC));
}

template <typename V, typename F>
inline void blitEach4(uint32_t* iDstPixels, const uint32_t* iSrc, int iCount, V iQuad, F iFormula)
{
    int i = 0;
    // Unaligned loads and stores, four pixels a step: a span of 10 does two steps for pixels 0-7
    // and the scalar formula for pixels 8 and 9.
    for (; i + 4 <= iCount; i += 4)
    {
        const Quad d = _mm_loadu_si128(reinterpret_cast<const Quad*>(iDstPixels + i));
        const Quad s = _mm_loadu_si128(reinterpret_cast<const Quad*>(iSrc + i));
        _mm_storeu_si128(reinterpret_cast<Quad*>(iDstPixels + i), iQuad(d, s));
    }
    blitEach(iDstPixels + i, iSrc + i, iCount - i, iFormula);
}

template <typename V, typename F> inline void fillEach4(uint32_t* iDstPixels, int iCount, V iQuad, F iFormula)
{
    int i = 0;
    // Same split as blitEach4, with the colour already captured inside iQuad.
    for (; i + 4 <= iCount; i += 4)
    {
        const Quad d = _mm_loadu_si128(reinterpret_cast<const Quad*>(iDstPixels + i));
        _mm_storeu_si128(reinterpret_cast<Quad*>(iDstPixels + i), iQuad(d));
    }
    fillEach(iDstPixels + i, iCount - i, iFormula);
}
#endif

// A fill span of f(d, c) with the image's colour word c; the four-pixel form q(d, c) where there is one.
template <typename V, typename F>
inline void fillWithColour(const sdImage* iDst, uint32_t* iDstPixels, int iCount, [[maybe_unused]] V iQuad,
                           F iFormula)
{
    const uint32_t c = iDst->colour;
    const auto formula = [c, iFormula](uint32_t d) { return iFormula(d, c); };
#if defined(__SSE2__)
    const Quad cc = splat(c);
    // In SSE2 builds this return ends the function, so the last line runs only without SSE2, where
    // iQuad goes unused. Callers pass generic lambdas for iQuad, so they compile where Quad does
    // not exist.
    return fillEach4(
        iDstPixels, iCount, [cc, iQuad](Quad d) { return iQuad(d, cc); }, formula);
#endif
    fillEach(iDstPixels, iCount, formula);
}

inline uint32_t& pixelAt(sdImage* iDst, int iX, int iY)
{
    // The row-major index is computed in size_t, so a row times the width cannot overflow int on
    // large images.
    return iDst->pixels[size_t(iY) * size_t(iDst->width) + size_t(iX)];
}

} // namespace

void sdBlitCopy(sdImage*, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    for (int i = 0; i < iCount; ++i)
        iDstPixels[i] = iSrc[i];
}

void sdBlitAdd(sdImage*, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    const auto formula = [](uint32_t d, uint32_t s) { return add(d, s); };
#if defined(__SSE2__)
    // In SSE2 builds the span ends here; the same return pattern runs through every blit below.
    return blitEach4(
        iDstPixels, iSrc, iCount, [](Quad d, Quad s) { return add4(d, s); }, formula);
#endif
    blitEach(iDstPixels, iSrc, iCount, formula);
}

void sdBlitMultiply(sdImage*, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    const auto formula = [](uint32_t d, uint32_t s) { return multiply(d, s); };
#if defined(__SSE2__)
    return blitEach4(
        iDstPixels, iSrc, iCount, [](Quad d, Quad s) { return multiply4(d, s); }, formula);
#endif
    blitEach(iDstPixels, iSrc, iCount, formula);
}

void sdBlitScreen(sdImage*, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    // The source's own alpha is the screen weight.
    const auto formula = [](uint32_t d, uint32_t s) { return screen(d, s, A(s)); };
#if defined(__SSE2__)
    return blitEach4(
        iDstPixels, iSrc, iCount, [](Quad d, Quad s) { return screen4(d, s, alpha4(s)); }, formula);
#endif
    blitEach(iDstPixels, iSrc, iCount, formula);
}

void sdBlitColorMask(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    const uint32_t c = iDst->colour;
    const uint32_t ca = A(c);
    // The source colour is not read. Each pixel moves toward the image colour by A(s)·A(c) >> 8,
    // so A(s) 255 with a colour alpha of 128 gives k 127.
    const auto formula = [c, ca](uint32_t d, uint32_t s) { return mix(d, c, (A(s) * ca) >> 8); };
#if defined(__SSE2__)
    const Quad cc = splat(c), ca32 = splat(ca);
    return blitEach4(
        iDstPixels, iSrc, iCount,
        [cc, ca32](Quad d, Quad s) { return mix4(d, cc, bothHalves(scaledAlpha4(s, ca32))); }, formula);
#endif
    blitEach(iDstPixels, iSrc, iCount, formula);
}

void sdBlitTint(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    const uint32_t c = iDst->colour;
    const uint32_t a = uint32_t(iDst->alpha);
    // The weight is the image alpha times the source alpha, and the tinted source is mixed in. The
    // four-pixel form is taken only while a fits a byte, as scaledAlpha4 needs.
    const auto formula = [c, a](uint32_t d, uint32_t s) { return mix(d, tint(s, c), (a * A(s)) >> 8); };
#if defined(__SSE2__)
    const Quad c16 = _mm_unpacklo_epi8(splat(c & 0xFFFFFFu), _mm_setzero_si128()), a32 = splat(a);
    if (a <= 0xFF)
        return blitEach4(
            iDstPixels, iSrc, iCount,
            [c16, a32](Quad d, Quad s) { return mix4(d, tint4(s, c16), bothHalves(scaledAlpha4(s, a32))); },
            formula);
#endif
    blitEach(iDstPixels, iSrc, iCount, formula);
}

void sdBlitAlphaBlend(sdImage*, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    const auto formula = [](uint32_t d, uint32_t s) { return mix(d, s, A(s)); };
#if defined(__SSE2__)
    return blitEach4(
        iDstPixels, iSrc, iCount, [](Quad d, Quad s) { return mix4(d, s, bothHalves(alpha4(s))); }, formula);
#endif
    blitEach(iDstPixels, iSrc, iCount, formula);
}

void sdBlitConstAlpha(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    const uint32_t a = uint32_t(iDst->alpha);
    const auto formula = [a](uint32_t d, uint32_t s) { return mix(d, s, a); };
#if defined(__SSE2__)
    // k and 256 - k are built once, outside the loop. An alpha above 255 takes the scalar path, as
    // the lane arithmetic requires.
    const Quad k16 = _mm_set1_epi16(int16_t(a)), keep16 = _mm_set1_epi16(int16_t(256 - a));
    if (a <= 0xFF)
        return blitEach4(
            iDstPixels, iSrc, iCount,
            [k16, keep16](Quad d, Quad s) { return mixByConstant4(d, s, k16, keep16); }, formula);
#endif
    blitEach(iDstPixels, iSrc, iCount, formula);
}

void sdBlitAddConstAlpha(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    const uint32_t a = uint32_t(iDst->alpha);
    const auto formula = [a](uint32_t d, uint32_t s)
    {
        // Red and blue are scaled packed, and the 0xFF term lands in the low field only. For red
        // 255, blue 255 and a 128, 0x7F807F80 plus 0xFF, shifted and masked, gives 0x007F0080: red
        // 127 and blue 128. Green gets no such term.
        const uint32_t scaled = (((RB(s) * a + 0xFF) >> 8) & 0xFF00FFu) | (((G(s) * a) >> 8) & 0xFF00u);
        return add(d, scaled);
    };
#if defined(__SSE2__)
    const Quad aa = bothHalves(splat(a));
    const auto quad = [aa](Quad d, Quad s)
    {
        // mulSmall is exact here because 0xFF00FF·255 still fits 32 bits.
        const Quad rb =
            _mm_srli_epi32(_mm_add_epi32(mulSmall(_mm_and_si128(s, splat(0xFF00FFu)), aa), splat(0xFFu)), 8);
        const Quad g = _mm_srli_epi32(mulSmall(_mm_and_si128(s, splat(0xFF00u)), aa), 8);
        return add4(d, _mm_or_si128(_mm_and_si128(rb, splat(0xFF00FFu)), _mm_and_si128(g, splat(0xFF00u))));
    };
    if (a <= 0xFF)
        return blitEach4(iDstPixels, iSrc, iCount, quad, formula);
#endif
    blitEach(iDstPixels, iSrc, iCount, formula);
}

void sdBlitMultiplyConstAlpha(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    const uint32_t a = uint32_t(iDst->alpha);
    const auto formula = [a](uint32_t d, uint32_t s)
    {
        // Each channel is darkened by a factor of 255 at a 0, so d 255 becomes 254; at a 255 with
        // s 0 the factor drops to 1. Alpha is the source's.
        const auto channel = [a](uint32_t dc, uint32_t sc)
        { return (dc * (255 - (((255 - sc) * a) >> 8))) >> 8; };
        return (A(s) << 24) | (channel(R8(d), R8(s)) << 16) | (channel(G8(d), G8(s)) << 8) |
               channel(B8(d), B8(s));
    };
#if defined(__SSE2__)
    const Quad a16 = _mm_set1_epi16(int16_t(a));
    const auto half = [a16](Quad d16, Quad s16)
    {
        const Quad full = _mm_set1_epi16(255);
        // (255 - s)·a and d·factor both stay at or below 255·255 = 65025, so the 16-bit lanes hold
        // them exactly.
        const Quad factor =
            _mm_sub_epi16(full, _mm_srli_epi16(_mm_mullo_epi16(_mm_sub_epi16(full, s16), a16), 8));
        return _mm_srli_epi16(_mm_mullo_epi16(d16, factor), 8);
    };
    const auto quad = [half](Quad d, Quad s)
    {
        const Quad product = _mm_packus_epi16(half(channels16(d, false), channels16(s, false)),
                                              half(channels16(d, true), channels16(s, true)));
        return _mm_or_si128(_mm_and_si128(product, splat(0xFFFFFFu)), _mm_andnot_si128(splat(0xFFFFFFu), s));
    };
    if (a <= 0xFF)
        return blitEach4(iDstPixels, iSrc, iCount, quad, formula);
#endif
    blitEach(iDstPixels, iSrc, iCount, formula);
}

void sdBlitScreenConstAlpha(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    const uint32_t a = uint32_t(iDst->alpha);
    // The screen weight is A(s)·a >> 8, so source alpha 255 and a 128 give 127.
    const auto formula = [a](uint32_t d, uint32_t s) { return screen(d, s, (A(s) * a) >> 8); };
#if defined(__SSE2__)
    const Quad a32 = splat(a);
    if (a <= 0xFF)
        return blitEach4(
            iDstPixels, iSrc, iCount, [a32](Quad d, Quad s) { return screen4(d, s, scaledAlpha4(s, a32)); },
            formula);
#endif
    blitEach(iDstPixels, iSrc, iCount, formula);
}

void sdBlitAlphaBlendConstAlpha(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    const uint32_t a = uint32_t(iDst->alpha);
    // The same scaled weight, used as the mix amount toward s.
    const auto formula = [a](uint32_t d, uint32_t s) { return mix(d, s, (A(s) * a) >> 8); };
#if defined(__SSE2__)
    const Quad a32 = splat(a);
    if (a <= 0xFF)
        return blitEach4(
            iDstPixels, iSrc, iCount,
            [a32](Quad d, Quad s) { return mix4(d, s, bothHalves(scaledAlpha4(s, a32))); }, formula);
#endif
    blitEach(iDstPixels, iSrc, iCount, formula);
}

sdBlitSpan sdBlitSpanForMode(int32_t iMode)
{
    // Copy and Opaque without the alpha flag, and any unknown mode, fall to the plain copy.
    // ColorMask and Tint use one span with or without the flag, since they read their colour and
    // alpha from the image.
    switch (iMode)
    {
    case eBlendMode_Add:
        return sdBlitAdd;
    case eBlendMode_Multiply:
        return sdBlitMultiply;
    case eBlendMode_Screen:
        return sdBlitScreen;
    case eBlendMode_ColorMask:
    case kBlendWithAlpha | eBlendMode_ColorMask:
        return sdBlitColorMask;
    case eBlendMode_Tint:
    case kBlendWithAlpha | eBlendMode_Tint:
        return sdBlitTint;
    case eBlendMode_AlphaBlend:
        return sdBlitAlphaBlend;
    case kBlendWithAlpha | eBlendMode_Copy:
    case kBlendWithAlpha | eBlendMode_Opaque:
        return sdBlitConstAlpha;
    case kBlendWithAlpha | eBlendMode_Add:
        return sdBlitAddConstAlpha;
    case kBlendWithAlpha | eBlendMode_Multiply:
        return sdBlitMultiplyConstAlpha;
    case kBlendWithAlpha | eBlendMode_Screen:
        return sdBlitScreenConstAlpha;
    case kBlendWithAlpha | eBlendMode_AlphaBlend:
        return sdBlitAlphaBlendConstAlpha;
    default:
        return sdBlitCopy;
    }
}

void sdStretchCopy(sdImage*, uint32_t* iDstPixels, const uint32_t* iSrcRow, int iCount, int64_t iX0,
                   int64_t iStep)
{
    // Positions are 16.16 fixed point, and the integer part indexes the source row. With iX0 0 and
    // iStep 0x8000, each source pixel is written twice; with 0x20000, every other one is skipped.
    int64_t position = iX0;
    for (int i = 0; i < iCount; ++i, position += iStep)
        iDstPixels[i] = iSrcRow[position >> 16];
}

void sdStretchAlphaBlend(sdImage*, uint32_t* iDstPixels, const uint32_t* iSrcRow, int iCount, int64_t iX0,
                         int64_t iStep)
{
    int64_t position = iX0;
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= iCount; i += 4, position += 4 * iStep)
    {
        // The four source pixels are gathered one by one; _mm_set_epi32 takes the highest lane
        // first, so pixel i lands in lane 0.
        const Quad s = _mm_set_epi32(
            int32_t(iSrcRow[(position + 3 * iStep) >> 16]), int32_t(iSrcRow[(position + 2 * iStep) >> 16]),
            int32_t(iSrcRow[(position + iStep) >> 16]), int32_t(iSrcRow[position >> 16]));
        const Quad d = _mm_loadu_si128(reinterpret_cast<const Quad*>(iDstPixels + i));
        _mm_storeu_si128(reinterpret_cast<Quad*>(iDstPixels + i), mix4(d, s, bothHalves(alpha4(s))));
    }
#endif
    // The tail continues from the position the four-pixel loop left.
    for (; i < iCount; ++i, position += iStep)
    {
        const uint32_t s = iSrcRow[position >> 16];
        iDstPixels[i] = mix(iDstPixels[i], s, A(s));
    }
}

void sdFillSet(sdImage* iDst, uint32_t* iDstPixels, int iCount)
{
    const uint32_t c = iDst->colour;
    for (int i = 0; i < iCount; ++i)
        iDstPixels[i] = c;
}

void sdFillBlend(sdImage* iDst, uint32_t* iDstPixels, int iCount)
{
    fillWithColour(
        iDst, iDstPixels, iCount, [](auto d, auto c) { return mixByOwnAlpha4(d, c); },
        [](uint32_t d, uint32_t c) { return mix(d, c, A(c)); });
}

void sdFillAdd(sdImage* iDst, uint32_t* iDstPixels, int iCount)
{
    fillWithColour(
        iDst, iDstPixels, iCount, [](auto d, auto c) { return add4(d, c); }, add);
}

void sdFillMultiply(sdImage* iDst, uint32_t* iDstPixels, int iCount)
{
    fillWithColour(
        iDst, iDstPixels, iCount, [](auto d, auto c) { return multiply4(d, c); }, multiply);
}

void sdFillScreen(sdImage* iDst, uint32_t* iDstPixels, int iCount)
{
    fillWithColour(
        iDst, iDstPixels, iCount, [](auto d, auto c) { return screen4(d, c, alpha4(c)); },
        [](uint32_t d, uint32_t c) { return screen(d, c, A(c)); });
}

void sdPlotSet(sdImage* iDst, int iX, int iY)
{
    // Each plot is a one-pixel fill at row-major offset y·width + x, using the colour the chooser
    // stored.
    sdFillSet(iDst, &pixelAt(iDst, iX, iY), 1);
}
void sdPlotBlend(sdImage* iDst, int iX, int iY)
{
    sdFillBlend(iDst, &pixelAt(iDst, iX, iY), 1);
}
void sdPlotAdd(sdImage* iDst, int iX, int iY)
{
    sdFillAdd(iDst, &pixelAt(iDst, iX, iY), 1);
}
void sdPlotMultiply(sdImage* iDst, int iX, int iY)
{
    sdFillMultiply(iDst, &pixelAt(iDst, iX, iY), 1);
}
void sdPlotScreen(sdImage* iDst, int iX, int iY)
{
    sdFillScreen(iDst, &pixelAt(iDst, iX, iY), 1);
}

sdBlitSpan sdChooseBlendSpan(sdImage* iDst, const sdImage* iSrc, int32_t iMode, int32_t iAlpha,
                             uint32_t iColour)
{
    int32_t mode = iMode;
    if (mode == eBlendMode_Auto)
    {
        // Auto picks by the call's colour. 0x808080 means no tint, giving AlphaBlend for a source
        // flagged with alpha and Opaque otherwise, a null source included; any other colour tints.
        if (iColour == 0x808080u)
            mode = (iSrc && (iSrc->flags & kImageHasAlpha)) ? eBlendMode_AlphaBlend : eBlendMode_Opaque;
        else
            mode = eBlendMode_Tint;
    }
    // A tint always uses the call's colour, whether the mode was chosen or asked for.
    if ((mode & ~kBlendWithAlpha) == eBlendMode_Tint)
        iDst->colour = iColour;
    // Only iAlpha's low byte decides: 0x1FF counts as full. For 0x80, alpha 128 is stored, and for
    // a mode without the flag bit the sum equals the | form, so Add becomes sdBlitAddConstAlpha.
    if ((iAlpha & 0xFF) != 0xFF)
    {
        iDst->alpha = iAlpha & 0xFF;
        // Modes come from scripts: the flag is added with wrap-around, so no int32 overflows.
        mode = int32_t(uint32_t(mode) + uint32_t(kBlendWithAlpha));
    }
    // ColorMask carries its strength in the colour's alpha byte, built from iAlpha shifted up;
    // with iAlpha 255 the weight is A(s)·255 >> 8.
    if (mode == eBlendMode_ColorMask || mode == (kBlendWithAlpha | eBlendMode_ColorMask))
        iDst->colour = (uint32_t(iAlpha) << 24) | (iColour & 0xFFFFFFu);
    else if (mode == eBlendMode_Tint)
        iDst->alpha = 255;
    return sdBlitSpanForMode(mode);
}

sdFillSpan sdChooseFillSpan(sdImage* iDst, int32_t iMode, uint32_t iColour, int32_t iAlpha)
{
    // Add, Multiply and Screen ignore iAlpha and keep the colour's own alpha byte. Any other mode
    // fills solid at full alpha and blends otherwise.
    switch (iMode)
    {
    case eBlendMode_Add:
        iDst->colour = iColour;
        return sdFillAdd;
    case eBlendMode_Multiply:
        iDst->colour = iColour;
        return sdFillMultiply;
    case eBlendMode_Screen:
        iDst->colour = iColour;
        return sdFillScreen;
    default:
        if ((iAlpha & 0xFF) == 0xFF)
        {
            iDst->colour = iColour;
            return sdFillSet;
        }
        // The alpha is ORed into the top byte, so a colour 0x00FF0000 with alpha 128 becomes
        // 0x80FF0000, which sdFillBlend mixes with k 128.
        iDst->colour = iColour | (uint32_t(iAlpha) << 24);
        return sdFillBlend;
    }
}
