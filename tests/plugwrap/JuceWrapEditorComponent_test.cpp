#include "platform/PlugWrap/JUCE/JuceWrapEditorComponent.h"

#include "engine/QuilloResources/Machine.h"
#include "platform/PlugWrap/JUCE/JuceWebBrowser.h"
#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"
#include "platform/PlugWrap/JUCE/WebViewProtocol.h"
#include "tests/common/LogCapture.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

// The editor over a plug whose window journals what reaches it; no display is needed, since nothing
// here goes on the desktop.
namespace
{
std::vector<std::string> sCalls;

std::string text(const char* iFormat, double iA, double iB, double iC = 0, double iD = 0)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, iFormat, iA, iB, iC, iD);
    return buffer;
}

// A window whose draw hands out the regions the test set.
struct cJournalWindow : PlugWrap::iGUI
{
    void mouseMove(float iX, float iY) override { sCalls.push_back(text("move %g %g", iX, iY)); }
    void mouseDown(float, float, int iButton) override { sCalls.push_back(text("down %g", iButton, 0)); }
    void mouseUp(float, float, int iButton) override { sCalls.push_back(text("up %g", iButton, 0)); }
    void mouseWheelMove(float, float, float iDeltaX, float iDeltaY) override
    {
        sCalls.push_back(text("wheel %.7f %.7f", iDeltaX, iDeltaY));
    }
    void draw(int iX, int iY, int iWidth, int iHeight, std::vector<cGUIUpdateRegion>& oRegions) override
    {
        sCalls.push_back(text("draw %g %g %g %g", iX, iY, iWidth, iHeight));
        oRegions = fRegions;
    }
    void filesDropped(float, float, const std::vector<std::u16string>& iPaths) override
    {
        sCalls.push_back("dropped " + std::to_string(iPaths.size()));
    }
    void setTextEditorState(const std::u16string& iText, bool iFinished) override
    {
        sCalls.push_back("text " + std::string(iText.begin(), iText.end()) + (iFinished ? " finished" : ""));
    }
    std::vector<cGUIUpdateRegion> fRegions;
};

struct cWindowPlug : PlugWrap::iPlug
{
    bool hasEditor() override { return true; }
    PlugWrap::iGUI* createGUI(PlugWrap::iHostGUI*) override
    {
        sCalls.push_back("createGUI");
        if (fFailures > 0)
        {
            --fFailures;
            throw std::runtime_error("no window yet");
        }
        if (fFailUnknown)
        {
            fFailUnknown = false;
            throw 7;
        }
        if (fNoWindow)
            return nullptr;
        fWindow = new cJournalWindow();
        return fWindow;
    }
    std::string getName() override { return "plug"; }
    int getWidth() override { return fWidth; }
    int getHeight() override { return fHeight; }
    int getParamCount() override { return 0; }
    std::string getParamName(int) override { return ""; }
    float getParamDefault(int) override { return 0; }
    int getInChannelCount() override { return 0; }
    int getOutChannelCount() override { return 2; }
    std::string getInChannelName(int) override { return ""; }
    std::string getOutChannelName(int) override { return ""; }
    int getLatency() override { return 64; }
    float getParam(int) override { return 0; }
    std::string getParamAsText(int) override { return ""; }
    void setParam(int, float) override {}
    void prepare(int, int, double, int) override {}
    void process(int, int, float**, int, float**, int, cMidiEvent*, const PlugWrap::cTransport*) override {}
    void getState(PlugWrap::tStateMap&) override {}
    void setState(const PlugWrap::tStateMap&) override {}
    void idle() override {}

    int fWidth = 900;
    int fHeight = 600;
    int fFailures = 0;
    bool fFailUnknown = false;
    bool fNoWindow = false;
    cJournalWindow* fWindow = nullptr;
};

class EditorComponent : public ::testing::Test
{
protected:
    EditorComponent()
        : fFilter(
              [this](PlugWrap::iHost*)
              {
                  fPlug = new cWindowPlug();
                  return fPlug;
              }),
          fEditor(std::make_unique<JuceWrapEditorComponent>(fFilter))
    {
        sCalls.clear();
    }
    ~EditorComponent() override { fEditor.reset(); }
    juce::Image paint(juce::Rectangle<int> iClip)
    {
        juce::Image target(juce::Image::ARGB, 900, 600, true);
        juce::Graphics graphics(target);
        fEditor->paintClipped(graphics, iClip);
        return target;
    }

