// The path rasterizer: exact coverage of simple shapes, the analytic coverage of edges and circles, the
// fill rule, the window, strokes and the limits on points and cells.
#include "raster/sdCanvas.h"
#include "raster/sdPathRasterizer.h"
#include "tests/raster/RasterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace qrvimage;

namespace
{

// The byte a coverage gives when white at alpha 255 is blended over black.
int blendedByte(int iCoverage)
{
    // Scales coverage by 255 twice and drops 16 bits. Full coverage 255 gives 16581375 >> 16 =
    // 253, not 255, which is why 253 stands for a fully covered pixel throughout. Coverage 128
    // gives 8323200 >> 16 = 127.
    return (255 * iCoverage * 255) >> 16;
}

struct Point
{
    float x, y;
};

// Every vertex, the first one included, goes through pathLineTo after beginPath, and no closing
// vertex is added. The triangles and squares below therefore count on fillPath treating the open
// outline as closed.
void fillPolygon(sdCanvas& ioCanvas, const std::vector<Point>& iPoints, uint32_t iColour = 0xFFFFFF,
                 int32_t iAlpha = 255)
{
    ioCanvas.beginPath();
    for (const Point& p : iPoints)
        ioCanvas.pathLineTo(p.x, p.y);
    ioCanvas.fillPath(iColour, 0, iAlpha);
}

int green(const sdCanvas& iCanvas, int iX, int iY)
{
    // Pixels are row-major with the canvas width as stride, and green is bits 8 to 15 of each
    // word. The index is built in size_t, so the product cannot overflow int.
    return int((iCanvas.getPixels()[size_t(iY) * size_t(iCanvas.getWidth()) + size_t(iX)] >> 8) & 0xFF);
}

int64_t greenSum(const sdCanvas& iCanvas)
{
    // Because a fully covered pixel reads 253, this sum divided by 253 approximates the filled
    // area in pixels, as the disc test uses it.
    int64_t sum = 0;
    for (int y = 0; y < iCanvas.getHeight(); ++y)
        for (int x = 0; x < iCanvas.getWidth(); ++x)
            sum += green(iCanvas, x, y);
    return sum;
}

// The green bytes as rows of numbers, for failure messages.
std::vector<int> greens(const sdCanvas& iCanvas)
{
    // Row-major order, so two canvases compare element by element and a failure prints every
    // pixel.
    std::vector<int> out;
    for (int y = 0; y < iCanvas.getHeight(); ++y)
        for (int x = 0; x < iCanvas.getWidth(); ++x)
            out.push_back(green(iCanvas, x, y));
    return out;
}

} // namespace

