#pragma once
// The pictures of the default face, made by the build: the bitmap font of its text (one row of glyphs in
// the order the font scan reads them, white ink on transparent pixels) and the nine-slice sources of its
// panels, wells and buttons, as 32-bit TGA files with alpha.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct cFaceImage
{
    int fWidth = 0;
    int fHeight = 0;
    std::vector<uint32_t> fPixels; // 0xAARRGGBB, rows from the top
};

// The font image: 16 rows, capitals on rows 5 to 11, descenders on 12 and 13; glyphs from column 33 on,
// two empty columns apart, so the scan takes a spacing of 1.
cFaceImage MakeFaceFont();
// The title's font: the text font at twice its size (capitals 14 pixels high).
cFaceImage MakeTitleFont();
// Every file of the face by name ("font.tga", "panel__tr.tga", ...).
std::vector<std::pair<std::string, cFaceImage>> MakeFaceImages();
// An uncompressed 32-bit TGA of the image, rows from the top.
std::vector<uint8_t> TgaOf(const cFaceImage& iImage);
