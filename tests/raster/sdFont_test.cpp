// Bitmap fonts and text: the glyph scan, the built-in strip, the run measure, the word layout, text boxes
// and drawing, with pictures of text blocks pinned by checksum.
#include "raster/sdBlend.h"
#include "raster/sdCanvas.h"
#include "raster/sdFont.h"
#include "tests/raster/FontImages.h"
#include "tests/raster/RasterTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qrvimage;

namespace
{

// A font in its own slot, released with the slot.
struct Font
{
    // Stays null until a loader fills it, and is handed to sdImage::release by address on
    // destruction, so every test font is released this way. That includes a font whose load
    // returned false but still left an object in the slot.
    sdImage* slot = nullptr;
    ~Font() { sdImage::release(&slot); }
    // Dereferences fontMetrics without a check, so each test calls it only after a load that
    // returned true.
    const sdFontMetrics& metrics() const { return *slot->fontMetrics; }
    // Goes through glyphOf, so a code outside the character list gets glyph 0 rather than failing.
    const sdGlyph& glyph(uint8_t iCode) const { return metrics().glyphOf(iCode); }
};

struct BuiltIn : Font
{
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void, not in constructors.
    BuiltIn() { EXPECT_TRUE(sdImage::createBuiltInFont(&slot)); }
};

bool loadFont(Font& ioFont, const FontImage& iImage, int32_t iSpacing)
{
    // Packs the test image's pixel words into an in-memory TGA, so the font goes through the same
    // file path as a real font image; the result is the loader's own return value.
    const Bytes file = tgaOfWords(iImage.width, iImage.height, iImage.words);
    return sdImage::loadFontFromMemory(&ioFont.slot, int32_t(file.size()), file.data(), iSpacing);
}

// The layout of the text, with room for every character.
struct Laid
{
    // One entry more than the text has characters, so even a layout that places every character
    // has room.
    std::vector<sdGlyphPlacement> placements;
    sdTextLayout layout;
    // The two zeros after the spacing stay 0 in every layout in this file.
    Laid(const sdFontMetrics& iMetrics, const std::string& iText, int32_t iWidth, int32_t iHeight,
         int32_t iFlags, int32_t iSpacing = 0)
        : placements(iText.size() + 1)
    {
        // The buffer must be attached before layoutText writes into it. Copying a Laid would copy
        // the vector but leave layout.placements pointing at the source's buffer, so these objects
        // are used where they are built.
        layout.placements = placements.data();
        iMetrics.layoutText(iText.c_str(), iWidth, iHeight, iSpacing, 0, 0, iFlags, layout);
    }
    // Rebuilds the placed characters from each placement's charIndex, so separators and clipped
    // characters simply drop out; wrapped "aaaaa bbbbb" comes back as "aaaaabbbbb".
    std::string placed(const std::string& iText) const
    {
        std::string out;
        for (int32_t i = 0; i < layout.placementCount; ++i)
            out += iText[size_t(layout.placements[i].charIndex)];
        return out;
    }
};

// Sizes of -1 make the box measure its text; flags 0 give the plain measure. The width, and the
// height if asked for, are read before the box is released. Empty text still reports one line's
// height (14 with the built-in font).
int32_t measure(sdImage* const* iFont, const std::string& iText, int32_t iSpacing, int32_t* oHeight = nullptr)
{
    sdTextBox* box = nullptr;
    sdTextBox::create(&box, iText.c_str(), iFont, -1, -1, 0, iSpacing);
    const int32_t width = sdTextBox::getWidth(&box);
    if (oHeight)
        *oHeight = sdTextBox::getHeight(&box);
    sdTextBox::release(&box);
    return width;
}

// The first and one past the last column holding a pixel other than 0.
std::pair<int, int> inkColumns(const sdCanvas& iCanvas)
{
    // first starts at the width and last at -1, so a canvas with no ink returns {width, 0}.
    int first = iCanvas.getWidth(), last = -1;
    for (int y = 0; y < iCanvas.getHeight(); ++y)
        for (int x = 0; x < iCanvas.getWidth(); ++x)
            if (iCanvas.getPixels()[size_t(y) * size_t(iCanvas.getWidth()) + size_t(x)] != 0)
            {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    // Half-open: the second value is one past the rightmost ink column, so it compares directly
    // with a right edge such as x 100.
    return {first, last + 1};
}

struct StripGlyph
{
    // One row of kStripGlyphs; code is the character code that kCharacterList holds at the same
    // index.
    int code, srcX, srcY, width, height;
};

// Every glyph of the built-in strip as drawn: code, left column, top row, width, height.
const StripGlyph kStripGlyphs[] = {
    {127, 1, 4, 5, 6},    {32, 7, 9, 4, 1},     {33, 12, 3, 1, 7},    {34, 14, 3, 2, 2},
    {35, 17, 4, 5, 5},    {36, 23, 3, 5, 7},    {37, 29, 3, 5, 7},    {38, 35, 3, 5, 7},
    {39, 41, 3, 1, 2},    {40, 43, 3, 2, 7},    {41, 46, 3, 2, 7},    {42, 49, 4, 3, 5},
    {43, 53, 4, 5, 5},    {44, 59, 8, 2, 3},    {45, 62, 6, 3, 1},    {46, 66, 9, 1, 1},
    {47, 68, 3, 3, 7},    {48, 72, 3, 4, 7},    {49, 77, 3, 3, 7},    {50, 81, 3, 4, 7},
    {51, 86, 3, 4, 7},    {52, 91, 3, 4, 7},    {53, 96, 3, 4, 7},    {54, 101, 3, 4, 7},
    {55, 106, 3, 4, 7},   {56, 111, 3, 4, 7},   {57, 116, 3, 4, 7},   {58, 121, 6, 1, 4},
    {59, 123, 6, 2, 5},   {60, 126, 4, 3, 5},   {61, 130, 5, 3, 3},   {62, 134, 4, 3, 5},
    {63, 138, 3, 4, 7},   {64, 143, 3, 5, 7},   {65, 149, 3, 5, 7},   {66, 155, 3, 5, 7},
    {67, 161, 3, 5, 7},   {68, 167, 3, 5, 7},   {69, 173, 3, 5, 7},   {70, 179, 3, 5, 7},
    {71, 185, 3, 5, 7},   {72, 191, 3, 5, 7},   {73, 197, 3, 3, 7},   {74, 201, 3, 5, 7},
    {75, 207, 3, 5, 7},   {76, 213, 3, 5, 7},   {77, 219, 3, 5, 7},   {78, 225, 3, 5, 7},
    {79, 231, 3, 5, 7},   {80, 237, 3, 5, 7},   {81, 243, 3, 5, 7},   {82, 249, 3, 5, 7},
    {83, 255, 3, 5, 7},   {84, 261, 3, 5, 7},   {85, 267, 3, 5, 7},   {86, 273, 3, 5, 7},
    {87, 279, 3, 5, 7},   {88, 285, 3, 5, 7},   {89, 291, 3, 5, 7},   {90, 297, 3, 5, 7},
    {91, 303, 3, 2, 7},   {92, 306, 3, 3, 7},   {93, 310, 3, 2, 7},   {94, 313, 3, 3, 2},
    {95, 317, 10, 4, 1},  {96, 322, 3, 2, 2},   {97, 325, 5, 4, 5},   {98, 330, 3, 4, 7},
    {99, 335, 5, 3, 5},   {100, 339, 3, 4, 7},  {101, 344, 5, 4, 5},  {102, 349, 3, 3, 7},
    {103, 353, 5, 4, 7},  {104, 358, 3, 4, 7},  {105, 363, 3, 1, 7},  {106, 365, 3, 2, 9},
    {107, 368, 3, 4, 7},  {108, 373, 3, 2, 7},  {109, 376, 5, 5, 5},  {110, 382, 5, 4, 5},
    {111, 387, 5, 4, 5},  {112, 392, 5, 4, 7},  {113, 397, 5, 4, 7},  {114, 402, 5, 4, 5},
    {115, 407, 5, 4, 5},  {116, 412, 3, 3, 7},  {117, 416, 5, 4, 5},  {118, 421, 5, 5, 5},
    {119, 427, 5, 5, 5},  {120, 433, 5, 5, 5},  {121, 439, 5, 4, 7},  {122, 444, 5, 4, 5},
    {123, 449, 3, 3, 7},  {124, 453, 3, 1, 8},  {125, 455, 3, 3, 7},  {126, 459, 5, 4, 2},
    {160, 464, 11, 3, 1}, {161, 468, 5, 1, 7},  {162, 470, 4, 4, 6},  {163, 475, 3, 4, 7},
    {164, 480, 4, 5, 5},  {165, 486, 3, 5, 7},  {166, 492, 3, 1, 7},  {167, 494, 3, 4, 7},
    {168, 499, 3, 3, 2},  {169, 503, 3, 7, 7},  {170, 511, 3, 3, 5},  {171, 515, 5, 4, 3},
    {172, 520, 5, 4, 2},  {173, 525, 6, 2, 1},  {174, 528, 3, 7, 7},  {175, 536, 1, 3, 1},
    {176, 540, 3, 3, 3},  {177, 544, 4, 3, 5},  {178, 548, 2, 3, 4},  {179, 552, 2, 3, 4},
    {180, 556, 2, 2, 2},  {181, 559, 5, 4, 7},  {182, 564, 3, 4, 7},  {183, 569, 6, 1, 1},
    {184, 571, 10, 2, 2}, {185, 574, 2, 2, 4},  {186, 577, 3, 3, 5},  {187, 581, 5, 4, 3},
    {188, 586, 3, 5, 7},  {189, 592, 3, 5, 7},  {190, 598, 3, 5, 7},  {191, 604, 5, 4, 7},
    {192, 609, 0, 5, 10}, {193, 615, 0, 5, 10}, {194, 621, 0, 5, 10}, {195, 627, 0, 5, 10},
    {196, 633, 1, 5, 9},  {197, 639, 0, 5, 10}, {198, 645, 3, 6, 7},  {199, 652, 3, 5, 9},
    {200, 658, 0, 5, 10}, {201, 664, 0, 5, 10}, {202, 670, 0, 5, 10}, {203, 676, 1, 5, 9},
    {204, 682, 0, 3, 10}, {205, 686, 0, 3, 10}, {206, 690, 0, 3, 10}, {207, 694, 1, 3, 9},
    {208, 698, 3, 5, 7},  {209, 704, 0, 5, 10}, {210, 710, 0, 5, 10}, {211, 716, 0, 5, 10},
    {212, 722, 0, 5, 10}, {213, 728, 0, 5, 10}, {214, 734, 1, 5, 9},  {215, 740, 5, 3, 3},
    {216, 744, 3, 5, 7},  {217, 750, 0, 5, 10}, {218, 756, 0, 5, 10}, {219, 762, 0, 5, 10},
    {220, 768, 1, 5, 9},  {221, 774, 0, 5, 10}, {222, 780, 3, 5, 7},  {223, 786, 3, 4, 7},
    {224, 791, 2, 4, 8},  {225, 796, 2, 4, 8},  {226, 801, 2, 4, 8},  {227, 806, 2, 4, 8},
    {228, 811, 3, 4, 7},  {229, 816, 2, 4, 8},  {230, 821, 5, 5, 5},  {231, 827, 5, 3, 7},
    {232, 831, 2, 4, 8},  {233, 836, 2, 4, 8},  {234, 841, 2, 4, 8},  {235, 846, 3, 4, 7},
    {236, 851, 2, 2, 8},  {237, 854, 2, 2, 8},  {238, 857, 2, 3, 8},  {239, 861, 3, 3, 7},
    {240, 865, 3, 4, 7},  {241, 870, 2, 4, 8},  {242, 875, 2, 4, 8},  {243, 880, 2, 4, 8},
    {244, 885, 2, 4, 8},  {245, 890, 2, 4, 8},  {246, 895, 3, 4, 7},  {247, 900, 4, 3, 5},
    {248, 904, 5, 4, 5},  {249, 909, 2, 4, 8},  {250, 914, 2, 4, 8},  {251, 919, 2, 4, 8},
    {252, 924, 3, 4, 7},  {253, 929, 2, 4, 10}, {254, 934, 3, 4, 9},  {255, 939, 3, 4, 9},
};

} // namespace

TEST(sdFont, BuiltInStripScansToItsTable)
{
    BuiltIn font;
    const sdFontMetrics& m = font.metrics();
    // The built-in strip is a 1136 x 12 image that owns its pixels and carries no alpha flag.
    EXPECT_EQ(font.slot->width, 1136);
    EXPECT_EQ(font.slot->height, 12);
    EXPECT_EQ(font.slot->flags & (kImageOwnsPixels | kImageHasAlpha), kImageOwnsPixels);
    EXPECT_EQ(m.bandTop, 0);
    EXPECT_EQ(m.bandHeight, 12);
    // The line advance is trunc(1.2 x bandHeight): 1.2 x 12 = 14.4, giving 14.
    EXPECT_EQ(m.lineAdvance(), 14);
    EXPECT_EQ(m.baseline, 9);
    // getFontLineHeight reports the baseline (9), not the line advance (14).
    EXPECT_EQ(sdImage::getFontLineHeight(&font.slot), 9);
    // 192 glyphs: code 127, the 95 codes 32 to 126 and the 96 codes 160 to 255, in kCharacterList
    // order.
    EXPECT_EQ(m.glyphCount, 192);
    ASSERT_EQ(std::size(kStripGlyphs), 192u);
    for (int i = 0; i < 192; ++i)
    {
        const StripGlyph& s = kStripGlyphs[i];
        EXPECT_EQ(sdFontMetrics::kCharacterList[i], s.code);
        const sdGlyph& g = m.glyphs[i];
        // For the built-in strip every glyph has xOffset 0, yOffset equal to its top row in the
        // strip, and an advance equal to its width, so no extra spacing is built into the
        // advances.
        EXPECT_EQ((std::vector<int>{g.srcX, g.srcY, g.width, g.height, g.xOffset, g.yOffset, g.advance}),
                  (std::vector<int>{s.srcX, s.srcY, s.width, s.height, 0, s.srcY, s.width}))
            << "glyph " << i << " code " << s.code;
        EXPECT_LE(g.width, 10);
        // The address comparison checks that glyphOf returns the table entry itself for every
        // listed code.
        EXPECT_EQ(&m.glyphOf(uint8_t(s.code)), &g);
    }
    // Glyph 0 stands for codes outside the list; the word gap is the space's advance.
    EXPECT_EQ(&m.glyphOf(10), &m.glyphs[0]);
    // 0x85 falls in the gap 128 to 159 between the ASCII and Latin-1 parts of the list.
    EXPECT_EQ(&m.glyphOf(0x85), &m.glyphs[0]);
    // The space glyph is 4 wide with no offset, which is where the 4 in the measures below comes
    // from.
    EXPECT_EQ(m.glyphOf(' ').xOffset + m.glyphOf(' ').advance, 4);
    // The strip's ink is 0xFFAAAAAA on 0, and reaches its top and bottom rows.
    int inkTop = 0, inkBottom = 0;
    for (int x = 0; x < 1136; ++x)
    {
        inkTop += font.slot->pixels[x] == 0xFFAAAAAA;
        inkBottom += font.slot->pixels[11 * 1136 + x] == 0xFFAAAAAA;
    }
    EXPECT_GT(inkTop, 0);
    EXPECT_GT(inkBottom, 0);
    sdCanvas picture;
    // The strip's own pixels are wrapped in a canvas only so that writePicture can save them;
    // nothing is checked against a checksum here.
    picture.createImage(1136, 12, 0, font.slot->pixels, -1, 0);
    writePicture(picture, "font_builtin_strip");
}

TEST(sdFont, MeasuringWithTheBuiltInFont)
{
    BuiltIn font;
    int32_t height = 0;
    // Empty text measures 0 wide but still one line advance (14) high.
    EXPECT_EQ(measure(&font.slot, "", 0, &height), 0);
    EXPECT_EQ(height, 14);
    const int32_t a = font.glyph('A').advance, b = font.glyph('B').advance;
    // With spacing 0, "A B" is the two advances plus the space's 4.
    EXPECT_EQ(measure(&font.slot, "A B", 0, &height), a + b + 4);
    EXPECT_EQ(height, 14);
    // A trailing space still counts its 4 columns.
    EXPECT_EQ(measure(&font.slot, "A ", 0), a + 4);
    // The spacing is added after every character, the last one included: a + 2 + b + 2.
    EXPECT_EQ(measure(&font.slot, "AB", 2), a + b + 4);
    // Each line is measured on its own and the widest is kept; A and B are both 5 wide, so the
    // width is 2b. Two lines give 2 x 14 = 28.
    EXPECT_EQ(measure(&font.slot, "A\nBB", 0, &height), 2 * b);
    EXPECT_EQ(height, 28);
}

TEST(sdFont, FontImageSetsItsOwnSpacingByItsFirstColumn)
{
    Font font;
    // A 16-row image with blocks 3, 4 and 5 wide; the spacing is taken from the image itself.
    ASSERT_TRUE(loadFont(font, solidGlyphFont(33, {3, 4, 5}, 16, 2, 9), kSpacingFromImage));
    const sdFontMetrics& m = font.metrics();
    EXPECT_EQ(m.baseline, 12);
    EXPECT_EQ(m.bandTop, 2);
    EXPECT_EQ(m.bandHeight, 8);
    // rowsBelow counts the image rows under the baseline row: 16 - 10 - 1 = 5.
    EXPECT_EQ(m.rowsBelow, 16 - 10 - 1);
    EXPECT_EQ(m.glyphs[0].srcX, 33);
    // Taken from the image, each advance is one more than its block width: 3, 4 and 5 give 4, 5
    // and 6.
    EXPECT_EQ(m.glyphs[0].advance, 4);
    EXPECT_EQ(m.glyphs[1].advance, 5);
    EXPECT_EQ(m.glyphs[2].advance, 6);
    // Glyphs the image lacks are glyph 0.
    EXPECT_EQ(m.glyphs[100].srcX, 33);
    // Glyph 191 has glyph 0's width as well as its position.
    EXPECT_EQ(m.glyphs[191].width, 3);
    Font fixed;
    ASSERT_TRUE(loadFont(fixed, solidGlyphFont(33, {3}, 16, 2, 9), 2));
    // With a fixed spacing of 2, the 3-wide block advances 3 + 2 = 5.
    EXPECT_EQ(fixed.metrics().glyphs[0].advance, 5);
}

TEST(sdFont, ImagesWithoutInkOrPixels)
{
    Font blank;
    // With no glyph blocks the image has no ink: the band falls back to all 10 rows, and every
    // glyph has no size and no advance.
    ASSERT_TRUE(loadFont(blank, solidGlyphFont(20, {}, 10, 0, 0), kSpacingFromImage));
    const sdFontMetrics& m = blank.metrics();
    EXPECT_EQ(m.bandTop, 0);
    EXPECT_EQ(m.bandHeight, 10);
    for (int i = 0; i < 192; ++i)
        ASSERT_EQ((std::vector<int>{m.glyphs[i].width, m.glyphs[i].height, m.glyphs[i].advance}),
                  (std::vector<int>{0, 0, 0}));
    sdCanvas canvas;
    // A canvas made with null pixels starts with all 64 words 0, as the checks below rely on.
    canvas.createImage(8, 8, 0, nullptr, -1, 0);
    // Glyphs with no size draw nothing, so the canvas stays all 0.
    canvas.drawText("abc", &blank.slot, 0, 0, {0, 0, 8, 8}, 0x808080, 0, 0, 0, 255);
    EXPECT_EQ(canvasWords(canvas), std::vector<uint32_t>(64, 0));

    Font broken;
    const uint8_t notAnImage[] = {'n', 'o', 'p', 'e'};
    // Four bytes that are not an image: the load returns false, but the slot still receives an
    // object with null pixels. Drawing through it, in both drawText and drawTextLine, leaves the
    // canvas untouched.
    EXPECT_FALSE(sdImage::loadFontFromMemory(&broken.slot, 4, notAnImage, 0));
    ASSERT_NE(broken.slot, nullptr);
    EXPECT_EQ(broken.slot->pixels, nullptr);
    canvas.drawText("abc", &broken.slot, 0, 0, {0, 0, 8, 8}, 0x808080, 0, 0, 0, 255);
    canvas.drawTextLine("abc", &broken.slot, 0, 0, 0x808080, 0, 0, 0, 255);
    EXPECT_EQ(canvasWords(canvas), std::vector<uint32_t>(64, 0));
}

TEST(sdFont, AFontFileCutShortIsReportedBesideTheFont)
{
    const FontImage image = solidGlyphFont(20, {}, 10, 0, 0);
    const Bytes file = tgaOfWords(image.width, image.height, image.words);
    // Both the whole file and its first half are tried.
    for (const size_t length : {file.size(), file.size() / 2})
    {
        Font font;
        // cut is set to the opposite of the expected result before each call, so the check proves
        // that the loader writes it in both cases.
        bool cut = length == file.size();
        EXPECT_TRUE(sdImage::loadFontFromMemory(&font.slot, int32_t(length), file.data(), 0, &cut));
        EXPECT_EQ(cut, length < file.size()) << length;
        // A file cut in half still loads, and keeps the height its header declares.
        EXPECT_EQ(font.slot->height, image.height);
    }
}

namespace
{

// Glyphs of the image font: 'a' and every code map to block widths 6 (so words of five letters are 30 wide).
void wordFont(Font& oFont)
{
    // Every code gets a block of width 6, except index 1 of the character list, which is code 32.
    // Laid out, each character advances 6 and the space 4, as the positions below show.
    std::vector<int> widths(192, 6);
    widths[1] = 4; // the space: a word gap of 4
    EXPECT_TRUE(loadFont(oFont, solidGlyphFont(32, widths, 10, 1, 8), kSpacingFromImage));
}

} // namespace

TEST(sdFont, WrappingAndClippingWords)
{
    Font font;
    wordFont(font);
    const std::string text = "aaaaa bbbbb";
    // 30 + 4 + 30 = 64 is more than 50, so the second word goes to the next line and the space
    // between them is not placed.
    const Laid wrapped(font.metrics(), text, 50, 999999, kTextWrap);
    EXPECT_EQ(wrapped.placed(text), "aaaaabbbbb");
    EXPECT_EQ(wrapped.layout.placements[5].x, 0);
    // Band rows 1 to 8 (one empty row included): a line advance of trunc(1.2 x 8).
    EXPECT_EQ(font.metrics().lineAdvance(), 9);
    EXPECT_EQ(wrapped.layout.placements[5].y, wrapped.layout.placements[0].y + 9);
    // The layout is as wide as its widest line (30) and two line advances (18) high.
    EXPECT_EQ(wrapped.layout.width, 30);
    EXPECT_EQ(wrapped.layout.height, 18);

    // Unwrapped, the second word is clipped at its last character that fits (34 + 6k + 6 <= 50: two).
    const Laid clipped(font.metrics(), text + "\nccc dd", 50, 999999, 0);
    // After the clip, the newline still starts a fresh line, and "ccc dd" fits on it: 18 + 4 + 12
    // = 34.
    EXPECT_EQ(clipped.placed(text + "\nccc dd"), "aaaaabbcccdd");
    // Placement 6 is the second b: the word starts at 30 + 4 = 34, and its second letter is 6
    // further on, at 40.
    EXPECT_EQ(clipped.layout.placements[6].x, 40);

    // Left-aligned, the rest of a clipped line is skipped; centred, it goes on, though with these widths
    // nothing after the clip fits.
    const std::string three = "aaaaa bbbbb c";
    EXPECT_EQ(Laid(font.metrics(), three, 50, 999999, 0).placed(three), "aaaaabb");
    EXPECT_EQ(Laid(font.metrics(), three, 50, 999999, kTextCentre).placed(three), "aaaaabb");
    // The difference shows where later words pull the pen back: with a spacing of -7 every character
    // moves it by -1, so after the clipped "aaaa" (pen 80) and a word that fits but starts past the edge
    // (pen 80 to 40), "c" fits at 44 on a line that goes on.
    const std::string back = std::string(20, ' ') + "aaaa " + std::string(40, 'a') + " c";
    EXPECT_EQ(Laid(font.metrics(), back, 50, 999999, 0, -7).placed(back), "");
    EXPECT_EQ(Laid(font.metrics(), back, 50, 999999, kTextCentre, -7).placed(back), "c");
}

TEST(sdFont, SeparatorsArePlacedOnlyInTheSingleRunMeasure)
{
    BuiltIn font;
    const std::string text = "a b\nc";
    const Laid laid(font.metrics(), text, 999999, 999999, kTextWrap);
    // The ordinary layout places neither the space nor the newline.
    EXPECT_EQ(laid.placed(text), "abc");
    sdTextBox* box = nullptr;
    // kTextMeasureRun places all five characters, the newline at index 3 among them, and the box
    // reports two lines: 28.
    sdTextBox::create(&box, text.c_str(), &font.slot, -1, -1, kTextMeasureRun, 0);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->placementCount, 5);
    EXPECT_EQ(box->placements[3].charIndex, 3);
    EXPECT_EQ(box->height, 28);
    EXPECT_EQ(box->boxHeight, 28);
    sdTextBox::release(&box);
    // release also nulls the caller's pointer.
    EXPECT_EQ(box, nullptr);
}