TEST(sdPathRasterizer, UnitSquareIsFullCoverageAndNothingElse)
{
    sdCanvas canvas;
    canvas.createImage(4, 4, 0, nullptr, -1, 0);
    fillPolygon(canvas, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    // Every other word stays zero: the square's edges lie on pixel boundaries, so no neighbour
    // gets even partial coverage.
    std::vector<uint32_t> expected(16, 0);
    expected[0] = 0xFDFDFDFD; // coverage 255 of white over black gives 253 in every byte
    EXPECT_EQ(canvasWords(canvas), expected);
}

TEST(sdPathRasterizer, HalfPixelTriangleIsHalfCoverage)
{
    sdCanvas canvas;
    canvas.createImage(3, 3, 0, nullptr, -1, 0);
    fillPolygon(canvas, {{1, 1}, {2, 1}, {2, 2}});
    // The triangle covers exactly half of pixel (1, 1). That is coverage 0.5 * 256 = 128, which
    // blends to 127. The sum check shows no other pixel receives anything.
    EXPECT_EQ(green(canvas, 1, 1), blendedByte(128));
    EXPECT_EQ(greenSum(canvas), blendedByte(128));
}

struct OverlapCase
{
    bool sameDirection;
    int overlap;
};

class sdPathRasterizerOverlap : public testing::TestWithParam<OverlapCase>
{
};

TEST_P(sdPathRasterizerOverlap, NonZeroRuleLimitsOrCancels)
{
    sdCanvas canvas;
    canvas.createImage(8, 4, 0, nullptr, -1, 0);
    canvas.beginPath();
    // The first square, x 0 to 4, is traced clockwise on screen (y grows downwards).
    for (const Point& p : std::vector<Point>{{0, 0}, {4, 0}, {4, 4}, {0, 4}})
        canvas.pathLineTo(p.x, p.y);
    // A second subpath starts, so the two squares overlap on x 2 to 4.
    canvas.pathMoveTo(2, 0);
    // The same direction gives winding 2 in the overlap, which the non-zero rule caps at full
    // coverage (253). The reverse direction gives winding 0, so the overlap stays empty.
    const std::vector<Point> second = GetParam().sameDirection ? std::vector<Point>{{6, 0}, {6, 4}, {2, 4}}
                                                               : std::vector<Point>{{2, 4}, {6, 4}, {6, 0}};
    for (const Point& p : second)
        canvas.pathLineTo(p.x, p.y);
    canvas.fillPath(0xFFFFFF, 0, 255);
    EXPECT_EQ(green(canvas, 0, 1), 253);
    EXPECT_EQ(green(canvas, 3, 1), GetParam().overlap);
    EXPECT_EQ(green(canvas, 5, 1), 253);
}

INSTANTIATE_TEST_SUITE_P(Directions, sdPathRasterizerOverlap,
                         testing::Values(OverlapCase{true, 253}, OverlapCase{false, 0}));

TEST(sdPathRasterizer, ClipCutsThePathAndMovesTheOrigin)
{
    sdCanvas canvas;
    canvas.createImage(20, 10, 0, nullptr, -1, 0);
    // The clip is x 2 to 10, judging by the expected row below, where pixels stop at x = 10.
    canvas.setClip({2, 0, 8, 10});
    fillPolygon(canvas, {{-20, 1}, {1, 1}, {1, 3}, {-20, 3}}); // entirely left of the clip
    EXPECT_EQ(greenSum(canvas), 0);
    fillPolygon(canvas, {{5, 1}, {15, 1}, {15, 2}, {5, 2}}); // crosses the clip's right edge at 10
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(green(canvas, x, 1), (x >= 5 && x < 10) ? 253 : 0) << x;
}

TEST(sdPathRasterizer, RenderingAgainBlendsAgainAndLinesAfterARenderAreIgnored)
{
    sdCanvas canvas;
    canvas.createImage(6, 2, 0, nullptr, -1, 0);
    // Neither call may draw or fail: the first has no rasterizer yet, and the second has a path
    // with no points.
    canvas.fillPath(0xFFFFFF, 0, 255); // no rasterizer yet
    canvas.beginPath();
    canvas.fillPath(0xFFFFFF, 0, 255); // no point yet
    EXPECT_EQ(greenSum(canvas), 0);

    fillPolygon(canvas, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0xFFFFFF, 128);
    const int once = green(canvas, 0, 0);
    // Alpha 128 over full coverage gives the same byte as blendedByte(128), i.e. 127.
    EXPECT_EQ(once, (255 * 128 * 255) >> 16);
    canvas.pathLineTo(5, 1); // ignored: the path is rendered
    canvas.fillPath(0xFFFFFF, 0, 128);
    // The second fillPath blends the unchanged square over the first result, so the byte grows.
    // Pixel (4, 0) staying 0 shows the point (5, 1) was never added.
    EXPECT_GT(green(canvas, 0, 0), once);
    EXPECT_EQ(green(canvas, 4, 0), 0);

    // beginPath without a new point blends the same path in the new window.
    canvas.setClip({3, 1, 3, 1});
    canvas.beginPath();
    canvas.fillPath(0xFFFFFF, 0, 255);
    // The unit square now appears at (3, 1), the window's top-left pixel, with full coverage.
    EXPECT_EQ(green(canvas, 3, 1), 253);
}

TEST(sdPathRasterizer, StrokesAreButtEndedQuadrilaterals)
{
    sdCanvas canvas;
    canvas.createImage(12, 3, 0, nullptr, -1, 0);
    canvas.strokeMoveTo(3, 1, 1);
    // A stroke of zero length adds no area.
    canvas.strokeLineTo(3, 1); // zero length: nothing
    canvas.fillPath(0xFFFFFF, 0, 255);
    EXPECT_EQ(greenSum(canvas), 0);

    canvas.strokeMoveTo(0, 0.5f, 1);
    canvas.strokeLineTo(10, 0.5f);
    canvas.fillPath(0xFFFFFF, 0, 255);
    // A width-1 stroke centred on y = 0.5 fills row 0 exactly. Its butt ends stop at x = 0 and x =
    // 10, so x = 10 and 11 stay empty and no cap extends past the end points.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(green(canvas, x, y), (y == 0 && x < 10) ? 253 : 0) << x << "," << y;
}

TEST(sdPathRasterizer, JoinedStrokeSegmentsDoNotAddUp)
{
    sdCanvas canvas;
    canvas.createImage(12, 12, 0, nullptr, -1, 0);
    canvas.strokeMoveTo(1, 1, 2);
    canvas.strokeLineTo(6, 6);
    canvas.strokeLineTo(11, 1);
    canvas.fillPath(0xFFFFFF, 0, 255);
    // Pixel (6, 5) sits at the joint, where the two width-2 quadrilaterals overlap. Full 253 there
    // shows the overlap neither cancels nor counts twice.
    EXPECT_EQ(green(canvas, 6, 5), 253);
    EXPECT_EQ(green(canvas, 3, 3), 253);
}

struct EdgeCase
{
    double slope, offset;
};

class sdPathRasterizerEdge : public testing::TestWithParam<EdgeCase>
{
};

// The exact area of the pixel below the line y = slope * x + offset (rows growing downwards).
double areaBelow(double iSlope, double iOffset, int iX, int iY)
{
    double area = 0;
    const int steps = 2000;
    for (int i = 0; i < steps; ++i)
    {
        const double x = iX + (i + 0.5) / steps;
        const double lineY = iSlope * x + iOffset;
        area += std::clamp(iY + 1 - lineY, 0.0, 1.0) / steps;
    }
    return area;
}

TEST_P(sdPathRasterizerEdge, HalfPlaneCoverageIsTheExactArea)
{
    const auto [slope, offset] = GetParam();
    sdCanvas canvas;
    canvas.createImage(64, 64, 0, nullptr, -1, 0);
    // The polygon reaches past both canvas sides and down to y = 1000, so the sloped edge is the
    // only one crossing the canvas: a half-plane.
    const float left = -10, right = 74;
    fillPolygon(canvas, {{left, float(slope * left + offset)},
                         {right, float(slope * right + offset)},
                         {right, 1000},
                         {left, 1000}});
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            // Area times 256, capped at 255, then scaled like the blend. An area of 0.75 gives
            // 192, then 190.5, against the actual blendedByte(192) = 190. A tolerance of 3 bytes
            // allows for the rasterizer's rounding.
            const double expected = std::min(areaBelow(slope, offset, x, y) * 256, 255.0) * 253.0 / 255.0;
            ASSERT_NEAR(green(canvas, x, y), expected, 3.0) << x << "," << y;
        }
}

