// The window's construction, opening, closing and destruction, and what it forwards to its families.
#include "engine/Gui/cLuaGGUIWindow.h"

#include "engine/Gui/cGUIBeats.h"
#include "engine/Gui/cGUIBrowsers.h"
#include "engine/Gui/cGUIDrawingContext.h"
#include "engine/Gui/cGUICloud.h"
#include "engine/Gui/cGUIHandOver.h"
#include "engine/Gui/cGUIHostProcedures.h"
#include "engine/Gui/cGUIMidi.h"
#include "engine/Gui/cQuilloGUIFont.h"
#include "engine/Gui/iQuilloInstance.h"
#include "engine/Gui/reportGUIError.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <utility>

namespace
{
// Passed to loadCheckedFont as the spacing argument when the default font is read in construct.
constexpr int kSpacingFromFirstGlyph = -6666;
} // namespace

// Members are built in their declaration order, not this list's order. fDrawing binds to
// *fDrawingContext, which is declared before it, and fProcedures is declared before every family
// that takes it. fDrawPass comes before fInput, so its mouse counter exists when fInput is built.
cLuaGGUIWindow::cLuaGGUIWindow(iQuilloInstance* iInstance, const std::shared_ptr<Model::iStore>& iStore,
                               const std::shared_ptr<Model::iObserverHandle>& iBlockHandleA,
                               const std::shared_ptr<Model::iObserverHandle>& iBlockHandleB)
    : fInstance(iInstance), fDrawingContext(std::make_unique<cGUIDrawingContext>()),
      fDrawing(*fDrawingContext), fProcedures(iInstance, iStore),
      fHandOver(std::make_unique<cGUIHandOver>(fProcedures, iBlockHandleA, iBlockHandleB, fHandleE,
                                               eWindowUserId_SampleEcho, eWindowUserId_RootEcho)),
      fHostProcedures(std::make_unique<cGUIHostProcedures>(fProcedures, fHostGUI)),
      fMidi(std::make_unique<cGUIMidi>(fProcedures)), fBeats(std::make_unique<cGUIBeats>(fProcedures)),
      fResources(std::make_unique<cGUIResources>(fProcedures, fDrawing, *fHandOver)),
      fBrowsers(std::make_unique<cGUIBrowsers>(fProcedures, fScript, fHostGUI)),
      fCloud(std::make_unique<cGUICloud>(fProcedures, fIdleTicks)),
      fDrawPass(std::make_unique<cGUIDrawPass>(fProcedures, fDrawing, fScript, fHostGUI, fBooted, fPlugWidth,
                                               fPlugHeight)),
      fInput(std::make_unique<cGUIInput>(iStore, fScript, fDrawPass->getMouseCounter(),
                                         [this]
                                         {
                                             // Each input event ends by settling the window and
                                             // then flushing the repaints the settle left.
                                             settle();
                                             flushRepaint();
                                         }))
{
    // construct reads fStore and fDrawing.fStore throughout, so both must be set before it runs.
    fStore = iStore;
    fDrawing.fStore = iStore;
    // Anything construct throws is reported, not rethrown, so the window may exist with only part
    // of its setup done. The steps after the failing one are skipped.
    try
    {
        construct();
    }
    catch (...)
    {
        reportCurrentGUIException("cLuaGGUIWindow cLuaGGUIWindow() caught exception: ",
                                  "cLuaGGUIWindow cLuaGGUIWindow() caught unknown exception");
    }
}

