// Text boxes: a private copy of a text laid out in a font, as the scripts measure text.
#include "raster/sdFont.h"

#include <cstring>
#include <new>

namespace
{

// A maximum width or height of -1 is passed to layoutText as this bound.
constexpr int32_t kUnlimited = 999999;

} // namespace

sdTextBox::~sdTextBox()
{
    delete[] text;
    delete[] placements;
}

// Whatever the slot held is released first, so if the allocation fails the slot is left null. A
// null text is laid out as an empty string.
void sdTextBox::create(sdTextBox** ioSlot, const char* iText, sdImage* const* iFont, int32_t iMaxWidth,
                       int32_t iMaxHeight, int32_t iFlags, int32_t iSpacing)
{
    release(ioSlot);
    sdTextBox* box = new (std::nothrow) sdTextBox;
    if (!box)
        return;
    box->boxWidth = box->maxWidth = iMaxWidth;
    box->boxHeight = box->maxHeight = iMaxHeight;
    box->flags = iFlags;
    box->spacing = iSpacing;
    box->font = iFont;
    *ioSlot = box;
    layout(ioSlot, iText ? iText : "", iSpacing);
}

void sdTextBox::layout(sdTextBox** ioSlot, const char* iText, int32_t iSpacing)
{
    sdTextBox* box = ioSlot ? *ioSlot : nullptr;
    if (!box)
        return;
    if (iSpacing != kSpacingFromImage)
        box->spacing = iSpacing;
    if (iText)
    {
        const size_t length = std::strlen(iText);
        // An empty text still gets room for 8 characters. Buffers only grow, and capacity counts
        // characters without the terminator.
        const size_t wanted = length == 0 ? 8 : length;
        if (!box->text || size_t(box->capacity) < wanted)
        {
            if (wanted > size_t(INT32_MAX - 1))
                return;
            char* newText = new (std::nothrow) char[wanted + 1];
            sdGlyphPlacement* newPlacements = new (std::nothrow) sdGlyphPlacement[wanted];
            // Both allocations must succeed before the old buffers are freed, so a failure keeps
            // the previous text and placements.
            if (!newText || !newPlacements)
            {
                delete[] newText;
                delete[] newPlacements;
                return;
            }
            delete[] box->text;
            delete[] box->placements;
            box->text = newText;
            box->placements = newPlacements;
            box->capacity = int32_t(wanted);
        }
        // Copying the terminator fits because the buffer holds wanted + 1 chars and wanted >=
        // length.
        std::memcpy(box->text, iText, length + 1);
    }
    // Without a font or its metrics, the text is stored but the sizes stay as they were.
    const sdImage* font = (box->font && *box->font) ? *box->font : nullptr;
    if (!box->text || !font || !font->fontMetrics)
        return;
    if (box->flags & kTextMeasureRun)
        font->fontMetrics->measureRun(box->text, int32_t(std::strlen(box->text)), *box);
    else
        font->fontMetrics->layoutText(box->text, box->maxWidth == -1 ? kUnlimited : box->maxWidth,
                                      box->maxHeight == -1 ? kUnlimited : box->maxHeight, box->spacing, 0, 0,
                                      box->flags, *box);
    // Only a size still at -1 takes the measured one, so after the first layout with a font the
    // box size stays fixed when the text changes.
    if (box->boxWidth == -1)
        box->boxWidth = box->width;
    if (box->boxHeight == -1)
        box->boxHeight = box->height;
}

// The current text is laid out again with the stored spacing before its width is read.
int32_t sdTextBox::getWidth(sdTextBox** ioSlot)
{
    layout(ioSlot, nullptr, kSpacingFromImage);
    return (ioSlot && *ioSlot) ? (*ioSlot)->boxWidth : 0;
}

int32_t sdTextBox::getHeight(sdTextBox** ioSlot)
{
    layout(ioSlot, nullptr, kSpacingFromImage);
    return (ioSlot && *ioSlot) ? (*ioSlot)->boxHeight : 0;
}

void sdTextBox::release(sdTextBox** ioSlot)
{
    if (!ioSlot)
        return;
    // The slot is set to null, so releasing it a second time deletes nothing.
    delete *ioSlot;
    *ioSlot = nullptr;
}
