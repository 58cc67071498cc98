/*
 * Tests build cLuaGGUIWindow over a booted store and app domain and check what construction, boot,
 * opening and destruction leave behind. They cover the default parameters, the alert texts when
 * GUIBoot.lua or a .luaInit script fails or a parameter is missing, and how far construction got.
 * Alerts start with the general error text captured in kGeneral. A window whose construction
 * stopped early must still take editor calls.
 */
#include "engine/Gui/cLuaGGUIWindow.h"

#include "engine/Gui/cGUIMidi.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/StringUtils.h"
#include "tests/gui/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
// Every alert opens with this text, so tests compare against it followed by the context.
const std::string kGeneral = GetGeneralErrorMessage(false);

class Window : public ::testing::Test, public qrvtest::WindowTest
{
protected:
    std::string run(const std::string& iText)
    {
        const auto results = fWindow->getScript()->doString(iText);
        return results.empty() ? std::string() : results[0].asString();
    }
    void removeApp(const std::string& iName)
    {
        // Deletes a file from the app domain's resource folder, used before build() so that the
        // window cannot find it.
        std::filesystem::remove(UTF8FromWideString(fDomains.fIO->getResourcePath("app", nullptr)) + iName);
    }
};
} // namespace

TEST_F(Window, BootsTheDefaultScriptWithItsParametersAndNoAlert)
{
    build();
    EXPECT_TRUE(fAlerts.fTexts.empty());
    EXPECT_TRUE(fWindow->isBooted());
    EXPECT_EQ(get("NumDrawingPasses"), 10.0f);
    EXPECT_EQ(getText("MainBackground"), "gen_back.tga");
    EXPECT_EQ(getText("DefaultFont"), "gen_font9");
    EXPECT_EQ(fWindow->getBackgroundBitmapIndex(), -1); // no "gen_back.tga" here
    EXPECT_NE(fWindow->getDefaultFont(), nullptr);      // the built-in font
    EXPECT_EQ(fWindow->getPlugWidth(), 900);
    EXPECT_EQ(get("MeasuredMouseTimeHistory.SizeMax"), 128.0f);
    EXPECT_EQ(fWindow->getBackBuffer().getWidth(), 0);
    EXPECT_EQ(fWindow->getRecordingMidiFile().tracks.size(), 1u);
    EXPECT_EQ(run("return type(GUIPrimitives)"), "table");
}

TEST_F(Window, KeepsParameterTableValues)
{
    fStore = qrvtest::makeBootedStore();
    Model::findOrCreateFloatObject(fStore, "NumDrawingPasses", 4.0f);
    Model::findOrCreateStringObject(fStore, "MainBackground", "mine.png");
    build();
    EXPECT_EQ(get("NumDrawingPasses"), 4.0f);
    EXPECT_EQ(getText("MainBackground"), "mine.png");
}

TEST_F(Window, WithoutGUIBootAlertsAndStillAnswers)
{
    removeApp("GUIBoot.lua");
    build();
    // Only the missing-boot alert is raised.
    ASSERT_EQ(fAlerts.fTexts.size(), 1u);
    EXPECT_EQ(fAlerts.fTexts[0],
              "No GUIBoot found!\nIf downloaded, make sure the zip was extracted correctly.\n"
              "Otherwise check your installation.");
    EXPECT_FALSE(fWindow->isBooted());
    EXPECT_EQ(getText("MainBackground"), "gen_back.tga"); // construction went on
    fWindow->mouseMove(3, 7);
    EXPECT_EQ(get("MousePosChange"), 5007.0f);
}

struct cBootFailure
{
    const char* fName;
    const char* fGUIBoot;
    const char* fInitName;
    const char* fInit;
    int fWidth;
    const char* fReport;
    bool fBooted;
};

class WindowBootFailure : public Window, public ::testing::WithParamInterface<cBootFailure>
{
};

TEST_P(WindowBootFailure, ReportsWithItsText)
{
    const cBootFailure& c = GetParam();
    if (c.fGUIBoot)
        fDomains.write("app", "GUIBoot.lua", c.fGUIBoot);
    if (c.fInitName)
    {
        fDomains.write("app", c.fInitName, c.fInit);
        // A second init script shows that the scripts after a failing one still run.
        fDomains.write("app", "z_next.luaInit", "initAfter = 1");
    }
    build(c.fWidth);
    ASSERT_EQ(fAlerts.fTexts.size(), 1u);
    // rfind at position 0 tests that the alert begins with the text.
    EXPECT_EQ(fAlerts.fTexts[0].rfind(kGeneral + c.fReport, 0), 0u) << fAlerts.fTexts[0];
    EXPECT_EQ(fWindow->isBooted(), c.fBooted);
    if (c.fInitName)
    {
        EXPECT_EQ(run("return tostring(initAfter)"), "1"); // the next script still ran
    }
}