// The order matters. Procedures are registered before any script can call them. Handle E is
// created before fMainBackground and the measuring bind to it, and handle F before the script
// connection that uses it. The init scripts run before GUIBoot.lua, and the plug size is read
// after them.
void cLuaGGUIWindow::construct()
{
    registerProcedures();
    fCloud->init();
    fBeats->build();

    fInput->bindPointer();
    fVerboseTrace.bind(fStore, Model::findOrCreateFloatObject(fStore, "verboseTrace", 0.0f), nullptr, 0,
                       nullptr);
    fDrawPass->bind();

    // Both handles report to this window through objectChanged, and objectChanged dispatches on
    // the user id each bind gives.
    fHandleE = fStore->createObserverHandle(this, false);
    fHandleF = fStore->createObserverHandle(this, false);

    fMainBackground.bind(fStore, Model::findOrCreateStringObject(fStore, "MainBackground", ""), fHandleE,
                         eWindowUserId_Background);

    fIdleTimerTick.bind(fStore, Model::findOrCreateFloatObject(fStore, "IdleTimerTick", 0.0f), nullptr, 0,
                        nullptr);
    fInput->bindTextEditor();

    fHandOver->createRoot();

    fDrawPass->initMeasuring(fHandleE, eWindowUserId_Measure);

    fMidi->init();
    fCommandLineId = Model::findOrCreateStringObject(fStore, "CommandLine", "");

    std::shared_ptr<iQuilloGlobals> globals = getQuilloGlobals();
    fScript = createLuaWithModelConnection(fStore, globals, this, fHandleF, true);

    std::string fontName;
    // The font parameter's default gives "gen_font9", so the file looked up is "gen_font9.tga" in
    // the "app" domain.
    fStore->getString(Model::findOrCreateStringObject(fStore, "DefaultFont", "gen_font9"), fontName);
    const std::string fontFile = fontName + ".tga";
    bool fontRead = false;
    if (globals && globals->resourceExists("app", fontFile.c_str(), true))
    {
        std::vector<uint8_t> bytes;
        globals->getRawResource("app", fontFile.c_str(), true, bytes);
        // The bytes end with one zero byte that is not part of the file.
        fontRead =
            loadCheckedFont(&fDrawing.fDefaultFont, static_cast<int>(bytes.empty() ? 0 : bytes.size() - 1),
                            bytes.data(), kSpacingFromFirstGlyph, fontFile.c_str());
    }
    // A damaged font file is shown as a missing one: the built-in font.
    if (!fontRead)
        sdImage::createBuiltInFont(&fDrawing.fDefaultFont);

    // The init scripts define what GUIBoot.lua may rely on, so they run first; GUIBoot.lua alone
    // decides fBooted.
    runInitScripts();
    runGUIBoot();

    // The size is read after the scripts have run. If either name is missing and the lookup
    // throws, the constructor's catch reports it, and the background default and quick-debug reset
    // below do not happen.
    fPlugWidth = static_cast<int>(fStore->getFloat(Model::nameToIdThrowOnFail(fStore, "PlugWidth")));
    fPlugHeight = static_cast<int>(fStore->getFloat(Model::nameToIdThrowOnFail(fStore, "PlugHeight")));
    if (std::string(fMainBackground.get()).empty())
        fMainBackground.set("gen_back.tga");
    // User id 2 is eWindowUserId_Background, so this goes through the background listener once at
    // boot, as a change of that object would. The id -1 names no particular object.
    objectChanged(-1, 2);
    for (float& value : fLastQuickDebug)
        value = 0.0f;
}

// Without globals nothing runs. Each init file runs in its own try, so one failing file is
// reported and the files after it still run.
void cLuaGGUIWindow::runInitScripts()
{
    std::shared_ptr<iQuilloGlobals> globals = getQuilloGlobals();
    if (!globals)
        return;
    const std::vector<std::string> names = globals->getLuaInitFiles();
    for (const std::string& name : names)
    {
        std::string text;
        globals->getTextResource("app", name.c_str(), true, text);
        try
        {
            fScript->doString(text);
        }
        catch (...)
        {
            reportCurrentGUIException(("cLuaGGUIWindow init caught exception: " + name + "  ").c_str(),
                                      ("cLuaGGUIWindow init caught unknown exception: " + name).c_str());
        }
    }
}

// A missing GUIBoot.lua shows an alert and leaves fBooted false. fBooted turns true only when the
// whole script returns without throwing.
void cLuaGGUIWindow::runGUIBoot()
{
    std::shared_ptr<iQuilloGlobals> globals = getQuilloGlobals();
    if (!globals || !globals->resourceExists("app", "GUIBoot.lua", true))
    {
        ShowAlert("No GUIBoot found!\nIf downloaded, make sure the zip was extracted correctly.\n"
                  "Otherwise check your installation.");
        return;
    }
    std::string text;
    globals->getTextResource("app", "GUIBoot.lua", true, text);
    try
    {
        fScript->doString(text);
        fBooted = true;
    }
    catch (...)
    {
        reportCurrentGUIException("cLuaGGUIWindow GUIBoot.lua init caught exception: ",
                                  "cLuaGGUIWindow GUIBoot.lua init caught unknown exception");
    }
}

