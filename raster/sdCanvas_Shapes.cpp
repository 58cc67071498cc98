// Rectangles, frames, one-pixel lines, and the circles, rings, arcs and graphs built as paths.
#include "raster/sdBlend.h"
#include "raster/sdCanvas.h"
#include "raster/sdPathRasterizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace
{

constexpr float kPi = 3.1415927f;
constexpr float kDegreesToTurns = -0.0027777778f;       // positive degrees turn clockwise on the screen
const float kSineA = std::bit_cast<float>(0x3F989BD6u); // 1.1922557
const float kSineK = std::bit_cast<float>(0xBFA63B9Au); // -1.2986939

// centre + r * S(u), formed in the order that keeps circles symmetric.
float sinePoint(float iCentre, float iU, float iRadius)
{
    // q is odd in u and is zero at u = -1, 0 and 1; for u = 0.5 it is 0.5 - 0.25 = 0.25. Since t
    // depends only on |q|, the point for -u mirrors the point for u about the centre.
    const float q = iU - iU * std::fabs(iU);
    const float t = std::fabs(q) + kSineA;
    return iCentre - (t * t + 1.0f) * (q * kSineK) * iRadius;
}

// distance x rise / run, truncated toward zero. The ends of a line may be the whole int32 range apart on
// both axes, so the product can reach 2^64: it is formed in 128 bits. The result lies between the ends.
int64_t alongLine(int64_t iDistance, int64_t iRise, int64_t iRun)
{
    return int64_t(static_cast<__int128>(iDistance) * iRise / iRun);
}

float frac(float iValue)
{
    // A negative value gives a negative result, e.g. frac(-0.25) = -0.25, so pathArc adds 128
    // before calling it.
    return iValue - std::trunc(iValue);
}

bool allFinite(std::initializer_list<float> iValues)
{
    return std::all_of(iValues.begin(), iValues.end(), [](float v) { return std::isfinite(v); });
}

// A count made from a float: NaN and below 0 give 0, anything above the limit the limit.
int32_t saturatedCount(float iValue, int32_t iLimit)
{
    // Written as !(v > 0) so that NaN, for which every comparison is false, also takes this
    // branch.
    if (!(iValue > 0.0f))
        return 0;
    return iValue >= float(iLimit) ? iLimit : int32_t(iValue);
}

} // namespace

// S(u) on its own: a centre of 0 and a radius of 1.
float sdFastSine(float iU)
{
    return sinePoint(0.0f, iU, 1.0f);
}

// ---- Rectangles and lines ----

void sdImage::fillFrame(sdImage* iImage, int32_t iX, int32_t iY, int32_t iW, int32_t iH, int32_t iThickness,
                        sdFillSpan iSpan)
{
    // The thickness is widened first so that 2 * t cannot overflow near the int32 limit. A frame
    // with no room for a hole is filled whole.
    const int64_t t = iThickness;
    if (iW < 2 * t || iH < 2 * t)
    {
        fillRows(iImage, iX, iY, iW, iH, iSpan);
        return;
    }
    // The parts in 64 bits, narrowed where they stay: a rectangle wider than 2t holds them.
    const int32_t inner = int32_t(iH - 2 * t);
    // The top band runs full width, then the left and right columns sit between the bands, then
    // the bottom band. For x 0, y 0, w 10, h 6, t 2: a 10x2 band at (0,0), 2x2 columns at (0,2)
    // and (8,2), and a 10x2 band at (0,4).
    fillRows(iImage, iX, iY, iW, iThickness, iSpan);
    fillRows(iImage, iX, int32_t(iY + t), iThickness, inner, iSpan);
    fillRows(iImage, int32_t(int64_t(iX) + iW - t), int32_t(iY + t), iThickness, inner, iSpan);
    fillRows(iImage, iX, int32_t(int64_t(iY) + iH - t), iW, iThickness, iSpan);
}

