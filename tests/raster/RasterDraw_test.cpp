// The rasterdraw tool: file descriptions, drawing commands and the pictures it writes.
#include "tests/raster/FontImages.h"
#include "tests/raster/ImageFiles.h"
#include "tools/png_common/PngWriter.h"
#include "tools/rasterdraw/RasterDraw.h"

#include "raster/sdCanvas.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <sstream>

using namespace qrvimage;

namespace
{

// One in-process run of the tool: its exit code and the full text it wrote to each stream, so a
// test can compare whole outputs as strings.
struct ToolRun
{
    int code;
    std::string out, err;
};

// Calls the tool's entry point with string streams in place of standard output and error, so no
// process is started; the arguments are those that would follow the program name.
ToolRun rasterdraw(const std::vector<std::string>& iArgs)
{
    std::ostringstream out, err;
    const int code = runRasterDraw(iArgs, out, err);
    return {code, out.str(), err.str()};
}

// A file below the test program's folder holding the bytes.
std::string writeFixture(const std::string& iName, const Bytes& iBytes)
{
    // The folder is found through /proc/self/exe, so fixtures land in a "rasterdraw" folder beside
    // the test program on Linux; the stream truncates, so each run overwrites the file of that
    // name.
    const std::filesystem::path folder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "rasterdraw";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / iName;
    // An empty byte vector makes an empty file, which the --png tests use only to get a path the
    // tool then writes over.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(iBytes.data()), std::streamsize(iBytes.size()));
    return path.string();
}

std::string crcText(const Bytes& iBytes)
{
    char text[16];
    // %08X gives the eight upper-case hex digits, zero-padded, that the tool prints after "crc32";
    // the 16-byte buffer holds them and the terminator.
    std::snprintf(text, sizeof(text), "%08X", crc32(iBytes.data(), iBytes.size()));
    return text;
}

} // namespace

TEST(RasterDraw, InfoOfThePngLibrarysTestImage)
{
    // Needs the libpng-dev example image at this path; only the text up to "crc32 " is checked,
    // because rfind with position 0 returns 0 only when the output starts with it.
    const ToolRun run = rasterdraw({"info", "/usr/share/doc/libpng-dev/examples/pngtest.png"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out.rfind("/usr/share/doc/libpng-dev/examples/pngtest.png: 91 x 69 flags 0x1801 crc32 ", 0),
              0u)
        << run.out;
}

TEST(RasterDraw, InfoCrcIsOfThePixelsTheFilesHold)
{
    // A 16-bit grey PNG whose key makes the middle pixel transparent.
    PngImage grey;
    grey.width = 3;
    grey.colourType = 0;
    grey.depth = 16;
    grey.samples = {0x1234, 0xABCD, 0xFF00};
    // The two key bytes make the 16-bit grey key 0xABCD, equal to the middle sample, so only that
    // pixel gets alpha 0 in the expected bytes below.
    grey.trns = {0xAB, 0xCD};
    const std::string png = writeFixture("grey16key.png", pngFile(grey));
    // A bottom-up 24-bit BMP, 2 x 2: rows of 6 bytes and 2 fill bytes.
    const std::string bmp =
        writeFixture("bottomup.bmp", bmpFile(2, 2, 24, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}));
    // Not an image, so the run reports it on the error stream and goes on to the next argument
    // instead of stopping.
    const std::string text = writeFixture("text.txt", Bytes{'h', 'i'});

    const ToolRun run = rasterdraw({"info", png, bmp, text});
    // Code 1 comes from the text file alone; both images are still reported. In the expected bytes
    // each 16-bit grey sample keeps its high byte (0x1234 gives 0x12, 0xFF00 gives 0xFF). The
    // BMP's second stored row is its top row and comes first, and each stored blue, green, red is
    // listed as red, green, blue, so stored 7, 8, 9 becomes 9, 8, 7.
    EXPECT_EQ(run.code, 1);
    // Over the bytes red, green, blue, and alpha only for the image that has it.
    EXPECT_EQ(run.out, png + ": 3 x 1 flags 0x1801 crc32 " +
                           crcText({0x12, 0x12, 0x12, 0xFF, 0xAB, 0xAB, 0xAB, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}) +
                           "\n" + bmp + ": 2 x 2 flags 0x1800 crc32 " +
                           crcText({9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}) + "\n");
    EXPECT_EQ(run.err, "rasterdraw: " + text + ": not an image\n");
}