TEST(sdFont, TextBoxesKeepTheirSizeOrMeasureAndGrowTheirBuffers)
{
    BuiltIn font;
    sdTextBox* box = nullptr;
    // Null text gives an empty string and a starting buffer capacity of 8.
    sdTextBox::create(&box, nullptr, &font.slot, -1, -1, 0, 0);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->capacity, 8);
    EXPECT_EQ(std::string(box->text), "");
    EXPECT_EQ(sdTextBox::getWidth(&box), 0);
    // The ten characters of "Snare drum" grow the capacity to 10.
    sdTextBox::layout(&box, "Snare drum", kSpacingFromImage);
    EXPECT_EQ(box->capacity, 10);
    // A shorter text keeps the larger buffer, and the new spacing is stored on the box.
    sdTextBox::layout(&box, "Hat", 1);
    EXPECT_EQ(box->capacity, 10);
    EXPECT_EQ(box->spacing, 1);
    // The box keeps the width it took from the first measure; a fresh box measures again.
    EXPECT_EQ(sdTextBox::getWidth(&box), 0);
    // Measured afresh with spacing 1: three advances, plus 1 after each of the three characters.
    sdTextBox::create(&box, "Hat", &font.slot, -1, -1, 0, 1);
    EXPECT_EQ(sdTextBox::getWidth(&box),
              font.glyph('H').advance + font.glyph('a').advance + font.glyph('t').advance + 3);
    sdTextBox::create(&box, "Hat", &font.slot, 50, 20, 0, 1);
    EXPECT_EQ(sdTextBox::getWidth(&box), 50);
    EXPECT_EQ(sdTextBox::getHeight(&box), 20);
    // A fixed 50 x 20 box reports its own size, while width holds the measured text: H 5 + a 4 + t
    // 3 + 3 = 15.
    EXPECT_EQ(box->width, 15);
    sdTextBox::release(&box);
    // A second release on the now-null box does nothing, and the pointer stays null.
    sdTextBox::release(&box);
    EXPECT_EQ(box, nullptr);
}

