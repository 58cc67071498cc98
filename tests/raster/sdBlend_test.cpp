// Span functions against a reference written here from the per-pixel formulas, and the chooser.
#include "raster/sdBlend.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{

// Reference formulas, channel by channel where the formula allows, in unsigned 32-bit arithmetic.
uint32_t refMix(uint32_t d, uint32_t c, uint32_t k)
{
    // Red and blue are mixed together in the 0xFF00FF lanes and green alone. A difference that
    // wraps when c is below d is kept, and the result is masked back to the lanes. The alpha byte
    // is dropped, so results have alpha 0. With k = 255, mixing 0 toward 0xFF gives 0xFF * 255 >>
    // 8 = 0xFE.
    const uint32_t rb = ((d & 0xFF00FF) + ((((c & 0xFF00FF) - (d & 0xFF00FF)) * k) >> 8)) & 0xFF00FF;
    const uint32_t g = ((d & 0xFF00) + ((((c & 0xFF00) - (d & 0xFF00)) * k) >> 8)) & 0xFF00;
    return rb | g;
}

uint32_t ch(uint32_t x, int shift)
{
    return (x >> shift) & 0xFF;
}

uint32_t refAdd(uint32_t d, uint32_t c)
{
    // A carry out of a lane shows as bit 8 of blue, bit 24 of red or bit 16 of green and saturates
    // that channel. For 0xFF8001 + 0x29080, blue is 0x81, green is 0x110 so 0xFF, red is 0x101 so
    // 0xFF, giving 0xFFFF81.
    const uint32_t t = (d & 0xFF00FF) + (c & 0xFF00FF);
    const uint32_t u = (d & 0xFF00) + (c & 0xFF00);
    const uint32_t blue = (t >> 8) & 1 ? 0xFF : t & 0xFF;
    const uint32_t red = (t >> 24) & 1 ? 0xFF : (t >> 16) & 0xFF;
    const uint32_t green = (u >> 16) & 1 ? 0xFF : (u >> 8) & 0xFF;
    return (red << 16) | (green << 8) | blue;
}

uint32_t refMultiply(uint32_t d, uint32_t c)
{
    // Keeps the source's alpha byte. Dividing by 256 makes 0xFF * 0xFF give 0xFE.
    uint32_t out = (c >> 24) << 24;
    for (int shift : {0, 8, 16})
        out |= ((ch(d, shift) * ch(c, shift)) >> 8) << shift;
    return out;
}

uint32_t refScreen(uint32_t d, uint32_t c, uint32_t e)
{
    // Red and green start from 65280 and blue from 65535, with e the effective alpha. With e = 0
    // and black, red gives 255 - (255 * 255 >> 8) = 1 and blue gives 255 - (65535 * 255 >> 16) =
    // 1.
    const uint32_t red = 255 - ((((65280 - ch(c, 16) * e) >> 8) * (255 - ch(d, 16))) >> 8);
    const uint32_t green = 255 - ((((65535 - ch(c, 8) * e) >> 8) * (255 - ch(d, 8))) >> 8);
    const uint32_t blue = 255 - (((65535 - ch(c, 0) * e) * (255 - ch(d, 0))) >> 16);
    return ((c >> 24) << 24) | (red << 16) | (green << 8) | blue;
}

uint32_t refTint(uint32_t s, uint32_t c)
{
    uint32_t out = 0;
    for (int shift : {0, 8, 16})
        out |= std::min<uint32_t>(255, (ch(s, shift) * ch(c, shift)) >> 7) << shift;
    return out;
}

// d, s, the image's colour c and alpha a.
using BlitRef = std::function<uint32_t(uint32_t, uint32_t, uint32_t, uint32_t)>;

struct BlitCase
{
    const char* name;
    sdBlitSpan span;
    BlitRef reference;
};

