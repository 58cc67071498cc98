// The glyph scan of font images, the run measure and the word layout.
#include "raster/sdFont.h"

#include "raster/sdFile.h"

#include <algorithm>
#include <climits>
#include <new>

namespace
{

int32_t saturate32(int64_t iValue)
{
    return int32_t(std::clamp<int64_t>(iValue, INT32_MIN, INT32_MAX));
}

int16_t saturate16(int64_t iValue)
{
    return int16_t(std::clamp<int64_t>(iValue, INT16_MIN, INT16_MAX));
}

// NUL, a line feed and a space each end a word; every other byte belongs to the word.
bool isSeparator(char iChar)
{
    return iChar == '\0' || iChar == '\n' || iChar == ' ';
}

} // namespace

const uint8_t sdFontMetrics::kCharacterList[kListLength] = {
    127, 32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,
    51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,
    71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,
    91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110,
    111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 160, 161, 162, 163,
    164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 183,
    184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203,
    204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223,
    224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 241, 242, 243,
    244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255};

sdFontMetrics::~sdFontMetrics()
{
    delete[] codeTable;
    delete[] glyphs;
}

sdFontMetrics* sdFontMetrics::scanGlyphs(const uint8_t* iList, int32_t iListLength, int32_t iBaseline,
                                         int32_t iSpacing, int32_t iWidth, int32_t iHeight,
                                         const uint32_t* iPixels)
{
    sdFontMetrics* metrics = new (std::nothrow) sdFontMetrics;
    if (!metrics)
        return nullptr;
    // The code table spans 0 up to the largest listed code. Because it starts zero-filled, every
    // unlisted code maps to glyph 0, the first entry in the list.
    metrics->maxCode = int16_t(*std::max_element(iList, iList + iListLength));
    metrics->codeTable = new (std::nothrow) uint16_t[size_t(metrics->maxCode) + 1]();
    metrics->glyphs = new (std::nothrow) sdGlyph[size_t(iListLength)]();
    if (!metrics->codeTable || !metrics->glyphs)
    {
        delete metrics;
        return nullptr;
    }
    metrics->imageWidth = iWidth;
    metrics->imageHeight = iHeight;
    metrics->baseline = iBaseline;
    metrics->glyphCount = iListLength;
    // A code listed twice keeps its later index.
    for (int32_t i = 0; i < iListLength; ++i)
        metrics->codeTable[iList[i]] = uint16_t(i);

    // Ink is any pixel that differs from the top-left pixel.
    const uint32_t background = iPixels[0];
    const auto ink = [&](int32_t iX, int32_t iY)
    { return iPixels[size_t(iY) * size_t(iWidth) + size_t(iX)] != background; };
    const auto rowHasInk = [&](int32_t iY)
    {
        for (int32_t x = 0; x < iWidth; ++x)
            if (ink(x, iY))
                return true;
        return false;
    };

    // The band: from the first row with ink to one past the first row without ink after it.
    int32_t top = 0;
    while (top < iHeight && !rowHasInk(top))
        ++top;
    int32_t bandEnd = iHeight;
    if (top == iHeight)
        top = 0; // no ink at all: band 0..H, every glyph empty
    else
        for (int32_t y = top + 1; y < iHeight; ++y)
            if (!rowHasInk(y))
            {
                bandEnd = y + 1;
                break;
            }
    metrics->bandTop = top;
    metrics->bandHeight = bandEnd - top;
    // For H 16 and bandEnd 11, this gives 4.
    metrics->rowsBelow = iHeight - bandEnd - 1;

    const auto columnHasInk = [&](int32_t iX)
    {
        for (int32_t y = top; y < bandEnd; ++y)
            if (ink(iX, y))
                return true;
        return false;
    };
    int32_t spacing = iSpacing;
    int32_t cursor = 0;
    int32_t found = 0;
    for (; found < iListLength; ++found)
    {
        // Blank columns between glyphs are skipped; glyphs are matched to the list left to right.
        while (cursor < iWidth && !columnHasInk(cursor))
            ++cursor;
        // Only the first pass takes the spacing from the image: it is the first glyph's left
        // column minus 32, so a glyph at column 35 gives 3. An image with no ink column gives 0.
        if (spacing == kSpacingFromImage)
            spacing = cursor < iWidth ? cursor - 32 : 0;
        // When the image runs out of glyphs, the rest of the list copies glyph 0 below.
        if (cursor >= iWidth)
            break;
        const int32_t left = cursor;
        while (cursor < iWidth && columnHasInk(cursor))
            ++cursor;
        const auto rowInGlyph = [&](int32_t iY)
        {
            for (int32_t x = left; x < cursor; ++x)
                if (ink(x, iY))
                    return true;
            return false;
        };
        // Both searches stop inside the glyph, because its columns have ink within the band.
        int32_t glyphTop = top;
        while (!rowInGlyph(glyphTop))
            ++glyphTop;
        int32_t glyphBottom = bandEnd;
        while (!rowInGlyph(glyphBottom - 1))
            --glyphBottom;
        sdGlyph& glyph = metrics->glyphs[found];
        glyph.srcX = left;
        glyph.srcY = glyphTop;
        glyph.width = cursor - left;
        glyph.height = glyphBottom - glyphTop;
        glyph.xOffset = 0;
        // yOffset is the glyph's top row in the image, not its distance from the band top.
        glyph.yOffset = saturate16(glyphTop);
        // The pen moves by the glyph's width plus the spacing, clamped to int16.
        glyph.advance = saturate16(int64_t(glyph.width) + spacing);
    }
    // If no glyph was found, glyph 0 is still zero-filled, so every glyph is empty.
    for (int32_t i = found; i < iListLength; ++i)
        metrics->glyphs[i] = metrics->glyphs[0];
    return metrics;
}

