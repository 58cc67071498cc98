#include "platform/PlugWrap/JUCE/JuceWebBrowser.h"
#include "platform/PlugWrap/JUCE/JuceX11.h"
#include "tests/common/LogCapture.h"
#include "tests/plugwrap/editor/EditorHost.h"
#include "tests/quillo/QuilloTestSupport.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
// Last: Xlib's macros stay out of the headers above.
#include <X11/Xlib.h>

// The browser's page view under the private X server: a real web view in the helper's own process,
// embedded in the editor, asking the GUI script before every page it loads.
namespace
{
const auto* const sWebXvfb = ::testing::AddGlobalTestEnvironment(new qrvtest::XvfbEnvironment());

using qrvtest::dispatch;

// The page view's web engine can take well over 20 s to start and load on a loaded machine.
constexpr int kPageViewWaitMs = 120000;

// The browser sits at (10, 20) in the editor; a page's link fills its top 200 pixels.
const char* const kWebGUIBoot = R"(
GUIPrimitives = {}
GUIPrimitivesN = 0
seen = {}
function decide(url)
    seen[#seen + 1] = url
    return not string.find(url, "refused", 1, true)
end
)";

const char* const kLinkPage = R"(<html><body style="margin:0">
<a href="second.html" style="display:block;width:100%;height:200px;background:#3060c0">next</a>
</body></html>)";

// Whether a line the log took holds iText.
bool logged(const qrvtest::LogCapture& iLog, const std::string& iText)
{
    const std::vector<std::string> messages = iLog.messages();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& iMessage)
                       { return iMessage.find(iText) != std::string::npos; });
}

// Processes of the page view still there, zombies included: "pid stat" per line.
std::string processesOf(pid_t iGroup)
{
    std::string lines;
    const std::string command =
        "ps -e -o pgid=,pid=,stat= | awk '$1 == " + std::to_string(iGroup) + " { print $2, $3 }'";
    if (FILE* ps = ::popen(command.c_str(), "r"))
    {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, ps) != nullptr)
            lines += buffer;
        ::pclose(ps);
    }
    return lines;
}

class WebBrowserInHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
#ifndef QRV_WEBVIEW
        GTEST_SKIP() << "built without WebKitGTK (scripts/setup installs libwebkit2gtk-4.0-dev)";
#else
        JuceWebBrowser::setHelperPathForTests(QRV_WEBVIEW);
