#include "engine/Gui/cQuilloGUIFont.h"

#include "raster/sdFont.h"

#include <cstring>

std::shared_ptr<iUserResourceBase> createQuilloGUIFont(int iByteCount, const void* iBytes, const char*,
                                                       const void* iContext)
{
    auto font = std::make_shared<cQuilloGUIFont>();
    if (iContext)
        std::memcpy(&font->fValue, iContext, sizeof font->fValue);
    if (iBytes && iByteCount > 0 &&
        !sdImage::loadFontFromMemory(&font->fFont, iByteCount, static_cast<const uint8_t*>(iBytes),
                                     kSpacingFromImage))
        sdImage::release(&font->fFont);
    return font;
}
