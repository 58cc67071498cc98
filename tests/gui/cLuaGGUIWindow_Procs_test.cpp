/*
 * Tests drive the Lua procedures of cLuaGGUIWindow through its script. Each test builds a window
 * over a fixture store and resource domains, runs proc(...) calls as script text, and compares the
 * comma-joined results and the last alert text. Table-driven suites cover answers and reports per
 * procedure, the clipping of repaint rectangles and the fade curves for samples. The other tests
 * check forms chosen by argument count, presenter hooks, drawing into the back buffer, sample
 * buffers, beat rows and MIDI file loading. A failing procedure must report through the alert list
 * and leave the script usable, which most tests check by calling again afterwards.
 */
#include "engine/Gui/GuiPresenter.h"
#include "engine/Gui/cGUIBeats.h"
#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/Gui/cProcArgs.h"
#include "engine/Gui/cQuilloSampleData.h"
#include "engine/Gui/cUseCachedResourceInScope.h"
#include "engine/Gui/cWebBrowserData.h"
#include "platform/common/Model/ModelUtils.h"
#include "tests/gui/DrawingTestSupport.h"
#include "tests/gui/WindowFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Runs script text in the window; its results one per line as tostring gives them, and the reports the
// calls made (the part after "caught exception: ").
class WindowProcs : public WindowFixture
{
protected:
    // Writes the resources before build() so the window sees them at construction: an empty
    // GUIBoot.lua, a 10 x 100 bitmap and a mono wav of 44100 samples. Alerts raised while building
    // are then dropped, so each test sees only its own.
    void SetUp() override
    {
        fDomains.write("app", "GUIBoot.lua", "");
        fDomains.write("app", "knob__fc3.tga", qrvtest::tgaFile(10, 100, 0xFF112233u));
        fDomains.write("app", "tone.wav", qrvtest::floatWav(1, std::vector<float>(44100, 0.25f)));
        build();
        fAlerts.fTexts.clear();
    }
    std::string call(const std::string& iText)
    {
        // Wraps the call in pack so that select('#') counts every result, nil and trailing ones
        // too. Each result goes through tostring and they are joined with commas, so two results
        // 10 and 33 come back as "10,33" and a call with no results comes back as "".
        const auto results = fWindow->getScript()->doString(
            "local function pack(...) return {n = select('#', ...), ...} end local r = pack(" + iText +
            ") local t = {} for i = 1, r.n do t[#t + 1] = tostring(r[i]) end return table.concat(t, ',')");
        // An empty result list is read as an empty answer.
        return results.empty() ? std::string() : results[0].asString();
    }
    // The last report's text after the context, "" when none came.
    std::string report()
    {
        if (fAlerts.fTexts.empty())
            return "";
        const std::string& text = fAlerts.fTexts.back();
        const std::string marker = "caught exception: ";
        // Without the marker the whole alert is returned, so alerts of other forms still show up
        // in the comparison.
        const size_t at = text.find(marker);
        return at == std::string::npos ? text : text.substr(at + marker.size());
    }
};

// One row of the procedure table: the script expression, its expected comma-joined results and the
// expected tail of the report.
struct ProcRow
{
    const char* fCall;
    const char* fResults;
    const char* fReport; // "" when the call reports nothing
};

// gtest builds a fresh fixture, and so a fresh window, for each ProcRow.
class WindowProcTable : public WindowProcs, public ::testing::WithParamInterface<ProcRow>
{
};

TEST_P(WindowProcTable, AnswersOrReports)
{
    const ProcRow& row = GetParam();
    // The call text is streamed on failure so the failing row can be told apart.
    EXPECT_EQ(call(row.fCall), row.fResults) << row.fCall;
    EXPECT_EQ(report(), row.fReport) << row.fCall;
    // The script goes on after a report.
    EXPECT_EQ(call("1 + 1"), "2");
}

