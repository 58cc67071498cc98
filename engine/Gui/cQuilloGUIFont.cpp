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
    if (iBytes && iByteCount > 0 &&
        !sdImage::loadFontFromMemory(&font->fFont, iByteCount, static_cast<const uint8_t*>(iBytes),
                                     kSpacingFromImage))
    {
        // A damaged font measures -1 and draws nothing; the log says which, once per process.
        sdImage::release(&font->fFont);
        LogMessage("cannot read the font %s: not a font image", iName ? iName : "");
    }
    return font;
}
