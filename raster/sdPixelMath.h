#pragma once
// The per-pixel formulas of the span functions, in unsigned 32-bit arithmetic with red and blue computed
// together in one word. Every span is built from these so the rounding and the alpha bytes they leave
// are the same everywhere.
#include <cstdint>

namespace sdPixel
{

constexpr uint32_t RB(uint32_t iX)
{
    return iX & 0xFF00FFu;
}
constexpr uint32_t G(uint32_t iX)
{
    return iX & 0xFF00u;
}
constexpr uint32_t A(uint32_t iX)
{
    return iX >> 24;
}
constexpr uint32_t R8(uint32_t iX)
{
    return (iX >> 16) & 0xFF;
}
constexpr uint32_t G8(uint32_t iX)
{
    return (iX >> 8) & 0xFF;
}
constexpr uint32_t B8(uint32_t iX)
{
    return iX & 0xFF;
}

// d moved towards c by k/256; the alpha byte of the result is 0.
constexpr uint32_t mix(uint32_t iD, uint32_t iC, uint32_t iK)
{
    return ((RB(iD) + (((RB(iC) - RB(iD)) * iK) >> 8)) & 0xFF00FFu) |
           ((G(iD) + (((G(iC) - G(iD)) * iK) >> 8)) & 0xFF00u);
}

// Saturating add of the colour channels; the alpha byte of the result is 0.
constexpr uint32_t add(uint32_t iD, uint32_t iC)
{
    const uint32_t t = RB(iD) + RB(iC);
    const uint32_t u = G(iD) + G(iC);
    const uint32_t blue = (t & 0x100u) ? 0xFFu : (t & 0xFFu);
    const uint32_t red = (t & 0x1000000u) ? 0xFF0000u : (t & 0xFF0000u);
    const uint32_t green = (u & 0x10000u) ? 0xFF00u : (u & 0xFF00u);
    return red | green | blue;
}

constexpr uint32_t multiply(uint32_t iD, uint32_t iC)
{
    return (A(iC) << 24) | (((R8(iD) * R8(iC)) >> 8) << 16) | (((G8(iD) * G8(iC)) >> 8) << 8) |
           ((B8(iD) * B8(iC)) >> 8);
}

// Screen with weight e (0..255); red uses 65280 where green and blue use 65535.
constexpr uint32_t screen(uint32_t iD, uint32_t iC, uint32_t iE)
{
    const uint32_t red = 255 - ((((65280 - R8(iC) * iE) >> 8) * (255 - R8(iD))) >> 8);
    const uint32_t green = 255 - ((((65535 - G8(iC) * iE) >> 8) * (255 - G8(iD))) >> 8);
    const uint32_t blue = 255 - (((65535 - B8(iC) * iE) * (255 - B8(iD))) >> 16);
    return (A(iC) << 24) | (red << 16) | (green << 8) | blue;
}

constexpr uint32_t tintChannel(uint32_t iS, uint32_t iC)
{
    const uint32_t v = (iS * iC) >> 7;
    return v > 255 ? 255 : v;
}

// The colour channels scaled by c / 128, saturating; the alpha byte of the result is 0.
constexpr uint32_t tint(uint32_t iS, uint32_t iC)
{
    return (tintChannel(R8(iS), R8(iC)) << 16) | (tintChannel(G8(iS), G8(iC)) << 8) |
           tintChannel(B8(iS), B8(iC));
}

} // namespace sdPixel
