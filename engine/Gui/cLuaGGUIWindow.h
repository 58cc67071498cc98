#pragma once
// The scripted GUI window of one instance, the GUI's composition root: runs the script's environment
// ("GUIBoot.lua" and the "luaInit" scripts), owns the procedure table with one object per procedure
// family, the input and the draw pass, observes its own parameters, and settles and ticks. Lives from
// the instance's boot on, with or without an editor. One thread at a time runs it: the message thread,
// or a host thread whose state call settles it (the instance serialises the two); other threads reach it
// through the store's deferred handles and the scratch pads.
#include "engine/Gui/cGUIDrawPass.h"
#include "engine/Gui/cGUIInput.h"
#include "engine/Gui/cGUIProcedures.h"
#include "engine/Gui/cGUIResources.h"
#include "engine/Gui/cModelHandoffSlot.h"
#include "engine/QuilloGlobals/cLuaWithModelSharedProc.h"
#include "platform/PlugWrap/iGUI.h"
#include "platform/common/Model/cFloatWrap.h"
#include "platform/common/Model/cStringWrap.h"
#include "platform/common/Model/iObserver.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class cDBBeats;
class cGUIDrawingContext;
class cGUIBeats;
class cGUIBrowsers;
class cGUICloud;
class cGUIHandOver;
class cGUIHostProcedures;
class cGUIMidi;
class cMidiFile;
class cProcArgs;
class cQuilloSampleData;
class cWebBrowserData;
class iSharedUserResource;
class iQuilloInstance;
namespace Block
{
class iBlock;
}
struct sdCanvas;
struct sdImage;

class cLuaGGUIWindow : public PlugWrap::iGUI, public cLuaWithModelSharedProc, public Model::iObserver
{
public:
    // The window's own procedures, by name: (values with the name first, results).
    using tProcedure = cGUIProcedures::tProcedure;
    // The same over the call's values read strictly by position.
    using tArgsProcedure = cGUIProcedures::tArgsProcedure;

    // Failures after the members exist are reported and end construction early; nothing is thrown. A
    // window left without its script environment still takes editor calls and ticks, running nothing.
    cLuaGGUIWindow(iQuilloInstance* iInstance, const std::shared_ptr<Model::iStore>& iStore,
                   const std::shared_ptr<Model::iObserverHandle>& iBlockHandleA,
                   const std::shared_ptr<Model::iObserverHandle>& iBlockHandleB);
    ~cLuaGGUIWindow() override;
    cLuaGGUIWindow(const cLuaGGUIWindow&) = delete;
    cLuaGGUIWindow& operator=(const cLuaGGUIWindow&) = delete;

    // Input (see cGUIInput); the positions of presses, wheel moves and drops are not used.
    void mouseMove(float iX, float iY) override { fInput->mouseMove(iX, iY); }
    void mouseDown(float, float, int iButton) override { fInput->mouseDown(iButton); }
    void mouseUp(float, float, int iButton) override { fInput->mouseUp(iButton); }
    void mouseWheelMove(float, float, float iDeltaX, float iDeltaY) override
    {
        fInput->mouseWheelMove(iDeltaX, iDeltaY);
    }
    void filesDropped(float, float, const std::vector<std::u16string>& iPaths) override
    {
        fInput->filesDropped(iPaths);
    }
    void setTextEditorState(const std::u16string& iText, bool iFinished) override
    {
        fInput->setTextEditorState(iText, iFinished);
    }
    // The draw pass (see cGUIDrawPass); the four coordinates are not used.
    void draw(int, int, int, int, std::vector<cGUIUpdateRegion>& oRegions) override
    {
        fDrawPass->draw(oRegions);
    }
    // Interprets a drawing stream onto the back buffer (see cGUIDrawingContext).
    void drawFromFloatSpec(int iCount, const float* iStream, size_t iSize);

    // Delivers the script environment's and handle E's notifications; returns how many.
    virtual int getPendingWorkCount();
    virtual void idle();
    // The editor attaches (the first value is not used) and detaches.
    virtual void openWindow(void* iUnused, PlugWrap::iHostGUI* iHostGUI);
    virtual void closeWindow();

    // The window's procedures first, then the shared ones.
    void proc(const std::string& iName, const Diluculum::LuaValueList& iParams,
              Diluculum::LuaValueList& oResults) override;
    void objectChanged(int iId, int iUserId) override;

    void settle();
    void addDirtyRect(int iX, int iY, int iWidth, int iHeight)
    {
        fDrawPass->addDirtyRect(iX, iY, iWidth, iHeight);
    }
    void flushRepaint() { fDrawPass->flushRepaint(); }

    // Web browsers: the list operations the procedures call; indexes only grow.
    int appendWebBrowser(int iX, int iY, int iWidth, int iHeight, const std::string& iCallback);
    bool openWebBrowser(int iIndex);
    bool closeWebBrowser(int iIndex);
    bool goToURL(int iIndex, const std::string& iUrl);

    // Resource loading (see cGUIResources).
    int loadBitmap(const std::string& iDomain, const std::string& iName, bool iFlat, int iFrameCount = 1,
                   int iExtra1 = 0, int iExtra2 = 0);
    int loadFont(const std::string& iDomain, const std::string& iName, bool iFlat);
    int appendWaveformBitmap(int iSampleIndex, int iWidth, int iHeight, const std::string& iDomain,
                             const std::string& iName, bool iFlat);

