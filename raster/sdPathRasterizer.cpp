// Outline building, cell sorting, the coverage sweep and the stroke quadrilaterals.
#include "raster/sdPathRasterizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

namespace
{

constexpr int32_t kShift = 8;
constexpr int32_t kScale = 1 << kShift; // 24.8: 256 units per pixel
constexpr int32_t kMask = kScale - 1;

// Floor division with the remainder made non-negative, in 64 bits: extents of 65,534 pixels times 256
// overflow 32 bits.
struct FloorDiv
{
    int64_t quotient;
    int64_t remainder;
};

FloorDiv floorDiv(int64_t iNumerator, int64_t iDenominator)
{
    FloorDiv d{iNumerator / iDenominator, iNumerator % iDenominator};
    if (d.remainder < 0)
    {
        --d.quotient;
        d.remainder += iDenominator;
    }
    return d;
}

// floor((start + k x step) / divisor) for k, k + 1, ...: where an edge crosses successive cell boundaries.
// It starts at any k with one division and then carries the remainder, so the crossings are exact and the
// same wherever the walk starts.
struct FloorWalk
{
    FloorWalk(int64_t iStart, int64_t iStep, int64_t iDivisor, int64_t iK)
        : divisor(iDivisor), lift(floorDiv(iStep, iDivisor))
    {
        const FloorDiv at = floorDiv(iStart + iK * iStep, iDivisor);
        value = at.quotient;
        remainder = at.remainder;
    }
    void next()
    {
        value += lift.quotient;
        remainder += lift.remainder;
        if (remainder >= divisor)
        {
            remainder -= divisor;
            ++value;
        }
    }
    int64_t divisor;
    FloorDiv lift;
    int64_t value = 0;
    int64_t remainder = 0;
};

double finiteOrZero(double iValue)
{
    return std::isfinite(iValue) ? iValue : 0.0;
}

double clampCoordinate(double iValue)
{
    return std::clamp(iValue, -sdPathRasterizer::kCoordinateLimit, sdPathRasterizer::kCoordinateLimit);
}

int32_t toFixed(double iPixels)
{
    return int32_t(std::trunc(clampCoordinate(finiteOrZero(iPixels)) * kScale));
}

} // namespace

sdPathRasterizer::sdPathRasterizer()
{
    for (int i = 0; i < 256; ++i)
        fGamma[i] = uint8_t(i);
    resetStore();
}

sdPathRasterizer::~sdPathRasterizer()
{
    for (sdCell* block : fBlocks)
        delete[] block;
}

bool sdPathRasterizer::setWindow(sdImage* iImage)
{
    // Cells are clipped to the whole image from the clip origin, so a path rendered again in a later window
    // of the image keeps every cell it needs.
    fCanvasWidth = iImage->width;
    fCanvasHeight = iImage->height;
    fWindowWidth = iImage->clipRight - iImage->clipLeft;
    fWindowHeight = iImage->clipBottom - iImage->clipTop;
    fStride = iImage->width;
    fOrigin = iImage->pixels + size_t(iImage->clipTop) * size_t(iImage->width) + size_t(iImage->clipLeft);
    try
    {
        if (fRows.size() < size_t(fWindowHeight))
            fRows.resize(size_t(fWindowHeight));
    }
    catch (const std::bad_alloc&)
    {
        fWindowWidth = fWindowHeight = 0;
        return false;
    }
    for (int32_t y = 0; y < fWindowHeight; ++y)
        fRows[size_t(y)] = fOrigin + size_t(y) * size_t(fStride);
    return true;
}

void sdPathRasterizer::resetStore()
{
    fCellCount = 0;
    fCurrent = {0x7FFF, 0x7FFF, 0x7FFF * 65536 + 0x7FFF, 0, 0};
    fMinX = fMinY = 0x7FFFFFFF;
    fMaxX = fMaxY = -0x7FFFFFFF;
    fSortRequired = true;
    fSubPathOpen = false;
    fGivenOpen = false;
}

// ---- Points in pixels, folded onto the limit box ----

void sdPathRasterizer::moveToPixels(double iX, double iY)
{
    iX = finiteOrZero(iX);
    iY = finiteOrZero(iY);
    if (fGivenOpen)
        foldedLine(fGivenStartX, fGivenStartY);
    move(toFixed(iX), toFixed(iY));
    fGivenX = fGivenStartX = iX;
    fGivenY = fGivenStartY = iY;
    fGivenOpen = true;
}

