// Image lifetime and the row loops that every fill and blit goes through.
#include "raster/sdImage.h"

#include "raster/sdFont.h"

#include <algorithm>
#include <new>

namespace
{

// The bounds and result are in 64 bits, so a coordinate plus a width cannot wrap; when iLow
// exceeds iHigh the result is iHigh.
int64_t clamp64(int64_t iValue, int64_t iLow, int64_t iHigh)
{
    return std::min(std::max(iValue, iLow), iHigh);
}

// A destination rectangle cut to the image's clip, in 64 bits so no rectangle a script passes overflows.
struct cClippedRect
{
    // Half-open bounds: columns left..right-1 and rows top..bottom-1 get drawn.
    int64_t left, right, top, bottom;
    bool empty() const { return left >= right || top >= bottom; }
};

cClippedRect clipToImage(const sdImage* iDst, int32_t iX, int32_t iY, int32_t iW, int32_t iH)
{
    // Example: x = -5 and w = 10 against a clip of 0..100 give left 0 and right 5.
    return {std::max<int64_t>(iX, iDst->clipLeft), std::min<int64_t>(iDst->clipRight, int64_t(iX) + iW),
            std::max<int64_t>(iY, iDst->clipTop), std::min<int64_t>(iDst->clipBottom, int64_t(iY) + iH)};
}

} // namespace

bool sdImageSizeAllowed(int64_t iWidth, int64_t iHeight)
{
    // Each side is at most 32767, so the 64-bit product cannot overflow. 32767 x 512 = 16,776,704
    // fits under 1 << 24, but 32767 x 513 is refused.
    return iWidth >= 1 && iHeight >= 1 && iWidth <= kMaxImageSide && iHeight <= kMaxImageSide &&
           iWidth * iHeight <= kMaxImagePixels;
}

sdImage* sdImage::create(int32_t iWidth, int32_t iHeight, int32_t iFlags)
{
    if (!sdImageSizeAllowed(iWidth, iHeight))
        return nullptr;
    sdImage* image = new (std::nothrow) sdImage;
    if (!image)
        return nullptr;
    // The trailing () zero-fills the buffer. The size is at most 2^24 pixels, so the size_t
    // product is exact.
    image->pixels = new (std::nothrow) uint32_t[size_t(iWidth) * size_t(iHeight)]();
    if (!image->pixels)
    {
        delete image;
        return nullptr;
    }
    image->width = iWidth;
    image->height = iHeight;
    // The ownership bits are always set, so release frees both the buffer and the object; the
    // caller's flags are ORed in beside them.
    image->flags = kImageOwnsObject | kImageOwnsPixels | iFlags;
    image->resetClip();
    return image;
}

void sdImage::resetClip()
{
    clipLeft = 0;
    clipTop = 0;
    clipRight = width;
    clipBottom = height;
}

void sdImage::release(sdImage** ioSlot)
{
    if (!ioSlot || !*ioSlot)
        return;
    sdImage* image = *ioSlot;
    *ioSlot = nullptr;
    // The slot is emptied before anything is freed. An object the library does not own survives
    // with null pixels and flags 0.
    if (image->flags & kImageOwnsPixels)
        delete[] image->pixels;
    image->pixels = nullptr;
    delete image->fontMetrics;
    image->fontMetrics = nullptr;
    if (image->flags & kImageOwnsObject)
        delete image;
    else
        image->flags = 0;
}

int32_t sdImage::getHeight(sdImage* const* iSlot)
{
    // A null or empty slot reads as height 0.
    return (iSlot && *iSlot) ? (*iSlot)->height : 0;
}

void sdImage::fillRows(sdImage* iImage, int32_t iX, int32_t iY, int32_t iW, int32_t iH, sdFillSpan iSpan)
{
    const int64_t left = clamp64(iX, iImage->clipLeft, iImage->clipRight);
    const int64_t right = clamp64(int64_t(iX) + iW, iImage->clipLeft, iImage->clipRight);
    const int64_t top = clamp64(iY, iImage->clipTop, iImage->clipBottom);
    const int64_t bottom = clamp64(int64_t(iY) + iH, iImage->clipTop, iImage->clipBottom);
    // Each edge is clamped into the clip, so a rectangle that misses the clip gives count 0.
    // Example: x = -3 and w = 5 with clip 0..10 give left 0 and count 2.
    const int count = int(std::max<int64_t>(right - left, 0));
    for (int64_t y = top; y < bottom; ++y)
        iSpan(iImage, iImage->pixels + size_t(y) * size_t(iImage->width) + size_t(left), count);
}

