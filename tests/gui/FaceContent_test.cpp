// The default face's pictures as the build makes them: the font scans into every glyph it draws, its
// text is legible at 100 % (the decimal point of a level among it), and the plates are nine-slice
// sources with transparent corners.
#include "raster/sdCanvas.h"
#include "raster/sdFont.h"
#include "raster/sdImage.h"
#include "tools/make_face/FaceContent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct cFaceFont
{
    explicit cFaceFont(const cFaceImage& iImage = MakeFaceFont())
    {
        const std::vector<uint8_t> tga = TgaOf(iImage);
        fLoaded = sdImage::loadFontFromMemory(&fFont, int32_t(tga.size()), tga.data(), kSpacingFromImage);
    }
    ~cFaceFont() { sdImage::release(&fFont); }
    const sdGlyph& glyphOf(unsigned char iCode) const
    {
        const sdFontMetrics& metrics = *fFont->fontMetrics;
        return metrics.glyphs[metrics.codeTable[iCode]];
    }
    sdImage* fFont = nullptr;
    bool fLoaded = false;
};

TEST(FaceFont, ScansIntoAGlyphForEveryPrintableCharacter)
{
    const cFaceFont font;
    ASSERT_TRUE(font.fLoaded);
    const sdGlyph& missing = font.glyphOf(127);
    for (int code = 33; code <= 126; ++code)
    {
        const sdGlyph& glyph = font.glyphOf(static_cast<unsigned char>(code));
        EXPECT_NE(glyph.srcX, missing.srcX) << "code " << code;
        EXPECT_EQ(glyph.advance, glyph.width + 1) << "code " << code;
    }
    // The word gap: the space's three columns and the spacing.
    EXPECT_EQ(font.glyphOf(' ').xOffset + font.glyphOf(' ').advance, 4);
    EXPECT_EQ(sdImage::getFontLineHeight(&font.fFont), 12);
}

// "0.0 dB" drawn as the face draws a level: the point between the zeros is two pixels square.
TEST(FaceFont, TheDecimalPointOfALevelShowsAt100Percent)
{
    const cFaceFont font;
    ASSERT_TRUE(font.fLoaded);
    sdCanvas canvas;
    const std::vector<uint32_t> black(64 * 24, 0xFF000000u);
    canvas.createImage(64, 24, 0, black.data(), -1, 0);
    canvas.drawTextLine("0.0 dB", &font.fFont, 2, 16, 0xFFFFFF, 0, 0, 5, 255);
    const int zero = font.glyphOf('0').advance;
    int lit = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 2 + zero; x < 2 + zero + font.glyphOf('.').width; ++x)
            lit += (canvas.getPixels()[y * 64 + x] & 0xFF) > 0xC0;
    EXPECT_EQ(lit, 4);
}

// The title's font: every glyph of the text font at twice its width and height, two columns apart.
TEST(FaceFont, TheTitleFontIsTheTextFontAtTwiceItsSize)
{
    const cFaceFont text, title(MakeTitleFont());
    ASSERT_TRUE(text.fLoaded);
    ASSERT_TRUE(title.fLoaded);
    for (int code = 33; code <= 126; ++code)
    {
        const sdGlyph& small = text.glyphOf(static_cast<unsigned char>(code));
        const sdGlyph& large = title.glyphOf(static_cast<unsigned char>(code));
        EXPECT_EQ(large.width, 2 * small.width) << "code " << code;
        EXPECT_EQ(large.advance, large.width + 2) << "code " << code;
    }
    EXPECT_EQ(sdImage::getFontLineHeight(&title.fFont), 2 * sdImage::getFontLineHeight(&text.fFont));
}

TEST(FacePlates, AreNineSliceSourcesWithTransparentCornersAndAFlatCentre)
{
    int plates = 0;
    for (const auto& [name, image] : MakeFaceImages())
    {
        if (name.find("__tr.") == std::string::npos)
            continue;
        ++plates;
        ASSERT_EQ(image.fWidth, 24) << name;
        ASSERT_EQ(image.fHeight, 24) << name;
        EXPECT_EQ(image.fPixels[0] >> 24, 0u) << name << ": the corner shows what lies below";
        EXPECT_EQ(image.fPixels[12 * 24 + 12] >> 24, 0xFFu) << name;
        EXPECT_EQ(image.fPixels[8 * 24 + 8], image.fPixels[15 * 24 + 15]) << name << ": one centre colour";
    }
    EXPECT_EQ(plates, 6);
}
} // namespace