TEST(RasterDraw, HalfWhiteBmpOverBlackThroughTheAutomaticMode)
{
    // One 32-bit BMP pixel stored as blue, green, red, alpha: white with alpha 0x80.
    const std::string bmp = writeFixture("halfwhite.bmp", bmpFile(1, 1, 32, {0xFF, 0xFF, 0xFF, 0x80}));
    // The 0x80 alpha mixes black halfway toward white: 0xFF * 128 >> 8 = 0x7F per channel. The
    // blend leaves the alpha byte 0, hence 007F7F7F, while the pixel beside it stays black.
    const ToolRun run = rasterdraw(
        {"-e", "canvas 4 4 0xFF000000; load 1 " + bmp + "; image 1 0 0 0 255 0x808080; px 0 0; px 1 0"});
    EXPECT_EQ(run.code, 0) << run.err;
    // The load command prints the slot, size and flags line before any px output.
    EXPECT_EQ(run.out, "image 1 1 x 1 flags 0x1801\npx 0 0 007F7F7F\npx 1 0 FF000000\n");
}

TEST(RasterDraw, NineSliceOfNineColoursAndClipCommands)
{
    // A 30 x 30 source of nine 10 x 10 tiles, tile (i, j) of colour 0xFF000000 + 0x10 * (3j + i + 1).
    std::vector<uint8_t> rows;
    // BMP rows are stored bottom-up, so y runs from 29 down; each pixel is written blue, green,
    // red, alpha, so the tile value lands in the word's low byte, from 0x10 for tile (0, 0) up to
    // 0x90 for tile (2, 2).
    for (int y = 29; y >= 0; --y)
        for (int x = 0; x < 30; ++x)
            rows.insert(rows.end(), {uint8_t(0x10 * (3 * (y / 10) + x / 10 + 1)), 0, 0, 0xFF});
    const std::string bmp = writeFixture("nine.bmp", bmpFile(30, 30, 32, rows));
    std::string script = "canvas 100 50; load 1 " + bmp + "; nine 1 0 0 100 50 0 0 30 30 1 255 0x808080";
    // One sample falls in each of the nine destination regions: left, middle and right of the
    // 100-wide canvas, and top, middle and bottom of the 50-high one.
    const int columns[] = {5, 50, 95}, rowsAt[] = {5, 25, 45};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            script += "; px " + std::to_string(columns[i]) + " " + std::to_string(rowsAt[j]);
    // The clip is cut to the canvas: x from -5 to 3 becomes 0 to 3, giving "clip 0 0 3 8".
    // Intersecting with a rectangle from (1, 1) then leaves x 1 to 3 and y 1 to 8, giving "clip 1
    // 1 2 7".
    script += "; clip -5 0 8 8; getclip; intersect 1 1 100 100; getclip";
    const ToolRun run = rasterdraw({"-e", script});
    EXPECT_EQ(run.code, 0) << run.err;
    std::string expected = "image 1 30 x 30 flags 0x1801\n";
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
        {
            char line[64];
            // The centre is filled with the colour of its source pixel, alpha byte 0.
            const uint32_t alpha = (i == 1 && j == 1) ? 0 : 0xFF000000;
            std::snprintf(line, sizeof(line), "px %d %d %08X\n", columns[i], rowsAt[j],
                          unsigned(alpha | uint32_t(0x10 * (3 * j + i + 1))));
            expected += line;
        }
    expected += "clip 0 0 3 8\nclip 1 1 2 7\n";
    EXPECT_EQ(run.out, expected);
}

