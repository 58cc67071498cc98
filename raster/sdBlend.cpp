// Blit, stretch and fill spans and the blend chooser.
#include "raster/sdBlend.h"

#include "raster/sdPixelMath.h"

using namespace sdPixel;

namespace
{

// One blit span from a per-pixel formula of (d, s, destination image).
template <typename F> inline void blitEach(uint32_t* iDstPixels, const uint32_t* iSrc, int iCount, F iFormula)
{
    for (int i = 0; i < iCount; ++i)
        iDstPixels[i] = iFormula(iDstPixels[i], iSrc[i]);
}

template <typename F> inline void fillEach(uint32_t* iDstPixels, int iCount, F iFormula)
{
    for (int i = 0; i < iCount; ++i)
        iDstPixels[i] = iFormula(iDstPixels[i]);
}

inline uint32_t& pixelAt(sdImage* iDst, int iX, int iY)
{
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
    blitEach(iDstPixels, iSrc, iCount, [](uint32_t d, uint32_t s) { return add(d, s); });
}

void sdBlitMultiply(sdImage*, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    blitEach(iDstPixels, iSrc, iCount, [](uint32_t d, uint32_t s) { return multiply(d, s); });
}

void sdBlitScreen(sdImage*, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    blitEach(iDstPixels, iSrc, iCount, [](uint32_t d, uint32_t s) { return screen(d, s, A(s)); });
}

void sdBlitColorMask(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    const uint32_t c = iDst->colour;
    const uint32_t ca = A(c);
    blitEach(iDstPixels, iSrc, iCount,
             [c, ca](uint32_t d, uint32_t s) { return mix(d, c, (A(s) * ca) >> 8); });
}

void sdBlitTint(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    const uint32_t c = iDst->colour;
    const uint32_t a = uint32_t(iDst->alpha);
    blitEach(iDstPixels, iSrc, iCount,
             [c, a](uint32_t d, uint32_t s) { return mix(d, tint(s, c), (a * A(s)) >> 8); });
}

void sdBlitAlphaBlend(sdImage*, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    blitEach(iDstPixels, iSrc, iCount, [](uint32_t d, uint32_t s) { return mix(d, s, A(s)); });
}

void sdBlitConstAlpha(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    const uint32_t a = uint32_t(iDst->alpha);
    blitEach(iDstPixels, iSrc, iCount, [a](uint32_t d, uint32_t s) { return mix(d, s, a); });
}

void sdBlitAddConstAlpha(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    const uint32_t a = uint32_t(iDst->alpha);
    blitEach(iDstPixels, iSrc, iCount,
             [a](uint32_t d, uint32_t s)
             {
                 const uint32_t scaled =
                     (((RB(s) * a + 0xFF) >> 8) & 0xFF00FFu) | (((G(s) * a) >> 8) & 0xFF00u);
                 return add(d, scaled);
             });
}

void sdBlitMultiplyConstAlpha(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    const uint32_t a = uint32_t(iDst->alpha);
    blitEach(iDstPixels, iSrc, iCount,
             [a](uint32_t d, uint32_t s)
             {
                 const auto channel = [a](uint32_t dc, uint32_t sc)
                 { return (dc * (255 - (((255 - sc) * a) >> 8))) >> 8; };
                 return (A(s) << 24) | (channel(R8(d), R8(s)) << 16) | (channel(G8(d), G8(s)) << 8) |
                        channel(B8(d), B8(s));
             });
}

void sdBlitScreenConstAlpha(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    const uint32_t a = uint32_t(iDst->alpha);
    blitEach(iDstPixels, iSrc, iCount, [a](uint32_t d, uint32_t s) { return screen(d, s, (A(s) * a) >> 8); });
}

void sdBlitAlphaBlendConstAlpha(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount)
{
    const uint32_t a = uint32_t(iDst->alpha);
    blitEach(iDstPixels, iSrc, iCount, [a](uint32_t d, uint32_t s) { return mix(d, s, (A(s) * a) >> 8); });
}

sdBlitSpan sdBlitSpanForMode(int32_t iMode)
{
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
    int64_t position = iX0;
    for (int i = 0; i < iCount; ++i, position += iStep)
        iDstPixels[i] = iSrcRow[position >> 16];
}

void sdStretchAlphaBlend(sdImage*, uint32_t* iDstPixels, const uint32_t* iSrcRow, int iCount, int64_t iX0,
                         int64_t iStep)
{
    int64_t position = iX0;
    for (int i = 0; i < iCount; ++i, position += iStep)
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
    const uint32_t c = iDst->colour;
    fillEach(iDstPixels, iCount, [c](uint32_t d) { return mix(d, c, A(c)); });
}

void sdFillAdd(sdImage* iDst, uint32_t* iDstPixels, int iCount)
{
    const uint32_t c = iDst->colour;
    fillEach(iDstPixels, iCount, [c](uint32_t d) { return add(d, c); });
}

void sdFillMultiply(sdImage* iDst, uint32_t* iDstPixels, int iCount)
{
    const uint32_t c = iDst->colour;
    fillEach(iDstPixels, iCount, [c](uint32_t d) { return multiply(d, c); });
}

void sdFillScreen(sdImage* iDst, uint32_t* iDstPixels, int iCount)
{
    const uint32_t c = iDst->colour;
    fillEach(iDstPixels, iCount, [c](uint32_t d) { return screen(d, c, A(c)); });
}

void sdPlotSet(sdImage* iDst, int iX, int iY)
{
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
        if (iColour == 0x808080u)
            mode = (iSrc && (iSrc->flags & kImageHasAlpha)) ? eBlendMode_AlphaBlend : eBlendMode_Opaque;
        else
            mode = eBlendMode_Tint;
    }
    // A tint always uses the call's colour, whether the mode was chosen or asked for.
    if ((mode & ~kBlendWithAlpha) == eBlendMode_Tint)
        iDst->colour = iColour;
    if ((iAlpha & 0xFF) != 0xFF)
    {
        iDst->alpha = iAlpha & 0xFF;
        // Modes come from scripts: the flag is added with wrap-around, so no int32 overflows.
        mode = int32_t(uint32_t(mode) + uint32_t(kBlendWithAlpha));
    }
    if (mode == eBlendMode_ColorMask || mode == (kBlendWithAlpha | eBlendMode_ColorMask))
        iDst->colour = (uint32_t(iAlpha) << 24) | (iColour & 0xFFFFFFu);
    else if (mode == eBlendMode_Tint)
        iDst->alpha = 255;
    return sdBlitSpanForMode(mode);
}

sdFillSpan sdChooseFillSpan(sdImage* iDst, int32_t iMode, uint32_t iColour, int32_t iAlpha)
{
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
        iDst->colour = iColour | (uint32_t(iAlpha) << 24);
        return sdFillBlend;
    }
}
