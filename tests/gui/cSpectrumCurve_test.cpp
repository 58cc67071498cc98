/*
 * Drives cSpectrumCurve::draw with a shape of eight parameters and checks its tables. These are
 * the fixed noise table of 3000 values, the per-bin output and envelope, and the drawn pixels; bad
 * input must also keep the output finite. The fixture owns one 520 x 130 canvas, large enough for
 * the default 507 x 120 rectangle, and one curve that some tests draw into more than once. The
 * pinned numbers and the pixel checksum are regression values, so any change to the drawing math
 * changes them.
 */
#include "engine/Gui/cSpectrumCurve.h"

#include "platform/common/Random.h"
#include "tests/gui/DrawingTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
struct Shape
{
    float fBalance = 0.5f;
    float fSpread = 0.3f;
    float fDecay = 0.6f;
    float fOddOffset = 0.5f;
    float fOnset = 0.3f;
    float fTexture = 0.4f;
    float fDamping = 0.2f;
    int32_t fVariant = 1;
};

// Draws at the canvas origin in green and white, both at alpha 255.
void draw(cSpectrumCurve& ioCurve, sdCanvas& ioCanvas, const Shape& iShape, float iWidth = 507,
          float iHeight = 120)
{
    ioCurve.draw(ioCanvas, 0, 0, iWidth, iHeight, iShape.fBalance, iShape.fSpread, iShape.fDecay,
                 iShape.fOddOffset, iShape.fOnset, iShape.fTexture, iShape.fDamping, iShape.fVariant,
                 0x00FF00, 255, 0xFFFFFF, 255);
}

class SpectrumCurve : public ::testing::Test
{
protected:
    SpectrumCurve() { fCanvas.createImage(520, 130, 0, nullptr, -1, 0); }
    sdCanvas fCanvas;
    cSpectrumCurve fCurve;
};

TEST_F(SpectrumCurve, TheNoiseTableIsFixed)
{
    OmxRand::srand(1);
    draw(fCurve, fCanvas, Shape{});
    const std::vector<float>& noise = fCurve.getNoise();
    // Six rows of 500 entries; in row 0, entry 14 is still 0 and entry 15 is not.
    ASSERT_EQ(noise.size(), 3000u);
    EXPECT_EQ(noise[14], 0.0f);
    EXPECT_NEAR(noise[15], -0.38935f, 1e-5f);
    // Rows 1 to 5 smooth the row before them with windows of 5 to 25; entries before half a window copy it.
    EXPECT_EQ(noise[500 + 1], noise[1]);
    EXPECT_EQ(noise[2500 + 11], noise[2000 + 11]);
    const struct
    {
        size_t fIndex;
        float fValue;
    } pinned[] = {{500 + 15, -0.34069896f},
                  {1000 + 100, -0.18216255f},
                  {1500 + 250, -0.14706911f},
                  {2000 + 400, -0.39377028f},
                  {2500 + 499, -0.11899296f}};
    for (const auto& pin : pinned)
        EXPECT_NEAR(noise[pin.fIndex], pin.fValue, 1e-6f) << pin.fIndex;
    // Building the table reseeded the thread's generator with 666.
    const int next = OmxRand::rand();
    OmxRand::srand(666);
    for (int i = 0; i < 485; ++i)
        OmxRand::rand();
    EXPECT_EQ(OmxRand::rand(), next);
}

TEST_F(SpectrumCurve, WideSpreadPlacesPartials160BinsApart)
{
    Shape shape;
    shape.fBalance = 0.0f; // peaks only
    shape.fSpread = 1.0f;
    shape.fOddOffset = 0.5f;
    shape.fDecay = 0.9f;
    draw(fCurve, fCanvas, shape);
    const std::vector<float>& out = fCurve.getOutput();
    std::vector<int> peaks;
    // A peak is a positive bin that is at least its left neighbor and above its right one.
    for (int k = 1; k < 498; ++k)
        if (out[size_t(k)] > 0.0f && out[size_t(k)] >= out[size_t(k - 1)] &&
            out[size_t(k)] > out[size_t(k + 1)])
            peaks.push_back(k);
    // Spread 1 puts 160 bins between partials, so the first drawn peak is at 10 + 160 = 170.
    EXPECT_EQ(peaks, (std::vector<int>{170, 330, 490}));
    // Partial 0 sits at bin 10 but adds only its envelope copy, which balance 0 leaves out.
    EXPECT_EQ(out[10], 0.0f);
    // No bin may reach 1/0.7, the bound of the mapping checked in the next test.
    for (float value : out)
        EXPECT_LT(value, 1.0f / 0.7f);
}

