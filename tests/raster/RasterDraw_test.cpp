// The rasterdraw tool: file descriptions, drawing commands and the pictures it writes.
#include "tests/raster/ImageFiles.h"
#include "tools/png_common/PngWriter.h"
#include "tools/rasterdraw/RasterDraw.h"

#include "raster/sdCanvas.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace qrvimage;

namespace
{

struct ToolRun
{
    int code;
    std::string out, err;
};

ToolRun rasterdraw(const std::vector<std::string>& iArgs)
{
    std::ostringstream out, err;
    const int code = runRasterDraw(iArgs, out, err);
    return {code, out.str(), err.str()};
}

// A file below the test program's folder holding the bytes.
std::string writeFixture(const std::string& iName, const Bytes& iBytes)
{
    const std::filesystem::path folder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "rasterdraw";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / iName;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(iBytes.data()), std::streamsize(iBytes.size()));
    return path.string();
}

// The CRC-32 of the words' bytes blue, green, red, alpha.
std::string wordsCrc(const std::vector<uint32_t>& iWords)
{
    Bytes bytes;
    for (uint32_t word : iWords)
        appendLE(bytes, word, 4);
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", crc32(bytes.data(), bytes.size()));
    return text;
}

} // namespace

TEST(RasterDraw, InfoOfThePngLibrarysTestImage)
{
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
    grey.trns = {0xAB, 0xCD};
    const std::string png = writeFixture("grey16key.png", pngFile(grey));
    // A bottom-up 24-bit BMP, 2 x 2: rows of 6 bytes and 2 fill bytes.
    const std::string bmp =
        writeFixture("bottomup.bmp", bmpFile(2, 2, 24, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}));
    const std::string text = writeFixture("text.txt", Bytes{'h', 'i'});

    const ToolRun run = rasterdraw({"info", png, bmp, text});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, png + ": 3 x 1 flags 0x1801 crc32 " + wordsCrc({0xFF121212, 0x00ABABAB, 0xFFFFFFFF}) +
                           "\n" + bmp + ": 2 x 2 flags 0x1800 crc32 " +
                           wordsCrc({0xFF090807, 0xFF0C0B0A, 0xFF030201, 0xFF060504}) + "\n" + text +
                           ": not an image\n");
}

TEST(RasterDraw, HalfWhiteBmpOverBlackThroughTheAutomaticMode)
{
    const std::string bmp = writeFixture("halfwhite.bmp", bmpFile(1, 1, 32, {0xFF, 0xFF, 0xFF, 0x80}));
    const ToolRun run = rasterdraw(
        {"-e", "canvas 4 4 0xFF000000; load 1 " + bmp + "; image 1 0 0 0 255 0x808080; px 0 0; px 1 0"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "image 1 1 x 1 flags 0x1801\npx 0 0 007F7F7F\npx 1 0 FF000000\n");
}

TEST(RasterDraw, NineSliceOfNineColoursAndClipCommands)
{
    // A 30 x 30 source of nine 10 x 10 tiles, tile (i, j) of colour 0xFF000000 + 0x10 * (3j + i + 1).
    std::vector<uint8_t> rows;
    for (int y = 29; y >= 0; --y)
        for (int x = 0; x < 30; ++x)
            rows.insert(rows.end(), {uint8_t(0x10 * (3 * (y / 10) + x / 10 + 1)), 0, 0, 0xFF});
    const std::string bmp = writeFixture("nine.bmp", bmpFile(30, 30, 32, rows));
    std::string script = "canvas 100 50; load 1 " + bmp + "; nine 1 0 0 100 50 0 0 30 30 1 255 0x808080";
    const int columns[] = {5, 50, 95}, rowsAt[] = {5, 25, 45};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            script += "; px " + std::to_string(columns[i]) + " " + std::to_string(rowsAt[j]);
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
    const std::string bmp = writeFixture("tiny.bmp", bmpFile(2, 2, 32, Bytes(16, 0xFF)));
    const ToolRun run =
        rasterdraw({"-e", "canvas 8 8\nload 1 " + bmp + "\nnine 1 0 0 8 8 0 0 2 2 1 255 0\npx 7 7"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "image 1 2 x 2 flags 0x1801\npx 7 7 00000000\n");
}

TEST(RasterDraw, PngOfTheCanvasDecodesToItsPixelsAndReportsTheirCrc)
{
    const std::string out = writeFixture("canvas.png", {});
    const ToolRun run = rasterdraw({"-e", "canvas 3 2 0x80123456; px 2 1", "--png", out});
    EXPECT_EQ(run.code, 0) << run.err;
    const std::vector<uint32_t> words(6, 0x80123456);
    char crc[16];
    std::snprintf(crc, sizeof(crc), "%08X", rgbCrc(words.data(), 3, 2));
    EXPECT_EQ(run.out, "px 2 1 80123456\npng " + out + " 3 x 2 crc32 " + crc + "\n");
    std::ifstream in(out, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    sdCanvas canvas;
    ASSERT_TRUE(canvas.loadImageFromMemory(int32_t(bytes.size()), bytes.data()));
    EXPECT_EQ(std::vector<uint32_t>(canvas.getPixels(), canvas.getPixels() + 6),
              std::vector<uint32_t>(6, 0xFF123456));
}

TEST(RasterDraw, FaultsEndTheRunWithTheirCode)
{
    struct Case
    {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"-e", "canvas 2 2; frob 1"}, 2, "rasterdraw: unknown command: frob\n"},
        {{"-e", "canvas 2 2; px 0 0x1z"}, 2, "rasterdraw: not a number: 0x1z\n"},
        {{"-e", "px 0 0"}, 2, "rasterdraw: no canvas: begin with canvas W H\n"},
        {{"-e", "canvas 2 2; image 3 0 0 1 255 0"}, 2, "rasterdraw: no image in slot 3\n"},
        {{"-e", "canvas 32768 1"}, 2, "rasterdraw: canvas size not allowed: canvas 32768 1\n"},
        {{"-e", "canvas 2 2; load 1 /nonexistent"}, 1, "rasterdraw: /nonexistent: not an image\n"},
    };
    for (const Case& c : cases)
    {
        const ToolRun run = rasterdraw(c.args);
        EXPECT_EQ(run.code, c.code) << c.args[1];
        EXPECT_EQ(run.err, c.err) << c.args[1];
    }
}
