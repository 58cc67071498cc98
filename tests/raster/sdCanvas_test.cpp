// Canvas lifetime, image creation and the clip rectangle.
#include "raster/sdCanvas.h"
#include "raster/sdBlend.h"
#include "tests/raster/RasterTestSupport.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{

// With no pixel array the image is zero-filled, the flags are the two ownership flags plus the
// argument, the colour is 0 and the clip covers the whole image.
TEST(sdCanvas, CreateImageWithoutPixelsIsZeroedWithFlagsAndFullClip)
{
    sdCanvas canvas;
    canvas.createImage(7, 5, kImageHasAlpha, nullptr, 0, 0);
    ASSERT_NE(canvas.getPixels(), nullptr);
    EXPECT_EQ(canvas.getWidth(), 7);
    EXPECT_EQ(canvas.getHeight(), 5);
    EXPECT_EQ(canvas.image->flags, kImageOwnsObject | kImageOwnsPixels | kImageHasAlpha);
    EXPECT_EQ(canvas.image->colour, 0u);
    EXPECT_EQ(qrvimage::canvasWords(canvas), std::vector<uint32_t>(35, 0));
    sdRect clip;
    canvas.getClip(clip);
    EXPECT_EQ(std::vector<int>({clip.x, clip.y, clip.w, clip.h}), std::vector<int>({0, 0, 7, 5}));
}

