#include "engine/Gui/cQuilloGUIFont.h"

#include "platform/common/LogUtils.h"
#include "raster/sdFont.h"

#include <cstring>

std::shared_ptr<iUserResourceBase> createQuilloGUIFont(int iByteCount, const void* iBytes, const char* iName,
                                                       const void* iContext)
{
    auto font = std::make_shared<cQuilloGUIFont>();
    if (iContext)
        std::memcpy(&font->fValue, iContext, sizeof font->fValue);
    // A damaged font measures -1 and draws nothing; the log says which, once per process. A file cut short
    // would scan into glyph fragments, and an empty one reads as nothing: both count as damaged.
    const char* fault = "the file is empty";
    if (iBytes && iByteCount > 0)
    {
        bool cut = false;
        const bool read = sdImage::loadFontFromMemory(
            &font->fFont, iByteCount, static_cast<const uint8_t*>(iBytes), kSpacingFromImage, &cut);
        fault = cut ? "the file is cut short" : read ? nullptr : "not a font image";
    }
    if (fault)
    {
        sdImage::release(&font->fFont);
        LogMessage("cannot read the font %s: %s", iName ? iName : "", fault);
    }
    return font;
}
