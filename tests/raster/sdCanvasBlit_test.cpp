// Rectangle, image, stretched and nine-slice blits, compared pixel by pixel with positions worked out here.
#include "raster/sdBlend.h"
#include "raster/sdCanvas.h"
#include "tests/raster/RasterTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace
{

using qrvimage::canvasWords;
using qrvimage::fillCanvas;

// Every destination starts filled with this word, and each test expects pixels that a blit must
// leave alone to still hold it; its top byte is not 0xFF, so it never equals an opaque
// positionPixel word.
constexpr uint32_t kBackground = 0x12345678;

// A source whose every pixel names its position: opaque, green = y, blue = x.
void positionSource(sdCanvas& oCanvas, int iWidth, int iHeight, uint32_t iAlpha = 0xFF)
{
    // Words are pushed row by row, so index y * iWidth + x holds position (x, y); each coordinate
    // has one byte, which the sizes used here (at most 30) fit.
    std::vector<uint32_t> words;
    for (int y = 0; y < iHeight; ++y)
        for (int x = 0; x < iWidth; ++x)
            words.push_back((iAlpha << 24) | (uint32_t(y) << 8) | uint32_t(x));
    fillCanvas(oCanvas, iWidth, iHeight, words);
}

// The word positionSource writes for (iX, iY) at the default alpha, used as the expected value for
// a pixel copied from there.
uint32_t positionPixel(int iX, int iY)
{
    return 0xFF000000u | (uint32_t(iY) << 8) | uint32_t(iX);
}

// Source column 0 lands at canvas x = -5, so canvas column x shows source column x + 5: canvas (0,
// 1) holds source (5, 0) and canvas (4, 4) holds source (9, 3); columns 5..7 and rows 0 and 5 keep
// the background.
TEST(sdCanvasBlit, BlitLeftOfTheClipStartsAtSourceColumnFive)
{
    sdCanvas source, canvas;
    positionSource(source, 10, 4);
    fillCanvas(canvas, 8, 6, std::vector<uint32_t>(48, kBackground));
    canvas.blitRect(&source.image, -5, 1, {0, 0, 10, 4}, eBlendMode_Copy, 255, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const bool drawn = x < 5 && y >= 1 && y < 5;
            ASSERT_EQ(canvas.getPixels()[y * 8 + x], drawn ? positionPixel(x + 5, y - 1) : kBackground)
                << x << "," << y;
        }
    qrvimage::writePicture(canvas, "blit_left_of_clip");
}

// The first blit's rectangle {2, 3, 6, 6} is cut to columns 2..3 of row 3, landing at (1, 1) and
// (2, 1); the second keeps its 2 x 2 size and draws source (0..1, 0..1) at (5..6, 5..6).
TEST(sdCanvasBlit, SourceRectangleIsClampedToTheSource)
{
    sdCanvas source, canvas;
    positionSource(source, 4, 4);
    fillCanvas(canvas, 8, 8, std::vector<uint32_t>(64, kBackground));
    // Reaches past the source's right and bottom: only 2 x 1 pixels exist there.
    canvas.blitRect(&source.image, 1, 1, {2, 3, 6, 6}, eBlendMode_Copy, 255, 0);
    // A negative source start is clamped to 0 without moving the destination.
    canvas.blitRect(&source.image, 5, 5, {-3, -3, 2, 2}, eBlendMode_Copy, 255, 0);
    std::vector<uint32_t> expected(64, kBackground);
    expected[1 * 8 + 1] = positionPixel(2, 3);
    expected[1 * 8 + 2] = positionPixel(3, 3);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            expected[size_t((5 + y) * 8 + 5 + x)] = positionPixel(x, y);
    EXPECT_EQ(canvasWords(canvas), expected);
}

// An alpha of 0x100 is expected to act as 0, as alpha 0 does for blitImage; the positions near
// INT32_MAX would wrap if start plus width were summed in int32, and none of these calls may touch
// the 8 x 8 canvas.
TEST(sdCanvasBlit, AlphaWithLowByteZeroAndHugeRectanglesDrawNothing)
{
    sdCanvas source, canvas;
    positionSource(source, 4, 4);
    fillCanvas(canvas, 8, 8, std::vector<uint32_t>(64, kBackground));
    canvas.blitRect(&source.image, 0, 0, {0, 0, 4, 4}, eBlendMode_Copy, 0x100, 0);
    canvas.blitImage(&source.image, 0, 0, eBlendMode_Copy, 0, 0);
    canvas.blitRect(&source.image, INT32_MAX - 1, INT32_MAX - 1, {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
                    eBlendMode_Copy, 255, 0);
    canvas.blitImage(&source.image, INT32_MAX - 1, 0, eBlendMode_Copy, 255, 0);
    canvas.stretchBlit(&source.image, {INT32_MAX - 1, 0, INT32_MAX, 4}, {0, 0, INT32_MAX, 4},
                       eBlendMode_Copy);
    canvas.drawNineSlice(&source.image, {INT32_MAX - 1, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, 4, 4}, 0,
                         255, 0x808080);
    EXPECT_EQ(canvasWords(canvas), std::vector<uint32_t>(64, kBackground));
}

// Auto mode is expected to blend a source marked kImageHasAlpha. Under the channel * tint >> 7
// rule worked in the nine-slice test below, tint 0x80 leaves white at 0xFF and 0x40 gives 0x7F;
// blending over black by 128 then gives 0xFF * 128 >> 8 = 0x7F and 0x7F * 128 >> 8 = 0x3F, and the
// alpha byte ends 0.
TEST(sdCanvasBlit, BlitImageTintsWithTheCallsColourInAutoMode)
{
    sdCanvas source, canvas;
    fillCanvas(source, 1, 1, {0x80FFFFFF});
    source.image->flags |= kImageHasAlpha;
    fillCanvas(canvas, 2, 1, {0xFF000000, 0xFF000000});
    canvas.blitImage(&source.image, 0, 0, eBlendMode_Auto, 255, 0x808080);
    canvas.blitImage(&source.image, 1, 0, eBlendMode_Auto, 255, 0x404040);
    // Alpha blend of white by 128; the tint halves white first.
    EXPECT_EQ(canvasWords(canvas), std::vector<uint32_t>({0x007F7F7F, 0x003F3F3F}));
}

// One stretch case: srcW x srcH is the position source, dst and src are the rectangles passed to
// stretchBlit, and dstW x dstH is the canvas size.
struct StretchCase
{
    const char* name;
    int srcW, srcH;
    sdRect dst, src;
    int dstW, dstH;
};

// PartlyOutsideTheSource: src.x = -2 with step 1, so canvas columns 0..1 read columns -2..-1 and
// stay background, and rows 2..3 read source rows 4..5, which do not exist. ShiftOverflowingInt32:
// (1 << 20) << 16 needs 37 bits, so the step is 2^36 / 4 = 2^34 and only canvas column 0 reads a
// source column.
const StretchCase kStretchCases[] = {
    {"Double", 4, 4, {0, 0, 8, 8}, {0, 0, 4, 4}, 8, 8},
    {"Half", 8, 8, {0, 0, 4, 4}, {0, 0, 8, 8}, 4, 4},
    {"PartlyOutsideTheSource", 4, 4, {0, 0, 8, 4}, {-2, 2, 8, 4}, 8, 4},
    {"ClippedDestination", 4, 4, {-3, -2, 8, 8}, {0, 0, 4, 4}, 6, 6},
    {"EntirelyOutsideTheSource", 4, 4, {0, 0, 4, 4}, {10, 0, 4, 4}, 4, 4},
    {"ShiftOverflowingInt32", 4, 4, {0, 0, 4, 4}, {0, 0, 1 << 20, 4}, 4, 4},
};

class StretchTest : public ::testing::TestWithParam<StretchCase>
{
};

TEST_P(StretchTest, ReadsTheScaledSourcePositionInsideTheSourceOnly)
{
    const StretchCase& c = GetParam();
    sdCanvas source, canvas;
    positionSource(source, c.srcW, c.srcH);
    fillCanvas(canvas, c.dstW, c.dstH, std::vector<uint32_t>(size_t(c.dstW * c.dstH), kBackground));
    canvas.stretchBlit(&source.image, c.dst, c.src, eBlendMode_Copy);
    // The step is source pixels per destination pixel in 16.16 fixed point, computed in int64 so a
    // wide src.w does not overflow; Half gives (8 << 16) / 4 = 2.0.
    const int64_t stepX = (int64_t(c.src.w) << 16) / c.dst.w;
    const int64_t stepY = (int64_t(c.src.h) << 16) / c.dst.h;
    for (int y = 0; y < c.dstH; ++y)
        for (int x = 0; x < c.dstW; ++x)
        {
            // Source start plus the offset from the destination origin times the step, truncated
            // by >> 16. In ClippedDestination the step is 0.5 and dst.x = -3, so canvas x = 0 is
            // offset 3, giving 1.5, which truncates to source column 1.
            const int64_t sx = ((int64_t(c.src.x) << 16) + (x - c.dst.x) * stepX) >> 16;
            const int64_t sy = ((int64_t(c.src.y) << 16) + (y - c.dst.y) * stepY) >> 16;
            // A pixel keeps the background unless it lies inside the destination rectangle and
            // also maps to a position inside the source.
            const bool inDst = x >= c.dst.x && x < c.dst.x + c.dst.w && y >= c.dst.y && y < c.dst.y + c.dst.h;
            const bool inSrc = sx >= 0 && sx < c.srcW && sy >= 0 && sy < c.srcH;
            const uint32_t expected = inDst && inSrc ? positionPixel(int(sx), int(sy)) : kBackground;
            ASSERT_EQ(canvas.getPixels()[y * c.dstW + x], expected) << x << "," << y;
        }
    qrvimage::writePicture(canvas, std::string("stretch_") + c.name);
}

INSTANTIATE_TEST_SUITE_P(sdCanvas, StretchTest, ::testing::ValuesIn(kStretchCases),
                         [](const auto& iInfo) { return std::string(iInfo.param.name); });

// Auto mode blends white at alpha 128 over black to 0x7F7F7F with alpha byte 0; Copy stores the
// source word unchanged, alpha included.
TEST(sdCanvasBlit, StretchOfASourceWithAlphaBlendsUnlessModeIsCopy)
{
    sdCanvas source, canvas;
    fillCanvas(source, 1, 1, {0x80FFFFFF});
    source.image->flags |= kImageHasAlpha;
    fillCanvas(canvas, 2, 1, {0xFF000000, 0xFF000000});
    canvas.stretchBlit(&source.image, {0, 0, 1, 1}, {0, 0, 1, 1}, eBlendMode_Auto);
    canvas.stretchBlit(&source.image, {1, 0, 1, 1}, {0, 0, 1, 1}, eBlendMode_Copy);
    EXPECT_EQ(canvasWords(canvas), std::vector<uint32_t>({0x007F7F7F, 0x80FFFFFF}));
}

// One axis of the expected nine-slice, worked out from the tile rules: the source coordinate that lands at
// a destination position, or -1 inside the centre span.
struct AxisPlan
{
    // tile is the corner size on this axis and length the destination size.
    int tile, length;
    // When the two corners do not fit (centre < 0) they share the shortage, the near one losing
    // centre / 2, which truncates toward zero. For length 15 the centre is -5, the near size is 10
    // - 2 = 8 and the far size is 10 - 3 = 7.
    int nearSize() const { return centre() < 0 ? tile + centre() / 2 : tile; }
    int farSize() const { return centre() < 0 ? tile + (centre() - centre() / 2) : tile; }
    int centre() const { return length - 2 * tile; }
    // Near-corner positions read the same source coordinate. Far-corner positions read the last
    // farSize coordinates of the third tile, so length 15 maps position 8 to 30 - 7 = 23. Middle
    // positions repeat tile..2 * tile - 1 and are returned as -1 - source, so a negative result
    // marks the middle span and -1 - s decodes it.
    int sourceAt(int iPosition) const
    {
        if (iPosition < nearSize())
            return iPosition;
        const int farStart = length - farSize();
        if (iPosition >= farStart)
            return 3 * tile - farSize() + (iPosition - farStart);
        // For length 100, position 10 gives -1 - 10 = -11, which decodes to 10, and position 25
        // gives -1 - 15 = -16, which decodes to 15.
        return -1 - (tile + (iPosition - nearSize()) % tile); // an edge tile (or the centre)
    }
};

struct NineCase
{
    int width, height;
};

class NineSliceTest : public ::testing::TestWithParam<NineCase>
{
};

TEST_P(NineSliceTest, CornersEdgesAndCentreLandWhereTheTileRulesPutThem)
{
    const NineCase& c = GetParam();
    sdCanvas source, canvas;
    positionSource(source, 30, 30);
    fillCanvas(canvas, c.width + 4, c.height + 4,
               std::vector<uint32_t>(size_t((c.width + 4) * (c.height + 4)), kBackground));
    canvas.drawNineSlice(&source.image, {2, 2, c.width, c.height}, {0, 0, 30, 30}, eBlendMode_Auto, 255,
                         0x808080);
    // A tile of 10 is a third of the 30-pixel source rectangle on each axis.
    const AxisPlan ax{10, c.width}, ay{10, c.height};
    // The centre is expected only when both middle spans have positive length: 20 x 20 has a
    // centre of exactly 0, so all of it is corners.
    const bool centreFilled = ax.centre() > 0 && ay.centre() > 0;
    for (int y = 0; y < c.height + 4; ++y)
        for (int x = 0; x < c.width + 4; ++x)
        {
            uint32_t expected = kBackground;
            if (x >= 2 && x < c.width + 2 && y >= 2 && y < c.height + 2)
            {
                // Both coordinates in the middle span is the centre, expected as a flat fill of
                // source pixel (10, 10) with its alpha byte 0. One negative coordinate is an edge,
                // read at the decoded position, and none is a corner.
                const int sx = ax.sourceAt(x - 2), sy = ay.sourceAt(y - 2);
                if (sx < 0 && sy < 0)
                    expected = centreFilled ? (positionPixel(10, 10) & 0xFFFFFF) : kBackground;
                else
                    expected = positionPixel(sx < 0 ? -1 - sx : sx, sy < 0 ? -1 - sy : sy);
            }
            ASSERT_EQ(canvas.getPixels()[y * (c.width + 4) + x], expected) << x << "," << y;
        }
    qrvimage::writePicture(canvas, "nine_slice_" + std::to_string(c.width) + "x" + std::to_string(c.height));
}

INSTANTIATE_TEST_SUITE_P(sdCanvas, NineSliceTest,
                         ::testing::Values(NineCase{100, 50}, NineCase{15, 50}, NineCase{100, 15},
                                           NineCase{15, 15}, NineCase{20, 20}, NineCase{21, 33},
                                           NineCase{5, 7}, NineCase{1, 1}));

// Clipping must not change which source pixel a tile shows: each clipped drawing has to match the
// unclipped one inside its clip and leave the background elsewhere.
TEST(sdCanvasBlit, NineSliceThroughAClipEqualsTheWholeDrawingInsideTheClip)
{
    sdCanvas source, whole;
    positionSource(source, 30, 30);
    fillCanvas(whole, 100, 50, std::vector<uint32_t>(5000, kBackground));
    whole.drawNineSlice(&source.image, {-5, -5, 80, 40}, {0, 0, 30, 30}, eBlendMode_Copy, 255, 0);
    // Edge tiles start at 5, 15, ... across and at 5 and 15 down: these clips cut tiles in the middle of
    // an edge, at its last tile and on both sides of one.
    const sdRect clips[] = {{37, 3, 20, 40}, {37, 3, 15, 40}, {0, 0, 12, 12}, {47, 8, 3, 3}, {58, 0, 42, 50}};
    for (const sdRect& clip : clips)
    {
        // Each clip gets a fresh canvas, so pixels drawn under an earlier clip cannot leak into
        // this comparison.
        sdCanvas clipped;
        fillCanvas(clipped, 100, 50, std::vector<uint32_t>(5000, kBackground));
        clipped.setClip(clip);
        clipped.drawNineSlice(&source.image, {-5, -5, 80, 40}, {0, 0, 30, 30}, eBlendMode_Copy, 255, 0);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x)
            {
                const bool inside = x >= clip.x && x < clip.x + clip.w && y >= clip.y && y < clip.y + clip.h;
                ASSERT_EQ(clipped.getPixels()[y * 100 + x],
                          inside ? whole.getPixels()[y * 100 + x] : kBackground)
                    << "clip " << clip.x << "," << clip.y << " at " << x << "," << y;
            }
    }
}

// Width 15 gives centre -5, near size 8 and far size 7, with the far corner starting at x = 8 on
// source column 30 - 7 = 23. Height 30 keeps a 10-row middle span, so row 15 shows the side edge
// reading source row 15.
TEST(sdCanvasBlit, NineSliceSqueezedToFifteenSplitsTheCornersEightAndSeven)
{
    sdCanvas source, canvas;
    positionSource(source, 30, 30);
    fillCanvas(canvas, 15, 30, std::vector<uint32_t>(450, kBackground));
    canvas.drawNineSlice(&source.image, {0, 0, 15, 30}, {0, 0, 30, 30}, eBlendMode_Copy, 255, 0);
    // Near corner columns 0..7, far corner from x = 8 taken from its tile's column 3 on; no centre.
    EXPECT_EQ(canvas.getPixels()[7], positionPixel(7, 0));
    EXPECT_EQ(canvas.getPixels()[8], positionPixel(23, 0));
    EXPECT_EQ(canvas.getPixels()[14], positionPixel(29, 0));
    EXPECT_EQ(canvas.getPixels()[15 * 15 + 7], positionPixel(7, 15));
    EXPECT_EQ(canvas.getPixels()[15 * 15 + 8], positionPixel(23, 15));
}

// With a 3 x 3 source the tiles are 1 pixel and words[4] is the centre; on 5 x 5 the middle spans
// are columns and rows 1..3, so (2, 2) is centre. Copy mode is still expected to blend by that
// pixel's alpha.
TEST(sdCanvasBlit, NineSliceCentreTakesTheColourWeightAndMode)
{
    sdCanvas source, canvas;
    std::vector<uint32_t> words(9, 0xFF000000);
    words[4] = 0x80402010; // the centre pixel, alpha 128
    fillCanvas(source, 3, 3, words);
    fillCanvas(canvas, 5, 5, std::vector<uint32_t>(25, 0xFF808080));
    canvas.drawNineSlice(&source.image, {0, 0, 5, 5}, {0, 0, 3, 3}, eBlendMode_Copy, 255, 0x808080);
    // Half way from 0x808080 towards 0x402010 (k = 128).
    EXPECT_EQ(canvas.getPixels()[2 * 5 + 2], 0x00605048u);
    fillCanvas(canvas, 5, 5, std::vector<uint32_t>(25, 0xFF101010));
    // Tint 0x80 leaves green 0x20 and blue 0x10 as they are, so adding to 0x10 gives 0x10 + 0x7F =
    // 0x8F, 0x10 + 0x20 = 0x30 and 0x10 + 0x10 = 0x20.
    canvas.drawNineSlice(&source.image, {0, 0, 5, 5}, {0, 0, 3, 3}, eBlendMode_Add, 255, 0xFF8080);
    // Adds the tinted colour (red 0x40 * 0xFF >> 7 = 0x7F); add leaves alpha byte 0.
    EXPECT_EQ(canvas.getPixels()[2 * 5 + 2], 0x008F3020u);
}

// With 2 / 3 = 0 tiles, every destination pixel is centre, expected as the source's first word
// 0xFF112233 with the alpha byte cleared.
TEST(sdCanvasBlit, NineSliceOfASourceUnderThreePixelsReturns)
{
    sdCanvas source, canvas;
    fillCanvas(source, 2, 2, {0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC});
    fillCanvas(canvas, 100, 50, std::vector<uint32_t>(5000, kBackground));
    canvas.drawNineSlice(&source.image, {0, 0, 100, 50}, {0, 0, 2, 2}, eBlendMode_Copy, 255, 0x808080);
    // Tiles are 0 x 0: no corner or edge; the centre takes the source's pixel (0, 0).
    EXPECT_EQ(canvasWords(canvas), std::vector<uint32_t>(5000, 0x00112233));
}

// At 100 x 50 the middle spans are columns 10..89 and rows 10..39, so (50, 25) is centre and must
// keep the background. The corner at (0, 0) still reads source (25, 0).
TEST(sdCanvasBlit, NineSliceCentrePixelOutsideTheSourceIsNotRead)
{
    sdCanvas source, canvas;
    positionSource(source, 30, 30);
    fillCanvas(canvas, 100, 50, std::vector<uint32_t>(5000, kBackground));
    // The source rectangle's centre pixel (25 + 10, 0 + 10) lies right of the 30-pixel source.
    canvas.drawNineSlice(&source.image, {0, 0, 100, 50}, {25, 0, 30, 30}, eBlendMode_Copy, 255, 0x808080);
    EXPECT_EQ(canvas.getPixels()[25 * 100 + 50], kBackground);
    EXPECT_EQ(canvas.getPixels()[0], positionPixel(25, 0));
}

} // namespace
