#pragma once
// Scanline path rasterizer: closed polygons in 24.8 fixed point filled anti-aliased under the non-zero
// winding rule. Exact-area coverage is accumulated per pixel cell while the outline is built; the cells
// are sorted, swept row by row into coverage spans and blended through the rendering window.
#include "raster/sdImage.h"

#include <cstdint>
#include <vector>

// One pixel cell of the outline: its column and row relative to the window and the coverage parts.
struct sdCell
{
    int16_t x;
    int16_t y;
    int32_t packed; // y * 65536 + x: sorts by row, then column
    int32_t cover;
    int32_t area;
};

struct sdPathRasterizer
{
    static constexpr int32_t kCellsPerBlock = 4096;
    static constexpr int32_t kMaxBlocks = 1024; // per path: 4,194,304 cells
    // Points are held within this many pixels of the clip origin, so every cell fits 16 bits.
    static constexpr double kCoordinateLimit = 32767.0;

    sdPathRasterizer();
    ~sdPathRasterizer();
    sdPathRasterizer(const sdPathRasterizer&) = delete;
    sdPathRasterizer& operator=(const sdPathRasterizer&) = delete;

    // Aims the rendering window at the image's clip rectangle; false when memory for the row table runs out.
    bool setWindow(sdImage* iImage);

    // Path points in pixels relative to the clip origin. A coordinate that is not finite counts as 0;
    // an edge reaching beyond the coordinate limit is folded onto the limit box, which leaves the
    // coverage of every pixel inside the box as the exact outline gives it.
    void moveToPixels(double iX, double iY);
    void lineToPixels(double iX, double iY);

    // The outline in 24.8 fixed point relative to the window's top-left corner.
    void move(int32_t iX, int32_t iY);
    void line(int32_t iX, int32_t iY);

    // A stroke segment as its own quadrilateral sub-path: pixel coordinates relative to the clip origin,
    // butt ends, half width iHalf.
    void addSegmentQuad(float iX1, float iY1, float iX2, float iY2, float iHalf);

    // Sorts the cells when needed and blends the coverage with the colour's bytes and the alpha.
    void render(uint32_t iColour, int32_t iAlpha);

    // Path state of the canvas entries.
    bool movePending = true;
    float halfLineWidth = 0.0f;
    float strokeX = 0.0f;
    float strokeY = 0.0f;
    // Points handed to the path since it began, and the steps its edges took through cells (for tests and
    // measurement).
    int64_t pointCount = 0;
    int64_t cellSteps = 0;

    int32_t storedCells() const { return fCellCount; }

    // Edges are clipped to the canvas before they make cells (off only to compare against in tests).
    bool clipToCanvas = true;

private:
    // Indices [from, to) of a walk over cells that lie on the canvas.
    struct Range
    {
        int32_t from;
        int32_t to;
    };
    bool rowOnCanvas(int32_t iRow) const;
    int32_t cellColumn(int32_t iColumn) const;
    Range rangeOnCanvas(int32_t iFirst, int32_t iStep, int32_t iLast, int32_t iLimit) const;
    void resetStore();
    void closeSubPath();
    void setCell(int32_t iX, int32_t iY);
    void storeCell();
    void addToCell(int32_t iCover, int32_t iArea);
    void renderLine(int32_t iX1, int32_t iY1, int32_t iX2, int32_t iY2);
    void renderRowSegment(int32_t iRow, int32_t iX1, int32_t iFy1, int32_t iX2, int32_t iFy2);
    bool sortCells();
    void blendRow(int32_t iRow, uint32_t iColour, int32_t iAlpha);
    void addSpan(int32_t iX, int32_t iLength, uint8_t iCoverage);
    void foldedLine(double iX, double iY);

    // Rendering window.
    uint32_t* fOrigin = nullptr;
    int32_t fWindowWidth = 0;
    int32_t fWindowHeight = 0;
    int32_t fStride = 0;
    std::vector<uint32_t*> fRows;
    // The canvas's size: cells of rows outside it are not made, columns outside fold onto -1 and the width.
    int32_t fCanvasWidth = 0x7FFF;
    int32_t fCanvasHeight = 0x7FFF;

    // Cell store: blocks are kept across paths and reused.
    std::vector<sdCell*> fBlocks;
    int32_t fCellCount = 0;
    sdCell fCurrent{};

    // Pen and sub-path start in 24.8.
    int32_t fPenX = 0, fPenY = 0, fStartX = 0, fStartY = 0;
    int32_t fMinX = 0x7FFFFFFF, fMinY = 0x7FFFFFFF, fMaxX = -0x7FFFFFFF, fMaxY = -0x7FFFFFFF;
    bool fSortRequired = true;
    bool fSubPathOpen = false;

    // The last point and the sub-path start as given, before folding, in pixels.
    double fGivenX = 0.0, fGivenY = 0.0, fGivenStartX = 0.0, fGivenStartY = 0.0;
    bool fGivenOpen = false;

    std::vector<sdCell*> fSorted;
    // One row of coverage: bytes indexed by column - fMinX, and the spans written.
    std::vector<uint8_t> fCoverage;
    struct Span
    {
        int32_t x;
        int32_t length;
    };
    std::vector<Span> fSpans;
    int32_t fSpanCount = 0;
    uint8_t fGamma[256];
};