#endif
        fDomains.write("app", "Params.csv", qrvtest::kParams);
        fDomains.write("app", "GUIBoot.lua", kWebGUIBoot);
        fFirst = "file://" + fDomains.fRoot.writeFile("pages/first.html", kLinkPage);
        fSecond =
            "file://" + fDomains.fRoot.writeFile("pages/second.html", "<html><body>second</body></html>");
        fRefused = "file://" + fDomains.fRoot.writeFile("pages/refused.html", "<html><body>no</body></html>");
        fEffect = &fHost.makeEffect();
        fWindow = fHost.openEditor(*fEffect);
        ASSERT_TRUE(fHost.idleUntil([&] { return qrvtest::windowOf(*fEffect).isOpen(); }));
    }
    void TearDown() override
    {
        fHost.closeAll();
        JuceWebBrowser::setHelperPathForTests("");
        JuceWebBrowser::setStopGraceForTests(std::chrono::milliseconds(0));
    }

    std::string run(const std::string& iLua)
    {
        const auto results = qrvtest::windowOf(*fEffect).getScript()->doString(iLua);
        return results.empty() || results[0].type() != LUA_TSTRING ? std::string() : results[0].asString();
    }
    // The URLs the script was asked about, in order.
    std::vector<std::string> seen()
    {
        std::vector<std::string> urls;
        for (int i = 1;; ++i)
        {
            const std::string url = run("return seen[" + std::to_string(i) + "]");
            if (url.empty())
                return urls;
            urls.push_back(url);
        }
    }
    // The editor's browser component, or null.
    JuceWebBrowser* browser()
    {
        JuceWrapEditorComponent* editor = qrvtest::editorOf(*fEffect);
        if (editor == nullptr)
            return nullptr;
        for (juce::Component* child : editor->getChildren())
            if (auto* found = dynamic_cast<JuceWebBrowser*>(child))
                return found;
        return nullptr;
    }
    bool showsPage(const std::string& iUrl)
    {
        return fHost.idleUntil([&] { return browser() != nullptr && browser()->getURL() == iUrl; },
                               kPageViewWaitMs);
    }
    // Whether the host's window shows the colour at (iX, iY) within the page view's wait; oShown gets what
    // it showed last.
    bool showsColourAt(int iX, int iY, uint32_t iColour, uint32_t* oShown = nullptr)
    {
        uint32_t shown = 0;
        const bool found = fHost.idleUntil(
            [&]
            {
                int width = 0, height = 0;
                const std::vector<uint32_t> pixels = fHost.fX.capture(fWindow, width, height);
                if (pixels.empty() || width <= iX || height <= iY)
                    return false;
                shown = pixels[static_cast<size_t>(iY * width + iX)] & 0xFFFFFF;
                return shown == iColour;
            },
            kPageViewWaitMs);
        if (oShown != nullptr)
            *oShown = shown;
        return found;
    }
    // The page view is gone, and nothing of it is left, not even a zombie. The helper is given a second
    // to end by itself and reaped off the message thread; what the web engine left after a forced end is
    // reaped by whoever inherits it, which on a busy machine takes a moment.
    void expectGone(pid_t iGroup)
    {
        ASSERT_GT(iGroup, 0);
        fHost.idleUntil([&] { return ::kill(iGroup, 0) == -1 && processesOf(iGroup).empty(); },
                        kPageViewWaitMs);
        EXPECT_EQ(::kill(iGroup, 0), -1);
        EXPECT_EQ(processesOf(iGroup), "");
    }

    qrvtest::QuilloRoot fDomains;
    qrvtest::EditorHost fHost;
    vst24::AEffect* fEffect = nullptr;
    unsigned long fWindow = 0;
    std::string fFirst, fSecond, fRefused;
};

TEST_F(WebBrowserInHost, EveryPageAsksTheScriptAndARefusedOneIsNotLoaded)
{
    run("b = proc('createWebBrowser', 10, 20, 400, 300, 'decide') proc('goToURL', b, '" + fFirst + "')");
    ASSERT_TRUE(showsPage(fFirst));
    EXPECT_TRUE(browser()->isPageViewReady());
    EXPECT_EQ(seen(), std::vector<std::string>{fFirst});
    // The page view's window is embedded over the browser's rectangle.
    EXPECT_GT(processesOf(browser()->getPageViewProcess()).size(), 0u);

    // A user's click on the link, once it shows: a click before the page is drawn is lost.
    ASSERT_TRUE(showsColourAt(100, 100, 0x3060C0));
    fHost.fX.click(100, 100, 1);
    ASSERT_TRUE(showsPage(fSecond));
    EXPECT_EQ(seen(), (std::vector<std::string>{fFirst, fSecond}));

    // Refused: asked, and the page stays.
    run("proc('goToURL', b, '" + fRefused + "')");
    ASSERT_TRUE(fHost.idleUntil([&] { return seen().size() == 3; }, kPageViewWaitMs));
    EXPECT_EQ(seen().back(), fRefused);
    fHost.idleFor(500);
    EXPECT_EQ(browser()->getURL(), fSecond);
}

// The page's own pixels reach the server inside the browser's rectangle, not the embed's background.
TEST_F(WebBrowserInHost, ThePageDrawsInsideTheBrowsersRectangle)
{
    const std::string page =
        "file://" +
        fDomains.fRoot.writeFile("pages/solid.html",
                                 "<html><body style=\"margin:0;background:#2a9d5c\"></body></html>");
    run("b = proc('createWebBrowser', 10, 20, 400, 300, 'decide') proc('goToURL', b, '" + page + "')");
    ASSERT_TRUE(showsPage(page));
    // The host's window sits at the screen's origin: the browser's middle is at (210, 170) in it.
    uint32_t shown = 0;
    EXPECT_TRUE(showsColourAt(210, 170, 0x2A9D5C, &shown))
        << std::hex << "the browser's middle shows 0x" << shown;
}