    juce::ScopedJuceInitialiser_GUI fJuce;
    cWindowPlug* fPlug = nullptr;
    JuceWrapFilter fFilter;
    std::unique_ptr<JuceWrapEditorComponent> fEditor;
};

TEST_F(EditorComponent, TheFirstPaintMakesTheWindowThenAsksItToDrawTheClipInsideThePlug)
{
    EXPECT_EQ(fEditor->getWidth(), 900);
    EXPECT_EQ(fEditor->getHeight(), 600);
    EXPECT_EQ(fEditor->getWindowHandle(), nullptr);
    paint({100, 50, 2000, 2000});
    EXPECT_EQ(sCalls, (std::vector<std::string>{"createGUI", "draw 100 50 800 550"}));
    EXPECT_NE(fEditor->getPopup(), nullptr);
    // The image starts cleared: nothing stale shows where no region landed.
    EXPECT_EQ(fEditor->getImage().getPixelAt(450, 300).getARGB(), 0u);
}

// A small image comes from reused heap memory (dirtied here first), where stale bytes would show.
TEST_F(EditorComponent, TheImageStartsClearedWhateverMemoryItGets)
{
    fPlug->fWidth = 16;
    fPlug->fHeight = 8;
    std::free(std::memset(std::malloc(16 * 8 * 4), 0xA5, 16 * 8 * 4));
    const JuceWrapEditorComponent small(fFilter);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(small.getImage().getPixelAt(x, y).getARGB(), 0u) << x << ", " << y;
}

TEST_F(EditorComponent, AFailingWindowIsReportedOnceAndTheNextEventTriesAgain)
{
    fPlug->fFailures = 1;
    EXPECT_THROW(paint({0, 0, 10, 10}), std::runtime_error);
    EXPECT_EQ(fEditor->getWindowHandle(), nullptr);
    // JUCE's callback itself lets nothing out: the event is dropped, the failure logged.
    fPlug->fFailUnknown = true;
    juce::Image target(juce::Image::ARGB, 900, 600, true);
    juce::Graphics graphics(target);
    {
        qrvtest::LogCapture log;
        EXPECT_NO_THROW(fEditor->paint(graphics));
        const std::vector<std::string> messages = log.messages();
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0].rfind("  Exception std::runtime_error(\"JuceWrapEditorComponent::validateGUI() "
                                    "Unknown exception\") thrown at ",
                                    0),
                  0u);
        EXPECT_NE(messages[0].find("platform/PlugWrap/JUCE/JuceWrapEditorComponent.cpp:"), std::string::npos);
        EXPECT_EQ(messages[2],
                  "JuceWrapEditorComponent paint dropped: JuceWrapEditorComponent::validateGUI() "
                  "Unknown exception");
    }
    EXPECT_EQ(fEditor->getWindowHandle(), nullptr);
    fEditor->handleMove(3, 7);
    EXPECT_NE(fEditor->getWindowHandle(), nullptr);
    EXPECT_EQ(sCalls, (std::vector<std::string>{"createGUI", "createGUI", "createGUI", "move 3 7"}));
}

// How each region lands in the image: clipped to it, a region left of or above it starting at the
// first pixel inside.
struct cRegionCase
{
    int fX, fY, fWidth, fHeight;
    // Expected: the image pixel (x, y) holds the region's pixel value at (x - fX, y - fY), for the listed
    // points inside; the others stay 0.
    std::vector<std::pair<int, int>> fCopied;
    std::vector<std::pair<int, int>> fUntouched;
};

class RegionCopy : public ::testing::TestWithParam<cRegionCase>
{
};