void sdPathRasterizer::lineToPixels(double iX, double iY)
{
    foldedLine(finiteOrZero(iX), finiteOrZero(iY));
}

// The edge from the last given point to (x, y) mapped through the clamp onto the limit box: the clamp is
// linear between the crossings of the box's four lines, so the image is the polyline through the clamped
// crossings. Parts outside run along the box's sides, where above and below add no cover and left and
// right add the cover the outside part would have given.
void sdPathRasterizer::foldedLine(double iX, double iY)
{
    const double x0 = fGivenX, y0 = fGivenY;
    const double dx = iX - x0, dy = iY - y0;
    // Each crossing by its place along the edge; the coordinate off the crossed line is formed as a
    // product before the division, so an edge through exact positions crosses at exact positions.
    struct Crossing
    {
        double t, x, y;
    };
    Crossing crossings[4];
    int count = 0;
    for (const double limit : {-kCoordinateLimit, kCoordinateLimit})
    {
        if (dx != 0.0 && (x0 - limit) * (iX - limit) < 0.0)
            crossings[count++] = {(limit - x0) / dx, limit, y0 + (limit - x0) * dy / dx};
        if (dy != 0.0 && (y0 - limit) * (iY - limit) < 0.0)
            crossings[count++] = {(limit - y0) / dy, x0 + (limit - y0) * dx / dy, limit};
    }
    // At most four: an insertion sort by place along the edge.
    for (int i = 1; i < count; ++i)
    {
        const Crossing next = crossings[i];
        int j = i;
        for (; j > 0 && crossings[j - 1].t > next.t; --j)
            crossings[j] = crossings[j - 1];
        crossings[j] = next;
    }
    for (int i = 0; i < count; ++i)
        line(toFixed(crossings[i].x), toFixed(crossings[i].y));
    line(toFixed(iX), toFixed(iY));
    fGivenX = iX;
    fGivenY = iY;
}

// ---- Outline in 24.8 ----

void sdPathRasterizer::move(int32_t iX, int32_t iY)
{
    if (!fSortRequired)
        resetStore();
    closeSubPath();
    setCell(iX >> kShift, iY >> kShift);
    fPenX = fStartX = iX;
    fPenY = fStartY = iY;
}

void sdPathRasterizer::line(int32_t iX, int32_t iY)
{
    if (!fSortRequired || (iX == fPenX && iY == fPenY))
        return;
    const int32_t penColumn = cellColumn(fPenX >> kShift), column = cellColumn(iX >> kShift);
    fMinX = std::min({fMinX, penColumn, column});
    fMaxX = std::max({fMaxX, penColumn, column});
    fMinY = std::min({fMinY, fPenY >> kShift, iY >> kShift});
    fMaxY = std::max({fMaxY, fPenY >> kShift, iY >> kShift});
    renderLine(fPenX, fPenY, iX, iY);
    fSubPathOpen = true;
    fPenX = iX;
    fPenY = iY;
}

void sdPathRasterizer::closeSubPath()
{
    if (fSubPathOpen)
    {
        line(fStartX, fStartY);
        fSubPathOpen = false;
    }
}

int32_t sdPathRasterizer::cellColumn(int32_t iColumn) const
{
    return clipToCanvas ? std::clamp(iColumn, -1, fCanvasWidth) : iColumn;
}

void sdPathRasterizer::setCell(int32_t iX, int32_t iY)
{
    iX = cellColumn(iX);
    const int32_t packed = iY * 65536 + iX;
    if (packed == fCurrent.packed)
        return;
    storeCell();
    fCurrent = {int16_t(iX), int16_t(iY), packed, 0, 0};
}

void sdPathRasterizer::storeCell()
{
    if (fCurrent.cover == 0 && fCurrent.area == 0)
        return;
    const int32_t blockIndex = fCellCount / kCellsPerBlock;
    if (fCellCount % kCellsPerBlock == 0)
    {
        // The limit counts the blocks this path uses: a later path starts again from the first block.
        if (blockIndex >= kMaxBlocks)
            return;
        if (size_t(blockIndex) >= fBlocks.size())
        {
            try
            {
                if (fBlocks.size() == fBlocks.capacity())
                    fBlocks.reserve(fBlocks.capacity() + 256);
            }
            catch (const std::bad_alloc&)
            {
                return;
            }
            sdCell* block = new (std::nothrow) sdCell[kCellsPerBlock];
            if (!block)
                return;
            fBlocks.push_back(block);
        }
    }
    fBlocks[size_t(blockIndex)][fCellCount % kCellsPerBlock] = fCurrent;
    ++fCellCount;
}

