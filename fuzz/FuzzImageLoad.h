#pragma once
// The image loaders' fuzz body: the bytes as a whole file through the canvas, then a blit of what was
// decoded so every pixel word is read. The PNG and the BMP/TGA targets share it; their seeds differ.
#include "raster/sdBlend.h"
#include "raster/sdCanvas.h"

#include <cstdint>
#include <vector>

namespace qrvfuzz
{

inline int loadImageOnce(const uint8_t* iData, size_t iSize)
{
    if (iSize > (1u << 24))
        return 0;
    // An exactly sized copy, so a read past the end is caught.
    std::vector<uint8_t> bytes(iData, iData + iSize);
    sdCanvas canvas;
    if (!canvas.loadImageFromMemory(int32_t(bytes.size()), bytes.data()))
        return 0;
    sdCanvas target;
    target.createImage(16, 16, 0, nullptr, -1, 0);
    target.blitImage(&canvas.image, -3, -3, eBlendMode_Auto, 200, 0x808081);
    return 0;
}

} // namespace qrvfuzz