// The slopes cover flat, shallow (0.013), diagonal and steep (3.7 and -12) edges, each with
// offsets that are not whole numbers.
INSTANTIATE_TEST_SUITE_P(Slopes, sdPathRasterizerEdge,
                         testing::Values(EdgeCase{0.0, 31.25}, EdgeCase{0.5, 10.3}, EdgeCase{-0.37, 50.7},
                                         EdgeCase{1.0, 0.0}, EdgeCase{3.7, -60.2}, EdgeCase{-12.0, 400.1},
                                         EdgeCase{0.013, 20.9}));

class sdPathRasterizerCircle : public testing::TestWithParam<float>
{
};

TEST_P(sdPathRasterizerCircle, DiscCoverageSumsToItsArea)
{
    const float r = GetParam();
    // The canvas leaves a margin of 10 pixels around the disc. For r = 20, size is 60 and the
    // centre is at 30.
    const int size = int(2 * r) + 20;
    const float c = float(size) / 2;
    sdCanvas canvas;
    canvas.createImage(size, size, 0, nullptr, -1, 0);
    std::vector<Point> points;
    // A 4000-gon stands in for the circle. Its area is within a tiny fraction of pi * r * r.
    for (int i = 0; i < 4000; ++i)
    {
        const double a = 2 * M_PI * i / 4000;
        points.push_back({float(c + r * std::cos(a)), float(c + r * std::sin(a))});
    }
    fillPolygon(canvas, points);
    // The area taken from all green bytes must be within 1 % of pi * r * r.
    EXPECT_NEAR(double(greenSum(canvas)) / 253.0, M_PI * r * r, 0.01 * M_PI * r * r);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
            // 0.71 is roughly half a pixel's diagonal, so this holds when the whole pixel lies
            // more than one pixel inside the circle. Such pixels must be exactly full, and pixels
            // likewise outside must be exactly empty.
            if (d + 0.71 < r - 1)
            {
                ASSERT_EQ(green(canvas, x, y), 253) << x << "," << y;
            }
            if (d - 0.71 > r + 1)
            {
                ASSERT_EQ(green(canvas, x, y), 0) << x << "," << y;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Radii, sdPathRasterizerCircle, testing::Values(20.0f, 60.0f, 150.0f));

TEST(sdPathRasterizer, FarVerticesDrawTheSamePixelsAsNearOnes)
{
    // The line y = x / 2 + 32, given far outside the 16-bit cell range and close by.
    const auto draw = [](float iReach)
    {
        sdCanvas canvas;
        canvas.createImage(64, 64, 0, nullptr, -1, 0);
        fillPolygon(canvas, {{-iReach, -iReach / 2 + 32},
                             {iReach, iReach / 2 + 32},
                             {iReach, 2 * iReach},
                             {-iReach, 2 * iReach}});
        return greens(canvas);
    };
    const std::vector<int> near = draw(100);
    // The near version already has over 900 full pixels, so the equality checks compare a real
    // shape.
    EXPECT_GT(std::count(near.begin(), near.end(), 253), 900);
    EXPECT_EQ(draw(1e6f), near);
    EXPECT_EQ(draw(4e6f), near);
}

TEST(sdPathRasterizer, PointsThatAreNotFiniteOrHugeDrawSafely)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    sdCanvas canvas;
    canvas.createImage(16, 16, 0, nullptr, -1, 0);
    canvas.setClip({4, 4, 8, 8});
    // NaN, infinities and huge finite values are each put into a polygon and a width-3 stroke, in
    // several coordinate positions.
    for (const Point& p : std::vector<Point>{{nan, 5}, {inf, -inf}, {1e30f, 8}, {8, -1e30f}, {-inf, nan}})
    {
        canvas.beginPathAt(6, 6);
        canvas.pathLineTo(p.x, p.y);
        canvas.pathLineTo(10, 10);
        canvas.fillPath(0xFFFFFF, 0, 255);
        canvas.strokeMoveTo(p.x, p.y, 3);
        canvas.strokeLineTo(9, p.x);
        canvas.strokeLineTo(p.y, p.y);
        canvas.fillPath(0xFFFFFF, 0, 255);
    }
    // With the window at x and y 4 to 12, nothing may leak outside it, whatever the bad input.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (x < 4 || x >= 12 || y < 4 || y >= 12)
            {
                ASSERT_EQ(green(canvas, x, y), 0) << x << "," << y;
            }
    // A non-finite coordinate counts as 0: the triangle (0, 0), (8, 0), (8, 8) in canvas pixels.
    sdCanvas zero;
    zero.createImage(10, 10, 0, nullptr, -1, 0);
    fillPolygon(zero, {{nan, inf}, {8, -inf}, {8, 8}});
    // (7, 1) lies above the diagonal of that triangle and is full. (1, 7) lies below it and stays
    // empty.
    EXPECT_EQ(green(zero, 7, 1), 253);
    EXPECT_EQ(green(zero, 1, 7), 0);
}

