// The repaint rectangles, the draw pass and its drawing stream, and the performance overlay.
#include "engine/Gui/cGUIDrawPass.h"

#include "engine/Gui/cGUIDrawingContext.h"
#include "engine/Gui/cGUIProcedures.h"
#include "engine/Gui/cProcArgs.h"
#include "engine/Gui/cQuilloGUIBitmap.h"
#include "engine/Gui/cUseCachedResourceInScope.h"
#include "engine/Gui/reportGUIError.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Random.h"
#include "raster/sdBlend.h"

#include "engine/LuaWithModel/LuaHeaders.h"
#include "engine/LuaWithModel/LuaState.h"
#include "engine/LuaWithModel/LuaUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

using Diluculum::LuaValueList;

namespace
{
// Turns startup profiling off once, then calls the script's draw() only if it is defined.
constexpr const char* kDrawScript =
    "if profilingStartup then luaProfileEnable(false); profilingStartup = false end; return draw and draw()";
// Spare entries after the script's records, so a record cut short at the end is still read inside the
// array.
constexpr int kSpareEntries = 20;
// The most entries a script may hand one pass.
constexpr int kMaxPrimitives = 4194304;
// Fills the buffer area outside the plug's size when the background bitmap is exactly the plug's
// size.
constexpr uint32_t kStripColour = 0x222222;
// One colour per history, in the order of the selection bits: draw, mouse, process.
constexpr uint32_t kHistoryColours[3] = {0xFF0000, 0xFFBB00, 0x0088FF};

void setGlobalInteger(lua_State* iState, const char* iName, int64_t iValue)
{
    // The value goes to Lua as a lua_Number, which holds every int64_t used here exactly.
    lua_pushnumber(iState, static_cast<lua_Number>(iValue));
    lua_setglobal(iState, iName);
}

// Grows ioRect to the bounding box of itself and iAdd.
void growToInclude(cGUIRect& ioRect, const cGUIRect& iAdd)
{
    // Worked example: {10,10,5,5} grown by {0,20,4,4} becomes x 0 and width 15; y stays 10, and
    // the bottom reaches 24, so the height is 14.
    if (iAdd.x < ioRect.x)
    {
        ioRect.width += ioRect.x - iAdd.x;
        ioRect.x = iAdd.x;
    }
    if (iAdd.y < ioRect.y)
    {
        ioRect.height += ioRect.y - iAdd.y;
        ioRect.y = iAdd.y;
    }
    if (ioRect.x + ioRect.width < iAdd.x + iAdd.width)
        ioRect.width = iAdd.x + iAdd.width - ioRect.x;
    if (ioRect.y + ioRect.height < iAdd.y + iAdd.height)
        ioRect.height = iAdd.y + iAdd.height - ioRect.y;
}
} // namespace

cGUIDrawPass::cGUIDrawPass(cGUIProcedures& iProcedures, cGUIDrawingContext& iDrawing,
                           const std::shared_ptr<iLuaWithModel>& iScript, PlugWrap::iHostGUI* const& iHostGUI,
                           bool& ioBooted, const int& iPlugWidth, const int& iPlugHeight)
    : fProcedures(iProcedures), fStore(iProcedures.store()), fDrawing(iDrawing), fScript(iScript),
      fHostGUI(iHostGUI), fBooted(ioBooted), fPlugWidth(iPlugWidth), fPlugHeight(iPlugHeight),
      fTraceStateDrawn(IsTraceEnabled())
{
}

void cGUIDrawPass::registerProcedures()
{
    fProcedures.add("wantRepaint",
                    [this](const cProcArgs& a, LuaValueList&)
                    {
                        // A count of five reads the rectangle from arguments one to four; a count
                        // of one replaces every pending rectangle with the whole buffer; any other
                        // count does nothing, and so does any call without a host GUI.
                        if (a.count() == 5)
                        {
                            const int x = a.integer(1), y = a.integer(2), w = a.integer(3), h = a.integer(4);
                            if (fHostGUI)
                                addDirtyRect(x, y, w, h);
                        }
                        else if (a.count() == 1 && fHostGUI)
                        {
                            fPendingRepaints.clear();
                            addWholeRepaint();
                        }
                    });
}