// Each span is paired with its reference; the image colour c and alpha a are ignored by the
// lambdas whose span does not use them.
const BlitCase kBlitCases[] = {
    {"Copy", sdBlitCopy, [](uint32_t, uint32_t s, uint32_t, uint32_t) { return s; }},
    {"Add", sdBlitAdd, [](uint32_t d, uint32_t s, uint32_t, uint32_t) { return refAdd(d, s); }},
    {"Multiply", sdBlitMultiply,
     [](uint32_t d, uint32_t s, uint32_t, uint32_t) { return refMultiply(d, s); }},
    {"Screen", sdBlitScreen,
     [](uint32_t d, uint32_t s, uint32_t, uint32_t) { return refScreen(d, s, s >> 24); }},
    {"ColorMask", sdBlitColorMask,
     [](uint32_t d, uint32_t s, uint32_t c, uint32_t) { return refMix(d, c, ((s >> 24) * (c >> 24)) >> 8); }},
    {"Tint", sdBlitTint,
     [](uint32_t d, uint32_t s, uint32_t c, uint32_t a)
     { return refMix(d, refTint(s, c), (a * (s >> 24)) >> 8); }},
    {"AlphaBlend", sdBlitAlphaBlend,
     [](uint32_t d, uint32_t s, uint32_t, uint32_t) { return refMix(d, s, s >> 24); }},
    {"ConstAlpha", sdBlitConstAlpha,
     [](uint32_t d, uint32_t s, uint32_t, uint32_t a) { return refMix(d, s, a); }},
    {"AddConstAlpha", sdBlitAddConstAlpha,
     [](uint32_t d, uint32_t s, uint32_t, uint32_t a)
     {
         // Red and green are scaled with truncation, but blue is rounded up by adding 255. With a
         // = 255 and full channels, blue stays 255 while red and green become 254.
         const uint32_t scaled =
             ((ch(s, 16) * a) >> 8) << 16 | ((ch(s, 8) * a) >> 8) << 8 | ((ch(s, 0) * a + 255) >> 8);
         return refAdd(d, scaled);
     }},
    {"MultiplyConstAlpha", sdBlitMultiplyConstAlpha,
     [](uint32_t d, uint32_t s, uint32_t, uint32_t a)
     {
         uint32_t out = (s >> 24) << 24;
         for (int shift : {0, 8, 16})
             out |= ((ch(d, shift) * (255 - (((255 - ch(s, shift)) * a) >> 8))) >> 8) << shift;
         return out;
     }},
    {"ScreenConstAlpha", sdBlitScreenConstAlpha,
     [](uint32_t d, uint32_t s, uint32_t, uint32_t a) { return refScreen(d, s, ((s >> 24) * a) >> 8); }},
    {"AlphaBlendConstAlpha", sdBlitAlphaBlendConstAlpha,
     [](uint32_t d, uint32_t s, uint32_t, uint32_t a) { return refMix(d, s, ((s >> 24) * a) >> 8); }},
};

// Words that reach the formulas' corners, then seeded random ones.
std::vector<uint32_t> gridWords(uint32_t iSeed, size_t iCount)
{
    // Fixed words first, including the carry pair 0xFF8001 and 0x29080 that the edge-case test
    // adds.
    std::vector<uint32_t> words = {0,          0xFFFFFFFF, 0x00FFFFFF, 0xFF000000, 0x80808080, 0x7F7F7F7F,
                                   0x01010101, 0xFEFEFEFE, 0xFF8001,   0x29080,    0xFF00FF00, 0x00FF00FF};
    // A fixed seed gives the same words on every run, so a failure repeats.
    std::mt19937 random(iSeed);
    while (words.size() < iCount)
        words.push_back(random());
    return words;
}

// A count of 0 checks that a span writes nothing; the rest mix small, odd and large lengths.
const int kCounts[] = {0, 1, 3, 4, 5, 17, 1023};

class BlitSpanTest : public ::testing::TestWithParam<BlitCase>
{
};

// The span against its reference over the grid for each image alpha, at every count and offset.
void expectSpanMatchesOverTheGrid(const BlitCase& testCase, std::initializer_list<uint32_t> iAlphas)
{
    // 1100 words cover the largest count, 1023, plus the 4 spare words each case uses.
    const std::vector<uint32_t> dWords = gridWords(1, 1100);
    const std::vector<uint32_t> sWords = gridWords(2, 1100);
    const std::vector<uint32_t> cWords = gridWords(3, 6);
    for (uint32_t c : cWords)
        for (uint32_t a : iAlphas)
            for (int count : kCounts)
                for (int offset : {1, 3})
                {
                    sdImage image;
                    image.colour = c;
                    image.alpha = int32_t(a);
                    // Four words beyond count: the words before offset and after offset + count
                    // must come back unchanged, and comparing whole vectors checks that. For
                    // offset 3 and count 1023, words 3 to 1025 are written and 0 to 2 and 1026 are
                    // kept.
                    std::vector<uint32_t> dst(dWords.begin(), dWords.begin() + count + 4);
                    std::vector<uint32_t> src(sWords.begin(), sWords.begin() + count + 4);
                    // The source is read from offset + 1, one word past where the destination
                    // starts.
                    std::rotate(src.begin(), src.begin() + offset, src.end());
                    std::vector<uint32_t> expected = dst;
                    for (int i = 0; i < count; ++i)
                        expected[size_t(offset + i)] =
                            testCase.reference(dst[size_t(offset + i)], src[size_t(offset + 1 + i)], c, a);
                    testCase.span(&image, dst.data() + offset, src.data() + offset + 1, count);
                    ASSERT_EQ(dst, expected) << "colour " << std::hex << c << " alpha " << std::dec << a
                                             << " count " << count << " offset " << offset;
                }
}