void sdImage::blitRows(sdImage* iDst, int32_t iX, int32_t iY, const uint32_t* iSrcPixels,
                       int32_t iSrcRowLength, int32_t iSx, int32_t iSy, int32_t iW, int32_t iH,
                       sdBlitSpan iSpan)
{
    const cClippedRect rect = clipToImage(iDst, iX, iY, iW, iH);
    if (rect.empty())
        return;
    const auto [left, right, top, bottom] = rect;
    // The source origin moves by as much as the clip cut from the destination's left or top.
    // Example: x = -4 and sx = 10 with clip left 0 give sx 14.
    const int64_t sx = int64_t(iSx) + (left - iX);
    const int64_t sy = int64_t(iSy) + (top - iY);
    const int count = int(right - left);
    for (int64_t row = 0; row < bottom - top; ++row)
        iSpan(iDst, iDst->pixels + size_t(top + row) * size_t(iDst->width) + size_t(left),
              iSrcPixels + size_t(sy + row) * size_t(iSrcRowLength) + size_t(sx), count);
}

void sdImage::blitClipped(sdImage* iDst, int32_t iX, int32_t iY, const sdImage* iSrc, int32_t iSx,
                          int32_t iSy, int32_t iW, int32_t iH, sdBlitSpan iSpan)
{
    if (iW < 1 || iH < 1)
        return;
    // Clamping sx into 0..width and then shrinking w keeps sx + w within the source. Example:
    // width 50, sx 45 and w 20 give w 5; sx = 50 gives w 0, which blitRows clips away.
    const int32_t sx = int32_t(clamp64(iSx, 0, iSrc->width));
    const int32_t sy = int32_t(clamp64(iSy, 0, iSrc->height));
    const int32_t w = int32_t(std::min<int64_t>(iW, iSrc->width - sx));
    const int32_t h = int32_t(std::min<int64_t>(iH, iSrc->height - sy));
    blitRows(iDst, iX, iY, iSrc->pixels, iSrc->width, sx, sy, w, h, iSpan);
}

void sdImage::stretchRows(sdImage* iDst, int32_t iX, int32_t iY, int32_t iW, int32_t iH,
                          const uint32_t* iSrcPixels, int32_t iSrcRowLength, int32_t iSrcRows, int32_t iSx,
                          int32_t iSy, int32_t iSw, int32_t iSh, sdStretchSpan iSpan)
{
    // Returning here keeps the divisions below from dividing by zero.
    if (iW == 0 || iH == 0)
        return;
    const cClippedRect rect = clipToImage(iDst, iX, iY, iW, iH);
    if (rect.empty())
        return;
    const auto [left, right, top, bottom] = rect;
    // Positions in 16.16 fixed point, 64-bit so no rectangle a script can pass overflows them.
    const int64_t stepX = (int64_t(iSw) * 65536) / iW;
    const int64_t stepY = (int64_t(iSh) * 65536) / iH;
    // The start already includes the columns the clip cut off on the left.
    int64_t x0 = int64_t(iSx) * 65536 + (left - iX) * stepX;
    int64_t rowPosition = int64_t(iSy) * 65536 + (top - iY) * stepY;

    // The columns whose source column lies inside the source: positions are monotonic, so they are one run.
    int64_t first = 0;
    int64_t count = right - left;
    const auto inside = [&](int64_t iColumn)
    {
        const int64_t column = (x0 + iColumn * stepX) >> 16;
        return column >= 0 && column < iSrcRowLength;
    };
    // Trimming from both ends leaves one contiguous run of columns whose source column is inside
    // the source. An empty run means nothing is drawn.
    while (first < count && !inside(first))
        ++first;
    while (count > first && !inside(count - 1))
        --count;
    if (first >= count)
        return;
    // This makes column 0 of each span the first kept column.
    x0 += first * stepX;

    for (int64_t y = top; y < bottom; ++y, rowPosition += stepY)
    {
        const int64_t row = rowPosition >> 16;
        // Destination rows that map outside the source rows are left unchanged.
        if (row < 0 || row >= iSrcRows)
            continue;
        // The span gets the whole source row and picks its own columns from x0 and stepX.
        iSpan(iDst, iDst->pixels + size_t(y) * size_t(iDst->width) + size_t(left + first),
              iSrcPixels + size_t(row) * size_t(iSrcRowLength), int(count - first), x0, stepX);
    }
}