// closeApp runs first, while the procedures and families it may call still exist. The procedures
// are then cleared before the families are torn down, so no script call can reach a family in the
// middle of teardown. The script connection and the handles go last.
cLuaGGUIWindow::~cLuaGGUIWindow()
{
    if (fScript)
    {
        // A failing closeApp must not leave the destructor: it is logged and destruction goes on.
        try
        {
            fScript->doString("if closeApp then closeApp() end");
        }
        catch (const std::exception& e)
        {
            LogMessage("cLuaGGUIWindow closeApp failed: %s", e.what());
        }
        catch (...)
        {
            LogMessage("cLuaGGUIWindow closeApp failed");
        }
    }
    // No handle of this window may resolve once its objects are gone.
    fHandOver->withdraw();
    fProcedures.clear();
    if (fStore && fHandleE)
        fDrawPass->stopMeasuring(fHandleE, eWindowUserId_Measure);
    fMidi->clearFilterMaps();
    fBrowsers->clear();
    fHandOver->resetRoot();
    fMainBackground.unbind();
    fInput->unbind();
    sdImage::release(&fDrawing.fDefaultFont);
    fDrawing.fBackBuffer.release();
    fScript.reset();
    fHandleE.reset();
    fHandleF.reset();
}

// With the "big_debug" parameter non-zero, the back buffer is larger than the plug: an 800 by 600
// plug gets a 1200 by 800 buffer. The whole-window repaint is queued before the script's
// openWindow and flushed after it.
void cLuaGGUIWindow::openWindow(void*, PlugWrap::iHostGUI* iHostGUI)
{
    fHostGUI = iHostGUI;
    // Rectangles kept from an earlier editor may not fit the new back buffer; the whole is repainted.
    fDrawPass->clearDrawList();
    const bool big = fStore->getFloat(Model::findOrCreateFloatObject(fStore, "big_debug", 0.0f)) != 0.0f;
    fDrawing.fBackBuffer.createImage(big ? fPlugWidth + 400 : fPlugWidth,
                                     big ? fPlugHeight + 200 : fPlugHeight, 0, nullptr, -1, 0);
    fBrowsers->openAll();
    fDrawPass->addWholeRepaint();
    if (fScript)
        fScript->doString("if openWindow then openWindow() end");
    flushRepaint();
    // std::exchange empties the list while it is read, so the alerts appear once. Two alerts "A"
    // and "B" show as "A", a blank line, then "B". While no alert can reach a display, they stay
    // kept for a later open.
    if (!fUnseenBootAlerts.empty() && AlertsReachADisplay())
    {
        std::string text;
        for (const std::string& alert : std::exchange(fUnseenBootAlerts, {}))
            text += (text.empty() ? "" : "\n\n") + alert;
        ShowAlert(text);
    }
}

void cLuaGGUIWindow::closeWindow()
{
    // fHostGUI is cleared before the script's closeWindow runs, so isOpen already reports false
    // during it.
    fHostGUI = nullptr;
    // The editor closes by destroying its handle, and nothing may leave a destructor: a failing script
    // closeWindow is reported and the window closes all the same.
    try
    {
        if (fScript)
            fScript->doString("if closeWindow then closeWindow() end");
    }
    catch (...)
    {
        reportCurrentGUIException("cLuaGGUIWindow closeWindow caught exception: ",
                                  "cLuaGGUIWindow closeWindow caught unknown exception");
    }
    fBrowsers->closeAll();
    // The back buffer lives only while an editor is open; openWindow creates it again at the size
    // in force then.
    fDrawing.fBackBuffer.release();
}

// Returns the index that openWebBrowser, closeWebBrowser and goToURL take; these calls report
// success through their bool.
int cLuaGGUIWindow::appendWebBrowser(int iX, int iY, int iWidth, int iHeight, const std::string& iCallback)
{
    return fBrowsers->append(iX, iY, iWidth, iHeight, iCallback);
}

