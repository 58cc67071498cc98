#pragma once
// Font images made by code: rows of solid glyphs on a background, written as 32-bit TGA files.
#include "tests/raster/ImageFiles.h"

#include <cstdint>
#include <vector>

namespace qrvimage
{

// A top-down 32-bit TGA of the words (0xAARRGGBB), width x height.
inline Bytes tgaOfWords(int iWidth, int iHeight, const std::vector<uint32_t>& iWords)
{
    Bytes pixels;
    for (uint32_t word : iWords)
        appendLE(pixels, word, 4);
    return tgaFile(iWidth, iHeight, 32, true, pixels);
}

// A font image of height iHeight: glyph i is a solid block iWidths[i] wide on rows iTop to iBottom - 1,
// the first one starting at iFirstColumn and each followed by iGap empty columns.
struct FontImage
{
    int width;
    int height;
    std::vector<uint32_t> words;
};

inline FontImage solidGlyphFont(int iFirstColumn, const std::vector<int>& iWidths, int iHeight, int iTop,
                                int iBottom, int iGap = 1, uint32_t iInk = 0xFFFFFFFF,
                                uint32_t iBackground = 0xFF000000)
{
    int width = iFirstColumn;
    for (int w : iWidths)
        width += w + iGap;
    FontImage font{width, iHeight, std::vector<uint32_t>(size_t(width) * size_t(iHeight), iBackground)};
    int x = iFirstColumn;
    for (int w : iWidths)
    {
        for (int y = iTop; y < iBottom; ++y)
            for (int c = x; c < x + w; ++c)
                font.words[size_t(y) * size_t(width) + size_t(c)] = iInk;
        x += w + iGap;
    }
    return font;
}

} // namespace qrvimage
