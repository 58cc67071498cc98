#pragma once
// Bitmap fonts: the glyph table scanned from a font image (one row of glyphs on the background colour of
// its top-left pixel), text measuring and layout, and the text box that measures text for the scripts.
// Characters are single bytes, read unsigned: codes 128 to 255 index their own glyphs.
#include "raster/sdImage.h"

#include <cstdint>

// Layout flags.
constexpr int32_t kTextCentre = 0x1;
constexpr int32_t kTextRight = 0x2;
constexpr int32_t kTextWrap = 0x10;
constexpr int32_t kTextClipToBox = 0x20;
constexpr int32_t kTextMeasureRun = 0x1000;
constexpr int32_t kTextSingleLine = 0x40000000;

// The spacing that asks the scan to take it from where the image's first glyph starts.
constexpr int32_t kSpacingFromImage = -6666;

// Where a glyph lies in the font image, where it is drawn relative to the pen and the line, and how far
// the pen moves after its offset.
struct sdGlyph
{
    int32_t srcX = 0;
    int32_t srcY = 0;
    int32_t width = 0;
    int32_t height = 0;
    int16_t xOffset = 0;
    int16_t yOffset = 0;
    int16_t advance = 0;
};

// One laid-out character: the glyph's top-left relative to the text origin and its rectangle in the image.
struct sdGlyphPlacement
{
    int32_t x;
    int32_t y;
    int32_t srcX;
    int32_t srcY;
    int32_t width;
    int32_t height;
    int32_t charIndex;
};

// The result of measuring or laying out; the placements are the caller's, one slot per character.
struct sdTextLayout
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t boundsWidth = 0;
    int32_t boundsHeight = 0;
    int32_t placementCount = 0;
    sdGlyphPlacement* placements = nullptr;
};

struct sdFontMetrics
{
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    int32_t bandHeight = 0;
    int32_t bandTop = 0;
    int32_t rowsBelow = 0;
    int32_t baseline = 0;
    int16_t maxCode = 0;
    uint16_t* codeTable = nullptr;
    int32_t glyphCount = 0;
    sdGlyph* glyphs = nullptr;

    sdFontMetrics() = default;
    ~sdFontMetrics();
    sdFontMetrics(const sdFontMetrics&) = delete;
    sdFontMetrics& operator=(const sdFontMetrics&) = delete;

    // The character list of every font: 127, the space, 33 to 126, then 160 to 255.
    static constexpr int32_t kListLength = 192;
    static const uint8_t kCharacterList[kListLength];

    // Builds the glyph table of a W x H image; null when memory runs out.
    static sdFontMetrics* scanGlyphs(const uint8_t* iList, int32_t iListLength, int32_t iBaseline,
                                     int32_t iSpacing, int32_t iWidth, int32_t iHeight,
                                     const uint32_t* iPixels);

    const sdGlyph& glyphOf(uint8_t iCode) const;
    int32_t lineAdvance() const;

    // Places every one of the count characters on lines broken only at line feeds.
    void measureRun(const char* iText, int32_t iCount, sdTextLayout& oLayout) const;
    // Lays the NUL-terminated text out in a width and height: words, wrapping, clipping and alignment.
    void layoutText(const char* iText, int32_t iWidth, int32_t iHeight, int32_t iSpacing,
                    int32_t iExtraWordGap, int32_t iExtraLineGap, int32_t iFlags,
                    sdTextLayout& oLayout) const;
};

// A measured text, owned through the caller's slot.
struct sdTextBox : sdTextLayout
{
    int32_t boxWidth = 0;
    int32_t boxHeight = 0;
    int32_t maxWidth = -1;
    int32_t maxHeight = -1;
    int32_t flags = 0;
    int32_t spacing = 0;
    sdImage* const* font = nullptr;
    char* text = nullptr;
    int32_t capacity = 0;

    // Replaces the box in the slot with a new one over the text (null counts as empty) and lays it out;
    // limits of -1 are unlimited and the box takes the measured size where -1 was asked.
    static void create(sdTextBox** ioSlot, const char* iText, sdImage* const* iFont, int32_t iMaxWidth,
                       int32_t iMaxHeight, int32_t iFlags, int32_t iSpacing);
    // Lays the box out again with a new text (or null to keep it) and a spacing (kSpacingFromImage keeps it).
    static void layout(sdTextBox** ioSlot, const char* iText, int32_t iSpacing);
    static int32_t getWidth(sdTextBox** ioSlot);
    static int32_t getHeight(sdTextBox** ioSlot);
    static void release(sdTextBox** ioSlot);

    ~sdTextBox();
};
