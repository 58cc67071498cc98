/*
 * Holds the fakes and helpers the window tests share. RecordingHostGUI and each browser it creates
 * write their calls as text lines into one fCalls vector. makeBootedStore fills a store with the
 * objects the GUI reads, and WindowTest builds a cLuaGGUIWindow over that store and reads or
 * writes its values by name. A fixture may set fStore before build, since build makes a store only
 * when none is there.
 */
#include "tests/gui/WindowTestSupport.h"

#include "platform/audio/BlockTypes/BlockTypes.h"
#include "platform/common/Model/ModelUtils.h"

#include <cstdio>

namespace qrvtest
{
std::shared_ptr<Block::iBlockFactory> FakeInstance::getBlockFactory()
{
    return Block::createBlockFactory();
}

void RecordingHostGUI::repaint(int iX, int iY, int iWidth, int iHeight)
{
    fCalls.push_back("repaint " + std::to_string(iX) + " " + std::to_string(iY) + " " +
                     std::to_string(iWidth) + " " + std::to_string(iHeight));
}

PlugWrap::iWebBrowser* RecordingHostGUI::createWebBrowser(int iX, int iY, int iWidth, int iHeight,
                                                          PlugWrap::iWebBrowserEvents* iEvents)
{
    fCalls.push_back("browser " + std::to_string(iX) + " " + std::to_string(iY) + " " +
                     std::to_string(iWidth) + " " + std::to_string(iHeight));
    // Kept so a test can call the events object handed over with the browser.
    fLastEvents = iEvents;
    // The host keeps no pointer to the browser, and the browser's destructor writes "browser gone"
    // into this host's fCalls, so the browser must be destroyed before the host.
    return new RecordedBrowser(fCalls);
}

std::shared_ptr<Model::iStore> makeBootedStore(int iWidth, int iHeight)
{
    auto store = Model::createStore(4000);
    // A width of 0 or less leaves PlugWidth out, so a test can build a store without it;
    // PlugHeight is always made.
    if (iWidth > 0)
        Model::findOrCreateFloatObject(store, "PlugWidth", static_cast<float>(iWidth));
    Model::findOrCreateFloatObject(store, "PlugHeight", static_cast<float>(iHeight));
    char name[32];
    for (int i = 1; i <= 9; ++i)
    {
        // traceText1 to traceText9 each start out holding their own name.
        std::snprintf(name, sizeof name, "traceText%d", i);
        Model::findOrCreateStringObject(store, name, name);
    }
    // QuickDebug0 to QuickDebug3 start at 0, and their text partners start empty.
    for (int i = 0; i < 4; ++i)
    {
        std::snprintf(name, sizeof name, "QuickDebug%d", i);
        Model::findOrCreateFloatObject(store, name, 0.0f);
        std::snprintf(name, sizeof name, "QuickDebugText%d", i);
        Model::findOrCreateStringObject(store, name, "");
    }
    return store;
}

WindowTest::WindowTest() = default;

WindowTest::~WindowTest()
{
    // The window goes first, while fHost and every other member still exist. Left to member order,
    // fHost, declared last, would be destroyed before fWindow.
    fWindow.reset();
    fStore.reset();
}

std::shared_ptr<cLuaGGUIWindow> WindowTest::build(int iWidth, int iHeight)
{
    if (!fStore)
        fStore = makeBootedStore(iWidth, iHeight);
    // Each call makes a new window on the same store, replacing the previous one.
    fWindow = std::make_shared<cLuaGGUIWindow>(&fInstance, fStore, nullptr, nullptr);
    return fWindow;
}

float WindowTest::get(const char* iName)
{
    return fStore->getFloat(fStore->lookupId(iName));
}

void WindowTest::set(const char* iName, float iValue)
{
    fStore->setFloat(fStore->lookupId(iName), iValue);
}

std::string WindowTest::getText(const char* iName)
{
    std::string text;
    fStore->getString(fStore->lookupId(iName), text);
    return text;
}
} // namespace qrvtest