TEST_P(BlitSpanTest, MatchesTheFormulasOverTheGridAtEveryCountAndOffset)
{
    // Alphas at both ends and on either side of the halfway point.
    expectSpanMatchesOverTheGrid(GetParam(), {0u, 1u, 127u, 128u, 254u, 255u});
}

// The chooser stores alphas below 255 only, but a span called with any other keeps to the formulas.
TEST_P(BlitSpanTest, AnImageAlphaOutsideAByteStillFollowsTheFormulas)
{
    // The add's reference scales channel by channel, which agrees with the packed words up to 256 only.
    if (std::string(GetParam().name) == "AddConstAlpha")
        expectSpanMatchesOverTheGrid(GetParam(), {256u});
    else
        expectSpanMatchesOverTheGrid(GetParam(), {256u, 300u, 65535u, 65536u, 0x7FFFFFFFu, 0xFFFFFFFFu});
}

// Names each case after its span, so a failure reads as, for example, .../Tint.
INSTANTIATE_TEST_SUITE_P(Spans, BlitSpanTest, ::testing::ValuesIn(kBlitCases),
                         [](const auto& iInfo) { return std::string(iInfo.param.name); });

// A fill span and the single-pixel plot of the same mode, checked against one reference.
struct FillCase
{
    const char* name;
    sdFillSpan fill;
    sdPixelPlot plot;
    std::function<uint32_t(uint32_t, uint32_t)> reference; // d, c
};

const FillCase kFillCases[] = {
    {"Set", sdFillSet, sdPlotSet, [](uint32_t, uint32_t c) { return c; }},
    {"Blend", sdFillBlend, sdPlotBlend, [](uint32_t d, uint32_t c) { return refMix(d, c, c >> 24); }},
    {"Add", sdFillAdd, sdPlotAdd, [](uint32_t d, uint32_t c) { return refAdd(d, c); }},
    {"Multiply", sdFillMultiply, sdPlotMultiply, [](uint32_t d, uint32_t c) { return refMultiply(d, c); }},
    {"Screen", sdFillScreen, sdPlotScreen, [](uint32_t d, uint32_t c) { return refScreen(d, c, c >> 24); }},
};

class FillSpanTest : public ::testing::TestWithParam<FillCase>
{
};

TEST_P(FillSpanTest, FillAndPlotMatchTheFormulas)
{
    const FillCase& testCase = GetParam();
    const std::vector<uint32_t> dWords = gridWords(4, 1100);
    for (uint32_t c : gridWords(5, 40))
        for (int count : kCounts)
        {
            sdImage image;
            image.colour = c;
            // Three words before the span and one after must stay as they were.
            std::vector<uint32_t> dst(dWords.begin(), dWords.begin() + count + 4);
            std::vector<uint32_t> expected = dst;
            for (int i = 0; i < count; ++i)
                expected[size_t(3 + i)] = testCase.reference(dst[size_t(3 + i)], c);
            testCase.fill(&image, dst.data() + 3, count);
            ASSERT_EQ(dst, expected) << std::hex << c << std::dec << " count " << count;
        }
    // A plot changes exactly the pixel (x, y) of the image.
    std::vector<uint32_t> pixels(dWords.begin(), dWords.begin() + 12);
    sdImage image;
    image.width = 4;
    image.height = 3;
    image.pixels = pixels.data();
    image.colour = 0x80123456;
    std::vector<uint32_t> expected = pixels;
    // Pixel (1, 2) of a 4-wide image is word 2 * 4 + 1 = 9.
    expected[2 * 4 + 1] = testCase.reference(pixels[2 * 4 + 1], image.colour);
    testCase.plot(&image, 1, 2);
    EXPECT_EQ(pixels, expected);
}