    void registerProcedure(const std::string& iName, tProcedure iProcedure);
    void addProcedure(const char* iName, tArgsProcedure iBody);
    std::vector<std::string> getProcedureNames() const;
    std::shared_ptr<iSharedUserResource> getSampleResource(int iIndex) const;
    // The root hand-over entry of an echo counter. A new entry takes the blob id, and the window listens
    // to the counter (user id 1) from then on.
    cModelHandoffSlot& lookupRootHandoff(int iCounterId, int iBlobId);

    // The cloud exchange (see cGUICloud).
    void refreshTextResourceList(const std::string& iDomain, bool iUpload, const std::string& iFileName,
                                 const std::string& iText);
    void saveTextResourceWithStamp(const std::string& iDomain, const std::string& iFileName,
                                   const std::string& iText);
    using cSampleChannelSpan = cGUIResources::cSampleChannelSpan;
    static void addSampleData(const cSampleChannelSpan& iSource, int64_t iSourceStart,
                              const cSampleChannelSpan& iTarget, int64_t iTargetStart, int64_t iCount,
                              int iFade, float iGain)
    {
        cGUIResources::addSampleData(iSource, iSourceStart, iTarget, iTargetStart, iCount, iFade, iGain);
    }
    static cSampleChannelSpan sampleChannel(cQuilloSampleData& iData, int iChannel)
    {
        return cGUIResources::sampleChannel(iData, iChannel);
    }

    // Each preset and cloud request's time limit.
    void setHttpTimeoutMs(int iTimeoutMs);
    // The boot's alerts that no display showed (no editor had opened yet): the first editor that opens
    // on a display shows them once, in one box.
    void keepUnseenBootAlerts(std::vector<std::string> iTexts) { fUnseenBootAlerts = std::move(iTexts); }

    // For the manager, tools and tests.
    const std::shared_ptr<iLuaWithModel>& getScript() const { return fScript; }
    const std::shared_ptr<Model::iStore>& getStore() const { return fStore; }
    bool isBooted() const { return fBooted; }
    bool isOpen() const { return fHostGUI != nullptr; }
    int getBackgroundBitmapIndex() const { return fDrawPass->getBackgroundBitmap(); }
    const sdCanvas& getBackBuffer() const;
    sdImage* getDefaultFont() const;
    cGUIDrawingContext& getDrawingContext() { return fDrawing; }
    const std::vector<std::shared_ptr<iSharedUserResource>>& getBitmaps() const;
    const std::vector<std::shared_ptr<iSharedUserResource>>& getFonts() const;
    const std::vector<cGUIRect>& getPendingRepaints() const { return fDrawPass->getPendingRepaints(); }
    const std::vector<cGUIRect>& getDrawList() const { return fDrawPass->getDrawList(); }
    const cPerformanceCounter& getMouseCounter() const { return fDrawPass->getMouseCounter(); }
    const cPerformanceCounter& getDrawCounter() const { return fDrawPass->getDrawCounter(); }
    int getPlugWidth() const { return fPlugWidth; }
    int getPlugHeight() const { return fPlugHeight; }
    const std::vector<std::shared_ptr<cWebBrowserData>>& getWebBrowsers() const;
    const cMidiFile& getRecordingMidiFile() const;
    cDBBeats& getBeatsDatabase();
    // The root the audio-graph procedures build into.
    const std::shared_ptr<Block::iBlock>& getGUIRoot() const;

    // The settle loop's limit of iterations for one event.
    static constexpr int kMaxSettleIterations = 99;
    static constexpr float kMaxWheelDelta = cGUIInput::kMaxWheelDelta;

private:
    // The user ids of the window's own listeners on handle E; objectChanged dispatches on them.
    enum eWindowUserId
    {
        eWindowUserId_SampleEcho = 0,
        eWindowUserId_RootEcho = 1,
        eWindowUserId_Background = 2,
        eWindowUserId_Measure = 3,
    };

    void construct();
    void runInitScripts();
    void runGUIBoot();
    void idleSteps();
    void publishTraceTexts();
    void publishQuickDebug();
    void reloadBackground();
    void registerProcedures();

    PlugWrap::iHostGUI* fHostGUI = nullptr;
    iQuilloInstance* fInstance;
    Model::cFloatWrap fVerboseTrace;
    Model::cStringWrap fMainBackground;
    int fCommandLineId = -1;
    bool fBooted = false;
    std::vector<std::string> fUnseenBootAlerts;
    // The back buffer, the clip stack, the bitmap and font lists, the default font and the spectrum.
    std::unique_ptr<cGUIDrawingContext> fDrawingContext;
    cGUIDrawingContext& fDrawing;
    std::shared_ptr<Model::iObserverHandle> fHandleE;
    std::shared_ptr<Model::iObserverHandle> fHandleF;
    int fPlugWidth = 0;
    int fPlugHeight = 0;
    int fIdleTicks = 0;
    Model::cFloatWrap fIdleTimerTick;
    uint32_t fLastTraceTextCount = 0;
    float fLastQuickDebug[4] = {0, 0, 0, 0};
    int fQuickDebugIds[4] = {-1, -1, -1, -1};
    int fQuickDebugTextIds[4] = {-1, -1, -1, -1};
    // The procedure table, then the families that register into it.
    cGUIProcedures fProcedures;
    std::unique_ptr<cGUIHandOver> fHandOver;
    std::unique_ptr<cGUIHostProcedures> fHostProcedures;
    std::unique_ptr<cGUIMidi> fMidi;
    std::unique_ptr<cGUIBeats> fBeats;
    std::unique_ptr<cGUIResources> fResources;
    std::unique_ptr<cGUIBrowsers> fBrowsers;
    std::unique_ptr<cGUICloud> fCloud;
    std::unique_ptr<cGUIDrawPass> fDrawPass;
    std::unique_ptr<cGUIInput> fInput;
};