TEST(RasterDraw, NineSliceOfATwoByTwoSourceReturns)
{
    // A 2 x 2 all-0xFF source: opaque white.
    const std::string bmp = writeFixture("tiny.bmp", bmpFile(2, 2, 32, Bytes(16, 0xFF)));
    // Newlines separate commands as semicolons do. Although the source is opaque white, the corner
    // pixel stays at the canvas's starting value 0, so nothing is drawn there.
    const ToolRun run =
        rasterdraw({"-e", "canvas 8 8\nload 1 " + bmp + "\nnine 1 0 0 8 8 0 0 2 2 1 255 0\npx 7 7"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "image 1 2 x 2 flags 0x1801\npx 7 7 00000000\n");
}

TEST(RasterDraw, PngOfTheCanvasDecodesToItsPixelsAndReportsTheirCrc)
{
    // An empty file only reserves the output path; the --png option after the script writes the
    // finished canvas there.
    const std::string out = writeFixture("canvas.png", {});
    const ToolRun run = rasterdraw({"-e", "canvas 3 2 0x80123456; px 2 1", "--png", out});
    EXPECT_EQ(run.code, 0) << run.err;
    const std::vector<uint32_t> words(6, 0x80123456);
    char crc[16];
    // The crc on the png line is rgbCrc over the canvas words, not a crc of the file's bytes.
    std::snprintf(crc, sizeof(crc), "%08X", rgbCrc(words.data(), 3, 2));
    EXPECT_EQ(run.out, "px 2 1 80123456\npng " + out + " 3 x 2 crc32 " + crc + "\n");
    std::ifstream in(out, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    sdCanvas canvas;
    // The written PNG is decoded with the library's own loader. The colour bytes come back
    // unchanged, but the top byte reads 0xFF instead of the canvas's 0x80.
    ASSERT_TRUE(canvas.loadImageFromMemory(int32_t(bytes.size()), bytes.data()));
    EXPECT_EQ(std::vector<uint32_t>(canvas.getPixels(), canvas.getPixels() + 6),
              std::vector<uint32_t>(6, 0xFF123456));
}

TEST(RasterDraw, InfoOfAWrittenPictureGivesTheCrcItsPngLineGave)
{
    const std::string out = writeFixture("written.png", {});
    const ToolRun draw =
        rasterdraw({"-e", "canvas 5 3 0xFF102030; opaque 1 0 2 2 0x80C0D0E0; fill 0 2 5 1 0xFF405060 128 0",
                    "--png", out});
    ASSERT_EQ(draw.code, 0) << draw.err;
    // The crc follows the last " crc32 " in the output: the 7 characters of that marker are
    // skipped and the 8 hex digits after them taken.
    const size_t at = draw.out.rfind(" crc32 ");
    ASSERT_NE(at, std::string::npos) << draw.out;
    const std::string crc = draw.out.substr(at + 7, 8);
    const ToolRun info = rasterdraw({"info", out});
    EXPECT_EQ(info.code, 0) << info.err;
    // info reports flags 0x1800 for this picture, the value it also gives the BMP without alpha,
    // and a crc equal to the one the png line printed.
    EXPECT_EQ(info.out, out + ": 5 x 3 flags 0x1800 crc32 " + crc + "\n");
}

TEST(RasterDraw, FaultsEndTheRunWithTheirCode)
{
    struct Case
    {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    // Faults in the script (unknown command, bad number, no canvas yet, empty slot, size refused)
    // end with code 2. A file that cannot be opened ends with code 1 and the system's error text.
    // The refused-size message repeats the whole command.
    const Case cases[] = {
        {{"-e", "canvas 2 2; frob 1"}, 2, "rasterdraw: unknown command: frob\n"},
        {{"-e", "canvas 2 2; px 0 0x1z"}, 2, "rasterdraw: not a number: 0x1z\n"},
        {{"-e", "px 0 0"}, 2, "rasterdraw: no canvas: begin with canvas W H\n"},
        {{"-e", "canvas 2 2; image 3 0 0 1 255 0"}, 2, "rasterdraw: no image in slot 3\n"},
        {{"-e", "canvas 32768 1"}, 2, "rasterdraw: canvas size not allowed: canvas 32768 1\n"},
        {{"-e", "canvas 2 2; load 1 /nonexistent"},
         1,
         "rasterdraw: /nonexistent: No such file or directory\n"},
    };
    for (const Case& c : cases)
    {
        const ToolRun run = rasterdraw(c.args);
        // The script is printed on failure to tell the cases apart.
        EXPECT_EQ(run.code, c.code) << c.args[1];
        EXPECT_EQ(run.err, c.err) << c.args[1];
    }
}

TEST(RasterDraw, BuiltInGlyphsAndMeasures)
{
    const ToolRun run =
        rasterdraw({"-e", "builtin 0; glyph 0 0; glyph 0 1; glyph 0 2; glyph 0 35; glyph 0 36; "
                          "measure 0 0 A; measure 0 0 B; measure 0 0 A B; measure 0 0 A ; "
                          "measure 0 0 ;measure 0 1   A"});
    // A measure text runs to the semicolon with its blanks kept: "A " measures 9 and "A B" 14.
    // This fits a space advance of 4 beside 5-wide letters (5 + 4 = 9, 5 + 4 + 5 = 14). An empty
    // text measures 0.
    EXPECT_EQ(run.code, 0) << run.err;
    // 'A' and 'B' are glyphs 34 and 35 of the list: 5 wide.
    EXPECT_EQ(run.out,
              "glyph 0 1 4 5 6 5\nglyph 1 7 9 4 1 4\nglyph 2 12 3 1 7 1\nglyph 35 155 3 5 7 5\n"
              "glyph 36 161 3 5 7 5\nextent 5 14\nextent 5 14\nextent 14 14\nextent 9 14\nextent 0 14\n"
              "extent 14 14\n");
}

TEST(RasterDraw, FontImageMadeOutsideSpacesByItsFirstColumn)
{
    const FontImage image = solidGlyphFont(33, {3, 4, 2}, 12, 2, 10);
    const std::string file = writeFixture("font33.tga", tgaOfWords(image.width, image.height, image.words));
    const ToolRun run = rasterdraw(
        {"-e", "font 1 " + file + "; glyph 1 0; glyph 1 1; glyph 1 2; font 2 " + file + " 3; glyph 2 0"});
    EXPECT_EQ(run.code, 0) << run.err;
    // The second number of each glyph line steps by each width plus one (33 + 3 + 1 = 37, 37 + 4 +
    // 1 = 42), and the sixth is the width plus one. The extra 3 on the second font command changes
    // only that last number, from 4 to 6.
    EXPECT_EQ(run.out, "glyph 0 33 2 3 8 4\nglyph 1 37 2 4 8 5\nglyph 2 42 2 2 8 3\nglyph 0 33 2 3 8 6\n");
}

TEST(RasterDraw, WhiteCircleSumsToItsArea)
{
    const ToolRun run = rasterdraw({"-e", "canvas 140 140 0xFF000000; ellipse 70 70 60 60 0xFFFFFF 255 -1; "
                                          "sum 0 0 140 140; sum 60 60 20 20"});
    EXPECT_EQ(run.code, 0) << run.err;
    // substr(4) skips "sum ", and stod stops at the newline, so this reads the first sum only.
    const double sum = std::stod(run.out.substr(4));
    // Each fully covered pixel adds 253, as the 20 x 20 block at the centre shows (253 * 400 =
    // 101200). The whole canvas should therefore sum to about 253 times the area π * 60 * 60,
    // within 1 percent to allow for the partly covered edge pixels.
    EXPECT_NEAR(sum, 253 * M_PI * 3600, 0.01 * 253 * M_PI * 3600);
    EXPECT_NE(run.out.find("\nsum " + std::to_string(253 * 400) + "\n"), std::string::npos) << run.out;
}

TEST(RasterDraw, CentredTextLineStartsHalfItsWidthLeftOfX)
{
    const ToolRun measured = rasterdraw({"-e", "builtin 0; measure 0 1 Snare 2"});
    ASSERT_EQ(measured.out.rfind("extent ", 0), 0u);
    // Width of the centred text. For example, if w were 25, the first inked column would be 100 -
    // 13 = 87.
    const int w = std::stoi(measured.out.substr(7));
    std::string script = "canvas 200 20; builtin 0; textline 0 100 12 0xFFFFFF 1 1 0 255 Snare 2";
    for (int x = 60; x < 110; ++x)
        script += "; sum " + std::to_string(x) + " 0 1 20";
    const ToolRun run = rasterdraw({"-e", script});
    EXPECT_EQ(run.code, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    int firstInk = -1;
    // Each output line is one 1-wide column sum, in order from x = 60, so counting lines gives the
    // column of the first non-zero sum.
    for (int x = 60; std::getline(lines, line); ++x)
        if (firstInk < 0 && line != "sum 0")
            firstInk = x;
    EXPECT_EQ(firstInk, 100 - (w + 1) / 2) << run.out;
}

TEST(RasterDraw, ShapesAndPathsWithAnyNumbers)
{
    // NaN, infinities and 1e30 in any position must still give code 0; only the four top pixels
    // are pinned.
    const ToolRun run = rasterdraw(
        {"-e",
         "canvas 40 40; fill 0 0 10 10 0xFF0000 0 255; opaque 10 0 10 10 0xFF00FF00; frame 20 0 10 10 2 "
         "0xFFFFFF 0 255; line 0 20 40 20 0xFFFFFFFF 0; path 1 1 nan 3 1e30 5 0xFFFFFF 255; "
         "path 0 30 -inf inf 10 39 0xFFFFFF 128; stroke 2 0 35 40 35 1e30 nan 0xFFFFFF 255; "
         "ellipse 30 30 nan 4 0xFFFFFF 255 -1; arcband 30 30 8 0 90 0xFFFFFF 255 3; "
         "ring 30 30 1e30 0 0xFFFFFF 255 2 0.5; px 5 5; px 15 5; px 25 5; px 21 5; sum 0 20 40 1"});
    EXPECT_EQ(run.code, 0) << run.err;
    // The fill keeps the given colour's alpha byte 0, while opaque writes its full word. The frame
    // with border 2 paints column 21 but leaves 25, inside it, untouched at 0.
    EXPECT_NE(run.out.find("px 5 5 00FF0000\npx 15 5 FF00FF00\npx 25 5 00000000\npx 21 5 00FFFFFF\n"),
              std::string::npos)
        << run.out;
}

TEST(RasterDraw, TextCommandsTakeTheRestOfTheLine)
{
    // The text follows the single blank after the alpha, so the second blank belongs to it.
    // Columns 0 to 3 stay empty and ink starts in 4 to 7.
    const ToolRun run = rasterdraw({"-e", "canvas 60 20; builtin 3; text 3 0 0 60 20 0x808080 0 0 0 255  I; "
                                          "sum 0 0 4 20; sum 4 0 4 20"});
    EXPECT_EQ(run.code, 0) << run.err;
    // The text is " I": the leading blank is the word gap of 4.
    EXPECT_EQ(run.out.substr(0, 6), "sum 0\n");
    EXPECT_NE(run.out.substr(6), "sum 0\n");
    const ToolRun faults = rasterdraw({"-e", "canvas 4 4; glyph 1 0"});
    EXPECT_EQ(faults.code, 2);
    EXPECT_EQ(faults.err, "rasterdraw: no font in slot 1\n");
    const ToolRun badFont = rasterdraw({"-e", "canvas 4 4; font 1 /nonexistent"});
    EXPECT_EQ(badFont.code, 1);
    EXPECT_EQ(badFont.err, "rasterdraw: /nonexistent: No such file or directory\n");
    // A path with three numbers before its colour and alpha is refused with code 2, while the
    // shapes test's six are accepted.
    const ToolRun badPath = rasterdraw({"-e", "canvas 4 4; path 1 2 3 0xFF 255"});
    EXPECT_EQ(badPath.code, 2);
}