TEST_P(RegionCopy, LandsClippedWithItsOwnPixels)
{
    const cRegionCase& c = GetParam();
    constexpr int kImageWidth = 20, kImageHeight = 10;
    // The region's pixels: value = 0xFF000000 | (row << 8) | column, rows kStride words apart.
    constexpr int kStride = 64;
    std::vector<uint32_t> pixels(static_cast<size_t>(kStride) * 64);
    for (int row = 0; row < 64; ++row)
        for (int column = 0; column < kStride; ++column)
            pixels[static_cast<size_t>(row * kStride + column)] =
                0xFF000000u | (static_cast<uint32_t>(row) << 8) | static_cast<uint32_t>(column);
    juce::Image image(juce::Image::ARGB, kImageWidth, kImageHeight, true);
    cGUIUpdateRegion region{c.fX, c.fY, c.fWidth, c.fHeight, kStride * 4, pixels.data()};
    JuceWrapEditorComponent::copyRegions({region}, image);
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    const auto at = [&](int iX, int iY)
    { return *reinterpret_cast<const uint32_t*>(data.getPixelPointer(iX, iY)); };
    for (const auto& [x, y] : c.fCopied)
        EXPECT_EQ(at(x, y),
                  0xFF000000u | (static_cast<uint32_t>(y - c.fY) << 8) | static_cast<uint32_t>(x - c.fX))
            << x << ", " << y;
    for (const auto& [x, y] : c.fUntouched)
        EXPECT_EQ(at(x, y), 0u) << x << ", " << y;
}

INSTANTIATE_TEST_SUITE_P(
    EditorComponent, RegionCopy,
    ::testing::Values(cRegionCase{2, 3, 4, 2, {{2, 3}, {5, 4}}, {{1, 3}, {6, 3}, {2, 5}}},
                      // Left of and above the image: its pixel (3, 2) lands at (0, 0).
                      cRegionCase{-3, -2, 6, 5, {{0, 0}, {2, 2}}, {{3, 0}, {0, 3}}},
                      // Past the right and bottom edges: cut there.
                      cRegionCase{18, 8, 10, 10, {{18, 8}, {19, 9}}, {{17, 8}, {18, 7}}},
                      // Wholly outside, empty or negative in size: nothing.
                      cRegionCase{20, 0, 5, 5, {}, {{19, 0}, {19, 4}}},
                      cRegionCase{-5, 0, 5, 5, {}, {{0, 0}, {0, 4}}},
                      cRegionCase{0, 10, 5, 5, {}, {{0, 9}, {4, 9}}}, cRegionCase{3, 3, 0, 4, {}, {{3, 3}}},
                      cRegionCase{3, 3, -2, 4, {}, {{2, 3}, {3, 3}}}));

TEST_F(EditorComponent, ButtonsPressAndReleaseInTheWindowsOrder)
{
    using E = JuceWrapEditorComponent;
    fEditor->handleDown(5, 6, E::kLeftFlag | E::kRightFlag);
    fEditor->handleDown(5, 6, E::kLeftFlag | E::kRightFlag);
    fEditor->handleUp(5, 6, E::kLeftFlag);
    // A release whose press began outside: pressed first.
    fEditor->handleUp(5, 6, E::kMiddleFlag);
    // Both already down: released and pressed again.
    fEditor->handleDown(5, 6, E::kRightFlag);
    fEditor->handleDown(5, 6, 0);
    fEditor->handleWheel(5, 6, 0.0f, 0.25f);
    fEditor->handleMove(7, 6);
    fEditor->handleMove(7, 6);
    EXPECT_EQ(sCalls,
              (std::vector<std::string>{"createGUI", "move 5 6", "down 0", "down 1", "up 0", "down 2", "up 2",
                                        "up 1", "down 1", "wheel -0.0000000 -0.7111111", "move 7 6"}));
}

// A plug that gives no window: the events find nothing to press or release, and end.
TEST_F(EditorComponent, WithoutAWindowButtonsEndQuietly)
{
    using E = JuceWrapEditorComponent;
    fPlug->fNoWindow = true;
    fEditor->handleDown(5, 6, E::kLeftFlag);
    fEditor->handleDown(5, 6, E::kLeftFlag);
    fEditor->handleUp(5, 6, E::kLeftFlag);
    EXPECT_EQ(fEditor->getWindowHandle(), nullptr);
    EXPECT_EQ(sCalls, (std::vector<std::string>{"createGUI", "createGUI", "createGUI", "createGUI",
                                                "createGUI", "createGUI"}));
}

TEST_F(EditorComponent, DroppedFilesReachAnExistingWindowOnly)
{
    fEditor->handleFilesDropped({u"/a.wav", u"/b.wav"}, 1, 2);
    EXPECT_TRUE(sCalls.empty());
    fEditor->handleMove(1, 2);
    fEditor->handleFilesDropped({u"/a.wav", u"/b.wav"}, 1, 2);
    EXPECT_EQ(sCalls.back(), "dropped 2");
}

