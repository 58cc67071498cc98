/*
 * Tests cGGUI, which stamps a build date into the version text and hands out window proxies over
 * one shared cLuaGGUIWindow. The Manager fixture makes the booted store first. init() then builds
 * the manager over that store and defines script openWindow and closeWindow functions that append
 * to a log, so each test can read back the order of opens and closes. The window opens with the
 * first live proxy and closes only when the last one is destroyed. This holds even when the
 * manager is already gone or the script's closeWindow fails.
 */
#include "engine/Gui/cGGUI.h"

#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "platform/common/Model/ModelUtils.h"
#include "tests/gui/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

TEST(GUIManager, StampsTheBuildDateOnce)
{
    // The date's month, day and year become a YYMMDD stamp: Sep, day 2, 2013 gives 130902.
    EXPECT_EQ(cGGUI::stampBuild("0.0", "Sep  2 2013"), "0.0 build 130902");
    EXPECT_EQ(cGGUI::stampBuild("1.2.0", "Dec 24 2026"), "1.2.0 build 261224");
    // A version that already carries a build stamp comes back unchanged.
    EXPECT_EQ(cGGUI::stampBuild("1.2.0 build 130902", "Dec 24 2026"), "1.2.0 build 130902");
    // An unknown month name gives month 00.
    EXPECT_EQ(cGGUI::stampBuild("0.0", "Foo  2 2013"), "0.0 build 130002");
}

namespace
{
class Manager : public ::testing::Test, public qrvtest::WindowTest
{
protected:
    // The store exists before init and outlives any one manager, so a rebuilt GUI can be tested
    // over it.
    Manager() { fStore = qrvtest::makeBootedStore(); }
    std::string run(const std::string& iText)
    {
        const auto results = fGUI->getWindow()->getScript()->doString(iText);
        return results.empty() ? std::string() : results[0].asString();
    }
    void init()
    {
        fGUI = std::make_unique<cGGUI>();
        // A manager that has not been initialised reports no pending work.
        EXPECT_EQ(fGUI->getPendingWorkCount(), 0); // before init
        fGUI->init(fStore, nullptr, nullptr, &fInstance);
        // Each script call appends its word, so "return log" shows the calls in order.
        run("log = '' function openWindow() log = log .. 'open ' end "
            "function closeWindow() log = log .. 'close ' end");
    }
    std::unique_ptr<cGGUI> fGUI;
};
} // namespace

TEST_F(Manager, StampsOnceAcrossARebuiltGUI)
{
    init();
    const std::string version = getText("KWVersion");
    // rfind at position 0 checks that the text starts with the prefix.
    EXPECT_EQ(version.rfind("0.0 build ", 0), 0u);
    // The stamp adds exactly six digits after "0.0 build ".
    EXPECT_EQ(version.size(), std::string("0.0 build 123456").size());
    // A rebuilt manager over the same store finds the stamped version and leaves it as it was.
    fGUI = std::make_unique<cGGUI>();
    fGUI->init(fStore, nullptr, nullptr, &fInstance);
    EXPECT_EQ(getText("KWVersion"), version);
}

TEST_F(Manager, OpenCloseOpenGivesProxiesOverOneWindow)
{
    init();
    std::unique_ptr<PlugWrap::iGUI> first(fGUI->openWindow(nullptr, &fHost));
    EXPECT_TRUE(fGUI->hasOpenProxy());
    first->mouseMove(0, 0);
    // Both mouse checks in this file fit 2000 + 1000 × x + y: (0, 0) gives 2000 and (3, 7) gives
    // 5007.
    EXPECT_EQ(get("MousePosChange"), 2000.0f);
    // Destroying the only proxy closes the window and runs the script's closeWindow.
    first.reset();
    EXPECT_FALSE(fGUI->hasOpenProxy());
    EXPECT_FALSE(fGUI->getWindow()->isOpen());
    std::unique_ptr<PlugWrap::iGUI> second(fGUI->openWindow(nullptr, &fHost));
    EXPECT_TRUE(fGUI->getWindow()->isOpen());
    EXPECT_EQ(run("return log"), "open close open ");
}

// A replaced editor handle (a GUI-only reboot) goes while the new one is live: the window stays open.
TEST_F(Manager, TheWindowClosesOnlyWithTheLastLiveProxy)
{
    init();
    std::unique_ptr<PlugWrap::iGUI> first(fGUI->openWindow(nullptr, &fHost));
    std::unique_ptr<PlugWrap::iGUI> second(fGUI->openWindow(nullptr, &fHost));
    EXPECT_EQ(fGUI->getLiveProxyCount(), 2);
    // One proxy of two still lives, so no close is logged and the window stays open.
    first.reset();
    EXPECT_TRUE(fGUI->getWindow()->isOpen());
    EXPECT_TRUE(fGUI->hasOpenProxy());
    EXPECT_EQ(run("return log"), "open open ");
    second.reset();
    EXPECT_FALSE(fGUI->getWindow()->isOpen());
    EXPECT_EQ(run("return log"), "open open close ");
}

// Under AddressSanitizer a proxy calling its gone manager would fail here.
TEST_F(Manager, AProxyOutlivingItsManagerCallsNothingGone)
{
    init();
    std::unique_ptr<PlugWrap::iGUI> proxy(fGUI->openWindow(nullptr, &fHost));
    // The manager is destroyed first, and the proxy must keep working on its own.
    fGUI.reset();
    proxy->mouseMove(3, 7); // the window lives on with the proxy
    EXPECT_EQ(get("MousePosChange"), 5007.0f);
    proxy.reset();
}

// The editor destroys its handle: a failing script closeWindow cannot leave that destructor, so it is
// reported and the window is closed all the same.
TEST_F(Manager, AFailingScriptCloseWindowIsReportedWhenTheEditorGoes)
{
    init();
    std::unique_ptr<PlugWrap::iGUI> proxy(fGUI->openWindow(nullptr, &fHost));
    // closeWindow now raises a script error when the window closes.
    run("function closeWindow() error('stuck') end");
    proxy.reset();
    EXPECT_FALSE(fGUI->getWindow()->isOpen());
    EXPECT_EQ(fGUI->getLiveProxyCount(), 0);
    // Exactly one alert is raised, and it comes from the destruction of the proxy.
    ASSERT_EQ(fAlerts.fTexts.size(), 1u);
    EXPECT_NE(fAlerts.fTexts[0].find("cLuaGGUIWindow closeWindow caught exception: Lua doString exception"),
              std::string::npos)
        << fAlerts.fTexts[0];
}
