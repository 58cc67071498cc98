#pragma once
// A GUI font: a font image with its glyph table, and the one integer its loader gave.
#include "engine/QuilloGlobals/iSharedUserResource.h"
#include "raster/sdImage.h"

#include <cstdint>
#include <memory>

class cQuilloGUIFont : public iUserResourceBase
{
public:
    ~cQuilloGUIFont() override { sdImage::release(&fFont); }

    sdImage* fFont = nullptr;
    int32_t fValue = 0;
};

// The font image decoded from the bytes with the spacing taken from the image; the context is one int32.
// Bytes that do not decode give a font without an image.
std::shared_ptr<iUserResourceBase> createQuilloGUIFont(int iByteCount, const void* iBytes, const char* iName,
                                                       const void* iContext);

// Decodes a font into the slot; a file that is empty, cut short or not a font leaves the slot empty, logs
// one line naming the file and gives false.
bool loadCheckedFont(sdImage** ioSlot, int iByteCount, const uint8_t* iBytes, int32_t iSpacing,
                     const char* iName);
