/*
 * Feeds mouse, wheel, drop and repaint input to a window built on a 100 by 50 back buffer and
 * checks the model values and script calls that follow. Event handlers pass script hooks through
 * the settle loop. A failing hook is reported with the handler's own prefix and leaves the mouse
 * counter's depth at zero. Dirty rectangles are clipped to the back buffer and merged into a
 * pending list. A flush then moves that list into the draw list and issues host repaints until a
 * draw consumes them.
 */
#include "engine/Gui/cLuaGGUIWindow.h"

#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"
#include "tests/gui/WindowFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
class WindowInput : public WindowFixture
{
protected:
    // The 100 by 50 size is the back buffer the dirty-rectangle cases clip against.
    void SetUp() override { build(100, 50); }
};
} // namespace

TEST_F(WindowInput, MouseMoveWritesPositionAndOneChangingNumber)
{
    fWindow->mouseMove(0, 0);
    EXPECT_EQ(get("MousePosChange"), 2000.0f);
    fWindow->mouseMove(3, 7);
    EXPECT_EQ(get("MouseX"), 3.0f);
    EXPECT_EQ(get("MouseY"), 7.0f);
    EXPECT_EQ(get("MousePosChange"), 5007.0f);
}

TEST_F(WindowInput, ButtonsAndWheel)
{
    // Button 0 drives MouseDown and button 1 drives RMouseDown, each on its own.
    fWindow->mouseDown(1, 1, 0);
    fWindow->mouseDown(1, 1, 1);
    EXPECT_EQ(get("MouseDown"), 1.0f);
    EXPECT_EQ(get("RMouseDown"), 1.0f);
    fWindow->mouseUp(1, 1, 0);
    EXPECT_EQ(get("MouseDown"), 0.0f);
    EXPECT_EQ(get("RMouseDown"), 1.0f);
    // Wheel deltas add up: 1.5 plus -0.5 leaves MouseWheelY at 1.
    fWindow->mouseWheelMove(0, 0, 0, 1.5f);
    fWindow->mouseWheelMove(0, 0, 0, -0.5f);
    EXPECT_EQ(get("MouseWheelY"), 1.0f);
}

// Whatever a host or tool sends, one wheel event moves the wheel by a bounded amount: a script that turns
// something once per notch ends, and the next ordinary step still counts in full.
TEST_F(WindowInput, OneWheelEventMovesABoundedAmount)
{
    // The hook counts half-unit notches in each change and caps the count at 1000, so an unbounded
    // step shows up as a count of 1000.
    run("notches = 0 last = 0 onChange('MouseWheelY', function() "
        "local now = cpp:get('MouseWheelY') local pending = now - last last = now "
        "while math.abs(pending) >= 0.5 and notches < 1000 do "
        "pending = pending - (pending > 0 and 0.5 or -0.5) notches = notches + 1 end end)");
    const float inf = std::numeric_limits<float>::infinity();
    for (const float delta : {1e30f, -1e30f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1e6f})
    {
        const float beforeX = get("MouseWheelX");
        const float beforeY = get("MouseWheelY");
        run("notches = 0");
        // Huge, infinite and NaN deltas must each move both axes by the same finite amount of at
        // most kMaxWheelDelta.
        fWindow->mouseWheelMove(0, 0, delta, delta);
        const float movedY = get("MouseWheelY") - beforeY;
        EXPECT_LE(std::abs(movedY), cLuaGGUIWindow::kMaxWheelDelta) << delta;
        EXPECT_EQ(get("MouseWheelX") - beforeX, movedY) << delta;
        EXPECT_LT(std::stod(run("return tostring(notches)")), 1000) << delta;
        // A following 0.5 step must add exactly 0.5, so an extreme delta must not leave the wheel
        // value infinite or NaN.
        fWindow->mouseWheelMove(0, 0, 0, 0.5f);
        EXPECT_EQ(get("MouseWheelY"), beforeY + movedY + 0.5f) << delta;
    }
}

