/*
 * Builds the face images in memory and encodes them as TGA bytes. The images are a bitmap text
 * font drawn from the glyph table, a title font scaled up from it, and nine-slice sources drawn as
 * antialiased rounded rectangles. MakeFaceImages pairs each image with its file name, and TgaOf
 * turns one image into file bytes. The font layout follows what the font scan reads: glyphs sit in
 * one row separated by empty columns. Each glyph therefore needs ink in every column, which
 * CheckGlyph enforces before any pixel is set.
 */
#include "tools/make_face/FaceContent.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace
{
// One glyph: its code and its rows from the cap line down (rows 0 to 6 above the baseline, 7 and 8 the
// descenders), "#" ink; every row of a glyph is as wide as the glyph, and every column holds ink, as the
// font scan ends a glyph at its first empty column.
struct cGlyph
{
    int fCode;
    // Rows of '#' ink and '.' blank. A row may be shorter than the widest one, and a glyph may
    // stop before row 6, which leaves its lower rows empty.
    std::vector<const char*> fRows;
};

// Code 127 first (it stands for every code the font lacks), then the space (its ink is never drawn: its
// width and the spacing make the word gap), then 33 to 126.
const std::vector<cGlyph>& Glyphs()
{
    // Built once on the first call and kept for the program's life; the string literals the rows
    // point to live as long.
    static const std::vector<cGlyph> kGlyphs = {
        {127, {".....", "#####", "#...#", "#...#", "#...#", "#...#", "#####"}},
        {32, {"", "", "", "", "", "", "###"}},
        {'!', {"#", "#", "#", "#", "#", ".", "#"}},
        {'"', {"#", "#"}},
        {'#', {".#.#.", "#####", ".#.#.", ".#.#.", "#####", ".#.#."}},
        {'$', {"..#..", ".####", "#.#..", ".###.", "..#.#", "####.", "..#.."}},
        {'%', {"##..#", "##..#", "...#.", "..#..", ".#...", "#..##", "#..##"}},
        {'&', {".##..", "#..#.", "#.#..", ".#...", "#.#.#", "#..#.", ".##.#"}},
        {'\'', {"#", "#"}},
        {'(', {".#", "#.", "#.", "#.", "#.", "#.", ".#"}},
        {')', {"#.", ".#", ".#", ".#", ".#", ".#", "#."}},
        {'*', {".....", ".#.#.", "..#..", "#####", "..#..", ".#.#."}},
        {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#.."}},
        {',', {"..", "..", "..", "..", "..", ".#", ".#", "#."}},
        {'-', {"....", "....", "....", "####"}},
        {'.', {"..", "..", "..", "..", "..", "##", "##"}},
        {'/', {"....#", "...#.", "...#.", "..#..", ".#...", ".#...", "#...."}},
        {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
        {'1', {".#.", "##.", ".#.", ".#.", ".#.", ".#.", "###"}},
        {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
        {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
        {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
        {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
        {'6', {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."}},
        {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
        {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
        {'9', {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."}},
        {':', {"..", "##", "##", "..", "..", "##", "##"}},
        {';', {"..", "##", "##", "..", "..", "##", "##", "#."}},
        {'<', {"...#", "..#.", ".#..", "#...", ".#..", "..#.", "...#"}},
        {'=', {"....", "....", "####", "....", "####"}},
        {'>', {"#...", ".#..", "..#.", "...#", "..#.", ".#..", "#..."}},
        {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
        {'@', {".###.", "#...#", "#.###", "#.#.#", "#.###", "#....", ".###."}},
        {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
        {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
        {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
        {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
        {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
        {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
        {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
        {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
        {'I', {"###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"}},
        {'J', {"..###", "...#.", "...#.", "...#.", "#..#.", "#..#.", ".##.."}},
        {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
        {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
        {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
        {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
        {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
        {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
        {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
        {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
        {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
        {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
        {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
        {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
        {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
        {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
        {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
        {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
        {'[', {"##", "#.", "#.", "#.", "#.", "#.", "##"}},
        {'\\', {"#....", ".#...", ".#...", "..#..", "...#.", "...#.", "....#"}},
        {']', {"##", ".#", ".#", ".#", ".#", ".#", "##"}},
        {'^', {"..#..", ".#.#.", "#...#"}},
        {'_', {".....", ".....", ".....", ".....", ".....", ".....", ".....", ".....", "#####"}},
        {'`', {"#.", ".#"}},
        {'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####"}},
        {'b', {"#....", "#....", "####.", "#...#", "#...#", "#...#", "####."}},
        {'c', {"....", "....", ".###", "#...", "#...", "#...", ".###"}},
        {'d', {"....#", "....#", ".####", "#...#", "#...#", "#...#", ".####"}},
        {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."}},
        {'f', {"..##", ".#..", "####", ".#..", ".#..", ".#..", ".#.."}},
        {'g', {".....", ".....", ".####", "#...#", "#...#", "#...#", ".####", "....#", ".###."}},
        {'h', {"#....", "#....", "####.", "#...#", "#...#", "#...#", "#...#"}},
        {'i', {"#", ".", "#", "#", "#", "#", "#"}},
        {'j', {"..#", "...", "..#", "..#", "..#", "..#", "..#", "..#", "##."}},
        {'k', {"#...", "#...", "#..#", "#.#.", "##..", "#.#.", "#..#"}},
        {'l', {"#", "#", "#", "#", "#", "#", "#"}},
        {'m', {".....", ".....", "####.", "#.#.#", "#.#.#", "#.#.#", "#.#.#"}},
        {'n', {"....", "....", "###.", "#..#", "#..#", "#..#", "#..#"}},
        {'o', {"....", "....", ".##.", "#..#", "#..#", "#..#", ".##."}},
        {'p', {"....", "....", "###.", "#..#", "#..#", "#..#", "###.", "#...", "#..."}},
        {'q', {"....", "....", ".###", "#..#", "#..#", "#..#", ".###", "...#", "...#"}},
        {'r', {"....", "....", "#.##", "##..", "#...", "#...", "#..."}},
        {'s', {"....", "....", ".###", "#...", ".##.", "...#", "###."}},
        {'t', {".#..", ".#..", "####", ".#..", ".#..", ".#..", "..##"}},
        {'u', {"....", "....", "#..#", "#..#", "#..#", "#..#", ".###"}},
        {'v', {".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
        {'w', {".....", ".....", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
        {'x', {"....", "....", "#..#", "#..#", ".##.", "#..#", "#..#"}},
        {'y', {"....", "....", "#..#", "#..#", "#..#", "#..#", ".###", "...#", ".##."}},
        {'z', {"....", "....", "####", "...#", ".##.", "#...", "####"}},
        {'{', {"..#", ".#.", ".#.", "#..", ".#.", ".#.", "..#"}},
        {'|', {"#", "#", "#", "#", "#", "#", "#", "#", "#"}},
        {'}', {"#..", ".#.", ".#.", "..#", ".#.", ".#.", "#.."}},
        {'~', {".....", ".....", ".....", ".#..#", "#.##."}},
    };
    return kGlyphs;
}

// The sixteen image rows hold at most nine glyph rows starting at kCapRow, that is rows 5 to 13;
// the other rows stay empty.
constexpr int kFontHeight = 16;
constexpr int kCapRow = 5;       // the glyphs' row 0 in the image: caps end on row 11, the middle of 16 rows
constexpr int kFirstColumn = 33; // the first glyph's column: the scan takes 33 - 32 = 1 as the spacing
constexpr int kGap = 2;          // empty columns between glyphs
// Every channel and alpha at full, drawn on a background left at 0, which has alpha 0.
constexpr uint32_t kInk = 0xFFFFFFFFu;

// A rounded rectangle's coverage of pixel (x, y): 1 inside, 0 outside, a quarter per sub-sample corner.
float RoundedCoverage(int iX, int iY, int iWidth, int iHeight, float iRadius)
{
    float covered = 0.0f;
    // Four samples at quarter offsets give coverage in steps of 0.25. std::clamp below needs
    // iRadius to be no more than half of iWidth and of iHeight.
    for (float sy : {0.25f, 0.75f})
        for (float sx : {0.25f, 0.75f})
        {
            const float px = float(iX) + sx, py = float(iY) + sy;
            // Each sample is clamped into the rectangle inset by the radius. Its distance to the
            // clamped point is zero inside the inset and grows through the rounded rim, so one
            // test covers both sides and corners. For 24 x 24 with radius 5, pixel (0, 0) samples
            // (0.25, 0.25) against (5, 5): the squared distance 45.1 exceeds 25, so the sample is
            // outside.
            const float cx = std::clamp(px, iRadius, float(iWidth) - iRadius);
            const float cy = std::clamp(py, iRadius, float(iHeight) - iRadius);
            if ((px - cx) * (px - cx) + (py - cy) * (py - cy) <= iRadius * iRadius)
                covered += 0.25f;
        }
    return covered;
}

uint32_t WithAlpha(uint32_t iRgb, float iAlpha)
{
    // Coverage 0.25, 0.5 and 0.75 become alpha 64, 128 and 191: 63.75 and 127.5 round up, and
    // 191.25 rounds down. The colour's own top byte is replaced by the alpha.
    return (uint32_t(std::lround(std::clamp(iAlpha, 0.0f, 1.0f) * 255.0f)) << 24) | (iRgb & 0xFFFFFFu);
}

// A nine-slice source of 3 x 3 tiles of 8 pixels: rounded corners of radius 5, a border of 1 pixel, a
// line under the top border (lighter for a raised face, darker for a sunken one), and the flat fill the
// centre takes.
cFaceImage NineSlice(uint32_t iFill, uint32_t iBorder, uint32_t iTopLine)
{
    constexpr int kSize = 24;
    constexpr float kRadius = 5.0f;
    // Starts fully transparent, so pixels outside the outer rounded rectangle stay 0.
    cFaceImage image{kSize, kSize, std::vector<uint32_t>(size_t(kSize) * kSize, 0)};
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            const float outer = RoundedCoverage(x, y, kSize, kSize, kRadius);
            if (outer == 0.0f)
                continue;
            // Inside the border: the rounded rectangle one pixel in.
            const float inner = (x == 0 || y == 0 || x == kSize - 1 || y == kSize - 1)
                                    ? 0.0f
                                    : RoundedCoverage(x - 1, y - 1, kSize - 2, kSize - 2, kRadius - 1.0f);
            // A pixel the inner shape covers fully takes the fill; one it covers partly or not at
            // all becomes border. Row 1, just inside the top border, takes the top line: at (12,
            // 1) the inner test samples y 0.25 and 0.75 against radius 4 and finds full coverage.
            uint32_t rgb = iFill;
            if (inner < 1.0f)
                rgb = iBorder;
            else if (y == 1)
                rgb = iTopLine;
            // Alpha is the outer coverage, so the rim and corners fade while everything inside is
            // opaque.
            image.fPixels[size_t(y) * kSize + size_t(x)] = WithAlpha(rgb, outer);
        }
    return image;
}

// Sets oWidth to the longest row, then throws std::logic_error for more than nine rows, zero
// width, or any column with no '#' in any row. A row too short to reach a column counts as blank
// there. The space glyph passes the check through its bottom row of three '#'.
void CheckGlyph(const cGlyph& iGlyph, size_t& oWidth)
{
    oWidth = 0;
    for (const char* row : iGlyph.fRows)
        oWidth = std::max(oWidth, std::string(row).size());
    if (iGlyph.fRows.size() > 9 || oWidth == 0)
        throw std::logic_error("glyph " + std::to_string(iGlyph.fCode) + ": bad size");
    for (size_t column = 0; column < oWidth; ++column)
    {
        bool ink = false;
        for (const char* row : iGlyph.fRows)
            ink = ink || (column < std::string(row).size() && row[column] == '#');
        if (!ink)
            throw std::logic_error("glyph " + std::to_string(iGlyph.fCode) + ": an empty column");
    }
}
} // namespace

cFaceImage MakeFaceFont()
{
    // The first pass sums the width: kFirstColumn plus each glyph's width plus kGap. Glyph 127 (5
    // wide) takes columns 33 to 37, the space (3 wide) takes 40 to 42, and '!' starts at 45.
    int width = kFirstColumn;
    for (const cGlyph& glyph : Glyphs())
    {
        size_t glyphWidth = 0;
        CheckGlyph(glyph, glyphWidth);
        width += int(glyphWidth) + kGap;
    }
    // Zeroed, so the gaps, the columns before kFirstColumn and the rows around the glyphs stay
    // transparent.
    cFaceImage image{width, kFontHeight, std::vector<uint32_t>(size_t(width) * kFontHeight, 0)};
    int x = kFirstColumn;
    for (const cGlyph& glyph : Glyphs())
    {
        size_t glyphWidth = 0;
        CheckGlyph(glyph, glyphWidth);
        // Glyph row r lands on image row kCapRow + r, so baseline row 6 is image row 11 and
        // descender row 8 is row 13. Each row is walked only to its own end.
        for (size_t r = 0; r < glyph.fRows.size(); ++r)
            for (size_t c = 0; glyph.fRows[r][c] != 0; ++c)
                if (glyph.fRows[r][c] == '#')
                    image.fPixels[(kCapRow + r) * size_t(width) + size_t(x) + c] = kInk;
        // Advancing by the checked width keeps this pass on the columns the first pass counted, so
        // the last glyph ends kGap columns before the image edge.
        x += int(glyphWidth) + kGap;
    }
    return image;
}

cFaceImage MakeTitleFont()
{
    // The glyphs of the text font with every pixel a square of two; they start one column later, as the
    // scan takes the spacing from where the first glyph starts (a spacing of 2).
    const cFaceImage font = MakeFaceFont();
    constexpr int kScale = 2, kTitleFirstColumn = kFirstColumn + 1;
    // The width keeps the 34 leading columns and doubles the rest, and the height doubles to 32.
    // Output column x reads source column 33 + (x - 34) / 2, so columns 34 and 35 both show source
    // column 33. Row y reads source row y / 2, which puts glyph rows 5 to 13 on rows 10 to 27.
    cFaceImage image{kTitleFirstColumn + (font.fWidth - kFirstColumn) * kScale, font.fHeight * kScale, {}};
    // The loop below never writes the columns before kTitleFirstColumn, so they stay 0.
    image.fPixels.assign(size_t(image.fWidth) * size_t(image.fHeight), 0);
    for (int y = 0; y < image.fHeight; ++y)
        for (int x = kTitleFirstColumn; x < image.fWidth; ++x)
            image.fPixels[size_t(y) * size_t(image.fWidth) + size_t(x)] =
                font.fPixels[size_t(y / kScale) * size_t(font.fWidth) +
                             size_t(kFirstColumn + (x - kTitleFirstColumn) / kScale)];
    return image;
}

std::vector<std::pair<std::string, cFaceImage>> MakeFaceImages()
{
    // Two fonts and six nine-slice sources. Each NineSlice call takes the fill, border and
    // top-line colours in that order. MakeTitleFont builds the text font again rather than reusing
    // the first entry.
    return {
        {"font.tga", MakeFaceFont()},
        {"title.tga", MakeTitleFont()},
        // Panels: raised from the background; wells: sunken fields (tracks, lists, meters); buttons.
        {"panel__tr.tga", NineSlice(0x22262D, 0x363D48, 0x2A2F37)},
        {"well__tr.tga", NineSlice(0x0F1114, 0x2C323B, 0x08090B)},
        {"button__tr.tga", NineSlice(0x2D333C, 0x48505C, 0x3A414C)},
        // Buttons lit: on (accent), struck (a pad's hit), muted.
        {"lit__tr.tga", NineSlice(0x4FB3E8, 0x7CC8F0, 0x6CC0EC)},
        {"hit__tr.tga", NineSlice(0xE8A33D, 0xF2C27A, 0xEEB45C)},
        {"mute__tr.tga", NineSlice(0xD9534F, 0xE8817E, 0xE06B67)},
    };
}

std::vector<uint8_t> TgaOf(const cFaceImage& iImage)
{
    // An 18-byte header, zero except for the fields set below, so it has no image ID, no colour
    // map and a zero origin.
    std::vector<uint8_t> bytes(18, 0);
    bytes[2] = 2; // uncompressed true colour
    // Width and height take two bytes each, low byte first, so both must stay below 65536.
    bytes[12] = uint8_t(iImage.fWidth & 0xFF);
    bytes[13] = uint8_t(iImage.fWidth >> 8);
    bytes[14] = uint8_t(iImage.fHeight & 0xFF);
    bytes[15] = uint8_t(iImage.fHeight >> 8);
    bytes[16] = 32;
    bytes[17] = 0x28; // 8 alpha bits, rows from the top
    // Each pixel goes out lowest byte first, so the top byte that WithAlpha fills with alpha comes
    // fourth. When the low 24 bits hold red, green and blue from high to low, this matches TGA's
    // blue, green, red, alpha order.
    for (uint32_t pixel : iImage.fPixels)
        bytes.insert(bytes.end(),
                     {uint8_t(pixel), uint8_t(pixel >> 8), uint8_t(pixel >> 16), uint8_t(pixel >> 24)});
    return bytes;
}