void cGUIDrawPass::bind()
{
    // Both are created when missing: "DebugRenderArea" off (0), "NumDrawingPasses" 10.
    fDebugRenderArea.bind(fStore, Model::findOrCreateFloatObject(fStore, "DebugRenderArea", 0.0f), nullptr, 0,
                          nullptr);
    fNumDrawingPasses.bind(fStore, Model::findOrCreateFloatObject(fStore, "NumDrawingPasses", 10.0f), nullptr,
                           0, nullptr);
}

void cGUIDrawPass::initMeasuring(const std::shared_ptr<Model::iObserverHandle>& iHandle, int iUserId)
{
    // Created off (0) when missing; its changes reach the window through iHandle under iUserId.
    fMeasurePerformanceId = Model::findOrCreateFloatObject(fStore, "MeasurePerformance", 0.0f);
    fStore->addListener(iHandle, fMeasurePerformanceId, iUserId, nullptr);

    // Each history keeps kHistoryLength entries, all starting at 0.
    fDrawTimeHistory.init(fStore, "MeasuredDrawTimeHistory", kHistoryLength, 0.0f);
    fMouseTimeHistory.init(fStore, "MeasuredMouseTimeHistory", kHistoryLength, 0.0f);
    fProcessTimeHistory.init(fStore, "MeasuredProcessTimeHistory", kHistoryLength, 0.0f);
}

void cGUIDrawPass::stopMeasuring(const std::shared_ptr<Model::iObserverHandle>& iHandle, int iUserId)
{
    // A negative id means initMeasuring never ran, so there is no listener to remove.
    if (fMeasurePerformanceId >= 0)
        fStore->removeListenerOf(iHandle, fMeasurePerformanceId, iUserId, nullptr);
}

void cGUIDrawPass::switchMeasuring()
{
    // Any nonzero value turns both counters on.
    const bool on = fStore->getFloat(fMeasurePerformanceId) != 0.0f;
    fDrawCounter.setEnabled(on);
    fMouseCounter.setEnabled(on);
}

bool cGUIDrawPass::isMeasuring() const
{
    return fStore->getFloat(fMeasurePerformanceId) != 0.0f;
}

void cGUIDrawPass::pushMouseTime()
{
    if (fMouseCounter.isEnabled())
    {
        // The measured time of the ticks and events since the last push, in milliseconds.
        fMouseTimeHistory.push(static_cast<float>(static_cast<double>(fMouseCounter.getTotal()) / 1.0e6));
        // Resetting the totals makes each push cover only the time since the previous push.
        fMouseCounter.resetTotals();
    }
}

void cGUIDrawPass::addDirtyRect(int iX, int iY, int iWidth, int iHeight)
{
    // Scripts hand any int: the far edges are summed in 64 bits, and the clipped rectangle lies
    // inside the back buffer, so it fits in int again.
    const int64_t w = fDrawing.fBackBuffer.getWidth();
    const int64_t h = fDrawing.fBackBuffer.getHeight();
    // The far edges are summed in 64 bits so that large widths and heights cannot overflow. For
    // example, x -10 with width 30 on a 100-wide buffer gives right 20, x0 0, x1 20, and so a
    // width of 20.
    const int64_t right = int64_t(iX) + iWidth;
    const int64_t bottom = int64_t(iY) + iHeight;
    // A rectangle entirely outside the buffer is dropped.
    if (iX >= w || right <= 0 || iY >= h || bottom <= 0)
        return;
    const int32_t x0 = std::max(iX, 0);
    const int32_t y0 = std::max(iY, 0);
    const int32_t x1 = int32_t(std::max(std::min(right, w), int64_t(x0)));
    const int32_t y1 = int32_t(std::max(std::min(bottom, h), int64_t(y0)));
    const cGUIRect clipped{x0, y0, x1 - x0, y1 - y0};
    // The rectangle merges into the first pending one that overlaps it; the grown rectangle is not
    // checked again against the others. Rectangles that only touch at an edge do not overlap and
    // are kept apart.
    for (cGUIRect& pending : fPendingRepaints)
        if (pending.x < x1 && pending.x + pending.width > x0 && pending.y < y1 &&
            pending.y + pending.height > y0)
        {
            growToInclude(pending, clipped);
            return;
        }
    fPendingRepaints.push_back(clipped);
}