TEST_F(SpectrumCurve, BalanceOneDrawsOnlyTheFirstEnvelopeCopy)
{
    Shape shape;
    shape.fBalance = 1.0f;
    shape.fSpread = 0.0f; // partials 4 bins apart from bin 10
    draw(fCurve, fCanvas, shape);
    const std::vector<float>& out = fCurve.getOutput();
    const std::vector<float>& envelope = fCurve.getEnvelope();
    // Nothing is drawn below bin 10.
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(out[size_t(k)], 0.0f);
    for (int k = 10; k < 499; ++k)
    {
        const float c = envelope[size_t(k - 10)];
        // Here s/(s + 1) equals 0.7c, so the expected value is the envelope entry shifted by 10
        // bins, up to float rounding.
        const float s = c * 0.7f / (1.0f - c * 0.7f);
        EXPECT_FLOAT_EQ(out[size_t(k)], s * (1.0f / 0.7f) / (s + 1.0f)) << k;
    }
}

TEST_F(SpectrumCurve, TwoWindowsDrawTheSamePixelsAndASecondDrawAllocatesNothing)
{
    draw(fCurve, fCanvas, Shape{});
    cSpectrumCurve other;
    sdCanvas second;
    second.createImage(520, 130, 0, nullptr, -1, 0);
    // A different seed must not change the picture, so the noise table does not depend on the
    // caller's generator state.
    OmxRand::srand(99);
    draw(other, second, Shape{});
    EXPECT_EQ(qrvimage::canvasWords(fCanvas), qrvimage::canvasWords(second));
    EXPECT_EQ(qrvimage::canvasCrc(fCanvas), 1491369698u);
    qrvimage::writePicture(fCanvas, "spectrum");
    // Allocations are counted only between the scope's start and end(), and a second draw at the
    // same size must make none.
    qrvtest::NoAllocScope scope;
    draw(fCurve, fCanvas, Shape{});
    scope.end();
    EXPECT_EQ(scope.allocations(), 0u);
}

TEST_F(SpectrumCurve, HostileShapesStayInsideTheTables)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Negative, huge and NaN values in the parameters and variants from -7 to 3; only the
    // finiteness of the output is checked.
    for (const Shape& shape :
         {Shape{0.5f, 0.9f, 0.7f, -5.0f, 1.0f, 1.0f, 0.0f, 3},
          Shape{0.2f, 1.0f, -3.0f, -1e30f, nan, 9, -1, -7}, Shape{nan, nan, nan, nan, nan, nan, nan, 0},
          Shape{0.0f, 0.0f, 1e30f, 1e30f, 0, 0, 1e-30f, 2}})
    {
        draw(fCurve, fCanvas, shape);
        for (float value : fCurve.getOutput())
            EXPECT_TRUE(std::isfinite(value));
    }
    // Narrow or low rectangles draw nothing.
    sdCanvas empty;
    // The canvas is 20 x 20, so it holds 400 zero words when nothing is drawn.
    empty.createImage(20, 20, 0, nullptr, -1, 0);
    // Width 8 and height 8 are both too small to draw, and a hugely negative width also draws
    // nothing.
    fCurve.draw(empty, 0, 0, 8, 20, 0.5f, 0.3f, 0.5f, 0.5f, 0, 0, 0, 0, 0xFFFFFF, 255, 0xFFFFFF, 255);
    fCurve.draw(empty, 0, 0, 20, 8, 0.5f, 0.3f, 0.5f, 0.5f, 0, 0, 0, 0, 0xFFFFFF, 255, 0xFFFFFF, 255);
    fCurve.draw(empty, 0, 0, -1e30f, 1e30f, 0.5f, 0.3f, 0.5f, 0.5f, 0, 0, 0, 0, 0xFFFFFF, 255, 0xFFFFFF, 255);
    EXPECT_EQ(qrvimage::canvasWords(empty), std::vector<uint32_t>(400, 0u));
}
} // namespace
