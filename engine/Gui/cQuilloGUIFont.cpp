#include "engine/Gui/cQuilloGUIFont.h"

#include "platform/common/LogUtils.h"
#include "raster/sdFont.h"

#include <cstring>

bool loadCheckedFont(sdImage** ioSlot, int iByteCount, const uint8_t* iBytes, int32_t iSpacing,
                     const char* iName)
{
    // A file cut short would scan into glyph fragments, and an empty one reads as nothing: both count as
    // damaged. The log says which.
    const char* fault = "the file is empty";
    if (iBytes && iByteCount > 0)
    {
        bool cut = false;
        const bool read = sdImage::loadFontFromMemory(ioSlot, iByteCount, iBytes, iSpacing, &cut);
        fault = cut ? "the file is cut short" : read ? nullptr : "not a font image";
    }
    if (!fault)
        return true;
    sdImage::release(ioSlot);
    LogMessage("cannot read the font %s: %s", iName ? iName : "", fault);
    return false;
}

std::shared_ptr<iUserResourceBase> createQuilloGUIFont(int iByteCount, const void* iBytes, const char* iName,
                                                       const void* iContext)
{
    auto font = std::make_shared<cQuilloGUIFont>();
    if (iContext)
        std::memcpy(&font->fValue, iContext, sizeof font->fValue);
    // A damaged font measures -1 and draws nothing; the cached entry logs it once per process.
    loadCheckedFont(&font->fFont, iByteCount, static_cast<const uint8_t*>(iBytes), kSpacingFromImage, iName);
    return font;
}