void cGUIDrawPass::flushRepaint()
{
    // Without an editor the pending rectangles stay pending.
    if (!fHostGUI)
        return;
    // Appended after any rectangles not yet drawn, since draw clears the list only after a full
    // pass.
    fDrawList.insert(fDrawList.end(), fPendingRepaints.begin(), fPendingRepaints.end());
    fPendingRepaints.clear();
    // Past the limit the whole list becomes one bounding box. With the default of 10, eleven
    // rectangles are merged into one.
    if (static_cast<float>(fDrawList.size()) > fNumDrawingPasses.get())
    {
        for (size_t i = 1; i < fDrawList.size(); ++i)
            growToInclude(fDrawList[0], fDrawList[i]);
        fDrawList.resize(1);
    }
    for (const cGUIRect& rect : fDrawList)
        fHostGUI->repaint(rect.x, rect.y, rect.width, rect.height);
}

void cGUIDrawPass::addWholeRepaint()
{
    fPendingRepaints.push_back({0, 0, fDrawing.fBackBuffer.getWidth(), fDrawing.fBackBuffer.getHeight()});
}

void cGUIDrawPass::draw(std::vector<cGUIUpdateRegion>& oRegions)
{
    // The scope times this whole call, so the total pushed below is from earlier passes.
    cMeasureTimeScope measure(fDrawCounter);
    if (fDrawCounter.isEnabled())
    {
        // Milliseconds, as the other histories.
        fDrawTimeHistory.push(static_cast<float>(static_cast<double>(fDrawCounter.getTotal()) / 1.0e6));
        fDrawCounter.resetTotals();
    }
    // With an alert open or no back buffer image, the draw list is kept for a later draw.
    if (IsAlertOpen() || !fDrawing.fBackBuffer.image)
        return;
    try
    {
        for (size_t i = 0; i < fDrawList.size(); ++i)
            drawRectangle(fDrawList[i], oRegions);
        // The list is cleared only after every rectangle is drawn; if one throws, the whole list
        // stays and is drawn again next time.
        fDrawList.clear();
    }
    catch (...)
    {
        reportCurrentGUIException("cLuaGGUIWindow draw caught exception: ",
                                  "cLuaGGUIWindow draw caught unknown exception");
    }
}