// An outline that winds inside one pixel many times keeps adding to one cell: before its area outgrows
// 32 bits the cell is stored and continued by a fresh one at the same position, which the sweep sums back.
void sdPathRasterizer::addToCell(int32_t iCover, int32_t iArea)
{
    constexpr int32_t kAreaLimit = 1 << 30; // one step adds at most 2 x 256 x 256
    ++cellSteps;
    if (fCurrent.area > kAreaLimit || fCurrent.area < -kAreaLimit)
    {
        storeCell();
        fCurrent.cover = 0;
        fCurrent.area = 0;
    }
    fCurrent.cover += iCover;
    fCurrent.area += iArea;
}

// Cells of rows above or below the canvas are never made; cells left or right of it fold onto the columns
// just beside it. Only the cover of what lies left reaches the canvas's pixels, and a cell on the right keeps
// the row's cover summing to zero, so every pixel of the canvas stays as the whole outline gives it.
bool sdPathRasterizer::rowOnCanvas(int32_t iRow) const
{
    return !clipToCanvas || (iRow >= 0 && iRow < fCanvasHeight);
}

// The cells i = 0 .. iLast walked from iFirst by iStep: [from, to) lie on the canvas's columns (or rows).
sdPathRasterizer::Range sdPathRasterizer::rangeOnCanvas(int32_t iFirst, int32_t iStep, int32_t iLast,
                                                        int32_t iLimit) const
{
    if (!clipToCanvas)
        return {0, iLast + 1};
    // Index i lies on the canvas when 0 <= first + i * step < limit.
    const int64_t low = iStep > 0 ? -int64_t(iFirst) : int64_t(iFirst) - iLimit + 1;
    const int64_t high = iStep > 0 ? int64_t(iLimit) - iFirst : int64_t(iFirst) + 1;
    return {int32_t(std::clamp<int64_t>(low, 0, iLast + 1)),
            int32_t(std::clamp<int64_t>(high, 0, iLast + 1))};
}

void sdPathRasterizer::renderRowSegment(int32_t iRow, int32_t iX1, int32_t iFy1, int32_t iX2, int32_t iFy2)
{
    const int32_t ex1 = iX1 >> kShift;
    const int32_t ex2 = iX2 >> kShift;
    const int32_t fx1 = iX1 & kMask;
    const int32_t fx2 = iX2 & kMask;
    if (iFy1 == iFy2 || !rowOnCanvas(iRow))
    {
        setCell(ex2, iRow);
        return;
    }
    const int32_t rise = iFy2 - iFy1;
    if (ex1 == ex2)
    {
        addToCell(rise, (fx1 + fx2) * rise);
        return;
    }
    // The cells from ex1 to ex2; the edge leaves cell i at the height iFy1 + floor((p + i x 256 x rise) /
    // dx).
    int64_t p = int64_t(kScale - fx1) * rise;
    int32_t first = kScale;
    int32_t step = 1;
    int64_t dx = int64_t(iX2) - iX1;
    if (dx < 0)
    {
        p = int64_t(fx1) * rise;
        first = 0;
        step = -1;
        dx = -dx;
    }
    const int32_t last = (ex2 - ex1) * step;
    const Range inside = rangeOnCanvas(ex1, step, last, fCanvasWidth);
    const int64_t lift = int64_t(kScale) * rise;
    int32_t y = iFy1;
    if (inside.from > 0)
    {
        // The cells beside the canvas where the segment starts: their cover in the edge cell.
        const int32_t to =
            inside.from > last ? iFy2 : iFy1 + int32_t(FloorWalk(p, lift, dx, inside.from - 1).value);
        addToCell(to - y, 0);
        y = to;
        setCell(ex1 + std::min(inside.from, last) * step, iRow);
    }
    FloorWalk height(p, lift, dx, inside.from);
    for (int32_t i = inside.from; i < inside.to; ++i)
    {
        const int32_t to = i == last ? iFy2 : iFy1 + int32_t(height.value);
        height.next();
        const int32_t delta = to - y;
        // The area weight: the sum of the x where the edge enters and leaves the cell.
        int32_t across = kScale;
        if (i == 0)
            across = fx1 + first;
        else if (i == last)
            across = fx2 + kScale - first;
        addToCell(delta, across * delta);
        y = to;
        if (i < last)
            setCell(ex1 + (i + 1) * step, iRow);
    }
    if (inside.to <= last && inside.from <= last)
        addToCell(iFy2 - y, 0); // the cells beside the canvas where the segment ends
}

