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
    // oCut as for sdImage::load.
    bool loadImageFromMemory(int32_t iSize, const uint8_t* iData, bool* oCut = nullptr);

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

    // Rectangles and one-pixel lines go straight to the pixels; modes 2, 3 and 4 add, multiply and screen,
    // any other mode stores the colour (alpha 255) or blends it by the alpha.
    void fillRect(const sdRect& iRect, uint32_t iColour, int32_t iMode, int32_t iAlpha);
    void fillRectOpaque(const sdRect& iRect, uint32_t iColour);
    void drawRectFrame(const sdRect& iRect, int32_t iThickness, uint32_t iColour, int32_t iMode,
                       int32_t iAlpha);
    // The second end point is not drawn; the colour word is stored unchanged outside modes 2, 3 and 4.
    void drawLine(int32_t iX1, int32_t iY1, int32_t iX2, int32_t iY2, uint32_t iColour, int32_t iMode);

    // Shapes built as paths and filled anti-aliased. A centre, radius or width that is not finite draws
    // nothing; segment and point counts made from floats saturate at kMaxShapePoints.
    static constexpr int32_t kMaxShapePoints = 4096;
    // A filled ellipse, or with iRingWidth >= 0 the ring between it and the ellipse smaller by the width;
    // iSegments -1 counts the segments from the radii.
    void fillEllipse(float iCx, float iCy, float iRx, float iRy, uint32_t iColour, int32_t iReserved,
                     int32_t iAlpha, float iRingWidth, int32_t iSegments);
    // The band between the arcs of radius r and r - band from the start to the end angle (degrees,
    // clockwise from the top).
    void fillArcBand(float iCx, float iCy, float iR, float iStart, float iEnd, uint32_t iColour,
                     int32_t iReserved, int32_t iAlpha, float iBand, float iQuality);
    // A ring with a pointer reaching inwards at the angle (degrees, clockwise from the top).
    void fillRingWithPointer(float iCx, float iCy, float iR, float iAngle, uint32_t iColour,
                             int32_t iReserved, int32_t iAlpha, float iRingWidth, float iPosition,
                             float iWidthFactor, float iQuality);
    // A filled area or a 1.6-pixel line through w + 1 values, each at the height v / divisor + y + offset.
    void drawGraph(bool iFilled, const sdRect& iRect, float iXScale, float iDivisor, float iXOffset,
                   float iBaseOffset, const float* iValues, uint32_t iColour, int32_t iReserved,
                   int32_t iAlpha);
    // Adds points along an arc (phases in turns, 0 the top, 0.25 the left) to the current path.
    void pathArc(float iCx, float iCy, float iR, float iStart, float iEnd, bool iReverse, float iQuality);

    // Lays the text (NUL-terminated bytes) out in the box's width and height and blits every glyph of the
    // font at (x, y) plus its place, through the blend chosen from the mode, alpha and colour.
    void drawText(const char* iText, sdImage* const* iFont, int32_t iX, int32_t iY, const sdRect& iBox,
                  uint32_t iColour, int32_t iFlags, int32_t iSpacing, int32_t iMode, int32_t iAlpha);
    // One line anchored at x (left, centre or right by the flags) with its baseline on y.
    void drawTextLine(const char* iText, sdImage* const* iFont, int32_t iX, int32_t iY, uint32_t iColour,
                      int32_t iFlags, int32_t iSpacing, int32_t iMode, int32_t iAlpha);
};

// The fast sine: approximates sin(pi u) for u in [-1, 1] in single precision.
float sdFastSine(float iU);