TEST(sdCanvas, CreateImageCopiesRowsByStrideWithoutTheFlagsArgument)
{
    // Stride 4 with width 3 copies three words per row and skips each 99. With pixels supplied,
    // kImageHasAlpha from the argument is not kept.
    const std::vector<uint32_t> source = {1, 2, 3, 99, 4, 5, 6, 99};
    sdCanvas canvas;
    canvas.createImage(3, 2, kImageHasAlpha, source.data(), 4, 0);
    EXPECT_EQ(qrvimage::canvasWords(canvas), std::vector<uint32_t>({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(canvas.image->flags, kImageOwnsObject | kImageOwnsPixels);
    // Stride -1 reads the rows packed at width 4, so all 8 words are copied, replacing the first
    // image.
    canvas.createImage(4, 2, 0, source.data(), -1, 0);
    EXPECT_EQ(qrvimage::canvasWords(canvas), source);
}

struct SizeCase
{
    int32_t width;
    int32_t height;
    int32_t pixelFormat;
    bool made;
};

class CreateImageSizeTest : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(CreateImageSizeTest, MakesAnImageOnlyWithinTheLimits)
{
    const SizeCase& c = GetParam();
    sdCanvas canvas;
    // A valid 4 x 4 image is created first, so a failing create is seen to leave no image rather
    // than keep the old one.
    canvas.createImage(4, 4, 0, nullptr, -1, 0);
    canvas.createImage(c.width, c.height, 0, nullptr, -1, c.pixelFormat);
    EXPECT_EQ(canvas.getPixels() != nullptr, c.made);
    EXPECT_EQ(canvas.getWidth(), c.made ? c.width : 0);
}

// Sides run from 1 to 32767. 5000 x 5000 (25,000,000 pixels) is refused while 4096 x 4096
// (16,777,216) is made, and only pixel format 0 succeeds.
INSTANTIATE_TEST_SUITE_P(sdCanvas, CreateImageSizeTest,
                         ::testing::Values(SizeCase{0, 5, 0, false}, SizeCase{-1, 5, 0, false},
                                           SizeCase{32768, 1, 0, false}, SizeCase{5, 0, 0, false},
                                           SizeCase{5000, 5000, 0, false}, SizeCase{32767, 1, 0, true},
                                           SizeCase{4096, 4096, 0, true}, SizeCase{4, 4, 1, false},
                                           SizeCase{4, 4, 2, false}, SizeCase{4, 4, 3, false},
                                           SizeCase{4, 4, 4, false}, SizeCase{4, 4, -1, false}));

TEST(sdCanvas, ReleaseLeavesAnEmptyCanvas)
{
    sdCanvas canvas;
    canvas.createImage(3, 3, 0, nullptr, -1, 0);
    canvas.release();
    EXPECT_EQ(canvas.getWidth(), 0);
    EXPECT_EQ(canvas.getHeight(), 0);
    EXPECT_EQ(canvas.getPixels(), nullptr);
    EXPECT_EQ(canvas.image, nullptr);
    // A second release on an empty canvas must be harmless.
    canvas.release();
}

// The object lives on the stack and lacks kImageOwnsObject, so release is expected to clear its
// pixels and flags and null the slot. Releasing a null slot again does nothing, and the height
// reads as 0.
TEST(sdImage, ReleaseOfACallerOwnedObjectClearsItsFlagsAndEmptiesTheSlot)
{
    sdImage owned;
    owned.width = owned.height = 1;
    owned.pixels = new uint32_t[1];
    owned.flags = kImageOwnsPixels | kImageHasAlpha;
    sdImage* slot = &owned;
    sdImage::release(&slot);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(owned.flags, 0);
    EXPECT_EQ(owned.pixels, nullptr);
    sdImage::release(&slot);
    EXPECT_EQ(sdImage::getHeight(&slot), 0);
}

struct ClipCase
{
    const char* name;
    sdRect first; // setClip
    bool intersect;
    sdRect second; // intersectClip, when intersect
    sdRect expected;
};

// HugeRectangleDoesNotOverflow: y runs from INT32_MIN + 1 to INT32_MIN + 1 + INT32_MAX = 0, so the
// height is 0, and x is clamped to the width 10. IntersectDisjoint: x starts at max(1, 6) = 6 but
// ends at min(4, 8) = 4, so the width is clamped to 0.
const ClipCase kClipCases[] = {
    {"WholeImage", {-5, -5, 20, 20}, false, {}, {0, 0, 10, 10}},
    {"LeftOfTheImageKeepsItsRightEdge", {-5, 0, 8, 8}, false, {}, {0, 0, 3, 8}},
    {"AboveTheImageKeepsItsBottomEdge", {0, -5, 8, 8}, false, {}, {0, 0, 8, 3}},
    {"NegativeWidthIsEmpty", {3, 2, -4, 5}, false, {}, {3, 2, 0, 5}},
    {"NegativeHeightIsEmpty", {3, 2, 4, -5}, false, {}, {3, 2, 4, 0}},
    {"BeyondTheWidth", {12, 1, 5, 5}, false, {}, {10, 1, 0, 5}},
    {"Inside", {2, 3, 4, 5}, false, {}, {2, 3, 4, 5}},
    {"HugeRectangleDoesNotOverflow",
     {INT32_MAX - 1, INT32_MIN + 1, INT32_MAX, INT32_MAX},
     false,
     {},
     {10, 0, 0, 0}},
    {"IntersectNarrows", {1, 1, 8, 8}, true, {3, 0, 10, 4}, {3, 1, 6, 3}},
    {"IntersectDisjointIsEmptyAtTheClampedEdges", {1, 1, 3, 3}, true, {6, 7, 2, 2}, {6, 7, 0, 0}},
    {"IntersectBeyondTheImage", {0, 0, 10, 10}, true, {15, 12, 4, 4}, {10, 10, 0, 0}},
    {"IntersectHugeDoesNotOverflow", {0, 0, 10, 10}, true, {5, 5, INT32_MAX, INT32_MAX}, {5, 5, 5, 5}},
};

class ClipTest : public ::testing::TestWithParam<ClipCase>
{
};

TEST_P(ClipTest, ClampsToTheImage)
{
    const ClipCase& c = GetParam();
    sdCanvas canvas;
    canvas.createImage(10, 10, 0, nullptr, -1, 0);
    canvas.setClip(c.first);
    if (c.intersect)
        canvas.intersectClip(c.second);
    sdRect clip;
    canvas.getClip(clip);
    EXPECT_EQ(std::vector<int>({clip.x, clip.y, clip.w, clip.h}),
              std::vector<int>({c.expected.x, c.expected.y, c.expected.w, c.expected.h}));
    // Drawing covers exactly the clip.
    sdImage::fillRows(canvas.image, -100, -100, 1000, 1000, sdFillSet);
    canvas.image->colour = 0xFFABCDEF;
    sdImage::fillRows(canvas.image, -100, -100, 1000, 1000, sdFillSet);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
        {
            const bool inside = x >= clip.x && x < clip.x + clip.w && y >= clip.y && y < clip.y + clip.h;
            ASSERT_EQ(canvas.getPixels()[y * 10 + x], inside ? 0xFFABCDEFu : 0u) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(sdCanvas, ClipTest, ::testing::ValuesIn(kClipCases),
                         [](const auto& iInfo) { return std::string(iInfo.param.name); });

TEST(sdImage, FillRowsCallsTheSpanOncePerRowWithZeroCountsWhenNoColumnRemains)
{
    sdCanvas canvas;
    canvas.createImage(6, 6, 0, nullptr, -1, 0);
    canvas.setClip({1, 1, 4, 4});
    // The counters are static because the lambda captures nothing, which lets it convert to the
    // sdFillSpan function pointer.
    static int calls;
    static int lastCount;
    calls = 0;
    const sdFillSpan counting = [](sdImage*, uint32_t*, int iCount)
    {
        ++calls;
        lastCount = iCount;
    };
    // x = 10 lies right of the clip, yet each of the clip's rows 1..4 still gets one call, with
    // count 0.
    sdImage::fillRows(canvas.image, 10, 0, 3, 10, counting);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(lastCount, 0);
    calls = 0;
    // Rows 10..12 are all below the clip, so the span is never called.
    sdImage::fillRows(canvas.image, 0, 10, 3, 3, counting);
    EXPECT_EQ(calls, 0);
    // Only row 1 of rows 0..1 is inside the clip, and columns 2 to the clip's right edge at 5 give
    // a count of 3.
    sdImage::fillRows(canvas.image, 2, 0, 100, 2, counting);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(lastCount, 3);
}

} // namespace