// Only a failing GUIBoot.lua leaves the window unbooted; a failing init script or a missing
// PlugWidth still boots it.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowBootFailure,
    ::testing::Values(
        cBootFailure{"guiboot", "error('boom')", nullptr, nullptr, 900,
                     "cLuaGGUIWindow GUIBoot.lua init caught exception: Lua doString exception", false},
        cBootFailure{"luainit", nullptr, "a_bad.luaInit", "error('bad')", 900,
                     "cLuaGGUIWindow init caught exception: a_bad.luaInit  Lua doString exception", true},
        cBootFailure{"noPlugWidth", nullptr, nullptr, nullptr, 0,
                     "cLuaGGUIWindow cLuaGGUIWindow() caught exception: No such model param: PlugWidth",
                     true}),
    [](const auto& iInfo) { return std::string(iInfo.param.fName); });

TEST_F(Window, WithoutPlugWidthConstructionStopsBeforeTheBackground)
{
    // A store made without PlugWidth.
    fStore = qrvtest::makeBootedStore(0);
    build(0);
    EXPECT_EQ(getText("MainBackground"), ""); // the steps after the failing one are missing
}

TEST_F(Window, OpensWithABackBufferAndRepaintsItAll)
{
    build(800, 600);
    // The script hooks append to log, so the order of openWindow and closeWindow calls can be read
    // back.
    run("log = '' function openWindow() log = log .. 'open ' end function closeWindow() log = log .. 'close "
        "' end");
    fWindow->openWindow(nullptr, &fHost);
    EXPECT_EQ(fWindow->getBackBuffer().getWidth(), 800);
    EXPECT_EQ(fWindow->getBackBuffer().getHeight(), 600);
    // Opening sizes the back buffer to the plug and asks the host to repaint all of it.
    EXPECT_EQ(fHost.fCalls, (std::vector<std::string>{"repaint 0 0 800 600"}));
    fWindow->closeWindow();
    EXPECT_EQ(fWindow->getBackBuffer().getWidth(), 0);
    set("big_debug", 1);
    fWindow->openWindow(nullptr, &fHost);
    // With big_debug set, the buffer for an 800 x 600 plug is 1200 x 800, 1.5 times each side.
    EXPECT_EQ(fWindow->getBackBuffer().getWidth(), 1200);
    EXPECT_EQ(fWindow->getBackBuffer().getHeight(), 800);
    EXPECT_EQ(run("return log"), "open close open ");
}

TEST_F(Window, AFailingCloseAppIsLoggedAndDestructionGoesOn)
{
    build();
    run("function closeApp() error('no') end");
    // Destruction runs closeApp; its error raises no alert.
    fWindow.reset();
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

namespace
{
// Instance whose block factory throws, which stops construction at that step.
class NoFactoryInstance : public qrvtest::FakeInstance
{
public:
    std::shared_ptr<Block::iBlockFactory> getBlockFactory() override
    {
        throw std::runtime_error("no factory");
    }
};
} // namespace

// Construction that stops before the script environment exists leaves a window that still takes every
// editor call and tick: without a script there is nothing to run.
TEST_F(Window, AWindowStoppedBeforeItsScriptStillAnswers)
{
    NoFactoryInstance instance;
    fStore = qrvtest::makeBootedStore();
    fWindow = std::make_shared<cLuaGGUIWindow>(&instance, fStore, nullptr, nullptr);
    ASSERT_EQ(fAlerts.fTexts.size(), 1u);
    EXPECT_EQ(fAlerts.fTexts[0], kGeneral + "cLuaGGUIWindow cLuaGGUIWindow() caught exception: no factory");
    EXPECT_EQ(fWindow->getScript(), nullptr);
    fWindow->openWindow(nullptr, &fHost);
    // The plug size is read after the failing step.
    EXPECT_EQ(fHost.fCalls, (std::vector<std::string>{"repaint 0 0 0 0"}));
    fWindow->mouseMove(3, 7);
    fWindow->mouseDown(3, 7, 0);
    fWindow->mouseWheelMove(3, 7, 0, 1);
    fWindow->filesDropped(3, 7, {u"/a"});
    fWindow->idle();
    // Mouse input is still recorded in the store without a script.
    EXPECT_EQ(get("MouseX"), 3.0f);
    fWindow->closeWindow();
    EXPECT_EQ(fAlerts.fTexts.size(), 1u);
    fWindow.reset();
}