TEST(sdPathRasterizer, AnOutlineWindingInsideOnePixelManyTimesStaysFull)
{
    // 20,000 turns around a square inside pixel (1, 1): one cell whose area outgrows 32 bits.
    sdCanvas canvas;
    canvas.createImage(3, 3, 0, nullptr, -1, 0);
    canvas.beginPath();
    for (int i = 0; i < 20000; ++i)
        for (const Point& p : std::vector<Point>{{1, 1}, {1, 1.99f}, {1.99f, 1.99f}, {1.99f, 1}})
            canvas.pathLineTo(p.x, p.y);
    canvas.fillPath(0xFFFFFF, 0, 255);
    std::vector<int> expected(9, 0);
    expected[4] = 253;
    EXPECT_EQ(greens(canvas), expected);
}

TEST(sdPathRasterizer, ACellStoreOverTheLimitDropsCellsAndTheNextPathRendersFully)
{
    sdCanvas canvas;
    canvas.createImage(4096, 64, 0, nullptr, -1, 0);
    // Diagonals across the whole canvas: over 4,100 cells each, 1,030 of them.
    std::vector<Point> zigzag;
    for (int i = 0; i < 1031; ++i)
        zigzag.push_back({float((i % 2) * 4095) + 0.5f, float((i % 2) * 63) + 0.25f});
    fillPolygon(canvas, zigzag);
    // Storage stops at exactly the cap of kCellsPerBlock cells in each of kMaxBlocks blocks.
    EXPECT_EQ(canvas.path->storedCells(), sdPathRasterizer::kCellsPerBlock * sdPathRasterizer::kMaxBlocks);
    fillPolygon(canvas, {{2, 2}, {3, 2}, {3, 3}, {2, 3}}, 0x00FF00, 255);
    // The green square reads 0xFD00 in the green byte, so the capped path left nothing behind that
    // limits the next one.
    EXPECT_EQ(canvas.getPixels()[2 * 4096 + 2] & 0xFF00, 0xFD00u);
}

