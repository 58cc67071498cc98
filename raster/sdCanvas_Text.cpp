// Drawing text: the layout's placements blitted from the font image.
#include "raster/sdBlend.h"
#include "raster/sdCanvas.h"
#include "raster/sdFont.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace
{

// Texts of up to this many bytes are laid out into a stack array; longer texts get one heap slot
// per byte.
constexpr size_t kStackPlacements = 512;

int32_t clampToInt32(int64_t iValue)
{
    return int32_t(std::clamp<int64_t>(iValue, INT32_MIN, INT32_MAX));
}

} // namespace

void sdCanvas::drawText(const char* iText, sdImage* const* iFont, int32_t iX, int32_t iY, const sdRect& iBox,
                        uint32_t iColour, int32_t iFlags, int32_t iSpacing, int32_t iMode, int32_t iAlpha)
{
    const sdImage* font = (iFont && *iFont) ? *iFont : nullptr;
    if (!iText || !font || !font->pixels || !font->fontMetrics)
        return;
    const size_t length = std::strlen(iText);
    sdGlyphPlacement onStack[kStackPlacements];
    std::unique_ptr<sdGlyphPlacement[]> onHeap;
    sdTextLayout layout;
    layout.placements = onStack;
    if (length > kStackPlacements)
    {
        onHeap.reset(new (std::nothrow) sdGlyphPlacement[length]);
        // If that allocation fails, nothing is drawn.
        if (!onHeap)
            return;
        layout.placements = onHeap.get();
    }
    // The clip is saved so that clipping to the box can be undone after the glyphs are blitted.
    sdRect savedClip;
    getClip(savedClip);
    if (iFlags & kTextClipToBox)
        setClip(iBox);
    font->fontMetrics->layoutText(iText, iBox.w, iBox.h, iSpacing, 0, 0, iFlags, layout);

    int64_t x = iX, y = iY;
    // A single line is anchored at iX: centred text moves left by half the box width,
    // right-aligned text by all of it, and iY becomes the baseline.
    if (iFlags & kTextSingleLine)
    {
        if (iFlags & kTextCentre)
            x += iBox.w / -2;
        else if (iFlags & kTextRight)
            x -= iBox.w;
        y -= font->fontMetrics->baseline;
    }
    const sdBlitSpan span = sdChooseBlendSpan(image, font, iMode, iAlpha, iColour);
    for (int32_t i = 0; i < layout.placementCount; ++i)
    {
        const sdGlyphPlacement& p = layout.placements[i];
        sdImage::blitRows(image, clampToInt32(x + p.x), clampToInt32(y + p.y), font->pixels, font->width,
                          p.srcX, p.srcY, p.width, p.height, span);
    }
    if (iFlags & kTextClipToBox)
        setClip(savedClip);
}

void sdCanvas::drawTextLine(const char* iText, sdImage* const* iFont, int32_t iX, int32_t iY,
                            uint32_t iColour, int32_t iFlags, int32_t iSpacing, int32_t iMode, int32_t iAlpha)
{
    // The wide box stops one line from wrapping or being clipped. When centred, a 40-pixel line is
    // shifted by (100000 − 40)/2 = 49980 and then by −50000, so it starts at iX − 20.
    drawText(iText, iFont, iX, iY, {-50000, -500000, 100000, 100000}, iColour, iFlags | kTextSingleLine,
             iSpacing, iMode, iAlpha);
}
