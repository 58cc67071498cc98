// The canvas's path and stroke entries over its rasterizer.
#include "raster/sdCanvas.h"
#include "raster/sdPathRasterizer.h"

#include <cmath>
#include <new>

namespace
{

float finiteOrZero(float iValue)
{
    return std::isfinite(iValue) ? iValue : 0.0f;
}

} // namespace

// Makes the rasterizer on first use and keeps it for later paths; if there is no image or the
// allocation fails, `path` stays null and every later path or stroke call returns at once.
// Clearing the counts and setting `movePending` starts an empty path.
void sdCanvas::beginPath()
{
    if (!image)
        return;
    if (!path)
        path = new (std::nothrow) sdPathRasterizer;
    if (!path)
        return;
    path->setWindow(image);
    path->movePending = true;
    path->pointCount = 0;
    path->cellSteps = 0;
}

void sdCanvas::beginPathAt(float iX, float iY)
{
    beginPath();
    pathLineTo(iX, iY);
}

void sdCanvas::pathLineTo(float iX, float iY)
{
    if (!path)
        return;
    ++path->pointCount;
    // Points are stored relative to the clip's top-left corner: with `clipLeft` 100, x 110 becomes
    // 10.
    const float x = finiteOrZero(iX) - float(image->clipLeft);
    const float y = finiteOrZero(iY) - float(image->clipTop);
    // The first point after `beginPath` opens a subpath instead of drawing a line.
    if (path->movePending)
    {
        path->movePending = false;
        path->moveToPixels(x, y);
    }
    else
        path->lineToPixels(x, y);
}

void sdCanvas::pathMoveTo(float iX, float iY)
{
    if (!path)
        return;
    ++path->pointCount;
    path->movePending = false;
    path->moveToPixels(finiteOrZero(iX) - float(image->clipLeft), finiteOrZero(iY) - float(image->clipTop));
}

void sdCanvas::fillPath(uint32_t iColour, int32_t /*iIgnored*/, int32_t iAlpha)
{
    if (path)
        path->render(iColour, iAlpha);
}

void sdCanvas::beginStroke(float iLineWidth)
{
    beginPath();
    if (path)
        path->halfLineWidth = iLineWidth * 0.5f;
}

// Each move restarts the path, so each stroke run begins a fresh path.
void sdCanvas::strokeMoveTo(float iX, float iY, float iLineWidth)
{
    beginStroke(iLineWidth);
    if (!path)
        return;
    path->strokeX = finiteOrZero(iX);
    path->strokeY = finiteOrZero(iY);
    path->movePending = false;
}

void sdCanvas::strokeLineTo(float iX, float iY)
{
    if (!path)
        return;
    const float x = finiteOrZero(iX);
    const float y = finiteOrZero(iY);
    // After `beginStroke` alone, the first point only sets where the first segment starts.
    if (path->movePending)
        path->movePending = false;
    else
    {
        const float left = float(image->clipLeft);
        const float top = float(image->clipTop);
        path->addSegmentQuad(path->strokeX - left, path->strokeY - top, x - left, y - top,
                             path->halfLineWidth);
    }
    // Stroke points are kept in canvas coordinates; the clip offset is applied only when a segment
    // is added.
    path->strokeX = x;
    path->strokeY = y;
}
