// The built-in strip written as a TGA, and generated font images in TGA and BMP, each followed by a text
// and the eight control bytes the target reads from the end.
#include "fuzz/FuzzSeeds.h"
#include "raster/sdFont.h"
#include "tests/raster/FontImages.h"

using namespace qrvimage;

namespace
{

// iFile is taken by value, so appending leaves the caller's stripFile intact for its next use. The
// target reads the last eight bytes as controls and up to 700 bytes before them as text, so with a
// short text part of the image bytes also become text.
void writeFontSeed(const std::string& iName, Bytes iFile, const std::string& iText, const Bytes& iControl)
{
    iFile.insert(iFile.end(), iText.begin(), iText.end());
    iFile.insert(iFile.end(), iControl.begin(), iControl.end());
    qrvfuzz::writeSeed(iName, iFile);
}

} // namespace

void qrvfuzz::writeSeeds()
{
    sdImage* strip = nullptr;
    sdImage::createBuiltInFont(&strip);
    // The pixel words are copied before the strip is released two lines below.
    const std::vector<uint32_t> words(strip->pixels, strip->pixels + strip->width * strip->height);
    const Bytes stripFile = tgaOfWords(strip->width, strip->height, words);
    sdImage::release(&strip);
    const std::string text = "Kick snare hat\nCaf\xE9 \xC0 l'\xE9t\xE9 with a verylongwordthatwraps";
    // Control byte 0x10 sets only bit 4, which the target maps to kTextMeasureRun.
    writeFontSeed("builtin_wrap", stripFile, text, {0x10, 20, 30, 8, 0, 3, 2, 0xFF});
    writeFontSeed("builtin_centre_clip", stripFile, text, {0x21, 60, 10, 0, 3, 0xF0, 0, 5});
    // 0x12 sets bits 1 and 4 (kTextRight and kTextMeasureRun). 0x80 read as int8_t is -128, so the
    // target's width is -384, while 0x7F gives a height of 381.
    writeFontSeed("builtin_run", stripFile, text, {0x12, 0x80, 0x7F, 0xF8, 1, 0, 0, 0});

    const FontImage solid = solidGlyphFont(33, {3, 4, 5, 2, 6, 1}, 16, 2, 12);
    writeFontSeed("solid_tga", tgaOfWords(solid.width, solid.height, solid.words), "ab cd\nef",
                  {0x13, 10, 10, 0, 0, 0, 0, 0});
    const FontImage noInk = solidGlyphFont(10, {}, 8, 0, 0);
    writeFontSeed("no_ink", tgaOfWords(noInk.width, noInk.height, noInk.words), "abc",
                  {0x10, 4, 4, 0, 0, 0, 0, 0});
    const FontImage allInk = solidGlyphFont(0, {7, 7}, 4, 0, 4, 0);
    writeFontSeed("all_ink", tgaOfWords(allInk.width, allInk.height, allInk.words), "\x01\x7F\xFF",
                  {0x02, 1, 1, 0x7F, 0, 0, 0, 0});
    // Twelve three-byte pixels make 36 bytes per row, already a multiple of four.
    Bytes bmpPixels;
    // The first byte of a pixel is 0 on every third column and on the last row, and 0xFF
    // elsewhere.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x)
            bmpPixels.insert(bmpPixels.end(), {uint8_t((x % 3 == 2 || y == 5) ? 0 : 0xFF), 0x40, 0x40});
    writeFontSeed("bmp24", bmpFile(12, 6, 24, bmpPixels), "x y", {0x11, 5, 5, 0, 0, 0, 0, 0});
}
