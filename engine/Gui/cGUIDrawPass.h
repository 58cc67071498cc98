#pragma once
// The pixel end of the GUI: the rectangles the script asks to repaint, their hand-off to the editor, and
// the draw pass that fills each through the script's draw() onto the back buffer, with the background,
// the debug tints and the performance overlay over the measured draw, input and process times. Message
// thread only.
#include "engine/Gui/cModelHistory.h"
#include "engine/Gui/cPerformanceCounter.h"
#include "platform/PlugWrap/iGUI.h"
#include "platform/common/Model/cFloatWrap.h"

#include <cstdint>
#include <memory>
#include <vector>

class cGUIDrawingContext;
class cGUIProcedures;
class iLuaWithModel;
namespace Model
{
class iObserverHandle;
class iStore;
} // namespace Model
struct lua_State;

struct cGUIRect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const cGUIRect&) const = default;
};

class cGUIDrawPass
{
public:
    // The script, the host GUI, the boot flag and the plug's size are the window's. A script draw() that
    // fails clears the boot flag: nothing of the script is drawn again.
    cGUIDrawPass(cGUIProcedures& iProcedures, cGUIDrawingContext& iDrawing,
                 const std::shared_ptr<iLuaWithModel>& iScript, PlugWrap::iHostGUI* const& iHostGUI,
                 bool& ioBooted, const int& iPlugWidth, const int& iPlugHeight);
    cGUIDrawPass(const cGUIDrawPass&) = delete;
    cGUIDrawPass& operator=(const cGUIDrawPass&) = delete;

    // "wantRepaint".
    void registerProcedures();
    // "DebugRenderArea" and "NumDrawingPasses".
    void bind();
    // "MeasurePerformance", heard through iHandle as iUserId, and the three time histories.
    void initMeasuring(const std::shared_ptr<Model::iObserverHandle>& iHandle, int iUserId);
    void stopMeasuring(const std::shared_ptr<Model::iObserverHandle>& iHandle, int iUserId);
    // The counters follow "MeasurePerformance".
    void switchMeasuring();
    bool isMeasuring() const;
    // The input and idle time measured since the last push, into its history.
    void pushMouseTime();

    void addDirtyRect(int iX, int iY, int iWidth, int iHeight);
    // The whole back buffer as one pending rectangle.
    void addWholeRepaint();
    // Moves the pending rectangles to the draw list (merged into one beyond "NumDrawingPasses") and asks
    // the editor to repaint each; nothing without an editor.
    void flushRepaint();
    void clearDrawList() { fDrawList.clear(); }
    // Repaints every rectangle of the draw list and appends one region per rectangle.
    void draw(std::vector<cGUIUpdateRegion>& oRegions);

    void setBackgroundBitmap(int iIndex) { fBackgroundBitmap = iIndex; }
    int getBackgroundBitmap() const { return fBackgroundBitmap; }
    const std::vector<cGUIRect>& getPendingRepaints() const { return fPendingRepaints; }
    const std::vector<cGUIRect>& getDrawList() const { return fDrawList; }
    cPerformanceCounter& getMouseCounter() { return fMouseCounter; }
    const cPerformanceCounter& getMouseCounter() const { return fMouseCounter; }
    const cPerformanceCounter& getDrawCounter() const { return fDrawCounter; }

    static constexpr int kHistoryLength = 128;

private:
    void drawRectangle(const cGUIRect& iRect, std::vector<cGUIUpdateRegion>& oRegions);
    void drawBackground();
    void drawScriptPrimitives(lua_State* iState);
    void drawPerformanceOverlay(int iSelection);

    cGUIProcedures& fProcedures;
    std::shared_ptr<Model::iStore> fStore;
    cGUIDrawingContext& fDrawing;
    const std::shared_ptr<iLuaWithModel>& fScript;
    PlugWrap::iHostGUI* const& fHostGUI;
    bool& fBooted;
    const int& fPlugWidth;
    const int& fPlugHeight;
    Model::cFloatWrap fDebugRenderArea;
    Model::cFloatWrap fNumDrawingPasses;
    std::vector<cGUIRect> fPendingRepaints;
    std::vector<cGUIRect> fDrawList;
    // The script's drawing records of the current rectangle; keeps its storage from pass to pass.
    std::vector<float> fDrawScratch;
    int fBackgroundBitmap = -1;
    bool fTraceStateDrawn;
    int fMeasurePerformanceId = -1;
    cPerformanceCounter fDrawCounter;
    cModelHistory fDrawTimeHistory;
    cPerformanceCounter fMouseCounter;
    cModelHistory fMouseTimeHistory;
    cModelHistory fProcessTimeHistory;
};
