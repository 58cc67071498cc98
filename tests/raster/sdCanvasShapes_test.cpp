// Rectangles, frames, one-pixel lines and the shapes built as paths: their pixels, their point counts and
// their limits, and pictures of the shapes pinned by checksum.
#include "raster/sdBlend.h"
#include "raster/sdCanvas.h"
#include "raster/sdPathRasterizer.h"
#include "tests/raster/RasterTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <utility>
#include <vector>

using namespace qrvimage;

namespace
{

using Pixels = std::set<std::pair<int, int>>;

// The (x, y) of every pixel that is not 0.
Pixels touched(const sdCanvas& iCanvas)
{
    // Only non-zero words count; the canvases here start zeroed, so a shape drawn with the word 0
    // would not show up.
    Pixels out;
    for (int y = 0; y < iCanvas.getHeight(); ++y)
        for (int x = 0; x < iCanvas.getWidth(); ++x)
            if (iCanvas.getPixels()[size_t(y) * size_t(iCanvas.getWidth()) + size_t(x)] != 0)
                out.insert({x, y});
    return out;
}

// Half-open: row(0, 0, 10) holds x = 0..9.
Pixels row(int iY, int iFrom, int iTo)
{
    Pixels out;
    for (int x = iFrom; x < iTo; ++x)
        out.insert({x, iY});
    return out;
}

Pixels column(int iX, int iFrom, int iTo)
{
    Pixels out;
    for (int y = iFrom; y < iTo; ++y)
        out.insert({iX, y});
    return out;
}

uint32_t pixel(const sdCanvas& iCanvas, int iX, int iY)
{
    // The index is computed in size_t, so a large width times y does not overflow int.
    return iCanvas.getPixels()[size_t(iY) * size_t(iCanvas.getWidth()) + size_t(iX)];
}

// One line case: the endpoints, the clip set before drawing, and the exact set of pixels expected
// non-zero.
struct LineCase
{
    const char* name;
    int x1, y1, x2, y2;
    sdRect clip;
    Pixels expected;
};

constexpr int kLow = INT32_MIN, kHigh = INT32_MAX;

class sdCanvasLine : public testing::TestWithParam<LineCase>
{
};

} // namespace