bool cLuaGGUIWindow::openWebBrowser(int iIndex)
{
    return fBrowsers->open(iIndex);
}

bool cLuaGGUIWindow::closeWebBrowser(int iIndex)
{
    return fBrowsers->close(iIndex);
}

bool cLuaGGUIWindow::goToURL(int iIndex, const std::string& iUrl)
{
    return fBrowsers->goToURL(iIndex, iUrl);
}

const std::vector<std::shared_ptr<cWebBrowserData>>& cLuaGGUIWindow::getWebBrowsers() const
{
    return fBrowsers->get();
}

const std::shared_ptr<Block::iBlock>& cLuaGGUIWindow::getGUIRoot() const
{
    return fHandOver->getRoot();
}

// The counter and blob ids are handed on unchanged; a new entry makes the window listen to the
// counter.
cModelHandoffSlot& cLuaGGUIWindow::lookupRootHandoff(int iCounterId, int iBlobId)
{
    return fHandOver->lookupRootHandoff(iCounterId, iBlobId);
}

const cMidiFile& cLuaGGUIWindow::getRecordingMidiFile() const
{
    return fMidi->getRecordingMidiFile();
}

cDBBeats& cLuaGGUIWindow::getBeatsDatabase()
{
    return fBeats->getDatabase();
}

int cLuaGGUIWindow::loadBitmap(const std::string& iDomain, const std::string& iName, bool iFlat,
                               int iFrameCount, int iExtra1, int iExtra2)
{
    return fResources->loadBitmap(iDomain, iName, iFlat, iFrameCount, iExtra1, iExtra2);
}

int cLuaGGUIWindow::loadFont(const std::string& iDomain, const std::string& iName, bool iFlat)
{
    return fResources->loadFont(iDomain, iName, iFlat);
}

int cLuaGGUIWindow::appendWaveformBitmap(int iSampleIndex, int iWidth, int iHeight,
                                         const std::string& iDomain, const std::string& iName, bool iFlat)
{
    return fResources->appendWaveformBitmap(iSampleIndex, iWidth, iHeight, iDomain, iName, iFlat);
}

std::shared_ptr<iSharedUserResource> cLuaGGUIWindow::getSampleResource(int iIndex) const
{
    return fResources->getSampleResource(iIndex);
}

void cLuaGGUIWindow::refreshTextResourceList(const std::string& iDomain, bool iUpload,
                                             const std::string& iFileName, const std::string& iText)
{
    fCloud->refreshTextResourceList(iDomain, iUpload, iFileName, iText);
}

void cLuaGGUIWindow::saveTextResourceWithStamp(const std::string& iDomain, const std::string& iFileName,
                                               const std::string& iText)
{
    fCloud->saveTextResourceWithStamp(iDomain, iFileName, iText);
}

void cLuaGGUIWindow::setHttpTimeoutMs(int iTimeoutMs)
{
    fCloud->setHttpTimeoutMs(iTimeoutMs);
}

// Draws onto fDrawing's back buffer, which openWindow creates and closeWindow releases.
void cLuaGGUIWindow::drawFromFloatSpec(int iCount, const float* iStream, size_t iSize)
{
    fDrawing.drawFromFloatSpec(iCount, iStream, iSize);
}

// Between a closeWindow and the next openWindow, this buffer has been released.
const sdCanvas& cLuaGGUIWindow::getBackBuffer() const
{
    return fDrawing.fBackBuffer;
}

// This is the font construct loaded from the "DefaultFont" file, or the built-in font when that
// file is missing or fails to load. The destructor releases it.
sdImage* cLuaGGUIWindow::getDefaultFont() const
{
    return fDrawing.fDefaultFont;
}

const std::vector<std::shared_ptr<iSharedUserResource>>& cLuaGGUIWindow::getBitmaps() const
{
    return fDrawing.fBitmaps;
}

const std::vector<std::shared_ptr<iSharedUserResource>>& cLuaGGUIWindow::getFonts() const
{
    return fDrawing.fFonts;
}