TEST_F(WindowInput, TheMiddleButtonRunsNothing)
{
    run("calls = 0 onChange('MMouseDown', function() calls = calls + 1 end) ");
    // Button 2 changes neither MMouseDown nor MouseDown and leaves no mouse interval open.
    fWindow->mouseDown(1, 1, 2);
    fWindow->mouseUp(1, 1, 2);
    EXPECT_EQ(get("MMouseDown"), 0.0f);
    EXPECT_EQ(get("MouseDown"), 0.0f);
    EXPECT_EQ(fWindow->getMouseCounter().getDepth(), 0);
}

TEST_F(WindowInput, WhileAnAlertIsOpenMouseAndWheelChangeNothing)
{
    struct cBlockingAlert : iAlertPresenter
    {
        WindowInput* fTest;
        bool showAlertBox(const std::string&, const std::string&) override
        {
            // While the alert is open these mouse and wheel events are dropped; the text-editor
            // update is still applied.
            fTest->fWindow->mouseMove(3, 7);
            fTest->fWindow->mouseWheelMove(0, 0, 0, 1);
            fTest->fWindow->setTextEditorState(u"typed", false);
            return true;
        }
        void showErrorBox(const std::string&, const std::string&) override {}
    } alert;
    alert.fTest = this;
    SetAlertPresenter(&alert);
    ShowAlert("open");
    SetAlertPresenter(&fAlerts);
    EXPECT_EQ(get("MousePosChange"), 0.0f);
    EXPECT_EQ(get("MouseWheelY"), 0.0f);
    EXPECT_EQ(getText("TextEditorText"), "typed"); // text-editor updates still arrive
    EXPECT_EQ(get("TextEditorIsEditing"), 1.0f);
}

TEST_F(WindowInput, ScriptHooksRunInTheSettleLoop)
{
    run("moves = 0 onChange('MousePosChange', function() moves = moves + 1 "
        "end)");
    fWindow->mouseMove(3, 7);
    fWindow->mouseMove(4, 7);
    EXPECT_EQ(run("return tostring(moves)"), "2");
}

TEST_F(WindowInput, TheSettleLoopStopsAfterItsCap)
{
    // again() reschedules itself on every run, so only the settle loop's cap ends it.
    run("n = 0 function again() n = n + 1 doLater(again) end");
    run("doLater(again)");
    // Loops until getPendingWorkCount reports no pending work.
    while (fWindow->getPendingWorkCount() != 0)
    {
    }
    fWindow->settle();
    // The test expects the calls to total exactly kMaxSettleIterations.
    EXPECT_EQ(run("return tostring(n)"), std::to_string(cLuaGGUIWindow::kMaxSettleIterations));
}

// One handler case: fName names the test, fEvent triggers the handler, fParam is the model value
// the failing hook watches, and fReport is the handler's prefix expected after the general error
// message.
struct cHandlerCase
{
    const char* fName;
    void (*fEvent)(cLuaGGUIWindow&);
    const char* fParam;
    const char* fReport;
};

class WindowInputReports : public WindowInput, public ::testing::WithParamInterface<cHandlerCase>
{
};