// Each line is drawn on a zeroed 20 x 20 canvas. The expected sets omit the second endpoint: Row
// from 0 to 10 covers x = 0..9, Diagonal covers 4 pixels, not 5, and Point draws nothing.
TEST_P(sdCanvasLine, PlotsAlongTheLongerAxisWithoutTheSecondEnd)
{
    const LineCase& c = GetParam();
    sdCanvas canvas;
    canvas.createImage(20, 20, 0, nullptr, -1, 0);
    canvas.setClip(c.clip);
    canvas.drawLine(c.x1, c.y1, c.x2, c.y2, 0xFF00FF00, 0);
    EXPECT_EQ(touched(canvas), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, sdCanvasLine,
    testing::Values(
        LineCase{"Row", 0, 0, 10, 0, {0, 0, 20, 20}, row(0, 0, 10)},
        LineCase{"Column", 0, 0, 0, 10, {0, 0, 20, 20}, column(0, 0, 10)},
        LineCase{"Point", 5, 5, 5, 5, {0, 0, 20, 20}, {}},
        LineCase{"ClippedLeft", -10, 5, 10, 5, {0, 0, 20, 20}, row(5, 0, 10)},
        LineCase{"Diagonal", 2, 2, 6, 6, {0, 0, 20, 20}, {{2, 2}, {3, 3}, {4, 4}, {5, 5}}},
        LineCase{"WhollyLeftOfTheClip", 1, 0, 3, 10, {5, 0, 10, 20}, {}},
        LineCase{"WhollyBelowTheClip", 0, 15, 10, 16, {0, 0, 20, 10}, {}},
        // Extents beyond 32,767 keep their slope: nearly flat across the whole row.
        LineCase{"HugeExtent", -40000, -1, 40000, 1, {0, 0, 20, 20}, row(0, 0, 20)},
        // The whole int32 range with the clip a few pixels in: the clip's products reach
        // 2^64. The left end lands on (5, 5); the right end is cut at the clip's edge to (14, 16).
        LineCase{"SteepFullRange",
                 kLow,
                 kLow,
                 kHigh - 1,
                 kHigh,
                 {5, 0, 10, 10},
                 {{5, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}}},
        LineCase{"FlatFullRange",
                 kLow,
                 kLow,
                 kHigh,
                 kHigh - 1,
                 {0, 5, 10, 10},
                 {{5, 5}, {6, 5}, {7, 6}, {8, 7}, {9, 8}}}),
    [](const testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// A slope of 40001/40000 stays within a pixel of the diagonal over these 20 rows. At least 20
// pixels means roughly one per row, and every pixel must lie within 2 of the diagonal or within 1
// of column 9.
TEST(sdCanvasShapes, SteepLinesOfHugeExtentStayOnePixelARow)
{
    sdCanvas canvas;
    canvas.createImage(20, 20, 0, nullptr, -1, 0);
    canvas.drawLine(0, 0, 40000, 40001, 0xFFFFFFFF, 0);
    canvas.drawLine(19, -70000, -70000, 70000, 0xFFFFFFFF, 2);
    const Pixels pixels = touched(canvas);
    EXPECT_GE(pixels.size(), 20u);
    for (const auto& [x, y] : pixels)
        EXPECT_TRUE(std::abs(x - y) <= 2 || std::abs(x - 9) <= 1) << x << "," << y;
}

// Each line covers one pixel of a row of 0x80404040. Mode 1 leaves the line's word 0x10101010.
// Mode 2 gives 0x40 + 0x10 = 0x50 per channel with alpha 0. Mode 3 with 0x80 gives 0x40 * 0x80 >>
// 8 = 0x20 with alpha 0xFF. Pixel 3 is an endpoint, so it is never drawn.
TEST(sdCanvasShapes, LineModesAddMultiplyScreenOrStore)
{
    sdCanvas canvas;
    canvas.createImage(4, 1, 0, std::vector<uint32_t>(4, 0x80404040).data(), -1, 0);
    canvas.drawLine(0, 0, 1, 0, 0x10101010, 1);
    canvas.drawLine(1, 0, 2, 0, 0x10101010, 2);
    canvas.drawLine(2, 0, 3, 0, 0xFF808080, 3);
    EXPECT_EQ(canvasWords(canvas), (std::vector<uint32_t>{0x10101010, 0x00505050, 0xFF202020, 0x80404040}));
}

TEST(sdCanvasShapes, FrameOfThickBordersIsOneFill)
{
    // A 10 x 10 frame holds 100 pixels. Thickness 1 leaves an 8 x 8 hole (100 - 64 = 36) and
    // thickness 2 a 6 x 6 hole (64). Thickness 5 closes it, and 6, more than half the size, still
    // covers exactly the 100 and no more.
    for (const auto& [thickness, count] :
         std::vector<std::pair<int, size_t>>{{1, 36}, {2, 64}, {5, 100}, {6, 100}})
    {
        sdCanvas canvas;
        canvas.createImage(12, 12, 0, nullptr, -1, 0);
        canvas.drawRectFrame({1, 1, 10, 10}, thickness, 0xFFFFFF, 0, 255);
        EXPECT_EQ(touched(canvas).size(), count) << thickness;
    }
    sdCanvas canvas;
    canvas.createImage(12, 12, 0, nullptr, -1, 0);
    // Alpha 0 draws nothing.
    canvas.drawRectFrame({1, 1, 10, 10}, 2, 0xFFFFFF, 0, 0);
    EXPECT_TRUE(touched(canvas).empty());
}

// Alpha 255 stores the colour with the alpha byte 0, 128 blends white over zero to 0xFF * 128 >> 8
// = 0x7F, and 0x100 acts as 0. fillRectOpaque is clipped to the one remaining pixel and stores its
// word as given, alpha included.
TEST(sdCanvasShapes, FillRectStoresTheWordOrBlendsByTheAlpha)
{
    sdCanvas canvas;
    canvas.createImage(4, 1, 0, nullptr, -1, 0);
    canvas.fillRect({0, 0, 1, 1}, 0x123456, 0, 255);
    canvas.fillRect({1, 0, 1, 1}, 0xFFFFFF, 0, 128);
    canvas.fillRect({2, 0, 1, 1}, 0xFFFFFF, 0, 0x100);
    canvas.fillRectOpaque({3, 0, 5, 5}, 0xFF00FF00);
    EXPECT_EQ(canvasWords(canvas), (std::vector<uint32_t>{0x00123456, 0x007F7F7F, 0, 0xFF00FF00}));
}

// sdFastSine(u) is expected within 0.0011 of sin(pi * u) across [-1, 1] and exactly 0 at 0.
TEST(sdCanvasShapes, FastSineFollowsTheSine)
{
    for (float u = -1.0f; u <= 1.0f; u += 0.01f)
        EXPECT_NEAR(sdFastSine(u), std::sin(float(M_PI) * u), 0.0011) << u;
    EXPECT_EQ(sdFastSine(0.0f), 0.0f);
}

struct PointCountCase
{
    const char* name;
    std::function<void(sdCanvas&)> draw;
    int64_t points;
};

class sdCanvasPointCount : public testing::TestWithParam<PointCountCase>
{
};

// The path object must still be on the canvas after the draw, so the point count the shape
// produced can be read.
TEST_P(sdCanvasPointCount, PathEntriesSeeThePoints)
{
    sdCanvas canvas;
    canvas.createImage(64, 64, 0, nullptr, -1, 0);
    GetParam().draw(canvas);
    ASSERT_NE(canvas.path, nullptr);
    EXPECT_EQ(canvas.path->pointCount, GetParam().points);
}

// A ring doubles the ellipse's 41 points to 82. A huge radius is capped at 4096 points for an arc
// and 4097 for an ellipse, a NaN radius gives 0, and a NaN quality or a radius of -60 gives 2.
INSTANTIATE_TEST_SUITE_P(
    Shapes, sdCanvasPointCount,
    testing::Values(
        PointCountCase{"EllipseOfRadius10",
                       [](sdCanvas& c) { c.fillEllipse(32, 32, 10, 10, 0xFFFFFF, 0, 255, -1, -1); }, 41},
        PointCountCase{"EllipticRingOfRadius10",
                       [](sdCanvas& c) { c.fillEllipse(32, 32, 10, 10, 0xFFFFFF, 0, 255, 3, -1); }, 82},
        PointCountCase{"ArcOfRadius60",
                       [](sdCanvas& c)
                       {
                           c.beginPath();
                           c.pathArc(32, 32, 60, 0, 1, false, 1);
                       },
                       190},
        PointCountCase{"ArcAtMinus60DividesByZero",
                       [](sdCanvas& c)
                       {
                           c.beginPath();
                           c.pathArc(32, 32, -60, 0, 1, false, 1);
                       },
                       2},
        PointCountCase{"ArcOfHugeRadiusSaturates",
                       [](sdCanvas& c)
                       {
                           c.beginPath();
                           c.pathArc(32, 32, 1e30f, 0, 1, false, 1000);
                       },
                       4096},
        PointCountCase{"ArcOfNaNQuality",
                       [](sdCanvas& c)
                       {
                           c.beginPath();
                           c.pathArc(32, 32, 10, 0, 1, false, std::numeric_limits<float>::quiet_NaN());
                       },
                       2},
        PointCountCase{"EllipseOfRadius1e9Saturates",
                       [](sdCanvas& c) { c.fillEllipse(32, 32, 1e9f, 1e9f, 0xFFFFFF, 0, 255, -1, -1); },
                       4097},
        PointCountCase{"EllipseOfNaNRadiusDrawsNothing",
                       [](sdCanvas& c)
                       {
                           c.beginPath();
                           c.fillEllipse(32, 32, std::numeric_limits<float>::quiet_NaN(), 3, 0xFFFFFF, 0, 255,
                                         -1, -1);
                       },
                       0},
        PointCountCase{"RingWithPointer",
                       [](sdCanvas& c)
                       { c.fillRingWithPointer(32, 32, 20, 45, 0xFFFFFF, 0, 255, 6, 1, 1, 1); },
                       // outer circle 94 + 2, inner arc (1 - 2l turns at 14) 66 + 2, tip of radius 3 8 + 2
                       174},
        PointCountCase{"LineGraphOf30",
                       [](sdCanvas& c)
                       {
                           // The graph takes one more value than its width: 31 for width 30.
                           const std::vector<float> values(31, 5.0f);
                           c.drawGraph(false, {2, 2, 30, 20}, 1, 1, 0, 0, values.data(), 0xFFFFFF, 0, 255);
                       },
                       1}),
    [](const testing::TestParamInfo<PointCountCase>& i) { return std::string(i.param.name); });

// The band runs from radius 20 to 30. (45, 12) is about 23.9 from the centre, inside it, while
// (36, 36) is about 5.7 away, inside the inner radius.
TEST(sdCanvasShapes, ArcBandFromZeroToNinetyIsTheTopRightQuarter)
{
    sdCanvas canvas;
    canvas.createImage(64, 64, 0, nullptr, -1, 0);
    canvas.fillArcBand(32, 32, 30, 0, 90, 0xFFFFFF, 0, 255, 10, 1);
    EXPECT_EQ(pixel(canvas, 45, 12), 0xFDFDFDFD); // top right, inside the band
    EXPECT_EQ(pixel(canvas, 18, 12), 0u);         // top left
    EXPECT_EQ(pixel(canvas, 45, 52), 0u);         // bottom right
    EXPECT_EQ(pixel(canvas, 36, 36), 0u);         // inside the inner radius
}

// Ring width 12 equals the radius, so the ring must match the disc word for word. With width 3,
// the centre stays empty and (20, 9), 11 from the centre, lies in the band from 9 to 12.
TEST(sdCanvasShapes, ARingWiderThanItsRadiusIsAFullDisc)
{
    sdCanvas ring, disc;
    for (sdCanvas* c : {&ring, &disc})
        c->createImage(40, 40, 0, nullptr, -1, 0);
    ring.fillEllipse(20, 20, 12, 12, 0xFFFFFF, 0, 255, 12, -1);
    disc.fillEllipse(20, 20, 12, 12, 0xFFFFFF, 0, 255, -1, -1);
    EXPECT_EQ(canvasWords(ring), canvasWords(disc));
    EXPECT_EQ(pixel(disc, 20, 20), 0xFDFDFDFD);
    sdCanvas thin;
    thin.createImage(40, 40, 0, nullptr, -1, 0);
    thin.fillEllipse(20, 20, 12, 12, 0xFFFFFF, 0, 255, 3, -1);
    EXPECT_EQ(pixel(thin, 20, 20), 0u);
    EXPECT_EQ(pixel(thin, 20, 9), 0xFDFDFDFD);
}

// An infinite centre, NaN radius or infinite ring width must leave the canvas untouched.
TEST(sdCanvasShapes, ShapesOfNonFiniteSizeDrawNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    sdCanvas canvas;
    canvas.createImage(32, 32, 0, nullptr, -1, 0);
    canvas.fillEllipse(inf, 16, 5, 5, 0xFFFFFF, 0, 255, -1, -1);
    canvas.fillArcBand(16, 16, nan, 0, 90, 0xFFFFFF, 0, 255, 3, 1);
    canvas.fillRingWithPointer(16, 16, 10, 0, 0xFFFFFF, 0, 255, inf, 1, 1, 1);
    EXPECT_TRUE(touched(canvas).empty());
    // Angles that are not finite give points that count as 0: no fault, whatever is drawn.
    canvas.fillArcBand(16, 16, 10, nan, inf, 0xFFFFFF, 0, 255, 3, 1);
    canvas.fillRingWithPointer(16, 16, 10, 1e30f, 0xFFFFFF, 0, 255, 3, 1, 1, 1);
}

namespace
{

struct PictureCase
{
    const char* name;
    std::function<void(sdCanvas&)> draw;
    uint32_t crc;
};

class sdCanvasPicture : public testing::TestWithParam<PictureCase>
{
};

// Sum of two sines, so values stay within plus or minus 28.
std::vector<float> wave(int iCount)
{
    std::vector<float> values;
    for (int i = 0; i < iCount; ++i)
        values.push_back(float(20.0 * std::sin(i * 0.15) + 8.0 * std::sin(i * 0.71)));
    return values;
}

} // namespace

// Shapes without a hand-computable answer: looked at once, then pinned.
TEST_P(sdCanvasPicture, MatchesThePinnedPicture)
{
    // Shapes are drawn over an opaque background, then the CRC of the canvas words is compared
    // with the pinned value. On a mismatch the actual CRC is printed in hex.
    sdCanvas canvas;
    canvas.createImage(96, 96, 0, std::vector<uint32_t>(96 * 96, 0xFF202830).data(), -1, 0);
    GetParam().draw(canvas);
    writePicture(canvas, std::string("shape_") + GetParam().name);
    EXPECT_EQ(canvasCrc(canvas), GetParam().crc) << std::hex << canvasCrc(canvas);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, sdCanvasPicture,
    testing::Values(
        PictureCase{"RingPointer0",
                    [](sdCanvas& c)
                    { c.fillRingWithPointer(48, 48, 40, 0, 0xE0A040, 0, 255, 8, 0.5f, 1, 1); },
                    0xA203D418},
        PictureCase{"RingPointer90",
                    [](sdCanvas& c)
                    { c.fillRingWithPointer(48, 48, 40, 90, 0x40C0E0, 0, 200, 8, 0.5f, 1, 1); },
                    0x52A2F9AE},
        PictureCase{"RingPointer225",
                    [](sdCanvas& c)
                    { c.fillRingWithPointer(48, 48, 40, 225, 0xFFFFFF, 0, 255, 10, 0.3f, 1, 1); },
                    0x50FE298C},
        PictureCase{"ArcBands",
                    [](sdCanvas& c)
                    {
                        c.fillArcBand(48, 48, 44, -135, 135, 0x505860, 0, 255, 8, 1);
                        c.fillArcBand(48, 48, 44, -135, 30, 0x30E070, 0, 255, 8, 1);
                        c.fillArcBand(48, 48, 30, 200, 20, 0xE03070, 0, 160, 14, 1);
                    },
                    0xE69A2617},
        PictureCase{"FilledGraph",
                    [](sdCanvas& c)
                    {
                        const std::vector<float> values = wave(81);
                        c.drawGraph(true, {8, 20, 80, 60}, 1, 1, 0, 30, values.data(), 0x3080F0, 0, 180);
                    },
                    0x222DB6F2},
        PictureCase{"LineGraph",
                    [](sdCanvas& c)
                    {
                        const std::vector<float> values = wave(81);
                        c.drawGraph(false, {8, 20, 80, 60}, 1, -1, 0, 30, values.data(), 0xF0F040, 0, 255);
                    },
                    0x723A532D},
        PictureCase{"EllipticRings",
                    [](sdCanvas& c)
                    {
                        c.fillEllipse(48, 48, 44, 24, 0xC040C0, 0, 255, 5, -1);
                        c.fillEllipse(48, 48, 14, 40, 0x40C0C0, 0, 128, 3, -1);
                        c.fillEllipse(20, 20, 6, 9, 0xFFFFFF, 0, 255, -1, 12);
                    },
                    0x1C4568F1}),
    [](const testing::TestParamInfo<PictureCase>& i) { return std::string(i.param.name); });