// The rows show two ways a call can go wrong. A bad or missing argument, an unknown name or an
// unknown index gives no results and a report "name  text". A missing file or an out-of-range
// picture width answers -1, or nil for MIDI loads, with no report. The 10 x 100 bitmap answers
// 10,33: its height over the 3 frames that getBitmapFrameCount reports, truncated. getTextExtent
// without a font value looks up font 0, while -1 gives two values.
INSTANTIATE_TEST_SUITE_P(
    Calls, WindowProcTable,
    ::testing::Values(
        ProcRow{"#proc('getVersion'), string.byte(proc('getVersion'), 1, 3)", "3,177,192,222", ""},
        ProcRow{"proc('getTextExtent', 'ab', 'x')", "",
                "getTextExtent  Type mismatch: 'number' was expected but 'string' was found."},
        ProcRow{"proc('loadFont')", "",
                "loadFont  Type mismatch: 'string' was expected but 'nil' was found."},
        ProcRow{"proc('noSuchProc')", "", "noSuchProc  No such proc: noSuchProc"},
        ProcRow{"proc('getBitmapSize', 7)", "", "getBitmapSize  no such bitmap: 7"},
        ProcRow{"proc('loadBitmap', 'app', 'logo__big.png', true)", "",
                "loadBitmap  Expected _ while parsing bitmap name: logo__big.png"},
        ProcRow{"proc('loadBitmap', 'app', 'missing.tga', true)", "-1", ""},
        ProcRow{"proc('getBitmapSize', proc('loadBitmap', 'app', 'knob__fc3.tga', true))", "10,33", ""},
        ProcRow{"proc('getBitmapFrameCount', proc('loadBitmap', 'app', 'knob__fc3.tga', true, 7))", "3", ""},
        ProcRow{"proc('loadFont', 'app', 'missing.tga', true)", "-1", ""},
        ProcRow{"proc('createBlock', 'n', 'cNope', '', 'n_')", "", "createBlock  Unknown block type: cNope"},
        ProcRow{"proc('swapAudioRoot')", "", "swapAudioRoot  No such model param: AudioRootPtr"},
        ProcRow{"proc('openWebBrowser', 2)", "", "openWebBrowser  no such web browser: 2"},
        ProcRow{"proc('getBeatFromDB', 0)", "", "getBeatFromDB  no such beat row: 0"},
        ProcRow{"proc('filterMapMidiFile', 3, 'a', 'b', 'p', false)", "",
                "filterMapMidiFile  no such filter map: 3"},
        ProcRow{"proc('clearSampleData', 4, 0, 0, 1)", "", "clearSampleData  no such sample: 4"},
        ProcRow{"proc('clearSampleData', proc('loadWavFile', 'app', 'tone.wav', true), 0, 1, 1)", "",
                "clearSampleData  no such channel: 1"},
        ProcRow{"proc('createBitmapFromWav', 5, 10, 10)", "-1", ""},
        ProcRow{"proc('createBitmapFromWav', proc('loadWavFile', 'app', 'tone.wav', true), 0, 20)", "-1", ""},
        ProcRow{"proc('createBitmapFromWav', proc('loadWavFile', 'app', 'tone.wav', true), 16385, 20)", "-1",
                ""},
        ProcRow{"proc('loadWavFile', 'app', 'missing.wav', true)", "-1", ""},
        ProcRow{"proc('sendMidiEvent', 'NoBlob', 0, 144, 60, 100)", "",
                "sendMidiEvent  No such model param: NoBlob"},
        ProcRow{"proc('setTextMidiFile', 'NoText', 'P')", "", "setTextMidiFile  No such model param: NoText"},
        ProcRow{"proc('processMidiFile', {Swing = 1}, 'a', 'b', 'p')", "",
                "processMidiFile  processMidiFile paramparse Failed!"},
        ProcRow{"proc('loadMidiFile', '/no/such/file.mid')", "nil", ""},
        ProcRow{"proc('loadMidiFileToHex', '/etc')", "nil", ""}, ProcRow{"proc('loadMidiFile')", "nil", ""},
        ProcRow{"proc('setState', {[1] = 'x'})", "",
                "setState  Type mismatch: 'string' was expected but 'number' was found."},
        ProcRow{"proc('chooseFolder', 'Pick', '/tmp')", "", ""},
        ProcRow{"proc('performExternalDragDropOfFiles', {'a.txt'})", "false", ""},
        ProcRow{"proc('execute', 'nope', 'user', 'x', 'y')", "",
                "execute  Error: systemExecute expected 'exe', 'web' or 'file'"},
        ProcRow{"proc('wantRepaint', 1, 2, 3)", "", ""}, ProcRow{"proc('CreateLuaThread', 'x')", "", ""},
        ProcRow{"proc('saveWaveFileFromAudioRecorder', 'rec.wav')", "nil", ""},
        ProcRow{"proc('getWrapperType')", "test", ""},
        ProcRow{"proc('getTextExtent', 'ab')", "", "getTextExtent  no such font: 0"},
        ProcRow{"select('#', proc('getTextExtent', 'ab', -1))", "2", ""}));

