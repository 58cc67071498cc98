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
    return (255 * iCoverage * 255) >> 16;
}

struct Point
{
    float x, y;
};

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
    return int((iCanvas.getPixels()[size_t(iY) * size_t(iCanvas.getWidth()) + size_t(iX)] >> 8) & 0xFF);
}

int64_t greenSum(const sdCanvas& iCanvas)
{
    int64_t sum = 0;
    for (int y = 0; y < iCanvas.getHeight(); ++y)
        for (int x = 0; x < iCanvas.getWidth(); ++x)
            sum += green(iCanvas, x, y);
    return sum;
}

// The green bytes as rows of numbers, for failure messages.
std::vector<int> greens(const sdCanvas& iCanvas)
{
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
    std::vector<uint32_t> expected(16, 0);
    expected[0] = 0xFDFDFDFD; // coverage 255 of white over black gives 253 in every byte
    EXPECT_EQ(canvasWords(canvas), expected);
}

TEST(sdPathRasterizer, HalfPixelTriangleIsHalfCoverage)
{
    sdCanvas canvas;
    canvas.createImage(3, 3, 0, nullptr, -1, 0);
    fillPolygon(canvas, {{1, 1}, {2, 1}, {2, 2}});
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
    for (const Point& p : std::vector<Point>{{0, 0}, {4, 0}, {4, 4}, {0, 4}})
        canvas.pathLineTo(p.x, p.y);
    canvas.pathMoveTo(2, 0);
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
    canvas.fillPath(0xFFFFFF, 0, 255); // no rasterizer yet
    canvas.beginPath();
    canvas.fillPath(0xFFFFFF, 0, 255); // no point yet
    EXPECT_EQ(greenSum(canvas), 0);

    fillPolygon(canvas, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0xFFFFFF, 128);
    const int once = green(canvas, 0, 0);
    EXPECT_EQ(once, (255 * 128 * 255) >> 16);
    canvas.pathLineTo(5, 1); // ignored: the path is rendered
    canvas.fillPath(0xFFFFFF, 0, 128);
    EXPECT_GT(green(canvas, 0, 0), once);
    EXPECT_EQ(green(canvas, 4, 0), 0);

    // beginPath without a new point blends the same path in the new window.
    canvas.setClip({3, 1, 3, 1});
    canvas.beginPath();
    canvas.fillPath(0xFFFFFF, 0, 255);
    EXPECT_EQ(green(canvas, 3, 1), 253);
}

TEST(sdPathRasterizer, StrokesAreButtEndedQuadrilaterals)
{
    sdCanvas canvas;
    canvas.createImage(12, 3, 0, nullptr, -1, 0);
    canvas.strokeMoveTo(3, 1, 1);
    canvas.strokeLineTo(3, 1); // zero length: nothing
    canvas.fillPath(0xFFFFFF, 0, 255);
    EXPECT_EQ(greenSum(canvas), 0);

    canvas.strokeMoveTo(0, 0.5f, 1);
    canvas.strokeLineTo(10, 0.5f);
    canvas.fillPath(0xFFFFFF, 0, 255);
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
    const float left = -10, right = 74;
    fillPolygon(canvas, {{left, float(slope * left + offset)},
                         {right, float(slope * right + offset)},
                         {right, 1000},
                         {left, 1000}});
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            const double expected = std::min(areaBelow(slope, offset, x, y) * 256, 255.0) * 253.0 / 255.0;
            ASSERT_NEAR(green(canvas, x, y), expected, 3.0) << x << "," << y;
        }
}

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
    const int size = int(2 * r) + 20;
    const float c = float(size) / 2;
    sdCanvas canvas;
    canvas.createImage(size, size, 0, nullptr, -1, 0);
    std::vector<Point> points;
    for (int i = 0; i < 4000; ++i)
    {
        const double a = 2 * M_PI * i / 4000;
        points.push_back({float(c + r * std::cos(a)), float(c + r * std::sin(a))});
    }
    fillPolygon(canvas, points);
    EXPECT_NEAR(double(greenSum(canvas)) / 253.0, M_PI * r * r, 0.01 * M_PI * r * r);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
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
    canvas.createImage(8, 8, 0, nullptr, -1, 0);
    // Diagonals across 30,000 rows and columns right of the canvas: about 60,000 cells each, 75 of them.
    std::vector<Point> zigzag;
    for (int i = 0; i < 76; ++i)
        zigzag.push_back({float(100 + (i % 2) * 30000), float((i % 2) * 30000 + i)});
    fillPolygon(canvas, zigzag);
    EXPECT_EQ(canvas.path->storedCells(), sdPathRasterizer::kCellsPerBlock * sdPathRasterizer::kMaxBlocks);
    fillPolygon(canvas, {{2, 2}, {3, 2}, {3, 3}, {2, 3}}, 0x00FF00, 255);
    EXPECT_EQ(canvas.getPixels()[2 * 8 + 2] & 0xFF00, 0xFD00u);
}