INSTANTIATE_TEST_SUITE_P(Spans, FillSpanTest, ::testing::ValuesIn(kFillCases),
                         [](const auto& iInfo) { return std::string(iInfo.param.name); });

TEST(sdStretchSpan, ReadsColumnPositionShiftedBySixteenAndBlendsByAlpha)
{
    const std::vector<uint32_t> row = gridWords(6, 64);
    const std::vector<uint32_t> start = gridWords(7, 40);
    for (int64_t step : {int64_t(0x10000), int64_t(0x8000), int64_t(0x28000), int64_t(0x1234)})
        for (int count : {0, 1, 3, 17})
        {
            std::vector<uint32_t> copy = start, blend = start;
            std::vector<uint32_t> expectCopy = start, expectBlend = start;
            // Positions are 16.16 fixed point: x0 = 0x18000 is 1.5, read as column 1. Step 0x28000
            // is 2.5 columns, so 17 pixels end at (0x18000 + 16 * 0x28000) >> 16 = 41, inside the
            // 64-word row.
            const int64_t x0 = 0x18000;
            for (int i = 0; i < count; ++i)
            {
                const uint32_t s = row[size_t((x0 + i * step) >> 16)];
                expectCopy[size_t(1 + i)] = s;
                expectBlend[size_t(1 + i)] = refMix(start[size_t(1 + i)], s, s >> 24);
            }
            sdStretchCopy(nullptr, copy.data() + 1, row.data(), count, x0, step);
            sdStretchAlphaBlend(nullptr, blend.data() + 1, row.data(), count, x0, step);
            EXPECT_EQ(copy, expectCopy) << step << " " << count;
            EXPECT_EQ(blend, expectBlend) << step << " " << count;
        }
}

TEST(sdBlendFormulas, EdgeCases)
{
    sdImage image;
    uint32_t d = 0;
    const uint32_t white = 0xFFFFFF;
    sdBlitAlphaBlend(&image, &d, &white, 1); // alpha 0: no change by mix with k = 0
    EXPECT_EQ(d, 0u);
    // mix(0, 0xFFFFFF, 255) stops one short and leaves alpha 0.
    image.alpha = 255;
    d = 0;
    sdBlitConstAlpha(&image, &d, &white, 1);
    EXPECT_EQ(d, 0xFEFEFEu);
    // Red and green saturate, blue does not.
    d = 0xFF8001;
    const uint32_t addend = 0x29080;
    sdBlitAdd(&image, &d, &addend, 1);
    EXPECT_EQ(d, 0xFFFF81u);
    // Screen with a fully transparent source still lifts black to 1 and 254 to 255.
    const uint32_t transparent = 0x00000000;
    uint32_t pair[2] = {0xFF000000, 0xFFFEFEFE};
    const uint32_t sources[2] = {transparent, transparent};
    sdBlitScreen(&image, pair, sources, 2);
    EXPECT_EQ(pair[0], 0x00010101u);
    EXPECT_EQ(pair[1], 0x00FFFFFFu);
    // An opaque white source screens black to 0xFFFFFE with the source's alpha byte.
    d = 0;
    const uint32_t opaqueWhite = 0xFFFFFFFF;
    // Red and green use (65280 - 255 * 255) >> 8 = 0, giving 255. Blue uses (65535 - 65025) * 255
    // >> 16 = 1, giving 254, hence 0xFFFFFE under the source's alpha 0xFF.
    sdBlitScreen(&image, &d, &opaqueWhite, 1);
    EXPECT_EQ(d, 0xFFFFFFFEu);
}

// One call to the chooser: its inputs, the span it must return and what it must leave in the
// destination image.
struct ChooserCase
{
    int32_t mode;
    int32_t alpha;
    uint32_t colour;
    bool sourceHasAlpha;
    sdBlitSpan expected;
    uint32_t expectedColour; // the destination's colour afterwards (starts 0xDEADBEEF)
    int32_t expectedAlpha;   // the destination's alpha afterwards (starts -7)
};