void cGUIDrawPass::drawRectangle(const cGUIRect& iRect, std::vector<cGUIUpdateRegion>& oRegions)
{
    sdCanvas& canvas = fDrawing.fBackBuffer;
    const int32_t bufferWidth = canvas.getWidth();
    const int32_t bufferHeight = canvas.getHeight();
    // Any rectangle not lying wholly inside the buffer throws; draw catches and reports it.
    if (iRect.x < 0 || iRect.y < 0 || iRect.width < 0 || iRect.height < 0 ||
        int64_t(iRect.x) + iRect.width > bufferWidth || int64_t(iRect.y) + iRect.height > bufferHeight)
        QRV_THROW(std::runtime_error("draw() BAD CLIP COORDS!"));
    // The clip confines everything drawn below, including the full-buffer fills, to this
    // rectangle.
    canvas.setClip({iRect.x, iRect.y, iRect.width, iRect.height});
    lua_State* state = fScript ? fScript->getLuaState()->getState() : nullptr;
    // Protected: the script's metatable on its globals, or its memory limit, may raise.
    if (state)
        Diluculum::Impl::RunProtected(state,
                                      [&](lua_State* iState)
                                      {
                                          // The clip globals give the near edges and the far
                                          // edges, where the far edge is one past the last pixel.
                                          setGlobalInteger(iState, "clipX1", iRect.x);
                                          setGlobalInteger(iState, "clipY1", iRect.y);
                                          setGlobalInteger(iState, "clipX2", int64_t(iRect.x) + iRect.width);
                                          setGlobalInteger(iState, "clipY2", int64_t(iRect.y) + iRect.height);
                                      });

    // The order matters: background, script, script primitives, debug tint, tracing banner,
    // overlay, then opaque alpha.
    drawBackground();
    if (fBooted && fScript)
    {
        try
        {
            fScript->doString(kDrawScript);
        }
        catch (const std::exception& e)
        {
            ShowAlert(std::string("cLuaGGUIWindow lua draw exception: ") + e.what());
            // Clearing the flag stops the script from being drawn on every later pass, and also
            // stops its primitives below.
            fBooted = false;
        }
        catch (...)
        {
            ShowAlert("cLuaGGUIWindow lua draw exception: UNKNOWN");
            fBooted = false;
        }
    }
    // Primitives are read only while still booted, so a failed draw() skips them in the same pass.
    if (fBooted && state)
        drawScriptPrimitives(state);

    if (fDebugRenderArea.get() != 0.0f)
    {
        // A random tint is added over the whole buffer; the clip limits it to this rectangle, so
        // each repaint shows up in a fresh colour.
        const int tint = (OmxRand::rand() * 10000 + OmxRand::rand()) & 0x3F3F3F;
        canvas.fillRect({0, 0, bufferWidth, bufferHeight}, static_cast<uint32_t>(tint), eBlendMode_Add, 255);
    }
    const bool tracing = IsTraceEnabled();
    if (tracing != fTraceStateDrawn)
    {
        fTraceStateDrawn = tracing;
        // A change in tracing marks the whole buffer dirty, so the banner appears or goes
        // everywhere after the next flush.
        addDirtyRect(0, 0, bufferWidth, bufferHeight);
    }
    if (tracing)
        canvas.drawTextLine("VERBOSE TRACING IS ON !    <#>    ", &fDrawing.fDefaultFont, 40, fPlugHeight - 4,
                            0xFF0000, 0, 0, eBlendMode_ColorMask, 255);
    if (fMeasurePerformanceId >= 0 && fStore->getFloat(fMeasurePerformanceId) != 0.0f)
        drawPerformanceOverlay(Model::truncateToInt(fStore->getFloat(fMeasurePerformanceId)));

    // Points to the rectangle's top-left pixel; rows are bufferWidth pixels apart.
    uint32_t* first = canvas.getPixels() + size_t(iRect.x) + size_t(bufferWidth) * size_t(iRect.y);
    for (int32_t row = 0; row < iRect.height; ++row)
        for (int32_t column = 0; column < iRect.width; ++column)
            first[size_t(row) * size_t(bufferWidth) + size_t(column)] |= 0xFF000000u;
    cGUIUpdateRegion region;
    region.fX = iRect.x;
    region.fY = iRect.y;
    region.fWidth = iRect.width;
    region.fHeight = iRect.height;
    // The stride is in bytes, four per 32-bit pixel.
    region.fStride = bufferWidth * 4;
    // The region points into the back buffer, so its pixels change with the next draw.
    region.fPixels = first;
    oRegions.push_back(region);
}

void cGUIDrawPass::drawBackground()
{
    // The default index of -1, or any index outside the bitmap list, draws no background.
    if (fBackgroundBitmap < 0 || fBackgroundBitmap >= static_cast<int>(fDrawing.fBitmaps.size()))
        return;
    cUseCachedResourceInScope use(fDrawing.fBitmaps[size_t(fBackgroundBitmap)]);
    auto* bitmap = use.as<cQuilloGUIBitmap>();
    if (!bitmap || !bitmap->fCanvas.image)
        return;
    sdCanvas& canvas = fDrawing.fBackBuffer;
    const int32_t width = canvas.getWidth();
    const int32_t height = canvas.getHeight();
    // A bitmap of exactly the plug's size is drawn unscaled at the origin, and the buffer beyond
    // the plug's width and height is filled with kStripColour; any other size is stretched over
    // the whole buffer.
    if (bitmap->fCanvas.getWidth() == fPlugWidth && bitmap->fCanvas.getHeight() == fPlugHeight)
    {
        canvas.blitImage(&bitmap->fCanvas.image, 0, 0, 0, 255, 0x808080);
        canvas.fillRectOpaque({fPlugWidth, 0, width - fPlugWidth, height}, kStripColour);
        canvas.fillRectOpaque({0, fPlugHeight, fPlugWidth, height - fPlugHeight}, kStripColour);
    }
    else
        canvas.stretchBlit(&bitmap->fCanvas.image, {0, 0, width, height},
                           {0, 0, bitmap->fCanvas.getWidth(), bitmap->fCanvas.getHeight()}, 0);
}