// Every procedure of the window, called with no values and with values of the wrong kinds: an answer or
// a report, never a crash; the window still answers afterwards.
TEST_F(WindowProcs, EveryProcedureWithNoOrWrongValuesAnswersOrReports)
{
    // The count pins the registered set. A procedure added or removed changes this number, and
    // also the list below if it takes no required argument.
    const std::vector<std::string> names = fWindow->getProcedureNames();
    EXPECT_EQ(names.size(), 72u);
    // These names may be called with no values at all; every other procedure must report a type
    // mismatch that names itself.
    const std::vector<std::string> withoutRequired = {
        "dumpState",         "getBeatsDBCategories", "getDateString", "getState",
        "getVersion",        "getWrapperType",       "listPresets",   "loadMidiFile",
        "loadMidiFileToHex", "pushAutomationToHost", "quit",          "savePreset",
        "swapAudioRoot",     "wantRepaint"};
    for (const std::string& name : names)
    {
        // Cleared for each name so that report() reads only this name's alert.
        fAlerts.fTexts.clear();
        call("proc('" + name + "')");
        const bool required =
            std::find(withoutRequired.begin(), withoutRequired.end(), name) == withoutRequired.end();
        if (required)
        {
            EXPECT_NE(report().find(name + "  Type mismatch: '"), std::string::npos)
                << name << ": " << report();
        }
        else
        {
            // Some read parameters this store lacks: those are reports, but no argument is missing.
            EXPECT_EQ(report().find("Type mismatch"), std::string::npos) << name << ": " << report();
        }
        // Seventeen empty tables fill more argument positions than any call in this file passes,
        // most of them of a wrong kind; only the check below judges the outcome.
        call("proc('" + name + "', {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {})");
        // getVersion still answering its three bytes shows that the script and the window outlived
        // both calls.
        EXPECT_EQ(call("#proc('getVersion')"), "3") << name;
    }
}