TEST_F(WebBrowserInHost, ClosingEndsThePageViewAndOpeningStartsAnother)
{
    run("b = proc('createWebBrowser', 10, 20, 400, 300, 'decide') proc('goToURL', b, '" + fFirst + "')");
    ASSERT_TRUE(showsPage(fFirst));
    const pid_t first = browser()->getPageViewProcess();
    run("proc('closeWebBrowser', b)");
    EXPECT_EQ(browser(), nullptr);
    expectGone(first);

    // The stored address is asked for and shown again.
    run("proc('openWebBrowser', b)");
    ASSERT_TRUE(showsPage(fFirst));
    EXPECT_NE(browser()->getPageViewProcess(), first);
    EXPECT_EQ(seen(), (std::vector<std::string>{fFirst, fFirst}));
}

TEST_F(WebBrowserInHost, AnEditorClosedWithABrowserOpenEndsItsPageView)
{
    run("b = proc('createWebBrowser', 10, 20, 400, 300, 'decide') proc('goToURL', b, '" + fFirst + "')");
    ASSERT_TRUE(showsPage(fFirst));
    const pid_t group = browser()->getPageViewProcess();
    EXPECT_EQ(dispatch(*fEffect, vst24::eEff_EditClose), 1);
    expectGone(group);
    // The instance goes too, with nothing left to end.
    fHost.closeAll();
    expectGone(group);
}

// Closing does not wait for a page view that is slow to end: the editor closes at once, and the page
// view, given its grace, is ended and reaped off the message thread.
TEST_F(WebBrowserInHost, AnEditorClosesWithoutWaitingForAPageViewThatDoesNotEnd)
{
    const std::string helper =
        fDomains.fRoot.writeFile("stuck-helper", "#!/bin/sh\ntrap '' TERM\necho ready\nexec sleep 1000\n");
    ASSERT_EQ(::chmod(helper.c_str(), 0755), 0);
    JuceWebBrowser::setHelperPathForTests(helper);
    // Longer than a close takes on a loaded machine, which may be well over the usual second.
    JuceWebBrowser::setStopGraceForTests(std::chrono::seconds(10));
    run("b = proc('createWebBrowser', 10, 20, 400, 300, 'decide')");
    ASSERT_NE(browser(), nullptr);
    ASSERT_TRUE(fHost.idleUntil([&] { return browser()->isPageViewReady(); }, kPageViewWaitMs));
    const pid_t group = browser()->getPageViewProcess();
    EXPECT_EQ(dispatch(*fEffect, vst24::eEff_EditClose), 1);
    // Still there: the close did not wait out its grace, nor end it.
    EXPECT_EQ(::kill(group, 0), 0);
    expectGone(group);
}

TEST_F(WebBrowserInHost, AMissingHelperLeavesTheAddressShownAfterTheScriptAllowedIt)
{
    JuceWebBrowser::setHelperPathForTests(fDomains.fRoot.sub("no-such-helper"));
    run("b = proc('createWebBrowser', 10, 20, 400, 300, 'decide') proc('goToURL', b, '" + fRefused +
        "') proc('goToURL', b, '" + fSecond + "')");
    ASSERT_NE(browser(), nullptr);
    EXPECT_EQ(browser()->getPageViewProcess(), -1);
    EXPECT_EQ(browser()->getURL(), fSecond);
    EXPECT_EQ(seen(), (std::vector<std::string>{fRefused, fSecond}));
}
// A page view that stops reading and ends while it is asked for pages costs the host nothing: the
// answers and loads written to it are dropped, and the address it never loaded is shown only when the
// script allows it.
TEST_F(WebBrowserInHost, APageViewEndingMidRequestLeavesTheHostRunningAndAsksBeforeShowing)
{
    const std::string helper = fDomains.fRoot.writeFile(
        "gone-helper", "#!/bin/sh\nexec 0<&-\necho ready\necho 'ask 1 " + fSecond + "'\n");
    ASSERT_EQ(::chmod(helper.c_str(), 0755), 0);
    JuceWebBrowser::setHelperPathForTests(helper);
    run("b = proc('createWebBrowser', 10, 20, 400, 300, 'decide') proc('goToURL', b, '" + fRefused + "')");
    ASSERT_NE(browser(), nullptr);
    const pid_t group = browser()->getPageViewProcess();
    ASSERT_TRUE(fHost.idleUntil([&] { return browser()->getPageViewProcess() == -1; }, kPageViewWaitMs));
    expectGone(group);
    EXPECT_EQ(seen(), (std::vector<std::string>{fSecond, fRefused}));
    EXPECT_EQ(browser()->getURL(), "");
    run("proc('goToURL', b, '" + fFirst + "')");
    EXPECT_EQ(browser()->getURL(), fFirst);
}

