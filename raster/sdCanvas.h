#pragma once
// The drawing target: an image plus the path rasterizer that paths and strokes use. The first member is
// an image slot, so a canvas stands wherever a slot is expected.
#include "raster/sdImage.h"

struct sdCanvas
{
    sdImage* image = nullptr;
    sdPathRasterizer* path = nullptr; // made by the first path or stroke

    sdCanvas() = default;
    ~sdCanvas() { release(); }
    sdCanvas(const sdCanvas&) = delete;
    sdCanvas& operator=(const sdCanvas&) = delete;

    // Releases the current image, then makes a new one: zero pixels with the given flags, or a copy of
    // the caller's rows (iStride -1 meaning the width). Pixel formats other than 0 leave the canvas
    // without an image, as does a size the library does not make.
    void createImage(int32_t iWidth, int32_t iHeight, int32_t iFlags, const uint32_t* iPixels,
                     int32_t iStride, int32_t iPixelFormat);
    void release();
    // Releases the canvas and decodes PNG, BMP or TGA bytes into a new image; true when one was made.
    bool loadImageFromMemory(int32_t iSize, const uint8_t* iData);

    int32_t getWidth() const { return image ? image->width : 0; }
    int32_t getHeight() const { return image ? image->height : 0; }
    uint32_t* getPixels() const { return image ? image->pixels : nullptr; }

    void setClip(const sdRect& iRect);
    void intersectClip(const sdRect& iRect);
    void getClip(sdRect& oRect) const;

    // Blits the source rectangle of the image in the slot to (x, y).
    void blitRect(sdImage* const* iSource, int32_t iX, int32_t iY, const sdRect& iSrcRect, int32_t iMode,
                  int32_t iAlpha, uint32_t iColour);
    // Blits the whole image in the slot to (x, y).
    void blitImage(sdImage* const* iSource, int32_t iX, int32_t iY, int32_t iMode, int32_t iAlpha,
                   uint32_t iColour);
    // Stretches the source rectangle onto the destination rectangle: a copy for mode 1 or a source without
    // alpha, else alpha-blended. Only the part of the source rectangle inside the source is read.
    void stretchBlit(sdImage* const* iSource, const sdRect& iDstRect, const sdRect& iSrcRect, int32_t iMode);
    // Corners unscaled, edges tiled, the centre filled with one colour taken from the source.
    void drawNineSlice(sdImage* const* iSource, const sdRect& iDstRect, const sdRect& iSrcRect, int32_t iMode,
                       int32_t iAlpha, uint32_t iColour);

    // Paths: points in canvas pixels, filled anti-aliased under the non-zero rule through the clip that
    // was current when the path began. A coordinate that is not finite counts as 0.
    void beginPath();
    void beginPathAt(float iX, float iY);
    void pathLineTo(float iX, float iY);
    void pathMoveTo(float iX, float iY);
    void fillPath(uint32_t iColour, int32_t iIgnored, int32_t iAlpha);
    // Strokes: every segment is its own rectangle, butt ends and no joins.
    void beginStroke(float iLineWidth);
    void strokeMoveTo(float iX, float iY, float iLineWidth);
    void strokeLineTo(float iX, float iY);
};