void cGUIDrawPass::drawScriptPrimitives(lua_State* iState)
{
    // Protected, as the clip globals: reading a global may run the script's metatable. The values read
    // stay in the protected call's own stack frame, which ends with it.
    int count = 0;
    Diluculum::Impl::RunProtected(iState,
                                  [&](lua_State* iInner)
                                  {
                                      lua_getglobal(iInner, "GUIPrimitivesN");
                                      // A missing or non-number count throws, and so does a
                                      // missing table further on; draw reports what is thrown.
                                      if (!lua_isnumber(iInner, -1))
                                          QRV_THROW(std::runtime_error("draw() missing GUIPrimitivesN!"));
                                      // The count goes through float before truncation, so counts
                                      // above 2^24 can be rounded.
                                      count =
                                          Model::truncateToInt(static_cast<float>(lua_tonumber(iInner, -1)));
                                      if (count > kMaxPrimitives)
                                          QRV_THROW(std::runtime_error("draw() GUIPrimitivesN too large!"));
                                      lua_getglobal(iInner, "GUIPrimitives");
                                      if (!lua_istable(iInner, -1))
                                          QRV_THROW(std::runtime_error("draw() missing GUIPrimitives!"));
                                      // None or a negative count draws nothing from the script.
                                      if (count <= 0)
                                          return;
                                      const int table = lua_gettop(iInner);
                                      // The spare entries let a record cut short at the end still
                                      // be read inside the vector.
                                      fDrawScratch.resize(size_t(count) + kSpareEntries);
                                      for (int i = 1; i <= count; ++i)
                                      {
                                          // The raw read bypasses metatables, and an entry that is
                                          // not a number reads as 0.
                                          lua_rawgeti(iInner, table, i);
                                          fDrawScratch[size_t(i - 1)] =
                                              static_cast<float>(lua_tonumber(iInner, -1));
                                          lua_pop(iInner, 1);
                                      }
                                      // Zeroes the spare entries so that no records from an
                                      // earlier pass remain after the count.
                                      std::fill(fDrawScratch.begin() + count, fDrawScratch.end(), 0.0f);
                                  });
    if (count > 0)
        fDrawing.drawFromFloatSpec(count, fDrawScratch.data(), fDrawScratch.size());
}

void cGUIDrawPass::drawPerformanceOverlay(int iSelection)
{
    sdCanvas& canvas = fDrawing.fBackBuffer;
    // The dark panel lies under the graphs; the line at y 34 is their baseline.
    canvas.fillRectOpaque({10, 5, 178, 30}, 0xFF000000u);
    canvas.drawLine(11, 34, 139, 34, 0x333333, 0);
    const cModelHistory* histories[3] = {&fDrawTimeHistory, &fMouseTimeHistory, &fProcessTimeHistory};
    // The floor keeps the divisions below from dividing by zero when every selected entry is 0.
    float peak = 1e-11f;
    // The peak is taken only over the selected histories, so each graph shares one scale.
    for (int h = 0; h < 3; ++h)
        if (iSelection & (1 << h))
            for (int j = 0; j < kHistoryLength; ++j)
                peak = std::max(peak, histories[h]->getEntry(j));
    for (int h = 0; h < 3; ++h)
    {
        if (!(iSelection & (1 << h)))
            continue;
        const int index = histories[h]->getWriteIndex();
        canvas.beginStroke(1.6f);
        for (int j = 0; j < kHistoryLength; ++j)
        {
            // Reading starts one past the write index and wraps around, so the graph runs from
            // oldest to newest.
            const float value = histories[h]->getEntry((index + 1 + j) % kHistoryLength);
            // A value of 0 sits on the baseline at y 34, and the peak reaches y 5, which is 29
            // pixels above it.
            canvas.strokeLineTo(float(j + 11), 34.0f - value * 29.0f / peak);
        }
        canvas.fillPath(kHistoryColours[h], eBlendMode_ColorMask, 255);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(peak));
    canvas.drawTextLine(text, &fDrawing.fDefaultFont, 138, 20, 0xFFFFFF, 0, 0, eBlendMode_ColorMask, 255);
    // The second figure is the peak turned into a per-second rate; for example, a 20 ms peak shows
    // 50.
    std::snprintf(text, sizeof text, "%f", 1000.0 / double(peak));
    canvas.drawTextLine(text, &fDrawing.fDefaultFont, 138, 33, 0xFFFFFF, 0, 0, eBlendMode_ColorMask, 255);
}
