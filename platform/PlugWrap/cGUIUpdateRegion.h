#pragma once
// One rectangle a window repainted: where it is and where its pixels lie in the window's back buffer.
#include <cstdint>

struct cGUIUpdateRegion
{
    int32_t fX = 0;
    int32_t fY = 0;
    int32_t fWidth = 0;
    int32_t fHeight = 0;
    // Bytes from one row of the rectangle to the next.
    int32_t fStride = 0;
    // The rectangle's first 32-bit pixel; valid until the window's next draw.
    const uint32_t* fPixels = nullptr;
};
