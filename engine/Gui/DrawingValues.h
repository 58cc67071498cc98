#pragma once
// How the drawing records' numbers become pixel coordinates: script values may be anything, so every
// conversion saturates and every rectangle stays far inside the int range the raster library adds in.
#include "platform/common/Model/ModelUtils.h"
#include "raster/sdImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace GuiDrawing
{
// Far beyond any back buffer (at most 32767 pixels a side), far inside the int range.
constexpr int64_t kCoordinateLimit = int64_t(1) << 24;

inline float finiteOr0(float iValue)
{
    return std::isfinite(iValue) ? iValue : 0.0f;
}

// Truncated toward zero, NaN and infinities as 0, then held within the coordinate limit.
inline int32_t toCoordinate(float iValue)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(Model::truncateToInt(finiteOr0(iValue)), -kCoordinateLimit, kCoordinateLimit));
}

inline int32_t clampCoordinate(int64_t iValue)
{
    return static_cast<int32_t>(std::clamp(iValue, -kCoordinateLimit, kCoordinateLimit));
}

// The rectangle from its edges, each held within the limit; a negative size stays negative (empty).
inline sdRect makeRect(int64_t iX, int64_t iY, int64_t iWidth, int64_t iHeight)
{
    const int32_t left = clampCoordinate(iX);
    const int32_t top = clampCoordinate(iY);
    return {left, top, clampCoordinate(iX + iWidth) - left, clampCoordinate(iY + iHeight) - top};
}
} // namespace GuiDrawing