TEST_F(EditorComponent, TheTextFieldsReportsReachTheWindow)
{
    fEditor->handleMove(1, 1);
    fEditor->textChanged(u"ab");
    fEditor->textAccepted(u"abc");
    EXPECT_EQ(sCalls, (std::vector<std::string>{"createGUI", "move 1 1", "text ab", "text abc finished"}));
}

TEST(JuceWebBrowser, TakesAnAddressOnlyWhenAllowed)
{
    juce::ScopedJuceInitialiser_GUI juce;
    struct cEvents : PlugWrap::iWebBrowserEvents
    {
        bool locationChangeRequest(const std::string& iUrl) override
        {
            fAsked.push_back(iUrl);
            return iUrl.find("allowed") != std::string::npos;
        }
        std::vector<std::string> fAsked;
    } events;
    JuceWebBrowser browser(&events);
    browser.goToURL("https://example.org/allowed");
    browser.goToURL("https://example.org/refused");
    EXPECT_EQ(events.fAsked,
              (std::vector<std::string>{"https://example.org/allowed", "https://example.org/refused"}));
    EXPECT_EQ(browser.getURL(), "https://example.org/allowed");
    JuceWebBrowser free(nullptr);
    free.goToURL("https://example.org/any");
    EXPECT_EQ(free.getURL(), "https://example.org/any");
}

// Without a display no page view starts and nothing is run: a helper that would run is named.
TEST(JuceWebBrowser, WithoutADisplayStartsNoPageView)
{
    juce::ScopedJuceInitialiser_GUI juce;
    for (const char* display : {static_cast<const char*>(nullptr), ":"})
    {
        qrvtest::cScopedEnv noDisplay("DISPLAY", display);
        JuceWebBrowser browser(nullptr);
        EXPECT_FALSE(browser.startPageView("/bin/true"));
        EXPECT_EQ(browser.getPageViewProcess(), -1);
        browser.goToURL("https://example.org/");
        EXPECT_EQ(browser.getURL(), "https://example.org/");
    }
}

// The helper is looked for beside the file that holds the library's code: here the test program.
TEST(JuceWebBrowser, LooksForItsHelperBesideTheLibrary)
{
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string expected(self);
    expected = expected.substr(0, expected.rfind('/')) + "/brevanic-webview";
    EXPECT_EQ(JuceWebBrowser::helperPath(), expected);
}

// The engine a copied wrapper runs lies in the wrapper's content: its helper is the one beside the wrapper.
TEST(JuceWebBrowser, TheEngineInAWrappersContentLooksBesideTheWrapper)
{
    QrvMachine::setModuleFileForTests(u"/opt/vst/Drums/installData/installData_app/AAX Support");
    const std::string wrapped = JuceWebBrowser::helperPath();
    QrvMachine::setModuleFileForTests(u"/opt/vst/Drums/BrevanicDrums.so");
    const std::string plain = JuceWebBrowser::helperPath();
    QrvMachine::setModuleFileForTests(u"");
    EXPECT_EQ(wrapped, "/opt/vst/Drums/brevanic-webview");
    EXPECT_EQ(plain, "/opt/vst/Drums/brevanic-webview");
}

// What the page view and the browser say over their pipes: every line end and escape in an address is
// carried through, so an address can neither end its message nor forge another.
TEST(WebViewProtocol, AddressesCrossTheLineFormatUnchanged)
{
    std::string buffer;
    for (const std::string url : {"file:///a b", "https://x/\\n", "https://x/a\nload evil", "x\r\\"})
        buffer += "ask 7 " + WebViewProtocol::escape(url) + "\n";
    buffer += "partial";
    std::vector<std::string> urls;
    WebViewProtocol::takeLines(buffer,
                               [&](std::string_view iLine)
                               {
                                   EXPECT_EQ(WebViewProtocol::nextField(iLine), "ask");
                                   EXPECT_EQ(WebViewProtocol::nextField(iLine), "7");
                                   urls.push_back(WebViewProtocol::unescape(iLine));
                               });
    EXPECT_EQ(urls,
              (std::vector<std::string>{"file:///a b", "https://x/\\n", "https://x/a\nload evil", "x\r\\"}));
    EXPECT_EQ(buffer, "partial");
}
} // namespace