TEST(sdFont, AWordWiderThanTheLineGoesOnOverLinesUntilTheHeightLimit)
{
    Font font;
    wordFont(font);
    const std::string text = "aa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    // 20 wide: three characters a line after the first line ("aa"), lines every 9 pixels.
    const Laid laid(font.metrics(), text, 20, 999999, kTextWrap);
    // Every character except the single space is placed.
    EXPECT_EQ(laid.layout.placementCount, int32_t(text.size()) - 1);
    EXPECT_EQ(laid.layout.placements[2].x, 0);
    // Placement 2 is the first b, starting the second line at x 0. Every line in this font sits
    // one row below a multiple of the 9-pixel advance.
    EXPECT_EQ(laid.layout.placements[2].y, 9 + 1);
    EXPECT_EQ(laid.layout.placements[5].x, 0);
    // Three b's fill a line (18 <= 20, while 24 would not fit), so the fourth b, placement 5,
    // starts the third line.
    EXPECT_EQ(laid.layout.placements[5].y, 18 + 1);
    // A line narrower than one character still takes one a line, after the (empty) line before the word
    // is ended; lines starting at the height limit are not laid out.
    const Laid narrow(font.metrics(), "bbbbbbbbbb", 3, 30, kTextWrap);
    EXPECT_EQ(narrow.layout.placementCount, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(narrow.layout.placements[i].y, 9 * (i + 1) + 1);
    // Stopped inside the word, the layout is as wide as its widest line: three characters, 18.
    const Laid stopped(font.metrics(), "bbbbbbbbbb", 20, 10, kTextWrap);
    EXPECT_EQ(stopped.layout.placementCount, 3);
    EXPECT_EQ(stopped.layout.width, 18);
}

TEST(sdFont, DrawTextLineCentresOnX)
{
    BuiltIn font;
    for (const std::string text : {"Wide line", "Odd", "I"})
    {
        // Measured with the same spacing of 1 that the centred draw uses, so w includes the
        // trailing spacing.
        const int32_t w = measure(&font.slot, text, 1);
        sdCanvas canvas;
        canvas.createImage(200, 30, 0, nullptr, -1, 0);
        canvas.drawTextLine(text.c_str(), &font.slot, 100, 15, 0x808080, kTextCentre, 1, 0, 255);
        // Centring puts the first ink column at 100 - ceil(w / 2); for example, w = 15 gives
        // column 92.
        EXPECT_EQ(inkColumns(canvas).first, 100 - (w + 1) / 2) << text;
        sdCanvas right;
        right.createImage(200, 30, 0, nullptr, -1, 0);
        // Right-aligned with spacing 0, the ink ends exactly at x 100, the half-open end that
        // inkColumns reports.
        right.drawTextLine(text.c_str(), &font.slot, 100, 15, 0x808080, kTextRight, 0, 0, 255);
        EXPECT_EQ(inkColumns(right).second, 100) << text;
    }
}

TEST(sdFont, Latin1BytesDrawTheirOwnGlyphs)
{
    BuiltIn font;
    const sdGlyph& e = font.glyph(0xE9);
    // 0xE9 maps to a glyph of its own, not to glyph 0.
    EXPECT_NE(&e, &font.metrics().glyphs[0]);
    sdCanvas canvas, expected;
    for (sdCanvas* c : {&canvas, &expected})
        c->createImage(12, 12, 0, nullptr, -1, 0);
    canvas.drawText("\xE9", &font.slot, 0, 0, {0, 0, 12, 12}, 0x808080, 0, 0, 0, 255);
    // The expected picture is the glyph's strip rectangle blitted at x 0, with its top at the
    // glyph's yOffset, in the same colour that drawText uses.
    expected.blitRect(&font.slot, 0, e.yOffset, {e.srcX, e.srcY, e.width, e.height}, 0, 255, 0x808080);
    EXPECT_EQ(canvasWords(canvas), canvasWords(expected));
    EXPECT_NE(canvasWords(canvas), std::vector<uint32_t>(144, 0));
}

TEST(sdFont, LongTextsDrawFromTheHeap)
{
    BuiltIn font;
    const std::string text(600, 'I');
    const int32_t w = font.glyph('I').advance + 1;
    sdCanvas canvas;
    canvas.createImage(w * 600 + 4, 12, 0, nullptr, -1, 0);
    canvas.drawText(text.c_str(), &font.slot, 0, 0, {0, 0, w * 600 + 4, 12}, 0xFF0000, 0, 1, 0, 255);
    const auto [first, end] = inkColumns(canvas);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, w * 600 - 1);
}