// A page view that misbehaves on its pipes costs the host nothing: one that stops reading while the
// editor has much to tell it, or one that sends a line longer than any message, is stopped, and the
// browser shows the address as the script allowed it.
struct cMisbehavingPageView
{
    const char* fName;
    const char* fScript; // the helper program
    const char* fLua;    // what the face does once the page view runs
};

class WebBrowserPageViewBounds : public WebBrowserInHost,
                                 public ::testing::WithParamInterface<cMisbehavingPageView>
{
};

TEST_P(WebBrowserPageViewBounds, IsStoppedAndTheHostGoesOn)
{
    const std::string helper = fDomains.fRoot.writeFile("bad-helper", GetParam().fScript);
    ASSERT_EQ(::chmod(helper.c_str(), 0755), 0);
    JuceWebBrowser::setHelperPathForTests(helper);
    run("b = proc('createWebBrowser', 10, 20, 400, 300, 'decide')");
    ASSERT_NE(browser(), nullptr);
    const pid_t group = browser()->getPageViewProcess();
    ASSERT_GT(group, 0);
    // One that floods may be read, found ready and stopped within one tick of the browser's timer.
    ASSERT_TRUE(
        fHost.idleUntil([&] { return browser()->isPageViewReady() || browser()->getPageViewProcess() == -1; },
                        kPageViewWaitMs));
    run(GetParam().fLua);
    ASSERT_TRUE(fHost.idleUntil([&] { return browser()->getPageViewProcess() == -1; }, kPageViewWaitMs));
    expectGone(group);
    run("proc('goToURL', b, '" + fFirst + "')");
    EXPECT_EQ(browser()->getURL(), fFirst);
}

INSTANTIATE_TEST_SUITE_P(
    Misbehaving, WebBrowserPageViewBounds,
    ::testing::Values(
        // Never reads: the addresses written to it fill the pipe, then the editor's queue.
        cMisbehavingPageView{"NeverReads", "#!/bin/sh\necho ready\nexec sleep 1000\n",
                             "local long = string.rep('x', 65536) "
                             "for i = 1, 24 do proc('goToURL', b, 'file:///' .. long .. i) end"},
        // One line of two million bytes and no line end.
        cMisbehavingPageView{
            "SendsAnEndlessLine",
            "#!/bin/sh\necho ready\nhead -c 2000000 /dev/zero | tr '\\0' a\nexec sleep 1000\n", ""}),
    [](const ::testing::TestParamInfo<cMisbehavingPageView>& iInfo)
    { return std::string(iInfo.param.fName); });

// A page view that ends before it is ready says how in the browser's log line: its exit status or
// signal, and the last line it wrote to stderr.
struct cFailingPageView
{
    const char* fName;
    const char* fScript;   // the helper program
    const char* fExpected; // what the log line says in its parentheses
};

class WebBrowserPageViewFailure : public WebBrowserInHost,
                                  public ::testing::WithParamInterface<cFailingPageView>
{
};

TEST_P(WebBrowserPageViewFailure, IsReportedWithHowItEnded)
{
    const std::string helper = fDomains.fRoot.writeFile("failing-helper", GetParam().fScript);
    ASSERT_EQ(::chmod(helper.c_str(), 0755), 0);
    JuceWebBrowser::setHelperPathForTests(helper);
    qrvtest::LogCapture log;
    run("b = proc('createWebBrowser', 10, 20, 400, 300, 'decide') proc('goToURL', b, '" + fFirst + "')");
    ASSERT_NE(browser(), nullptr);
    const pid_t group = browser()->getPageViewProcess();
    ASSERT_GT(group, 0);
    ASSERT_TRUE(fHost.idleUntil([&] { return browser()->getPageViewProcess() == -1; }, kPageViewWaitMs));
    expectGone(group);
    const std::string expected = std::string("JuceWebBrowser: the page view did not start (") +
                                 GetParam().fExpected + "), the browser shows the address only";
    EXPECT_TRUE(logged(log, expected)) << ::testing::PrintToString(log.messages());
    EXPECT_EQ(browser()->getURL(), fFirst);
}