const sdGlyph& sdFontMetrics::glyphOf(uint8_t iCode) const
{
    // Codes above maxCode fall back to glyph 0.
    return glyphs[iCode <= maxCode ? codeTable[iCode] : 0];
}

int32_t sdFontMetrics::lineAdvance() const
{
    // The result is truncated: a band of 8 rows gives 9.
    return int32_t(1.2 * bandHeight);
}

void sdFontMetrics::measureRun(const char* iText, int32_t iCount, sdTextLayout& oLayout) const
{
    int64_t penX = 0, lineY = 0, width = 0;
    int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
    for (int32_t i = 0; i < iCount; ++i)
    {
        // A line feed closes the line at the pen's position. The feed itself is then placed like
        // any other character, at the start of the next line.
        if (iText[i] == '\n')
        {
            width = std::max(width, penX);
            lineY += lineAdvance();
            penX = 0;
        }
        const sdGlyph& g = glyphOf(uint8_t(iText[i]));
        const int64_t x = penX + g.xOffset, y = lineY + g.yOffset;
        oLayout.placements[i] = {saturate32(x), saturate32(y), g.srcX, g.srcY, g.width, g.height, i};
        // The bounds collect each glyph's rectangle, apart from the width and height that come
        // from the pen.
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + g.width);
        bottom = std::max(bottom, y + g.height);
        penX += g.xOffset + g.advance;
    }
    oLayout.width = saturate32(std::max(width, penX));
    // The height counts the advance of every line, the last one included: two lines in a font with
    // an 8-row band give 9 + 9 = 18.
    oLayout.height = saturate32(lineY + lineAdvance());
    oLayout.placementCount = iCount;
    // With no characters, the min and max seeds were never replaced, so the bounds are set to zero
    // instead.
    if (iCount == 0)
    {
        oLayout.left = oLayout.top = oLayout.boundsWidth = oLayout.boundsHeight = 0;
        return;
    }
    oLayout.left = saturate32(left);
    oLayout.top = saturate32(top);
    oLayout.boundsWidth = saturate32(right - left);
    oLayout.boundsHeight = saturate32(bottom - top);
}

