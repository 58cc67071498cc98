// Paths and text reuse their memory: a second path no larger than the first, and text of up to 512
// characters, allocate nothing.
#include "raster/sdCanvas.h"
#include "raster/sdFont.h"
#include "raster/sdPathRasterizer.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

TEST(RasterNoAlloc, SecondCirclePathAllocatesNothing)
{
    sdCanvas canvas;
    canvas.createImage(160, 160, 0, nullptr, -1, 0);
    // The same path each time, so the repeat runs on storage already sized by the first call.
    const auto circle = [&]
    {
        canvas.beginPath();
        canvas.pathArc(80, 80, 60, 0, 1, false, 1); // 190 points
        canvas.fillPath(0xFFFFFF, 0, 128);
    };
    circle();
    // Counts allocations from here until end() or the end of the scope.
    qrvtest::NoAllocScope scope;
    circle();
    EXPECT_EQ(scope.allocations(), 0u);
    // Ended before the later checks so their own work is not counted.
    scope.end();
    // 190 points show the path was really built, not skipped.
    EXPECT_EQ(canvas.path->pointCount, 190);
    EXPECT_NE(canvas.getPixels()[80 * 160 + 80], 0u);
}

TEST(RasterNoAlloc, SecondGraphPathsAllocateNothing)
{
    sdCanvas canvas;
    canvas.createImage(1024, 200, 0, nullptr, -1, 0);
    std::vector<float> values(1001);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = float((i * 37) % 160);
    for (const bool filled : {false, true})
    {
        // The first call of each kind sizes the buffers, and only the repeat is measured; (i * 37)
        // % 160 gives jagged values from 0 to 159.
        canvas.drawGraph(filled, {10, 20, 1000, 160}, 1, 1, 0, 0, values.data(), 0x40C0FF, 0, 255);
        qrvtest::NoAllocScope scope;
        canvas.drawGraph(filled, {10, 20, 1000, 160}, 1, 1, 0, 0, values.data(), 0x40C0FF, 0, 255);
        EXPECT_EQ(scope.allocations(), 0u) << filled;
    }
}

TEST(RasterNoAlloc, DrawingTextOf512CharactersAllocatesNothing)
{
    sdImage* font = nullptr;
    ASSERT_TRUE(sdImage::createBuiltInFont(&font));
    sdCanvas canvas;
    canvas.createImage(400, 300, 0, nullptr, -1, 0);
    std::string text;
    for (int i = 0; text.size() < 512; ++i)
        text += (i % 9 == 8) ? ' ' : char('a' + i % 26);
    text.resize(512);
    {
        // No warm-up call here: text of this length must allocate nothing even the first time.
        qrvtest::NoAllocScope scope;
        canvas.drawText(text.c_str(), &font, 0, 0, {0, 0, 400, 300}, 0xFFFFFF, kTextWrap | kTextCentre, 1, 5,
                        255);
        canvas.drawTextLine(text.c_str(), &font, 200, 150, 0x808080, kTextCentre, 0, 0, 200);
        EXPECT_EQ(scope.allocations(), 0u);
    }
    // Some pixel must have changed from 0, so the text was drawn.
    EXPECT_NE(std::count(canvas.getPixels(), canvas.getPixels() + 400 * 300, 0u), 400 * 300);
    sdImage::release(&font);
}