TEST(sdFont, ClipToTheBoxAndRestoreTheClip)
{
    BuiltIn font;
    sdCanvas canvas;
    canvas.createImage(60, 20, 0, nullptr, -1, 0);
    // The canvas clip excludes column 0, so the two draws below differ only in where the left edge
    // falls.
    canvas.setClip({1, 1, 58, 18});
    // The box replaces the clip (it is not intersected with it): ink from column 0.
    canvas.drawText("WWWWWWWW", &font.slot, -3, 0, {0, 0, 13, 20}, 0x808080, kTextClipToBox, 0, 0, 255);
    // Both draws end at column 7, so the box limits the layout on the right in either case.
    EXPECT_EQ(inkColumns(canvas), std::make_pair(0, 7));
    sdCanvas unclipped;
    unclipped.createImage(60, 20, 0, nullptr, -1, 0);
    unclipped.setClip({1, 1, 58, 18});
    unclipped.drawText("WWWWWWWW", &font.slot, -3, 0, {0, 0, 13, 20}, 0x808080, 0, 0, 0, 255);
    EXPECT_EQ(inkColumns(unclipped), std::make_pair(1, 7));
    sdRect clip;
    // After the box-clipped draw, the canvas reports the clip that was set before it.
    canvas.getClip(clip);
    EXPECT_EQ((std::vector<int>{clip.x, clip.y, clip.w, clip.h}), (std::vector<int>{1, 1, 58, 18}));
}

