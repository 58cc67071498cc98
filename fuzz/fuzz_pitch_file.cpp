// Pitch adjustment files ("%d_mods.txt"): every row kept names a stroke type 0-126 and non-zero cents.
#include "engine/QuilloGlobals/QuilloGlobalsScanners.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    const std::string text(reinterpret_cast<const char*>(iData), iSize);
    for (const cPitchAdjustment& row : parsePitchAdjustments(text.c_str()))
    {
        if (row.fStrokeType < 0 || row.fStrokeType > 126 || row.fCents == 0)
            std::abort();
    }
    return 0;
}
