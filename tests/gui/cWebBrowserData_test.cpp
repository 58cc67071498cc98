/*
 * Checks the Lua callback that decides whether a web view may go to a URL, and how a view's URL
 * survives its window closing and opening. The fixture builds a window. appendWebBrowser takes a
 * rectangle and a callback name and returns the view's index, which browser() turns into the
 * cWebBrowserData. Callback errors raise alerts collected in fAlerts, and the host records each
 * request the window makes in fHost.fCalls.
 */
#include "engine/Gui/cWebBrowserData.h"

#include "platform/common/LogUtils.h"
#include "tests/gui/WindowFixture.h"

#include <gtest/gtest.h>

namespace
{
class WebBrowser : public WindowFixture
{
protected:
    void SetUp() override { build(); }
    // There is no bounds check here; callers pass indexes returned by appendWebBrowser.
    cWebBrowserData& browser(int iIndex) { return *fWindow->getWebBrowsers()[static_cast<size_t>(iIndex)]; }
};
} // namespace

TEST_F(WebBrowser, WithoutACallbackEveryPageLoads)
{
    // An empty callback name means no callback.
    const int index = fWindow->appendWebBrowser(1, 2, 3, 4, "");
    EXPECT_TRUE(browser(index).locationChangeRequest("https://example.org/"));
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

struct cAnswerCase
{
    const char* fName;
    const char* fBody;
    bool fAllowed;
};

class WebBrowserAnswers : public WebBrowser, public ::testing::WithParamInterface<cAnswerCase>
{
};

TEST_P(WebBrowserAnswers, OnlyFalseStopsThePage)
{
    // Each case defines decide with a different body before the view is made.
    run(std::string("function decide(url) ") + GetParam().fBody + " end");
    const int index = fWindow->appendWebBrowser(0, 0, 10, 10, "decide");
    EXPECT_EQ(browser(index).locationChangeRequest("https://a/"), GetParam().fAllowed);
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebBrowserAnswers,
    ::testing::Values(cAnswerCase{"false", "return false", false}, cAnswerCase{"true", "return true", true},
                      cAnswerCase{"nothing", "", true}, cAnswerCase{"nil", "return nil", true},
                      cAnswerCase{"text", "return 'no'", true}, cAnswerCase{"number", "return 0", true}),
    [](const auto& iInfo) { return std::string(iInfo.param.fName); });

TEST_F(WebBrowser, URLsReachTheCallbackUnchanged)
{
    run("seen = {} function decide(url) seen[#seen + 1] = url return true end");
    const int index = fWindow->appendWebBrowser(0, 0, 10, 10, "decide");
    // Quotes, a backslash, a newline, a Lua long-bracket close and code-like text; each must reach
    // decide as the same string.
    const std::vector<std::string> urls{"https://a/it's", "https://a/back\\slash", "https://a/line\nend",
                                        "https://a/]]close", "https://a/')os.exit(1)--"};
    for (const std::string& url : urls)
        EXPECT_TRUE(browser(index).locationChangeRequest(url));
    for (size_t i = 0; i < urls.size(); ++i)
        EXPECT_EQ(run("return seen[" + std::to_string(i + 1) + "]"), urls[i]);
}

TEST_F(WebBrowser, AFailingCallbackAlertsOncePerNavigationAndThePageLoads)
{
    // decide always raises, and notAFunction is a number used for a second view.
    run("function decide(url) error('nope') end notAFunction = 5");
    const int index = fWindow->appendWebBrowser(0, 0, 10, 10, "decide");
    EXPECT_TRUE(browser(index).locationChangeRequest("https://a/"));
    EXPECT_TRUE(browser(index).locationChangeRequest("https://b/"));
    ASSERT_EQ(fAlerts.fTexts.size(), 2u);
    const std::string prefix =
        GetGeneralErrorMessage(false) + "cWebBrowserData::locationChangeRequest: exception: ";
    // rfind at position 0 checks that the alert starts with the prefix.
    EXPECT_EQ(fAlerts.fTexts[0].rfind(prefix, 0), 0u) << fAlerts.fTexts[0];
    // Naming a global that is not a function also raises an alert, and the page still loads.
    const int other = fWindow->appendWebBrowser(0, 0, 10, 10, "notAFunction");
    EXPECT_TRUE(browser(other).locationChangeRequest("https://c/"));
    EXPECT_EQ(fAlerts.fTexts.size(), 3u);
}

TEST_F(WebBrowser, AURLSetWhileClosedLoadsWhenTheWindowOpens)
{
    const int index = fWindow->appendWebBrowser(5, 6, 7, 8, "");
    // A URL can be set while the window is closed, and an unknown index returns false.
    EXPECT_TRUE(fWindow->goToURL(index, "https://x/"));
    EXPECT_FALSE(browser(index).isOpen());
    EXPECT_FALSE(fWindow->goToURL(9, "https://x/"));
    fWindow->openWindow(nullptr, &fHost);
    // Opening creates the view at its rectangle, then loads the stored URL, then repaints the
    // window.
    EXPECT_EQ(fHost.fCalls,
              (std::vector<std::string>{"browser 5 6 7 8", "goto https://x/", "repaint 0 0 900 600"}));
    fHost.fCalls.clear();
    fWindow->closeWindow();
    EXPECT_EQ(fHost.fCalls, (std::vector<std::string>{"browser gone"}));
    // Closing removes the view but keeps its URL for the next opening.
    EXPECT_EQ(browser(index).getURL(), "https://x/");
    fHost.fCalls.clear();
    fWindow->openWindow(nullptr, &fHost);
    EXPECT_EQ(fHost.fCalls[0], "browser 5 6 7 8");
    EXPECT_EQ(fHost.fCalls[1], "goto https://x/");
    EXPECT_TRUE(fWindow->closeWebBrowser(index));
    EXPECT_FALSE(browser(index).isOpen());
    EXPECT_TRUE(fWindow->openWebBrowser(index));
    EXPECT_TRUE(browser(index).isOpen());
}