// The page view itself names what stopped it: here a display it cannot open (the editor's connection is
// made already).
TEST_F(WebBrowserInHost, APageViewWithoutItsDisplaySaysSo)
{
    qrvtest::LogCapture log;
    {
        qrvtest::cScopedEnv elsewhere("DISPLAY", ":32767");
        run("b = proc('createWebBrowser', 10, 20, 400, 300, 'decide')");
    }
    ASSERT_NE(browser(), nullptr);
    const pid_t group = browser()->getPageViewProcess();
    ASSERT_GT(group, 0);
    ASSERT_TRUE(fHost.idleUntil([&] { return browser()->getPageViewProcess() == -1; }, kPageViewWaitMs));
    expectGone(group);
    EXPECT_TRUE(logged(log, "JuceWebBrowser: the page view did not start (exit status 1; its last error: GTK "
                            "cannot open the display :32767)"))
        << ::testing::PrintToString(log.messages());
}

// Children of the embed's window that the embed missed, or whose own resize it missed, are given the
// window's size; one whose XEmbed info asks to be mapped is mapped, one that asks not to be, or says
// nothing, stays unmapped. A mapped child counts as shown only once it has the window's size.
TEST_F(WebBrowserInHost, AnEmbeddedWindowIsSizedAndMappedAsItAsks)
{
    ::Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const ::Window host = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 40, 0, 0, 0);
    const ::Atom info = XInternAtom(display, "_XEMBED_INFO", False);
    const auto child = [&](bool iHasInfo, long iFlags)
    {
        const ::Window window = XCreateSimpleWindow(display, host, 3, 4, 10, 10, 0, 0, 0);
        const long words[2] = {0, iFlags};
        if (iHasInfo)
            XChangeProperty(display, window, info, info, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(words), 2);
        return window;
    };
    const ::Window asks = child(true, 1), declines = child(true, 0), silent = child(false, 0);
    XSync(display, False);
    const auto attributesOf = [&](::Window iWindow)
    {
        XWindowAttributes attributes = {};
        XGetWindowAttributes(display, iWindow, &attributes);
        return attributes;
    };
    const auto mapped = [&](::Window iWindow) { return attributesOf(iWindow).map_state != IsUnmapped; };
    const auto fills = [&](::Window iWindow)
    {
        const XWindowAttributes attributes = attributesOf(iWindow);
        return attributes.x == 0 && attributes.y == 0 && attributes.width == 50 && attributes.height == 40;
    };
    EXPECT_FALSE(showEmbeddedChildren(host));
    // Asked on the editor's own connection: seen here once the server has taken it.
    EXPECT_TRUE(fHost.idleUntil([&] { return mapped(asks) && fills(asks); }, kPageViewWaitMs));
    EXPECT_FALSE(mapped(declines));
    EXPECT_FALSE(mapped(silent));
    EXPECT_TRUE(fills(declines));
    EXPECT_TRUE(fills(silent));
    EXPECT_TRUE(showEmbeddedChildren(host));

    // The client sizes itself after it was shown: not shown until it has the window's size again.
    XMoveResizeWindow(display, asks, 0, 0, 20, 20);
    XSync(display, False);
    EXPECT_FALSE(showEmbeddedChildren(host));
    EXPECT_TRUE(fHost.idleUntil([&] { return fills(asks); }, kPageViewWaitMs));
    EXPECT_TRUE(showEmbeddedChildren(host));
    XDestroyWindow(display, host);
    XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(
    EndsBeforeReady, WebBrowserPageViewFailure,
    ::testing::Values(
        cFailingPageView{"Exits", "#!/bin/sh\necho 'error first'\necho 'error no display here'\nexit 3\n",
                         "exit status 3; its last error: no display here"},
        cFailingPageView{"IsKilled", "#!/bin/sh\nkill -KILL $$\n", "signal 9, Killed"}),
    [](const ::testing::TestParamInfo<cFailingPageView>& iInfo) { return std::string(iInfo.param.fName); });
} // namespace
