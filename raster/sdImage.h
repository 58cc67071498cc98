#pragma once
// Pixel format, rectangles and images of the raster library. A pixel is an unsigned 32-bit word
// 0xAARRGGBB with straight alpha; rows are stored top to bottom with the stride equal to the width.
#include <cstddef>
#include <cstdint>

struct sdFontMetrics;
struct sdPathRasterizer;
class sdFile;

// The rectangle argument of every raster operation: columns x..x+w-1, rows y..y+h-1.
struct sdRect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
};

// Image flags.
constexpr int32_t kImageHasAlpha = 0x1;      // the automatic blend mode alpha-blends such a source
constexpr int32_t kImageOwnsObject = 0x800;  // releasing frees the image object
constexpr int32_t kImageOwnsPixels = 0x1000; // releasing frees the pixel buffer

// Limits on every image made, whatever its source: a larger header is refused before anything is allocated.
constexpr int32_t kMaxImageSide = 32767;
constexpr int64_t kMaxImagePixels = int64_t(1) << 24;

// True when width x height is an image the library makes.
bool sdImageSizeAllowed(int64_t iWidth, int64_t iHeight);

struct sdImage;
// Span functions: every pixel the library writes goes through one of these; each takes the destination
// image first so it can read its colour and alpha.
using sdBlitSpan = void (*)(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrc, int iCount);
// The pixel at destination column i comes from source column (iX0 + i * iStep) >> 16.
using sdStretchSpan = void (*)(sdImage* iDst, uint32_t* iDstPixels, const uint32_t* iSrcRow, int iCount,
                               int64_t iX0, int64_t iStep);
using sdFillSpan = void (*)(sdImage* iDst, uint32_t* iDstPixels, int iCount);
using sdPixelPlot = void (*)(sdImage* iDst, int iX, int iY);

// An image: the back buffer, a GUI bitmap or a bitmap font.
struct sdImage
{
    int32_t width = 0;
    int32_t height = 0;
    uint32_t* pixels = nullptr;
    int32_t flags = 0;
    int32_t clipLeft = 0;
    int32_t clipTop = 0;
    int32_t clipRight = 0;
    int32_t clipBottom = 0;
    uint32_t colour = 0; // scratch: set by each operation before it touches pixels
    int32_t alpha = 0;   // scratch: the constant alpha of the constant-alpha spans
    sdFontMetrics* fontMetrics = nullptr;

    // Releases the image in the slot (pixels when owned, the object when the library made it) and empties
    // the slot; an empty slot is left alone.
    static void release(sdImage** ioSlot);
    static int32_t getHeight(sdImage* const* iSlot);

    // Bitmap fonts (the glyph table lives in fontMetrics). loadFontFromMemory decodes PNG, BMP or TGA bytes
    // into a new font in the slot and scans its glyphs (kSpacingFromImage takes the spacing from the
    // image); true when both pixels and a glyph table exist. A false result may leave a font without
    // pixels in the slot, which release frees. oCut as for load.
    static bool loadFontFromMemory(sdImage** ioSlot, int32_t iSize, const uint8_t* iData, int32_t iSpacing,
                                   bool* oCut = nullptr);
    // Puts the built-in 12-pixel font in the slot.
    static bool createBuiltInFont(sdImage** ioSlot);
    static int32_t getFontLineHeight(sdImage* const* iSlot);

    // Decodes PNG, BMP or TGA data. With iInto null a new image object is made; otherwise that object's
    // flags are cleared and it is filled. Null when the data is not a supported image or fails to decode.
    // A BMP or TGA shorter than its header says still gives the full-size image; oCut (when given) tells
    // whether the data ended before its last pixel.
    static sdImage* load(sdFile& iFile, sdImage* iInto, bool* oCut = nullptr);

    // Fills the rectangle through the clip, one span call per remaining row.
    static void fillRows(sdImage* iImage, int32_t iX, int32_t iY, int32_t iW, int32_t iH, sdFillSpan iSpan);
    // The outline of the rectangle, t pixels thick: four fills, or the whole rectangle when w < 2t or h < 2t.
    static void fillFrame(sdImage* iImage, int32_t iX, int32_t iY, int32_t iW, int32_t iH, int32_t iThickness,
                          sdFillSpan iSpan);
    // A one-pixel line through the clip, plotted along its longer axis; the second end is not drawn.
    static void drawClippedLine(sdImage* iImage, int32_t iX1, int32_t iY1, int32_t iX2, int32_t iY2,
                                sdPixelPlot iPlot);
    // Blits w x h source pixels from (sx, sy) to (x, y) through the destination clip; the caller keeps the
    // source rectangle inside the source.
    static void blitRows(sdImage* iDst, int32_t iX, int32_t iY, const uint32_t* iSrcPixels,
                         int32_t iSrcRowLength, int32_t iSx, int32_t iSy, int32_t iW, int32_t iH,
                         sdBlitSpan iSpan);
    // blitRows with the source rectangle clamped to the source image.
    static void blitClipped(sdImage* iDst, int32_t iX, int32_t iY, const sdImage* iSrc, int32_t iSx,
                            int32_t iSy, int32_t iW, int32_t iH, sdBlitSpan iSpan);
    // Stretches the source rectangle onto the destination rectangle; only source pixels inside the
    // iSrcRowLength x iSrcRows source are read, destination pixels that map outside it are left alone.
    static void stretchRows(sdImage* iDst, int32_t iX, int32_t iY, int32_t iW, int32_t iH,
                            const uint32_t* iSrcPixels, int32_t iSrcRowLength, int32_t iSrcRows, int32_t iSx,
                            int32_t iSy, int32_t iSw, int32_t iSh, sdStretchSpan iSpan);

    // Makes a library-owned image of the given size, all pixels 0 and the clip covering it; null when the
    // size is not allowed or memory runs out.
    static sdImage* create(int32_t iWidth, int32_t iHeight, int32_t iFlags);
    // Sets the clip rectangle to the whole image.
    void resetClip();
};
