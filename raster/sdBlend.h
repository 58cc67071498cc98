#pragma once
// Blend modes, the span functions and the chooser that turns a mode, an alpha and a colour into a blit
// span. Results are bit-exact: the look of the GUI depends on them.
#include "raster/sdImage.h"

enum eBlendMode : int32_t
{
    eBlendMode_Auto = 0,
    eBlendMode_Copy = 1,
    eBlendMode_Add = 2,
    eBlendMode_Multiply = 3,
    eBlendMode_Screen = 4,
    eBlendMode_ColorMask = 5,
    eBlendMode_Tint = 10,
    eBlendMode_AlphaBlend = 11,
    eBlendMode_Opaque = 12,
};

// Added to the mode by the chooser when a constant alpha below 255 applies.
constexpr int32_t kBlendWithAlpha = 0x1000;

// Blit spans by the mode they implement (after the chooser).
void sdBlitCopy(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount);
void sdBlitAdd(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount);
void sdBlitMultiply(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount);
void sdBlitScreen(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount);
void sdBlitColorMask(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount);
void sdBlitTint(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount);
void sdBlitAlphaBlend(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount);
void sdBlitConstAlpha(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount);
void sdBlitAddConstAlpha(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount);
void sdBlitMultiplyConstAlpha(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount);
void sdBlitScreenConstAlpha(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount);
void sdBlitAlphaBlendConstAlpha(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount);

// The blit span of a mode as the chooser leaves it (kBlendWithAlpha included); unknown modes copy.
sdBlitSpan sdBlitSpanForMode(int32_t iMode);

// Stretch spans: a plain copy, or the source alpha-blended over the destination.
void sdStretchCopy(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrcRow, int iCount, int64_t iX0,
                   int64_t iStep);
void sdStretchAlphaBlend(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrcRow, int iCount,
                         int64_t iX0, int64_t iStep);

// Fill spans with the image's colour word.
void sdFillSet(sdImage* iDst, uint32_t* iDstPixels, int iCount);
void sdFillBlend(sdImage* iDst, uint32_t* iDstPixels, int iCount);
void sdFillAdd(sdImage* iDst, uint32_t* iDstPixels, int iCount);
void sdFillMultiply(sdImage* iDst, uint32_t* iDstPixels, int iCount);
void sdFillScreen(sdImage* iDst, uint32_t* iDstPixels, int iCount);

// Pixel plots: the fill formulas on the one pixel (x, y), which the caller has clipped.
void sdPlotSet(sdImage* iDst, int iX, int iY);
void sdPlotBlend(sdImage* iDst, int iX, int iY);
void sdPlotAdd(sdImage* iDst, int iX, int iY);
void sdPlotMultiply(sdImage* iDst, int iX, int iY);
void sdPlotScreen(sdImage* iDst, int iX, int iY);

// Resolves the mode (automatic mode, constant alpha, colour mask and tint colours), writes the
// destination's colour and alpha as the chosen span needs them and returns the span.
sdBlitSpan sdChooseBlendSpan(sdImage* iDst, const sdImage* iSrc, int32_t iMode, int32_t iAlpha,
                             uint32_t iColour);

// The fill span of a plain fill, an add, multiply or screen by mode; sets the image's colour for it.
// Any mode but 2, 3 and 4 stores the word when the alpha is 255 and blends it by the alpha otherwise.
sdFillSpan sdChooseFillSpan(sdImage* iDst, int32_t iMode, uint32_t iColour, int32_t iAlpha);