// In mode 0, colour 0x808080 counts as no tint (a tint by 0x80 channels leaves pixels as they
// are), while 0x808081 chooses Tint and stores the colour. Alpha 255, and 0x1FF in mode 1, leave
// the stored alpha at -7; a lower alpha is stored. The colour mask stores its colour with the
// alpha as top byte (200 gives 0xC8). Modes 7, -3 and INT32_MAX give Copy.
const ChooserCase kChooserCases[] = {
    {0, 255, 0x808080, false, sdBlitCopy, 0xDEADBEEF, -7},
    {0, 255, 0x808080, true, sdBlitAlphaBlend, 0xDEADBEEF, -7},
    {0, 255, 0x808081, false, sdBlitTint, 0x808081, 255},
    {0, 100, 0x808081, true, sdBlitTint, 0x808081, 100},
    {0, 100, 0x808080, true, sdBlitAlphaBlendConstAlpha, 0xDEADBEEF, 100},
    {0, 100, 0x808080, false, sdBlitConstAlpha, 0xDEADBEEF, 100},
    {1, 128, 0, false, sdBlitConstAlpha, 0xDEADBEEF, 128},
    {1, 255, 0, true, sdBlitCopy, 0xDEADBEEF, -7},
    {1, 0x1FF, 0, true, sdBlitCopy, 0xDEADBEEF, -7},
    {2, 255, 0, true, sdBlitAdd, 0xDEADBEEF, -7},
    {2, 9, 0, true, sdBlitAddConstAlpha, 0xDEADBEEF, 9},
    {3, 255, 0, true, sdBlitMultiply, 0xDEADBEEF, -7},
    {3, 9, 0, true, sdBlitMultiplyConstAlpha, 0xDEADBEEF, 9},
    {4, 255, 0, true, sdBlitScreen, 0xDEADBEEF, -7},
    {4, 9, 0, true, sdBlitScreenConstAlpha, 0xDEADBEEF, 9},
    {5, 255, 0xAA112233, true, sdBlitColorMask, 0xFF112233, -7},
    {5, 200, 0x112233, true, sdBlitColorMask, 0xC8112233, 200},
    {10, 255, 0x123456, true, sdBlitTint, 0x123456, 255},
    {10, 60, 0x123456, true, sdBlitTint, 0x123456, 60},
    {11, 255, 0, false, sdBlitAlphaBlend, 0xDEADBEEF, -7},
    {11, 60, 0, false, sdBlitAlphaBlendConstAlpha, 0xDEADBEEF, 60},
    {12, 255, 0, true, sdBlitCopy, 0xDEADBEEF, -7},
    {12, 60, 0, true, sdBlitConstAlpha, 0xDEADBEEF, 60},
    {7, 255, 0, true, sdBlitCopy, 0xDEADBEEF, -7},
    {7, 60, 0, true, sdBlitCopy, 0xDEADBEEF, 60},
    {-3, 255, 0, true, sdBlitCopy, 0xDEADBEEF, -7},
    // A mode from a script can be any int32: adding the alpha flag wraps instead of overflowing.
    {INT32_MAX, 60, 0, true, sdBlitCopy, 0xDEADBEEF, 60},
};

class ChooserTest : public ::testing::TestWithParam<ChooserCase>
{
};

TEST_P(ChooserTest, ResolvesModeAndScratchState)
{
    const ChooserCase& c = GetParam();
    sdImage dst;
    // Values the chooser would not produce, so the test sees which fields it wrote.
    dst.colour = 0xDEADBEEF;
    dst.alpha = -7;
    sdImage src;
    src.flags = c.sourceHasAlpha ? kImageHasAlpha : 0;
    EXPECT_EQ(sdChooseBlendSpan(&dst, &src, c.mode, c.alpha, c.colour), c.expected);
    EXPECT_EQ(dst.colour, c.expectedColour);
    EXPECT_EQ(dst.alpha, c.expectedAlpha);
}

INSTANTIATE_TEST_SUITE_P(sdChooseBlendSpan, ChooserTest, ::testing::ValuesIn(kChooserCases));

TEST(sdChooseBlendSpan, CopyWithAlpha128BlendsHalfWayAndAlpha255CopiesAlphaToo)
{
    sdImage dst, src;
    uint32_t d = 0xFF000000;
    const uint32_t s = 0x10FFFFFF;
    // Alpha 128 gives the constant-alpha mix, which ignores the source's own alpha 0x10. Black
    // mixed by 128 toward white gives 0x7F per channel and alpha 0. Alpha 255 copies the whole
    // word, alpha byte too.
    sdChooseBlendSpan(&dst, &src, eBlendMode_Copy, 128, 0)(&dst, &d, &s, 1);
    EXPECT_EQ(d, 0x007F7F7Fu);
    d = 0xFF000000;
    sdChooseBlendSpan(&dst, &src, eBlendMode_Copy, 255, 0)(&dst, &d, &s, 1);
    EXPECT_EQ(d, s);
}

} // namespace