TEST_F(WindowProcs, ChooseFolderEndsInASlashAndOnlyACancelIsEmpty)
{
    // Presenter whose folder answer the test sets and whose drag accepts only a single path that
    // may not be moved.
    struct Presenter : iGUIPresenter
    {
        std::string fAnswer;
        std::string chooseFolder(const std::string&, const std::string&) override { return fAnswer; }
        bool startExternalFileDrag(const std::vector<std::u16string>& iPaths, bool iCanMove) override
        {
            // A "true" answer from the drag procedure therefore shows it passed exactly one path
            // with moving not allowed.
            return iPaths.size() == 1 && !iCanMove;
        }
        void quitMessageLoop() override {}
    } presenter;
    // Installed for the window's procedures. It is reset to nullptr at the end so that later tests
    // run with no presenter, where chooseFolder answers nothing and the drag answers false.
    SetGUIPresenter(&presenter);
    // A trailing slash is added only when missing, so "/a/b" becomes "/a/b/". An empty answer, a
    // cancel, stays empty.
    for (const auto& [answer, expected] :
         std::vector<std::pair<std::string, std::string>>{{"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {"", ""}})
    {
        presenter.fAnswer = answer;
        EXPECT_EQ(call("proc('chooseFolder', 't', '/')"), expected);
    }
    EXPECT_EQ(call("proc('performExternalDragDropOfFiles', {'a.txt'})"), "true");
    SetGUIPresenter(nullptr);
}

// A negative font measures with the window's default font; spacing is given as the text record takes it.
TEST_F(WindowProcs, TextExtentsOfTheDefaultFontGrowWithTextAndSpacing)
{
    // Splits the "width,height" answer at the first comma into two ints.
    auto extent = [&](const std::string& iArgs)
    {
        const std::string text = call("proc('getTextExtent', " + iArgs + ")");
        return std::make_pair(std::stoi(text.substr(0, text.find(','))),
                              std::stoi(text.substr(text.find(',') + 1)));
    };
    const auto one = extent("'a', -1");
    const auto two = extent("'aa', -1");
    // A spacing of 5 widens 'aa' but leaves its height as it was.
    const auto spaced = extent("'aa', -1, 5");
    EXPECT_GT(one.first, 0);
    EXPECT_GT(one.second, 0);
    EXPECT_GT(two.first, one.first);
    EXPECT_GT(spaced.first, two.first);
    EXPECT_EQ(spaced.second, two.second);
    EXPECT_EQ(report(), "");
}

TEST_F(WindowProcs, ReportsBeginWithTheGeneralErrorTextAScriptSet)
{
    // The text set here goes in front of every later alert, ahead of the context "cLuaGGUIWindow
    // proc" and the report.
    call("proc('setGeneralErrorMessage', 'Kit trouble: ')");
    call("proc('noSuchProc')");
    ASSERT_FALSE(fAlerts.fTexts.empty());
    EXPECT_EQ(fAlerts.fTexts.back(),
              "Kit trouble: cLuaGGUIWindow proc  caught exception: noSuchProc  No such proc: noSuchProc");
    // An empty text brings back the built-in opening of the alert.
    call("proc('setGeneralErrorMessage', '')");
    call("proc('noSuchProc')");
    EXPECT_EQ(fAlerts.fTexts.back().rfind("Sorry! A serious error occurred", 0), 0u);
}

// A procedure that fails after appending results returns them; the failure is reported, not raised,
// and anything but a std::exception is an alert of its own.
TEST_F(WindowProcs, ResultsAppendedBeforeAFailureStay)
{
    // Registers a procedure that appends one result and then throws a std::exception.
    fWindow->addProcedure("halfway",
                          [](const cProcArgs&, Diluculum::LuaValueList& oResults)
                          {
                              oResults.push_back(Diluculum::LuaValue(1));
                              throw std::runtime_error("late");
                          });
    // Throws an int, which only a catch-all can take.
    fWindow->addProcedure("odd", [](const cProcArgs&, Diluculum::LuaValueList&) { throw 7; });
    EXPECT_EQ(call("proc('halfway')"), "1");
    EXPECT_EQ(report(), "halfway  late");
    // The odd procedure leaves no results, so select('#') counts zero.
    EXPECT_EQ(call("select('#', proc('odd'))"), "0");
    // Checks that the alert ends with the unknown-exception text: the text's position must equal
    // the alert length minus its own length.
    EXPECT_EQ(fAlerts.fTexts.back().find("cLuaGGUIWindow proc  caught unknown exception: odd"),
              fAlerts.fTexts.back().size() -
                  std::string("cLuaGGUIWindow proc  caught unknown exception: odd").size());
}

TEST_F(WindowProcs, TextEditorsTakeTheirFormsByArgumentCount)
{
    // Host that records each editor request as "x text-length single|multi max".
    struct TextEditorHost : qrvtest::RecordingHostGUI
    {
        void showTextEditor(int iX, int, int, int, const std::u16string& iText, bool iMultiLine,
                            int iMax) override
        {
            fCalls.push_back(std::to_string(iX) + " " + std::to_string(iText.size()) + " " +
                             (iMultiLine ? "multi" : "single") + " " + std::to_string(iMax));
        }
    } host;
    // Before openWindow the editor request reaches no host, so nothing is recorded.
    call("proc('createTextEditor', 1, 2, 3, 4, 'abc')");
    EXPECT_TRUE(host.fCalls.empty()); // the window is closed
    fWindow->openWindow(nullptr, &host);
    host.fCalls.clear();
    // Five values take the single-line form with a limit of 0. Seven values add the multi-line
    // flag and the limit, and a negative limit is recorded as 0.
    call("proc('createTextEditor', 1, 2, 3, 4, 'abc')");
    call("proc('createTextEditor', 5, 2, 3, 4, 'abc', true, 40)");
    call("proc('createTextEditor', 6, 2, 3, 4, 'abc', false, -3)");
    EXPECT_EQ(host.fCalls, (std::vector<std::string>{"1 3 single 0", "5 3 multi 40", "6 3 single 0"}));
    fWindow->closeWindow();
}

// A web browser made without a callback lets every location through; one with a callback asks it.
TEST_F(WindowProcs, WebBrowsersTakeTheirCallbackByArgumentCount)
{
    // refuse stores the URL it was asked about in the global seen and refuses it.
    fWindow->getScript()->doString("function refuse(url) seen = url return false end");
    // Browser indexes come in creation order, 0 and 1.
    EXPECT_EQ(call("proc('createWebBrowser', 1, 2, 3, 4), proc('createWebBrowser', 1, 2, 3, 4, 'refuse')"),
              "0,1");
    const auto& browsers = fWindow->getWebBrowsers();
    ASSERT_EQ(browsers.size(), 2u);
    // seen staying nil shows that the first browser never called into the script.
    EXPECT_TRUE(browsers[0]->locationChangeRequest("https://a.example/"));
    EXPECT_EQ(call("seen"), "nil");
    EXPECT_FALSE(browsers[1]->locationChangeRequest("https://b.example/"));
    EXPECT_EQ(call("seen"), "https://b.example/");
    EXPECT_EQ(report(), "");
}

TEST_F(WindowProcs, WantRepaintActsOnlyWithTheWindowOpenAndByArgumentCount)
{
    // With the window closed the request is dropped.
    call("proc('wantRepaint')");
    EXPECT_TRUE(fWindow->getPendingRepaints().empty());
    fWindow->openWindow(nullptr, &fHost);
    // After wantRepaint with no values, the only pending rectangle is the whole 900 x 600 window,
    // even though a smaller dirty rectangle was added first.
    fWindow->addDirtyRect(1, 1, 5, 5);
    call("proc('wantRepaint')");
    ASSERT_EQ(fWindow->getPendingRepaints().size(), 1u);
    EXPECT_EQ(fWindow->getPendingRepaints()[0], (cGUIRect{0, 0, 900, 600}));
    // Two values match no form, so nothing more is queued.
    call("proc('wantRepaint', 1, 2)");
    EXPECT_EQ(fWindow->getPendingRepaints().size(), 1u);
    fWindow->closeWindow();
}

// Repaint arguments as script text, and the rectangles (x, y, width, height) expected to be
// pending afterwards.
struct RepaintRow
{
    const char* fArgs;
    std::vector<cGUIRect> fPending; // on the 900 x 600 window
};

class WindowRepaintTable : public WindowProcs, public ::testing::WithParamInterface<RepaintRow>
{
};

// Script numbers reach the rectangle saturated to int; its edges never overflow and it is clipped to
// the window or dropped.
TEST_P(WindowRepaintTable, ExtremeRectanglesAreClippedToTheWindow)
{
    fWindow->openWindow(nullptr, &fHost);
    ASSERT_TRUE(fWindow->getPendingRepaints().empty());
    call(std::string("proc('wantRepaint', ") + GetParam().fArgs + ")");
    EXPECT_EQ(report(), "");
    EXPECT_EQ(fWindow->getPendingRepaints(), GetParam().fPending) << GetParam().fArgs;
    fWindow->closeWindow();
}

// Worked cases. At x 10, a width of 2147483647 stops at the right edge, 900 - 10 = 890; 1e300 and
// math.huge saturate to 2147483647 and clip the same way. A rectangle at -2147483648 with width
// 2147483647 ends at -1, left of the window, and is dropped. -5,-5,10,10 keeps the part from 0 to
// 5 on each axis, and 899,599 keeps a single pixel.
INSTANTIATE_TEST_SUITE_P(Rectangles, WindowRepaintTable,
                         ::testing::Values(RepaintRow{"10, 10, 2147483647, 10", {{10, 10, 890, 10}}},
                                           RepaintRow{"10, 20, 1e300, math.huge", {{10, 20, 890, 580}}},
                                           RepaintRow{"-2147483648, -2147483648, 2147483647, 2147483647", {}},
                                           RepaintRow{"-2147483648, 3, -2147483648, 4", {}},
                                           RepaintRow{"5, -2147483648, 4, -2147483648", {}},
                                           RepaintRow{"-1, -1, 1e300, math.huge", {{0, 0, 900, 600}}},
                                           RepaintRow{"2147483647, 2147483647, 2147483647, 2147483647", {}},
                                           RepaintRow{"899, 599, 2147483647, 2147483647", {{899, 599, 1, 1}}},
                                           RepaintRow{"-5, -5, 10, 10", {{0, 0, 5, 5}}}));

TEST_F(WindowProcs, DrawingProceduresCompleteTheirRecords)
{
    fWindow->openWindow(nullptr, &fHost);
    // The back buffer has pixels only while the window is open.
    const sdCanvas& canvas = fWindow->getBackBuffer();
    // Reads a pixel with its top byte masked off, so only the colour is compared.
    auto pixel = [&](int iX, int iY)
    { return canvas.image->pixels[iY * canvas.getWidth() + iX] & 0xFFFFFFu; };
    call("proc('drawFilledRect', 10, 10, 4, 4, 0xFF0000, 1)");
    EXPECT_EQ(pixel(11, 11), 0xFF0000u);
    // A line with its two points and width 1, a filled circle, text with its characters.
    call("proc('drawLine', 20, 20.5, 40, 20.5, 0x00FF00, 1)");
    EXPECT_GT(pixel(30, 20) >> 8, 0xF0u);
    call("proc('drawCircle', 60, 60, 5, 5, 0x0000FF, 1)");
    EXPECT_GT(pixel(60, 60), 0xF0u);
    EXPECT_EQ(report(), "");
    // Font 9 does not exist, so the call reports. The next call uses -1, the default font, and
    // passes one value fewer.
    call("proc('drawText', 100, 100, 80, 20, 9, 0xFFFFFF, 1, 0, 'Hi', 0)");
    EXPECT_EQ(report(),
              "drawText  cLuaGGUIWindow::drawFromFloatSpec() eDrawingOpcode_drawText no such font!");
    fAlerts.fTexts.clear();
    call("proc('drawText', 100, 100, 80, 20, -1, 0xFFFFFF, 1, 0, 'Hi')");
    EXPECT_EQ(report(), "");
    fWindow->closeWindow();
}

// Fade direction, gain, and the four sums expected after a source of ones is added into zeros.
struct FadeRow
{
    int fFade;
    float fGain;
    std::vector<double> fExpected;
};

class WindowSampleFade : public WindowProcs, public ::testing::WithParamInterface<FadeRow>
{
};

TEST_P(WindowSampleFade, AddsWithTheGainCurve)
{
    const FadeRow& row = GetParam();
    std::vector<float> target(4, 0.0f), source(4, 1.0f);
    // Calls the static helper directly: 4 samples from offset 0 of the source onto offset 0 of the
    // target, with the row's fade and gain.
    cLuaGGUIWindow::addSampleData({source.data(), 4}, 0, {target.data(), 4}, 0, 4, row.fFade, row.fGain);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(target[k], row.fExpected[k], 1e-6 * std::max(1.0, row.fExpected[k])) << k;
}

// Fade 0 scales by the gain alone. Fade 1 rises to full over the 4 samples, sample k getting
// 10^(-0.75 * (3 - k)), from 10^-2.25 up to 1. Fade -1 falls from 10^-0.75 down to 1e-3. A NaN or
// infinite gain adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Curves, WindowSampleFade,
    ::testing::Values(FadeRow{0, 1.0f, {1, 1, 1, 1}}, FadeRow{0, 0.5f, {0.5, 0.5, 0.5, 0.5}},
                      FadeRow{1, 1.0f, {std::pow(10, -2.25), std::pow(10, -1.5), std::pow(10, -0.75), 1}},
                      FadeRow{-1, 1.0f, {std::pow(10, -0.75), std::pow(10, -1.5), std::pow(10, -2.25), 1e-3}},
                      FadeRow{0, NAN, {0, 0, 0, 0}}, FadeRow{1, INFINITY, {0, 0, 0, 0}}));

TEST_F(WindowProcs, SampleRangesStayInsideTheirChannelAndBuffersAreShared)
{
    // Two requests give two indexes, but the second one, for 50 frames of one channel, reaches the
    // buffer the first request made.
    const std::string first = call("proc('createSampleBuffer', 8, 2)");
    const std::string second = call("proc('createSampleBuffer', 50, 1)");
    EXPECT_NE(first, second);
    // Holds the cached resource while data is in use.
    cUseCachedResourceInScope use(fWindow->getSampleResource(std::stoi(second)));
    auto* data = use.as<cQuilloSampleData>();
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->fSamples.size(), 17u); // the first request's size: 8 frames x 2 channels + 1
    // The buffer is set to all ones, so each cleared position shows as 0.
    std::fill(data->fSamples.begin(), data->fSamples.end(), 1.0f);
    // Cleared through either index; a range past the channel's end stops at it.
    call("proc('clearSampleData', " + first + ", 6, 0, 100)");
    call("proc('clearSampleData', " + second + ", -3, 1, 4)");
    // From start 6, channel 0 clears indexes 6 and 7 and stops at its end. Start -3 with count 4
    // in channel 1 keeps only its first position, index 8. So each channel is a run of 8 samples.
    EXPECT_EQ(data->fSamples, (std::vector<float>{1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
    // Added into channel 1 from channel 0 past both ends: only the positions inside both are touched.
    call("proc('addSampleData', " + first + ", 4, 0, 100, " + first + ", -2, 1, 0, 0.5)");
    // Unchanged: the source starts at 4 and the target at -2, so the overlap pairs source indexes
    // 6 and 7, both 0, with target indexes 8 and 9, and adding half of zero changes nothing.
    EXPECT_EQ(data->fSamples, (std::vector<float>{1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(report(), "");
}

TEST_F(WindowProcs, TwoWaveformPicturesOfOneSampleKeepTheFirstSize)
{
    // The loaded wav's sample index, used in both requests.
    const std::string sample = call("proc('loadWavFile', 'app', 'tone.wav', true)");
    EXPECT_EQ(call("proc('getBitmapSize', proc('createBitmapFromWav', " + sample + ", 441, 20))"), "441,20");
    // A second picture of the same sample comes back at the first size, 441 x 20, not 200 x 40.
    EXPECT_EQ(call("proc('getBitmapSize', proc('createBitmapFromWav', " + sample + ", 200, 40))"), "441,20");
}

TEST_F(WindowProcs, MidiEventsAndBeatRows)
{
    // The blob parameter must exist before sendMidiEvent writes to it.
    Model::findOrCreateStringObject(fStore, "Events", "");
    // Status and first data byte are stored as their low 8 bits: 400 - 256 = 144 and 316 - 256 =
    // 60.
    call("proc('sendMidiEvent', 'Events', 12, 400, 60 + 256, 100)");
    std::vector<cMidiEvent> events;
    Model::readMidiEventsFromBlob(fStore, fStore->lookupId("Events"), events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fTime, 12);
    EXPECT_EQ(events[0].fStatus, 144);
    EXPECT_EQ(events[0].fData1, 60);

    // The new row lands at the old row count, which is used below as its index.
    const size_t rows = fWindow->getBeatsDatabase().GetRows().size();
    call("proc('addBeatToDB', 'G', 'V', 'L', 'NewCategory', '4/4', 120, true, false, 0.5, 0.2, 0.3, 'nope', "
         "'nope', '101', '11x', '', true)");
    const std::string row = std::to_string(rows);
    EXPECT_EQ(call("proc('getBeatFromDB', " + row + ").HH_Vel, proc('getBeatFromDB', " + row +
                   ").SN_Vel, proc('getBeatFromDB', " + row + ").HH_Type, proc('getBeatFileName', " + row +
                   ")"),
              "5,3,,");
    // The category list answered has as many entries as the database's.
    EXPECT_EQ(call("#proc('getBeatsDBCategories')"),
              std::to_string(fWindow->getBeatsDatabase().GetCategories().size()));
    // addBeatToDB did not add NewCategory to the categories.
    EXPECT_EQ(fWindow->getBeatsDatabase().GetCategories().count("NewCategory"), 0u);
}
} // namespace

namespace
{
// A format-1 file of two tracks: a note on channel index 0, and one on channel index 9.
std::string twoTrackFile()
{
    // Explicit lengths keep the embedded zero bytes that a plain literal would stop at.
    const std::string track0("\x00\x90\x3C\x64\x60\x80\x3C\x00\x00\xFF\x2F\x00", 12);
    const std::string track1("\x00\x99\x24\x64\x60\x89\x24\x00\x00\xFF\x2F\x00", 12);
    return std::string("MThd\x00\x00\x00\x06\x00\x01\x00\x02\x01\xE0", 14) + "MTrk" +
           std::string("\x00\x00\x00\x0C", 4) + track0 + "MTrk" + std::string("\x00\x00\x00\x0C", 4) + track1;
}

class WindowMidiProcs : public WindowProcs
{
protected:
    // Adds the MIDI file in the user domain, plus the parameters the MIDI procedures read and
    // write: P_LengthPPQ, P_TempoBPM, the player slots P_Events_1 and P_Events_3, and the Src, Dst
    // and Dst2 blobs.
    void SetUp() override
    {
        WindowProcs::SetUp();
        fDomains.write("user", "two.mid", twoTrackFile());
        Model::findOrCreateFloatObject(fStore, "P_LengthPPQ", 0.0f);
        Model::findOrCreateFloatObject(fStore, "P_TempoBPM", 0.0f);
        for (const char* name : {"P_Events_1", "P_Events_3", "Src", "Dst", "Dst2"})
            Model::findOrCreateStringObject(fStore, name, "");
    }
    // Number of events decoded from a blob parameter.
    size_t eventCount(const char* iBlob)
    {
        std::vector<cMidiEvent> events;
        Model::readMidiEventsFromBlob(fStore, fStore->lookupId(iBlob), events);
        return events.size();
    }
};
} // namespace

TEST_F(WindowMidiProcs, ATwoTrackFileMergesWithoutChannel10AndGoesToAPlayersSlot)
{
    // The same file is also written at a plain path under the root, for the path form of the
    // calls.
    const std::string path = fDomains.fRoot.sub("two.mid");
    fDomains.fRoot.writeFile("two.mid", twoTrackFile());
    // The path form answers a table. The two tracks merge into one and the channel index 9 note is
    // dropped, leaving two events on channel 0.
    EXPECT_EQ(call("(function() local t = proc('loadMidiFile', '" + path +
                   "') return #t.tracks, #t.tracks[1].events, t.tracks[1].events[1].channel end)()"),
              "1,2,0");
    // The domain form with a player name answers nothing and fills that player's slot: slot 1 by
    // default, or the number given.
    EXPECT_EQ(call("proc('loadMidiFile', 'user', 'two.mid', false, 'P')"), "");
    EXPECT_EQ(eventCount("P_Events_1"), 2u);
    EXPECT_EQ(call("proc('loadMidiFile', 'user', 'two.mid', false, 'P', 3)"), "");
    EXPECT_EQ(eventCount("P_Events_3"), 2u);
    // The hex text uses two characters per byte, so its length is even, and it opens with the hex
    // of the file's first four bytes.
    EXPECT_EQ(call("#proc('loadMidiFileToHex', '" + path + "') % 2, proc('loadMidiFileToHex', '" + path +
                   "'):sub(1, 8)"),
              "0,4D546864");
    // A missing path gives the player an empty pattern.
    call("proc('loadMidiFile', '/no/such.mid', 'P')");
    EXPECT_EQ(eventCount("P_Events_1"), 0u);
    EXPECT_EQ(report(), "");
}

// A path is read only as a regular file of at most 16 MiB; anything else is read as no bytes.
TEST_F(WindowMidiProcs, APathIsReadOnlyAsARegularFileOfAtMost16MiB)
{
    std::string file = twoTrackFile();
    file.resize(16u << 20, '\0'); // bytes after the last track are not read
    fDomains.fRoot.writeFile("full.mid", file);
    // One byte over the limit.
    file.push_back('\0');
    fDomains.fRoot.writeFile("over.mid", file);
    const std::string fifo = fDomains.fRoot.sub("fifo.mid");
    // A named pipe is a path that is not a regular file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // An empty name gives the root directory itself.
    for (const auto& [name, answer] : std::vector<std::pair<std::string, std::string>>{
             {"full.mid", "4D546864"}, {"over.mid", "nil"}, {"fifo.mid", "nil"}, {"", "nil"}})
    {
        // or 'nil' turns a nil answer into text before :sub is applied.
        EXPECT_EQ(call("(proc('loadMidiFileToHex', '" + fDomains.fRoot.sub(name) + "') or 'nil'):sub(1, 8)"),
                  answer)
            << name;
    }
    EXPECT_EQ(report(), "");
}

TEST_F(WindowMidiProcs, TransformSettingsThatAreNotFiniteKeepTheirDefaults)
{
    // Eight note-ons, 480 ticks apart, fill Src.
    for (int i = 0; i < 8; ++i)
        call("proc('sendMidiEvent', 'Src', " + std::to_string(i * 480) + ", 144, 36, 100)");
    // P_LengthPPQ is set again before each run because processing writes it.
    fStore->setFloat(fStore->lookupId("P_LengthPPQ"), 7680.0f);
    call("proc('processMidiFile', {}, 'Src', 'Dst', 'P')");
    const float length = get("P_LengthPPQ");
    fStore->setFloat(fStore->lookupId("P_LengthPPQ"), 7680.0f);
    // An infinite Speed and a NaN BaseTime must give exactly the result of the run with defaults.
    call("proc('processMidiFile', {Speed = math.huge, BaseTime = 0/0}, 'Src', 'Dst2', 'P')");
    EXPECT_EQ(get("P_LengthPPQ"), length);
    EXPECT_EQ(getText("Dst"), getText("Dst2"));
    EXPECT_GT(eventCount("Dst"), 0u);
    EXPECT_EQ(report(), "");
}