TEST_P(WindowInputReports, AFailingHookIsReportedWithTheHandlersText)
{
    run(std::string("onChange('") + GetParam().fParam + "', function() error('hook failed') end)");
    GetParam().fEvent(*fWindow);
    ASSERT_FALSE(fAlerts.fTexts.empty());
    const std::string& text = fAlerts.fTexts.back();
    // The alert text must start with the general error message followed by the handler's prefix.
    EXPECT_EQ(text.rfind(GetGeneralErrorMessage(false) + GetParam().fReport, 0), 0u) << text;
    EXPECT_NE(text.find("hook failed"), std::string::npos);
    // Even when the hook throws, the handler must close its mouse interval.
    EXPECT_EQ(fWindow->getMouseCounter().getDepth(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, WindowInputReports,
    ::testing::Values(cHandlerCase{"mouseMove", [](cLuaGGUIWindow& w) { w.mouseMove(1, 2); }, "MouseX",
                                   "cLuaGGUIWindow mouseMove caught exception: "},
                      cHandlerCase{"mouseDown", [](cLuaGGUIWindow& w) { w.mouseDown(1, 2, 0); }, "MouseDown",
                                   "cLuaGGUIWindow mouseDown caught exception: "},
                      cHandlerCase{"mouseUp",
                                   [](cLuaGGUIWindow& w)
                                   {
                                       // The preceding mouseDown also sets RMouseDown, but the
                                       // test reads only the last alert, which comes from mouseUp.
                                       w.mouseDown(1, 2, 1);
                                       w.mouseUp(1, 2, 1);
                                   },
                                   "RMouseDown", "cLuaGGUIWindow mouseUp caught exception: "},
                      cHandlerCase{"mouseWheelMove", [](cLuaGGUIWindow& w) { w.mouseWheelMove(1, 2, 1, 0); },
                                   "MouseWheelX", "cLuaGGUIWindow mouseWheelMove caught exception: "},
                      cHandlerCase{"idle", [](cLuaGGUIWindow& w) { w.idle(); }, "IdleTimerTick",
                                   "cLuaGGUIWindow idle caught exception: "}),
    [](const auto& iInfo) { return std::string(iInfo.param.fName); });

TEST_F(WindowInput, DroppedPathsReachTheScriptAsValues)
{
    run("got = '' function onFilesDropped(...) for _, p in ipairs({...}) do got = got .. p .. '|' end end");
    // The first path holds a quote, a backslash and "]]"; the second ends in a lone surrogate,
    // which must arrive as U+FFFD (EF BF BD in UTF-8).
    fWindow->filesDropped(0, 0, {u"/a/b'c\\d]]e.wav", std::u16string(u"/x") + char16_t(0xD800)});
    EXPECT_EQ(run("return got"), "/a/b'c\\d]]e.wav|/x\xEF\xBF\xBD|");
}

// A drop of a whole folder's files: every path reaches the script, beyond the few stack slots Lua
// guarantees a caller.
TEST_F(WindowInput, ManyDroppedPathsAllReachTheScript)
{
    run("count, last = 0, '' function onFilesDropped(...) count = select('#', ...) last = select(count, ...) "
        "end");
    std::vector<std::u16string> paths;
    for (int i = 0; i < 3000; ++i)
        paths.push_back(u"/drop/" + WideStringFromUTF8(std::to_string(i)) + u".wav");
    fWindow->filesDropped(0, 0, paths);
    EXPECT_EQ(run("return tostring(count)"), "3000");
    EXPECT_EQ(run("return last"), "/drop/2999.wav");
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

// Beyond what the script's stack can take, the drop is reported and the script is not called.
TEST_F(WindowInput, ADropTooLargeForTheScriptsStackIsReported)
{
    run("called = false function onFilesDropped(...) called = true end");
    // With 20000 paths the test expects one alert naming the count, no call to the script, and a
    // Lua state that still runs.
    fWindow->filesDropped(0, 0, std::vector<std::u16string>(20000, u"/drop/a.wav"));
    EXPECT_EQ(run("return tostring(called)"), "false");
    ASSERT_EQ(fAlerts.fTexts.size(), 1u);
    EXPECT_NE(
        fAlerts.fTexts[0].find("cLuaGGUIWindow filesDropped caught exception: too many files dropped: 20000"),
        std::string::npos);
    EXPECT_EQ(run("return 'still running'"), "still running");
}

TEST_F(WindowInput, ADroppedPathOnATableIsReported)
{
    // A table in place of a function makes the call fail, and the failure is reported with the
    // filesDropped prefix.
    run("onFilesDropped = {}");
    fWindow->filesDropped(0, 0, {u"/a"});
    ASSERT_EQ(fAlerts.fTexts.size(), 1u);
    EXPECT_EQ(fAlerts.fTexts[0].rfind(
                  GetGeneralErrorMessage(false) + "cLuaGGUIWindow filesDropped caught exception: ", 0),
              0u);
}

// One dirty case: the rectangles passed to addDirtyRect in fAdd, and the pending list expected
// afterwards in fPending.
struct cDirtyCase
{
    const char* fName;
    std::vector<cGUIRect> fAdd;
    std::vector<cGUIRect> fPending;
};

class WindowDirty : public WindowInput, public ::testing::WithParamInterface<cDirtyCase>
{
};

// On a 100 by 50 back buffer; opening flushed its full rectangle, so the pending list starts empty.
TEST_P(WindowDirty, ClipsAndMergesIntoThePendingList)
{
    fWindow->openWindow(nullptr, &fHost);
    ASSERT_TRUE(fWindow->getPendingRepaints().empty());
    for (const cGUIRect& r : GetParam().fAdd)
        fWindow->addDirtyRect(r.x, r.y, r.width, r.height);
    EXPECT_EQ(fWindow->getPendingRepaints(), GetParam().fPending);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowDirty,
    ::testing::Values(
        cDirtyCase{"acrossTheOrigin", {{-10, -10, 20, 20}}, {{0, 0, 10, 10}}},
        cDirtyCase{"rightOfTheBuffer", {{100, 0, 5, 5}}, {}},
        cDirtyCase{"touchingStaysTwo", {{0, 0, 10, 10}, {10, 0, 10, 10}}, {{0, 0, 10, 10}, {10, 0, 10, 10}}},
        cDirtyCase{"overlapGrowsTheFirst", {{0, 0, 10, 10}, {5, 5, 10, 10}}, {{0, 0, 15, 15}}},
        cDirtyCase{"clippedAtTheFarEdges", {{90, 40, 50, 50}}, {{90, 40, 10, 10}}}),
    [](const auto& iInfo) { return std::string(iInfo.param.fName); });

TEST_F(WindowInput, WithoutABackBufferOnlyTheOriginSurvivesAsEmpty)
{
    // Without an open window both rectangles clip to an empty one at the origin, and the test
    // expects a single entry.
    fWindow->addDirtyRect(-5, -5, 10, 10);
    fWindow->addDirtyRect(1, 1, 10, 10);
    EXPECT_EQ(fWindow->getPendingRepaints(), (std::vector<cGUIRect>{{0, 0, 0, 0}}));
}

TEST_F(WindowInput, TheFlushMergesBeyondNumDrawingPasses)
{
    fWindow->openWindow(nullptr, &fHost); // the draw list holds the full window
    // With the full window already there, nine more rectangles give ten draw-list entries and ten
    // repaint calls.
    for (int i = 0; i < 9; ++i)
        fWindow->addDirtyRect(i * 10, 0, 5, 5);
    fHost.fCalls.clear();
    fWindow->flushRepaint();
    EXPECT_EQ(fWindow->getDrawList().size(), 10u); // ten stay ten
    EXPECT_EQ(fHost.fCalls.size(), 10u);
    // An eleventh entry exceeds the ten kept, so the flush merges the whole list into the full
    // window and issues one repaint.
    fWindow->addDirtyRect(95, 45, 5, 5);
    fHost.fCalls.clear();
    fWindow->flushRepaint();
    EXPECT_EQ(fWindow->getDrawList(), (std::vector<cGUIRect>{{0, 0, 100, 50}}));
    EXPECT_EQ(fHost.fCalls, (std::vector<std::string>{"repaint 0 0 100 50"}));
    std::vector<cGUIUpdateRegion> regions;
    fWindow->draw(0, 0, 100, 50, regions); // a paint consumes what was requested
    fHost.fCalls.clear();
    // After the draw, nothing is left to request, so the move causes no host call.
    fWindow->mouseMove(2, 2);
    EXPECT_TRUE(fHost.fCalls.empty());
}

TEST_F(WindowInput, WithoutAnEditorNothingIsRequested)
{
    // The window was never opened here, so input issues no repaint.
    fWindow->mouseMove(1, 1);
    EXPECT_TRUE(fHost.fCalls.empty());
    EXPECT_TRUE(fWindow->getDrawList().empty());
}