TEST(sdPathRasterizer, EdgesFarOffTheCanvasCostOnlyWhatTheyCrossOfIt)
{
    // An arc band whose start angle lies so many turns back that its points land hundreds of radii off the
    // circle, at the coordinate limit: long edges that mostly run beside the 48 x 32 canvas.
    constexpr int kWidth = 48, kHeight = 32;
    sdCanvas canvas;
    canvas.createImage(kWidth, kHeight, 0, nullptr, -1, 0);
    canvas.fillArcBand(24, -90, 178, 16776955, -0.00035f, 0xFFFFFF, 0, 255, -0.00035f, 1);
    ASSERT_GT(canvas.path->pointCount, 500);
    // An edge is cut into at most five pieces at the coordinate limit; a piece takes one step per cell it
    // crosses inside the canvas and two per canvas row beside it (one on each side).
    const int64_t perPiece = (kWidth + kHeight + 1) + 2 * kHeight;
    EXPECT_LE(canvas.path->cellSteps, canvas.path->pointCount * 5 * perPiece) << canvas.path->cellSteps;
}

// Shapes crossing each edge of the canvas or its clip: clipping edges to the canvas leaves every pixel as
// the whole outline gives it.
struct ClipCase
{
    const char* name;
    // Draws onto a canvas on which beginPath has already run.
    void (*draw)(sdCanvas&);
};

class sdPathRasterizerClip : public testing::TestWithParam<ClipCase>
{
};

TEST_P(sdPathRasterizerClip, PixelsAreThoseOfTheWholeOutline)
{
    const auto draw = [](bool iClip)
    {
        sdCanvas canvas;
        canvas.createImage(40, 30, 0, nullptr, -1, 0);
        canvas.beginPath();
        // Setting path here requires the rasterizer that beginPath creates; before it there is
        // none, as the render test above shows.
        canvas.path->clipToCanvas = iClip;
        GetParam().draw(canvas);
        return canvasWords(canvas);
    };
    const std::vector<uint32_t> clipped = draw(true);
    // More than 20 non-zero words show the shape reaches the canvas, so the equality below is not
    // between two blank canvases.
    EXPECT_GT(std::count_if(clipped.begin(), clipped.end(), [](uint32_t w) { return w != 0; }), 20);
    EXPECT_EQ(clipped, draw(false));
}