void sdImage::drawClippedLine(sdImage* iImage, int32_t iX1, int32_t iY1, int32_t iX2, int32_t iY2,
                              sdPixelPlot iPlot)
{
    // In 64 bits: extents of 32,768 and more overflow the products and the 16.16 position in 32.
    // Names follow the steep case: y is the major axis, x the minor one.
    int64_t x1 = iX1, y1 = iY1, x2 = iX2, y2 = iY2;
    // Equal extents count as not steep, so a 45-degree line steps along x.
    const bool steep = std::llabs(x2 - x1) < std::llabs(y2 - y1);
    int64_t minorLow = iImage->clipLeft, minorHigh = iImage->clipRight;
    int64_t majorLow = iImage->clipTop, majorHigh = iImage->clipBottom;
    // After these swaps the loop always steps along y; the plot call swaps the axes back.
    if (!steep)
    {
        std::swap(x1, y1);
        std::swap(x2, y2);
        std::swap(minorLow, majorLow);
        std::swap(minorHigh, majorHigh);
    }
    if (y1 > y2)
    {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // A line with no extent on the major axis, a single point included, draws nothing.
    if (y1 == y2)
        return;
    // A line wholly beside the clip would be extrapolated into the pixels of another row.
    if (std::max(x1, x2) < minorLow || std::min(x1, x2) >= minorHigh)
        return;
    // These pointers tell apart the end with the smaller minor coordinate and the other end, so
    // the clips below can move whichever end lies outside.
    int64_t* lowX = x1 <= x2 ? &x1 : &x2;
    int64_t* lowY = x1 <= x2 ? &y1 : &y2;
    int64_t* highX = x1 <= x2 ? &x2 : &x1;
    int64_t* highY = x1 <= x2 ? &y2 : &y1;
    // An end left of the clip slides along the line to the first column inside; its major
    // coordinate moves by the distance times the slope.
    if (*lowX < minorLow)
    {
        if (*highX == *lowX)
            return;
        *lowY += alongLine(minorLow - *lowX, *highY - *lowY, *highX - *lowX);
        *lowX = minorLow;
    }
    // The major coordinate is taken where the line meets minorHigh, and the end is then set to the
    // last column inside.
    if (*highX >= minorHigh)
    {
        if (*highX == *lowX)
            return;
        *highY += alongLine(minorHigh - *highX, *lowY - *highY, *lowX - *highX);
        *highX = minorHigh - 1;
    }
    // Clipping can bring both ends onto the same major row, which leaves nothing to draw.
    if (y1 == y2)
        return;
    // This is the minor step per major step in 16.16: from (0,0) to (10,20) it is 655360 / 20 =
    // 32768, half a pixel per row.
    const int64_t step = ((x2 - x1) * 65536) / (y2 - y1);
    int64_t position = x1 * 65536;
    if (y1 < majorLow)
    {
        // Rows above the clip are skipped by moving the position forward one step for each row.
        position += (majorLow - y1) * step;
        y1 = majorLow;
    }
    // The loop stops before y2, so the far end's own row is not plotted, and it never goes past
    // the clip's bottom.
    y2 = std::min(y2, majorHigh);
    for (int64_t y = y1; y < y2; ++y, position += step)
    {
        const int64_t x = position >> 16;
        if (steep)
            iPlot(iImage, int(x), int(y));
        else
            iPlot(iImage, int(y), int(x));
    }
}

void sdCanvas::fillRect(const sdRect& iRect, uint32_t iColour, int32_t iMode, int32_t iAlpha)
{
    // Only the low byte of the alpha is tested: when that byte is zero, nothing is drawn.
    if ((iAlpha & 0xFF) == 0)
        return;
    sdImage::fillRows(image, iRect.x, iRect.y, iRect.w, iRect.h,
                      sdChooseFillSpan(image, iMode, iColour, iAlpha));
}

void sdCanvas::fillRectOpaque(const sdRect& iRect, uint32_t iColour)
{
    // sdFillSet is given no colour, so the colour travels on the image.
    image->colour = iColour;
    sdImage::fillRows(image, iRect.x, iRect.y, iRect.w, iRect.h, sdFillSet);
}

void sdCanvas::drawRectFrame(const sdRect& iRect, int32_t iThickness, uint32_t iColour, int32_t iMode,
                             int32_t iAlpha)
{
    if ((iAlpha & 0xFF) == 0)
        return;
    sdImage::fillFrame(image, iRect.x, iRect.y, iRect.w, iRect.h, iThickness,
                       sdChooseFillSpan(image, iMode, iColour, iAlpha));
}

void sdCanvas::drawLine(int32_t iX1, int32_t iY1, int32_t iX2, int32_t iY2, uint32_t iColour, int32_t iMode)
{
    image->colour = iColour;
    // Any mode other than these three plots with sdPlotSet; a line has no alpha.
    const sdPixelPlot plot = iMode == eBlendMode_Add        ? sdPlotAdd
                             : iMode == eBlendMode_Multiply ? sdPlotMultiply
                             : iMode == eBlendMode_Screen   ? sdPlotScreen
                                                            : sdPlotSet;
    sdImage::drawClippedLine(image, iX1, iY1, iX2, iY2, plot);
}

// ---- Shapes as paths ----

void sdCanvas::pathArc(float iCx, float iCy, float iR, float iStart, float iEnd, bool iReverse,
                       float iQuality)
{
    const float d = iEnd - iStart;
    // The count grows with the arc length 2πr times its turns, capped at one turn, and 60/(r+60)
    // damps it for large radii. Quality 1, r 60 and a full turn give 2π·60·60/120 ≈ 188.5.
    const float wanted = iQuality * 2.0f * kPi * iR * std::min(std::fabs(d), 1.0f) * 60.0f / (iR + 60.0f);
    // 188.5 is cut to 188, and adding 2 gives 190 points. NaN or a value of 0 or less still gives
    // 2, so both ends are always added.
    const int32_t n = saturatedCount(std::trunc(wanted), kMaxShapePoints - 2) + 2;
    for (int32_t k = 0; k < n; ++k)
    {
        const int32_t step = iReverse ? n - 1 - k : k;
        // Adding 128 whole turns keeps the phase positive for angles down to -128 turns, so
        // 2·frac−1 stays in [-1, 1); whole turns do not move the point.
        const float phase = iStart + d * float(step) / float(n - 1) + 128.0f;
        // y uses the phase a quarter turn ahead of x.
        pathLineTo(sinePoint(iCx, 2.0f * frac(phase) - 1.0f, iR),
                   sinePoint(iCy, 2.0f * frac(phase + 0.25f) - 1.0f, iR));
    }
}

void sdCanvas::fillEllipse(float iCx, float iCy, float iRx, float iRy, uint32_t iColour,
                           int32_t /*iReserved*/, int32_t iAlpha, float iRingWidth, int32_t iSegments)
{
    if (!allFinite({iCx, iCy, iRx, iRy, iRingWidth}))
        return;
    // A count of -1 takes twice the sum of the radii, so rx = ry = 10 gives 40 points. A count of
    // 0 or less adds no points.
    const int32_t count = iSegments == -1 ? saturatedCount(std::trunc((iRx + iRy) * 2.0f), kMaxShapePoints)
                                          : std::min(iSegments, kMaxShapePoints);
    const auto ring = [&](float iRadiusX, float iRadiusY, bool iBackwards)
    {
        // j runs from 1 to count. The last point, at turn 1, has u = 1 and frac(1.25) = 0.25, so
        // it lands on the turn-0 point and closes the ring.
        for (int32_t s = 1; s <= count; ++s)
        {
            const int32_t j = iBackwards ? count + 1 - s : s;
            const float turn = float(j) / float(count);
            pathLineTo(sinePoint(iCx, 2.0f * turn - 1.0f, iRadiusX),
                       sinePoint(iCy, 2.0f * frac(turn + 0.25f) - 1.0f, iRadiusY));
        }
    };
    beginPathAt(iCx, iCy - iRy);
    ring(iRx, iRy, false);
    // The hole is cut only for a width of 0 or more that leaves both inner radii positive;
    // otherwise the ellipse is solid.
    if (iRingWidth >= 0.0f && iRx - iRingWidth > 0.0f && iRy - iRingWidth > 0.0f)
    {
        // The inner ellipse winds the other way, so the non-zero rule leaves it empty.
        pathMoveTo(iCx, iCy - (iRy - iRingWidth));
        ring(iRx - iRingWidth, iRy - iRingWidth, true);
    }
    fillPath(iColour, 0, iAlpha);
}

void sdCanvas::fillArcBand(float iCx, float iCy, float iR, float iStart, float iEnd, uint32_t iColour,
                           int32_t /*iReserved*/, int32_t iAlpha, float iBand, float iQuality)
{
    if (!allFinite({iCx, iCy, iR, iBand}))
        return;
    // Degrees become turns with the sign flipped: 90 degrees is -0.25 turns.
    const float start = iStart * kDegreesToTurns;
    const float end = iEnd * kDegreesToTurns;
    beginPath();
    pathArc(iCx, iCy, iR, start, end, false, iQuality);
    // The inner arc runs back from end to start, so together with the outer arc it closes one
    // band.
    pathArc(iCx, iCy, iR - iBand, start, end, true, iQuality);
    fillPath(iColour, 0, iAlpha);
}

void sdCanvas::fillRingWithPointer(float iCx, float iCy, float iR, float iAngle, uint32_t iColour,
                                   int32_t /*iReserved*/, int32_t iAlpha, float iRingWidth, float iPosition,
                                   float iWidthFactor, float iQuality)
{
    if (!allFinite({iCx, iCy, iR, iRingWidth, iPosition, iWidthFactor}))
        return;
    const float g = iAngle * kDegreesToTurns;
    beginPath();
    pathArc(iCx, iCy, iR, g, g + 1.0f, false, iQuality);
    if (path)
        path->movePending = true;
    const float inner = iR - iRingWidth;
    if (inner > 0.0f)
    {
        const float h = iRingWidth * iWidthFactor * 0.5f;
        // l is the half-width h as a fraction of the inner circumference: an inner radius of 50
        // and h of 5 give 5 / (100π) ≈ 0.016 turns.
        const float l = h / (inner * 2.0f * kPi);
        // The arc from g + 1 − l back to g + l runs the other way from the outer circle and leaves
        // a gap of 2l turns centred on g.
        pathArc(iCx, iCy, inner, g + 1.0f - l, g + l, false, iQuality);
        // The pointer's tip: a half circle of radius h about the outer point at g moved towards the centre.
        const float phase = g + 128.0f;
        const float px = sinePoint(iCx, 2.0f * frac(phase) - 1.0f, iR);
        const float py = sinePoint(iCy, 2.0f * frac(phase + 0.25f) - 1.0f, iR);
        // An iPosition of 0 puts the tip's centre on the outer point, and 1 puts it on the ring's
        // centre.
        pathArc((iCx - px) * iPosition + px, (iCy - py) * iPosition + py, h, g + 0.25f, g + 0.75f, false,
                iQuality);
    }
    fillPath(iColour, 0, iAlpha);
}

void sdCanvas::drawGraph(bool iFilled, const sdRect& iRect, float /*iXScale*/, float iDivisor,
                         float /*iXOffset*/, float iBaseOffset, const float* iValues, uint32_t iColour,
                         int32_t /*iReserved*/, int32_t iAlpha)
{
    const float x = float(iRect.x), y = float(iRect.y);
    const float reciprocal = 1.0f / iDivisor;
    // Indices past w read iValues[w], so the array needs at least w + 1 values.
    const auto height = [&](int64_t i)
    { return iValues[std::min<int64_t>(i, iRect.w)] * reciprocal + y + iBaseOffset; };
    beginPathAt(x + float(iRect.w), y + iBaseOffset);
    if (iFilled)
        pathLineTo(x, y + iBaseOffset);
    if (!path || iRect.w < 0)
    {
        fillPath(iColour, 0, iAlpha);
        return;
    }
    const float left = float(image->clipLeft), top = float(image->clipTop);
    float previous = height(0);
    int64_t i = 0;
    // The loop covers w + 2 columns, from one left of the rectangle to its right edge, with i
    // going from 0 to w + 1.
    for (int64_t position = int64_t(iRect.x) - 1; position < int64_t(iRect.x) + iRect.w + 1; ++position, ++i)
    {
        const float current = height(i);
        // A filled graph adds points on the image grid; an outline adds quad segments whose
        // coordinates are relative to the clip's top-left.
        if (iFilled)
            pathLineTo(float(position + 1), current);
        else
            path->addSegmentQuad(float(position) - left, previous - top, float(position + 1) - left,
                                 current - top, 0.8f);
        previous = current;
    }
    fillPath(iColour, 0, iAlpha);
}