void sdFontMetrics::layoutText(const char* iText, int32_t iWidth, int32_t iHeight, int32_t iSpacing,
                               int32_t iExtraWordGap, int32_t iExtraLineGap, int32_t iFlags,
                               sdTextLayout& oLayout) const
{
    const sdGlyph& space = glyphOf(' ');
    // The gap between words is the space glyph's offset plus its advance plus the caller's extra.
    const int64_t wordGap = int64_t(space.xOffset) + space.advance + iExtraWordGap;
    const int64_t advance = int64_t(iExtraLineGap) + lineAdvance();
    const int64_t L = iWidth;
    const bool aligned = (iFlags & (kTextCentre | kTextRight)) != 0;
    const bool wrap = (iFlags & kTextWrap) != 0;
    sdGlyphPlacement* const placements = oLayout.placements;

    int64_t penX = 0, lineY = 0, widest = 0;
    int32_t count = 0, lineStart = 0;
    bool endsWithGap = false;

    const auto endLine = [&](int64_t iLineWidth)
    {
        if (aligned)
        {
            int64_t shift = L - iLineWidth;
            if (iFlags & kTextCentre)
                shift /= 2;
            for (int32_t p = lineStart; p < count; ++p)
                placements[p].x = saturate32(placements[p].x + shift);
        }
        widest = std::max(widest, iLineWidth);
        lineStart = count;
    };
    const auto newLine = [&](int64_t iLineWidth)
    {
        endLine(iLineWidth);
        penX = 0;
        lineY += advance;
        endsWithGap = false;
    };

    int32_t i = 0;
    bool stoppedAfterSpace = false;
    for (;;)
    {
        const int32_t wordStart = i;
        // A run of several spaces gives empty words, which only add gaps.
        while (!isSeparator(iText[i]))
            ++i;
        const int32_t t = i - wordStart;
        if (t > 0)
        {
            sdTextLayout word;
            word.placements = placements + count;
            // The word is measured straight into the output slots at count and then moved to the
            // pen in place.
            measureRun(iText + wordStart, t, word);
            const int64_t u = word.width;
            // The fit test adds the extra spacing once per character to the measured width.
            const bool fits = !(L < u + int64_t(iSpacing) * t + penX);
            if (!fits && wrap)
                newLine(std::min(L, penX) - (endsWithGap ? wordGap : 0));
            // The characters, shifted to the pen. A character that crosses the right edge ends the word
            // (clipped) or, when wrapping, starts a new line of its own: an over-wide word goes on over as
            // many lines as it needs, at least one character a line, until the height limit.
            int64_t shift = penX;
            int32_t placedOnLine = 0;
            bool stopped = false;
            for (int32_t k = 0; k < t && !stopped; ++k)
            {
                sdGlyphPlacement p = word.placements[k];
                int64_t x = p.x + shift + int64_t(iSpacing) * k;
                // The first character on a wrapped line is placed even when it alone is too wide,
                // so each new line takes at least one character.
                if (x + p.width > L && (placedOnLine > 0 || !wrap))
                {
                    if (!wrap)
                        break;
                    newLine(std::min(L, x));
                    if (lineY >= iHeight)
                    {
                        stopped = true;
                        break;
                    }
                    // This shift puts the current character at x = 0, and the rest of the word
                    // follows it.
                    shift = -int64_t(p.x) - int64_t(iSpacing) * k;
                    x = 0;
                    placedOnLine = 0;
                }
                p.x = saturate32(x);
                p.y = saturate32(p.y + lineY);
                p.charIndex = wordStart + k;
                placements[count++] = p;
                ++placedOnLine;
            }
            // Stopped at the height limit, the line that would take the rest of the word is not laid
            // out: nothing of it counts in the width.
            penX = stopped ? 0 : shift + int64_t(t) * iSpacing + u;
            endsWithGap = false;
            if (stopped)
                break;
            // Left-aligned text that overflows without wrapping drops the rest of its line, up to
            // the next line feed or the end.
            if (!fits && !wrap && !aligned)
                while (iText[i] != '\0' && iText[i] != '\n')
                    ++i;
        }
        const char separator = iText[i];
        if (separator == '\0')
            break;
        ++i;
        if (separator == '\n')
        {
            endLine(std::min(L, penX));
            penX = 0;
            lineY += advance;
            endsWithGap = false;
        }
        else
        {
            penX += wordGap;
            endsWithGap = true;
        }
        // If the stop comes right after a space, the last line ends with a gap that must not count
        // toward the width.
        if (lineY >= iHeight)
        {
            stoppedAfterSpace = separator == ' ';
            break;
        }
    }
    endLine(std::min(L, penX) - (stoppedAfterSpace ? wordGap : 0));
    oLayout.width = oLayout.boundsWidth = saturate32(widest);
    // The height counts every line that was started, the last one included.
    oLayout.height = oLayout.boundsHeight = saturate32(lineY + advance);
    oLayout.top = 0;
    oLayout.left = 0;
    // left records where the widest line starts after alignment.
    if (iFlags & kTextCentre)
        oLayout.left = saturate32((L - widest) / 2);
    else if (iFlags & kTextRight)
        oLayout.left = saturate32(L - widest);
    oLayout.placementCount = count;
}

bool sdImage::loadFontFromMemory(sdImage** ioSlot, int32_t iSize, const uint8_t* iData, int32_t iSpacing,
                                 bool* oCut)
{
    if (oCut)
        *oCut = false;
    // The image already in the slot is released before a new one is made.
    release(ioSlot);
    sdImage* font = new (std::nothrow) sdImage;
    if (!font)
        return false;
    *ioSlot = font;
    if (iData && iSize > 0)
    {
        sdFileReadMemory file(iSize, iData);
        load(file, font, oCut);
    }
    // The library made the object, so releasing the slot frees it, decoded or not.
    font->flags |= kImageOwnsObject;
    if (!font->pixels)
        return false;
    // The baseline is set at three quarters of the height, worked in 64 bits: a 16-row image gives
    // 12.
    font->fontMetrics = sdFontMetrics::scanGlyphs(sdFontMetrics::kCharacterList, sdFontMetrics::kListLength,
                                                  int32_t(3 * int64_t(font->height) / 4), iSpacing,
                                                  font->width, font->height, font->pixels);
    return font->fontMetrics != nullptr;
}

int32_t sdImage::getFontLineHeight(sdImage* const* iSlot)
{
    // The baseline is returned as the line height; a missing slot, image or glyph table gives 0.
    return (iSlot && *iSlot && (*iSlot)->fontMetrics) ? (*iSlot)->fontMetrics->baseline : 0;
}