INSTANTIATE_TEST_SUITE_P(
    Edges, sdPathRasterizerClip,
    testing::Values(
        ClipCase{"Left",
                 [](sdCanvas& c) {
                     fillPolygon(c, {{-30.3f, 2.7f}, {12.4f, 9.1f}, {-7.9f, 27.2f}});
                 }},
        ClipCase{"Right",
                 [](sdCanvas& c) {
                     fillPolygon(c, {{30.6f, 1.2f}, {71.1f, 14.9f}, {33.3f, 28.4f}});
                 }},
        ClipCase{"Top",
                 [](sdCanvas& c) {
                     fillPolygon(c, {{5.5f, -40.2f}, {35.1f, 12.6f}, {2.2f, 20.3f}});
                 }},
        ClipCase{"Bottom",
                 [](sdCanvas& c) {
                     fillPolygon(c, {{4.1f, 22.7f}, {37.9f, 65.3f}, {20.6f, 3.3f}});
                 }},
        ClipCase{"AllSidesAndBackwards",
                 [](sdCanvas& c) {
                     // These vertices run the opposite way round to the other cases, and the edges
                     // cross all four canvas sides.
                     fillPolygon(c, {{-9.7f, 35.1f}, {47.3f, 31.9f}, {44.4f, -6.2f}, {-3.1f, -8.8f}});
                 }},
        ClipCase{"NearlyFlatAcross",
                 [](sdCanvas& c) {
                     fillPolygon(c, {{-500.3f, 10.1f}, {600.7f, 13.9f}, {600.7f, 20.2f}, {-500.3f, 14.6f}});
                 }},
        ClipCase{"VerticalEdgesOutside",
                 [](sdCanvas& c) {
                     // Two vertical edges run wholly outside the canvas, at x = -5 and x = 50. The
                     // vertex at (20.5, 15.5) cuts a notch into the middle.
                     fillPolygon(c, {{-5, -5}, {-5, 40}, {50, 40}, {50, -5}, {20.5f, 15.5f}});
                 }},
        ClipCase{"FarVertices",
                 [](sdCanvas& c) {
                     fillPolygon(c, {{-1e6f, -3e5f}, {2e6f, 26.5f}, {18.3f, 4e6f}, {9.6f, 11.1f}});
                 }},
        ClipCase{"StrokesAcrossCorners",
                 [](sdCanvas& c)
                 {
                     c.strokeMoveTo(-10, -7, 3.5f);
                     c.strokeLineTo(50, 37);
                     c.strokeLineTo(45, -20);
                     c.strokeLineTo(-6, 33);
                     c.fillPath(0xFFFFFF, 0, 255);
                 }},
        ClipCase{"ArcBandOffTheCircle",
                 [](sdCanvas& c) { c.fillArcBand(20, 15, 9, 46098, 46188, 0x80FF40, 0, 200, 4, 1); }},
        ClipCase{"RingAcrossTheClip",
                 [](sdCanvas& c)
                 {
                     c.setClip({6, 4, 20, 18});
                     c.fillRingWithPointer(14, 12, 13, 40, 0xFFFFFF, 0, 255, 5, 1, 1, 1);
                 }},
        ClipCase{"RenderedAgainInAWiderWindow",
                 [](sdCanvas& c)
                 {
                     // The first render sees only a 10 by 8 window. The re-render after beginPath
                     // must then fill the wider window exactly as the unclipped outline does.
                     c.setClip({25, 20, 10, 8});
                     fillPolygon(c, {{20, 15}, {70, 18}, {30, 60}});
                     c.setClip({0, 0, 40, 30});
                     c.beginPath();
                     c.fillPath(0x00FF00, 0, 255);
                 }}),
    [](const testing::TestParamInfo<ClipCase>& iInfo) { return std::string(iInfo.param.name); });