void sdPathRasterizer::renderLine(int32_t iX1, int32_t iY1, int32_t iX2, int32_t iY2)
{
    const int32_t ey1 = iY1 >> kShift;
    const int32_t ey2 = iY2 >> kShift;
    const int32_t fy1 = iY1 & kMask;
    const int32_t fy2 = iY2 & kMask;
    if (ey1 == ey2)
    {
        renderRowSegment(ey1, iX1, fy1, iX2, fy2);
        return;
    }
    const int64_t dx = int64_t(iX2) - iX1;
    int64_t dy = int64_t(iY2) - iY1;
    int32_t step = 1;
    int32_t first = kScale;
    int64_t p = int64_t(kScale - fy1) * dx;
    if (dy < 0)
    {
        p = int64_t(fy1) * dx;
        first = 0;
        step = -1;
        dy = -dy;
    }
    // Rows i = 0 .. last from ey1; the edge leaves row i at x1 + floor((p + i x 256 x dx) / dy).
    const int32_t last = (ey2 - ey1) * step;
    const Range inside = rangeOnCanvas(ey1, step, last, fCanvasHeight);
    if (inside.from >= inside.to)
    {
        setCell(iX2 >> kShift, ey2);
        return;
    }
    if (dx == 0)
    {
        // A vertical line: whole-row covers in one column.
        const int32_t ex = iX1 >> kShift;
        const int32_t twoFx = (iX1 & kMask) * 2;
        for (int32_t i = inside.from; i < inside.to; ++i)
        {
            if (i > 0)
                setCell(ex, ey1 + i * step);
            const int32_t delta = (i == last ? fy2 : first) - (i == 0 ? fy1 : kScale - first);
            addToCell(delta, twoFx * delta);
        }
    }
    else
    {
        FloorWalk across(p, int64_t(kScale) * dx, dy, inside.from == 0 ? 0 : inside.from - 1);
        int32_t xFrom = iX1;
        if (inside.from > 0)
        {
            xFrom = int32_t(iX1 + across.value);
            across.next();
        }
        for (int32_t i = inside.from; i < inside.to; ++i)
        {
            const int32_t xTo = i == last ? iX2 : int32_t(iX1 + across.value);
            across.next();
            if (i > 0)
                setCell(xFrom >> kShift, ey1 + i * step);
            renderRowSegment(ey1 + i * step, xFrom, i == 0 ? fy1 : kScale - first, xTo,
                             i == last ? fy2 : first);
            xFrom = xTo;
        }
    }
    if (inside.to <= last)
        setCell(iX2 >> kShift, ey2);
}

// ---- Strokes ----

void sdPathRasterizer::addSegmentQuad(float iX1, float iY1, float iX2, float iY2, float iHalf)
{
    const float dx = iX2 - iX1;
    const float dy = iY2 - iY1;
    if (std::fabs(dx) < 0.001f && std::fabs(dy) < 0.001f)
        return;
    // The normal's length from one Newton step on the bit estimate of 1 / sqrt(L).
    const float l = dy * dy + dx * dx;
    const float estimate = std::bit_cast<float>(0x5F3759DFu - (std::bit_cast<uint32_t>(l) >> 1));
    const float inverse = (1.5f - l * 0.5f * estimate * estimate) * estimate;
    const float k = inverse * iHalf;
    const float g = dy * k;
    const float f = dx * k;
    moveToPixels(iX1 - g, iY1 + f);
    lineToPixels(iX2 - g, iY2 + f);
    lineToPixels(iX2 + g, iY2 - f);
    lineToPixels(iX1 + g, iY1 - f);
}

// ---- Sorting, sweep and blending ----