namespace
{

struct TextPicture
{
    const char* name;
    int32_t flags;
    // The checksum of the whole 120 x 64 canvas after drawing.
    uint32_t crc;
};

class sdFontPicture : public testing::TestWithParam<TextPicture>
{
};

} // namespace

TEST_P(sdFontPicture, TextBlockMatchesThePinnedPicture)
{
    BuiltIn font;
    sdCanvas canvas;
    // Every pixel starts as one opaque background word, so the colour-mask blend draws over a
    // known colour.
    canvas.createImage(120, 64, 0, std::vector<uint32_t>(120 * 64, 0xFF182028).data(), -1, 0);
    // The second line carries Latin-1 bytes as escapes, each of which draws its own glyph; the box
    // leaves a 4-pixel margin on each side of the canvas.
    canvas.drawText("Brevanic kit: snare, kick & hi-hat.\nCaf\xE9 d\xE9j\xE0 vu \xC0 l'\xE9t\xE9!",
                    &font.slot, 4, 4, {4, 4, 112, 56}, 0xF0C060, GetParam().flags, 1, eBlendMode_ColorMask,
                    255);
    // The picture is written before the check, so a failing checksum leaves an image behind to
    // inspect.
    writePicture(canvas, std::string("text_") + GetParam().name);
    // On a mismatch the actual checksum is printed in hex, ready to be pinned again after an
    // intended change.
    EXPECT_EQ(canvasCrc(canvas), GetParam().crc) << std::hex << canvasCrc(canvas);
}

// Each case's name becomes both its test suffix and its picture's file name.
INSTANTIATE_TEST_SUITE_P(Alignments, sdFontPicture,
                         testing::Values(TextPicture{"Left", kTextWrap, 0x5310452D},
                                         TextPicture{"Centre", kTextWrap | kTextCentre, 0x241E7214},
                                         TextPicture{"Right", kTextWrap | kTextRight, 0x4789C7D2},
                                         TextPicture{"ClippedLeft", kTextClipToBox, 0x86028E4F}),
                         [](const testing::TestParamInfo<TextPicture>& i)
                         { return std::string(i.param.name); });
