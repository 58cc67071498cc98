// Canvas lifetime, clip rectangle and the blit operations.
#include "raster/sdCanvas.h"

#include "raster/sdBlend.h"
#include "raster/sdFile.h"
#include "raster/sdPathRasterizer.h"
#include "raster/sdPixelMath.h"

#include <algorithm>
#include <climits>

namespace
{

int64_t clamp64(int64_t iValue, int64_t iLow, int64_t iHigh)
{
    return std::min(std::max(iValue, iLow), iHigh);
}

// One axis of a nine-slice: the near and far corner sizes, the centre size and how far the far corner
// moves into its tile when the destination is narrower than two tiles.
struct NineAxis
{
    int64_t nearSize;
    int64_t farSize;
    int64_t centre;
    int64_t farShift;
};

NineAxis nineAxis(int32_t iTile, int32_t iLength)
{
    NineAxis axis{iTile, iTile, int64_t(iLength) - 2 * int64_t(iTile), 0};
    if (axis.centre < 0)
    {
        const int64_t half = axis.centre / 2;
        axis.nearSize += half;
        axis.farSize += axis.centre - half;
        axis.farShift = -(axis.centre - half);
        axis.centre = 0;
    }
    return axis;
}

} // namespace

void sdCanvas::release()
{
    sdImage::release(&image);
    delete path;
    path = nullptr;
}

void sdCanvas::createImage(int32_t iWidth, int32_t iHeight, int32_t iFlags, const uint32_t* iPixels,
                           int32_t iStride, int32_t iPixelFormat)
{
    release();
    // Formats 1 to 3 (packed RGB, 16-bit RGB, grey) are reserved and never used: no image, like any other.
    if (iPixelFormat != 0)
        return;
    if (!iPixels)
    {
        image = sdImage::create(iWidth, iHeight, iFlags);
        return;
    }
    const int64_t stride = iStride == -1 ? iWidth : iStride;
    if (stride < iWidth)
        return;
    image = sdImage::create(iWidth, iHeight, 0);
    if (!image)
        return;
    for (int32_t y = 0; y < iHeight; ++y)
        std::copy_n(iPixels + size_t(y) * size_t(stride), size_t(iWidth),
                    image->pixels + size_t(y) * size_t(iWidth));
}

bool sdCanvas::loadImageFromMemory(int32_t iSize, const uint8_t* iData, bool* oCut)
{
    release();
    if (oCut)
        *oCut = false;
    if (!iData || iSize <= 0)
        return false;
    sdFileReadMemory file(iSize, iData);
    image = sdImage::load(file, nullptr, oCut);
    return image != nullptr;
}

void sdCanvas::setClip(const sdRect& iRect)
{
    // The right edge is x + w clamped to the image, so a rectangle starting left of the image keeps its
    // right edge where it was.
    image->clipLeft = int32_t(clamp64(iRect.x, 0, image->width));
    image->clipRight = int32_t(clamp64(int64_t(iRect.x) + iRect.w, image->clipLeft, image->width));
    image->clipTop = int32_t(clamp64(iRect.y, 0, image->height));
    image->clipBottom = int32_t(clamp64(int64_t(iRect.y) + iRect.h, image->clipTop, image->height));
}

void sdCanvas::intersectClip(const sdRect& iRect)
{
    const auto narrow = [](int32_t& ioLow, int32_t& ioHigh, int64_t iStart, int64_t iLength, int64_t iLimit)
    {
        const int64_t l = std::max<int64_t>(ioLow, iStart);
        const int64_t newLow = clamp64(l, 0, iLimit);
        const int64_t extent = std::max(std::min<int64_t>(iStart + iLength, ioHigh), l) - l;
        ioHigh = int32_t(newLow + std::min(extent, iLimit - newLow));
        ioLow = int32_t(newLow);
    };
    narrow(image->clipLeft, image->clipRight, iRect.x, iRect.w, image->width);
    narrow(image->clipTop, image->clipBottom, iRect.y, iRect.h, image->height);
}

void sdCanvas::getClip(sdRect& oRect) const
{
    oRect = {image->clipLeft, image->clipTop, image->clipRight - image->clipLeft,
             image->clipBottom - image->clipTop};
}

void sdCanvas::blitRect(sdImage* const* iSource, int32_t iX, int32_t iY, const sdRect& iSrcRect,
                        int32_t iMode, int32_t iAlpha, uint32_t iColour)
{
    if ((iAlpha & 0xFF) == 0 || !iSource || !*iSource)
        return;
    const sdImage* src = *iSource;
    const sdBlitSpan span = sdChooseBlendSpan(image, src, iMode, iAlpha, iColour);
    sdImage::blitClipped(image, iX, iY, src, iSrcRect.x, iSrcRect.y, iSrcRect.w, iSrcRect.h, span);
}

void sdCanvas::blitImage(sdImage* const* iSource, int32_t iX, int32_t iY, int32_t iMode, int32_t iAlpha,
                         uint32_t iColour)
{
    if ((iAlpha & 0xFF) == 0 || !iSource || !*iSource)
        return;
    const sdImage* src = *iSource;
    const sdBlitSpan span = sdChooseBlendSpan(image, src, iMode, iAlpha, iColour);
    sdImage::blitRows(image, iX, iY, src->pixels, src->width, 0, 0, src->width, src->height, span);
}

