// Bitmap file names: the options after "__" read into the bitmap information, or the parse error.
#include "engine/Gui/cQuilloGUIBitmap.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    if (iSize > 4096)
        return 0;
    const std::string name(reinterpret_cast<const char*>(iData), iSize);
    cQuilloGUIBitmapInfo info;
    try
    {
        parseBitmapFilenameForInfo(name, info);
    }
    catch (const std::runtime_error&)
    {
    }
    // Frame counts and borders only ever come from digits: never below what they started at.
    if (info.fFrameCount < 1 || info.fBorder < 0)
        std::abort();
    return 0;
}