bool sdPathRasterizer::sortCells()
{
    if (fSortRequired)
    {
        if (fGivenOpen)
            foldedLine(fGivenStartX, fGivenStartY);
        fGivenOpen = false;
        closeSubPath();
        storeCell();
        fCurrent = {0x7FFF, 0x7FFF, 0x7FFF * 65536 + 0x7FFF, 0, 0};
        fSortRequired = false;
        if (fCellCount == 0)
            return false;
        try
        {
            if (fSorted.size() < size_t(fCellCount) + 1)
                fSorted.resize(size_t(fCellCount) + 1);
            const size_t range = size_t(int64_t(fMaxX) - fMinX + 2);
            if (fCoverage.size() < range)
                fCoverage.resize(range);
            if (fSpans.size() < range)
                fSpans.resize(range);
        }
        catch (const std::bad_alloc&)
        {
            fCellCount = 0;
            return false;
        }
        for (int32_t i = 0; i < fCellCount; ++i)
            fSorted[size_t(i)] = &fBlocks[size_t(i / kCellsPerBlock)][i % kCellsPerBlock];
        fSorted[size_t(fCellCount)] = nullptr;
        std::sort(fSorted.begin(), fSorted.begin() + fCellCount,
                  [](const sdCell* a, const sdCell* b) { return a->packed < b->packed; });
    }
    return fCellCount > 0;
}

namespace
{

uint8_t coverageOf(int64_t iValue, const uint8_t* iGamma)
{
    int64_t coverage = iValue >> 9;
    if (coverage < 0)
        coverage = -coverage;
    return iGamma[coverage > 255 ? 255 : coverage];
}

} // namespace

void sdPathRasterizer::render(uint32_t iColour, int32_t iAlpha)
{
    if (!sortCells())
        return;
    const int32_t alpha = iAlpha & 0xFF;
    if (alpha == 0)
        return;
    const uint32_t colour = (iColour & 0xFFFFFFu) | (uint32_t(alpha) << 24);

    const sdCell* const* cell = fSorted.data();
    while (*cell)
    {
        const int32_t row = (*cell)->y;
        fSpanCount = 0;
        // The covers of a closed outline sum to zero in every row; starting each row afresh also keeps a
        // row that lost cells at the cell limit from spilling its cover into the rows below.
        int64_t cover = 0;
        while (*cell && (*cell)->y == row)
        {
            int32_t x = (*cell)->x;
            const int32_t packed = (*cell)->packed;
            int64_t area = 0;
            while (*cell && (*cell)->packed == packed)
            {
                area += (*cell)->area;
                cover += (*cell)->cover;
                ++cell;
            }
            if (area != 0)
            {
                const uint8_t coverage = coverageOf((cover << 9) - area, fGamma);
                if (coverage)
                    addSpan(x, 1, coverage);
                ++x;
            }
            if (*cell && (*cell)->y == row && (*cell)->x > x)
            {
                const uint8_t coverage = coverageOf(cover << 9, fGamma);
                if (coverage)
                    addSpan(x, (*cell)->x - x, coverage);
            }
        }
        blendRow(row, colour, alpha);
    }
}

void sdPathRasterizer::addSpan(int32_t iX, int32_t iLength, uint8_t iCoverage)
{
    std::fill_n(fCoverage.data() + (iX - fMinX), iLength, iCoverage);
    if (fSpanCount > 0 && fSpans[size_t(fSpanCount - 1)].x + fSpans[size_t(fSpanCount - 1)].length == iX)
        fSpans[size_t(fSpanCount - 1)].length += iLength;
    else
        fSpans[size_t(fSpanCount++)] = {iX, iLength};
}

void sdPathRasterizer::blendRow(int32_t iRow, uint32_t iColour, int32_t iAlpha)
{
    if (iRow < 0 || iRow >= fWindowHeight)
        return;
    const int32_t colourBytes[4] = {int32_t(iColour & 0xFF), int32_t((iColour >> 8) & 0xFF),
                                    int32_t((iColour >> 16) & 0xFF), int32_t(iColour >> 24)};
    uint32_t* rowPixels = fRows[size_t(iRow)];
    for (int32_t s = 0; s < fSpanCount; ++s)
    {
        const Span span = fSpans[size_t(s)];
        const int32_t from = std::max(span.x, 0);
        const int32_t to = std::min(span.x + span.length, fWindowWidth);
        for (int32_t x = from; x < to; ++x)
        {
            const int32_t k = iAlpha * fCoverage[size_t(x - fMinX)];
            uint32_t& pixel = rowPixels[x];
            uint32_t result = 0;
            for (int channel = 0; channel < 4; ++channel)
            {
                const int32_t b = int32_t((pixel >> (8 * channel)) & 0xFF);
                result |= uint32_t(((b << 16) + k * (colourBytes[channel] - b)) >> 16) << (8 * channel);
            }
            pixel = result;
        }
    }
}