void sdCanvas::stretchBlit(sdImage* const* iSource, const sdRect& iDstRect, const sdRect& iSrcRect,
                           int32_t iMode)
{
    if (!iSource || !*iSource)
        return;
    const sdImage* src = *iSource;
    const sdStretchSpan span =
        (iMode == eBlendMode_Copy || !(src->flags & kImageHasAlpha)) ? sdStretchCopy : sdStretchAlphaBlend;
    sdImage::stretchRows(image, iDstRect.x, iDstRect.y, iDstRect.w, iDstRect.h, src->pixels, src->width,
                         src->height, iSrcRect.x, iSrcRect.y, iSrcRect.w, iSrcRect.h, span);
}

void sdCanvas::drawNineSlice(sdImage* const* iSource, const sdRect& iDstRect, const sdRect& iSrcRect,
                             int32_t iMode, int32_t iAlpha, uint32_t iColour)
{
    if ((iAlpha & 0xFF) == 0 || !iSource || !*iSource)
        return;
    const sdImage* src = *iSource;
    const sdBlitSpan span = sdChooseBlendSpan(image, src, iMode, iAlpha, iColour);
    const int32_t tw = iSrcRect.w / 3;
    const int32_t th = iSrcRect.h / 3;
    const NineAxis ax = nineAxis(tw, iDstRect.w);
    const NineAxis ay = nineAxis(th, iDstRect.h);
    const int64_t x = iDstRect.x;
    const int64_t y = iDstRect.y;
    const int64_t farX = x + iDstRect.w - tw + ax.farShift;
    const int64_t farY = y + iDstRect.h - th + ay.farShift;
    const int64_t srcFarX = int64_t(iSrcRect.x) + 2 * int64_t(tw) + ax.farShift;
    const int64_t srcFarY = int64_t(iSrcRect.y) + 2 * int64_t(th) + ay.farShift;
    // Positions outside int32 lie outside every image: clamping them keeps them outside.
    const auto i32 = [](int64_t iValue) { return int32_t(clamp64(iValue, INT32_MIN, INT32_MAX)); };
    const auto blit = [&](int64_t iX, int64_t iY, int64_t iSx, int64_t iSy, int64_t iW, int64_t iH)
    { sdImage::blitClipped(image, i32(iX), i32(iY), src, i32(iSx), i32(iSy), i32(iW), i32(iH), span); };

    blit(x, y, iSrcRect.x, iSrcRect.y, ax.nearSize, ay.nearSize);
    blit(farX, y, srcFarX, iSrcRect.y, ax.farSize, ay.nearSize);
    blit(x, farY, iSrcRect.x, srcFarY, ax.nearSize, ay.farSize);
    blit(farX, farY, srcFarX, srcFarY, ax.farSize, ay.farSize);

    // A row or column of tiles from iStart up to iEnd, the last one cut to what remains. A tile size below
    // 1 (a source under three pixels) is not tiled: stepping by it would never end. Only the tiles that
    // reach into the clip span [iClipLow, iClipHigh) are visited; the others would draw nothing, and a huge
    // destination would otherwise cost billions of steps.
    const auto edge =
        [](int64_t iStart, int64_t iEnd, int32_t iTile, int64_t iClipLow, int64_t iClipHigh, auto iBlitTile)
    {
        if (iTile < 1)
            return;
        int64_t position = iStart;
        if (iClipLow - iTile > position)
            position += (iClipLow - iTile - position) / iTile * iTile;
        for (; position < iEnd - iTile; position += iTile)
        {
            if (position >= iClipHigh)
                return;
            iBlitTile(position, iTile);
        }
        if (iEnd - position > 0 && position < iClipHigh)
            iBlitTile(position, int32_t(iEnd - position));
    };
    const int64_t srcMidX = int64_t(iSrcRect.x) + tw;
    const int64_t srcMidY = int64_t(iSrcRect.y) + th;
    const int64_t clipL = image->clipLeft, clipR = image->clipRight;
    const int64_t clipT = image->clipTop, clipB = image->clipBottom;
    edge(x + ax.nearSize, farX, tw, clipL, clipR,
         [&](int64_t p, int32_t n) { blit(p, y, srcMidX, iSrcRect.y, n, ay.nearSize); });
    edge(y + ay.nearSize, farY, th, clipT, clipB,
         [&](int64_t p, int32_t n) { blit(x, p, iSrcRect.x, srcMidY, ax.nearSize, n); });
    edge(x + ax.nearSize, farX, tw, clipL, clipR,
         [&](int64_t p, int32_t n) { blit(p, farY, srcMidX, srcFarY, n, ay.farSize); });
    edge(y + ay.nearSize, farY, th, clipT, clipB,
         [&](int64_t p, int32_t n) { blit(farX, p, srcFarX, srcMidY, ax.farSize, n); });

    // The centre takes its colour from the source's centre pixel, only when that pixel exists.
    if (ax.centre == 0 || ay.centre == 0)
        return;
    if (srcMidX < 0 || srcMidX >= src->width || srcMidY < 0 || srcMidY >= src->height)
        return;
    const uint32_t p = src->pixels[size_t(srcMidY) * size_t(src->width) + size_t(srcMidX)];
    uint32_t k = sdPixel::A(p);
    if ((iAlpha & 0xFF) != 0xFF)
        k = (k * uint32_t(iAlpha & 0xFF)) >> 8;
    if (k == 0)
        return;
    const uint32_t centreColour = sdPixel::tint(p, iColour);
    const int32_t fillAlpha =
        (iMode == eBlendMode_Add || iMode == eBlendMode_Multiply || iMode == eBlendMode_Screen) ? 0xFF
                                                                                                : int32_t(k);
    const sdFillSpan fill = sdChooseFillSpan(image, iMode, centreColour, fillAlpha);
    sdImage::fillRows(image, i32(x + tw), i32(y + th), i32(ax.centre), i32(ay.centre), fill);
}
