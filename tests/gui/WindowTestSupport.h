#pragma once
// A GUI window over a store with the parameters the instance's boot makes, on a fresh machine root
// whose "app" domain the test fills, and a host GUI that records its calls.
#include "engine/Gui/cGUIDrawingContext.h"
#include "engine/Gui/cKeptState.h"
#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/Gui/iQuilloInstance.h"
#include "tests/gui/GuiTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace qrvtest
{
// The engine's side of the instance: only the block factory.
class FakeInstance : public iQuilloInstance
{
public:
    void beginEdit(int) override {}
    void pushAutomationToHost() override {}
    std::string getWrapperType() override { return "test"; }
    void endEdit(int) override {}
    std::shared_ptr<Block::iBlockFactory> getBlockFactory() override;
    cKeptState& getKeptState() override { return fKeptState; }
    cKeptState fKeptState;
};

class RecordedBrowser : public PlugWrap::iWebBrowser
{
public:
    RecordedBrowser(std::vector<std::string>& ioCalls) : fCalls(ioCalls) {}
    ~RecordedBrowser() override { fCalls.push_back("browser gone"); }
    void goToURL(const std::string& iUrl) override { fCalls.push_back("goto " + iUrl); }
    std::vector<std::string>& fCalls;
};

class RecordingHostGUI : public PlugWrap::iHostGUI
{
public:
    void repaint(int iX, int iY, int iWidth, int iHeight) override;
    PlugWrap::iWebBrowser* createWebBrowser(int iX, int iY, int iWidth, int iHeight,
                                            PlugWrap::iWebBrowserEvents* iEvents) override;
    void showTextEditor(int, int, int, int, const std::u16string&, bool, int) override {}
    std::vector<std::string> fCalls;
    PlugWrap::iWebBrowserEvents* fLastEvents = nullptr;
};

// The store the instance's boot leaves for the GUI: plug size, trace texts and quick-debug slots.
std::shared_ptr<Model::iStore> makeBootedStore(int iWidth = 900, int iHeight = 600);

class WindowTest
{
public:
    WindowTest();
    ~WindowTest();
    std::shared_ptr<cLuaGGUIWindow> build(int iWidth = 900, int iHeight = 600);
    float get(const char* iName);
    void set(const char* iName, float iValue);
    std::string getText(const char* iName);

    AlertLog fAlerts;
    QuilloRoot fDomains;
    FakeInstance fInstance;
    std::shared_ptr<Model::iStore> fStore;
    std::shared_ptr<cLuaGGUIWindow> fWindow;
    RecordingHostGUI fHost;
};
} // namespace qrvtest
