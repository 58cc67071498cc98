/*
 * Drives the window's idle tick and checks what each tick does: it counts ticks and calls the
 * script's idle(), copies trace lines and quick-debug values into model values, records MIDI from
 * the global scratch pad, passes broadcast messages on one per tick, and switches performance
 * measuring. The broadcast queue, trace slots, quick-debug values and scratch pad are global and
 * outlive a test, so tests reset them on entry or exit. Scripts are run with run(), and model
 * values are read with get() and getText() and written with set().
 */
#include "engine/Gui/cLuaGGUIWindow.h"

#include "engine/Gui/BroadcastQueue.h"
#include "engine/Gui/QuickDebug.h"
#include "engine/Gui/TraceTextSlots.h"
#include "engine/Gui/cGUIMidi.h"
#include "engine/LuaWithModel/LuaState.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/audio/KVShared/iMidiScratchPad.h"
#include "platform/common/Model/ModelUtils.h"
#include "tests/gui/WindowFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
class WindowIdle : public WindowFixture
{
protected:
    void SetUp() override
    {
        // Drains messages left in the global broadcast queue by earlier tests so they cannot show
        // up in this test's ticks.
        while (popBroadcastMessage())
        {
        }
        build();
    }
    // Pushes one MIDI event into the global scratch pad, which the idle tick reads while
    // RecordingMidi is set.
    void push(uint8_t iStatus, uint8_t iData1, uint8_t iData2, int32_t iTime)
    {
        cMidiEvent event;
        event.fStatus = iStatus;
        event.fData1 = iData1;
        event.fData2 = iData2;
        event.fTime = iTime;
        getQuilloGlobals()->getMidiScratchPad()->push(&event);
    }
};
} // namespace

TEST_F(WindowIdle, CountsTicksAndRunsTheScriptsIdle)
{
    run("idles = 0 function idle() idles = idles + 1 end");
    fWindow->idle();
    fWindow->idle();
    // Two idle() calls give IdleTimerTick 2 and two script idle() calls.
    EXPECT_EQ(get("IdleTimerTick"), 2.0f);
    EXPECT_EQ(run("return tostring(idles)"), "2");
}

// The tick's calls into the script are parsed at the first tick only; the script may still replace its
// idle(), and a failing one is reported at every tick as a failing chunk.
TEST_F(WindowIdle, ParsesNothingAfterTheFirstTick)
{
    run("idles = 0 function idle() idles = idles + 1 end");
    const Diluculum::LuaState& lua = *fWindow->getScript()->getLuaState();
    fWindow->idle();
    // The count after the first tick is the baseline; the five later ticks must not raise it.
    const uint64_t parsed = lua.getChunksParsed();
    for (int i = 0; i < 5; ++i)
        fWindow->idle();
    EXPECT_EQ(lua.getChunksParsed(), parsed);
    EXPECT_EQ(run("return tostring(idles)"), "6");
    // A replaced idle() is still called: 6 plus 10 gives 16.
    run("function idle() idles = idles + 10 end");
    fWindow->idle();
    EXPECT_EQ(run("return tostring(idles)"), "16");
    // Making idle a number makes each later call fail, and the test expects one alert per tick.
    run("idle = 5");
    fAlerts.fTexts.clear();
    fWindow->idle();
    fWindow->idle();
    ASSERT_EQ(fAlerts.fTexts.size(), 2u);
    for (const std::string& text : fAlerts.fTexts)
        EXPECT_NE(
            text.find("cLuaGGUIWindow idle caught exception: Lua doString exception: [string \"line\"]:1: "
                      "attempt to call global 'idle' (a number value)"),
            std::string::npos)
            << text;
}

TEST_F(WindowIdle, FewerThanNineTraceLinesLeaveTheOlderTextsEmpty)
{
    // The trace slots are global, so they are cleared before and after the test.
    resetTraceTextSlots();
    traceOutputHook("first", nullptr);
    traceOutputHook("second", nullptr);
    fWindow->idle();
    // The newest line goes to traceText1 and older lines move down.
    EXPECT_EQ(getText("traceText1"), "second");
    EXPECT_EQ(getText("traceText2"), "first");
    for (const char* name : {"traceText3", "traceText9"})
        EXPECT_EQ(getText(name), "") << name;
    // Ten lines for nine slots: line0 falls off, so traceText9 holds line1.
    for (int i = 0; i < 10; ++i)
        traceOutputHook(("line" + std::to_string(i)).c_str(), nullptr);
    fWindow->idle();
    EXPECT_EQ(getText("traceText1"), "line9");
    EXPECT_EQ(getText("traceText9"), "line1");
    resetTraceTextSlots();
}

TEST_F(WindowIdle, AQuickDebugValueTheScriptSetStaysUntilSetBack)
{
    // Values set from native code show up in QuickDebug2 and QuickDebugText1 on the next tick.
    setQuickDebugValue(2, 7.0f);
    setQuickDebugText(1, "native");
    fWindow->idle();
    EXPECT_EQ(get("QuickDebug2"), 7.0f);
    EXPECT_EQ(getText("QuickDebugText1"), "native");
    set("QuickDebug2", 5.0f);
    setQuickDebugValue(2, 8.0f);
    fWindow->idle();
    // After the script writes 5, a new native value of 8 does not overwrite it.
    EXPECT_EQ(get("QuickDebug2"), 5.0f);
    set("QuickDebug2", 7.0f);
    fWindow->idle();
    // Once the script writes back the value the window last wrote (7), the native value 8 shows
    // again.
    EXPECT_EQ(get("QuickDebug2"), 8.0f);
    // Resets the global quick-debug value and text so later tests start from zero.
    setQuickDebugValue(2, 0.0f);
    setQuickDebugText(1, nullptr);
}

TEST_F(WindowIdle, RecordsFromTheFirstNoteOn)
{
    getQuilloGlobals()->getMidiScratchPad()->clear();
    set("RecordingMidi", 1);
    // The first tick with RecordingMidi set starts recording from an empty scratch pad.
    fWindow->idle();
    // The note-off ahead of the first note-on is not recorded; the controller at 150 is kept.
    push(0x80, 40, 0, 100);
    push(0xB0, 7, 100, 150);
    push(0x90, 36, 100, 200);
    fWindow->idle();
    push(0x90, 38, 100, 300);
    fWindow->idle();
    const auto& events = fWindow->getRecordingMidiFile().tracks[0].events;
    // Three events are expected: the controller and note 36 both at time 0, then note 38, pushed
    // in the next tick, keeping its time 300.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].fStatus, 0xB0);
    EXPECT_EQ(events[0].fTime, 0);
    EXPECT_EQ(events[1].fData1, 36);
    EXPECT_EQ(events[1].fTime, 0);
    EXPECT_EQ(events[2].fData1, 38);
    EXPECT_EQ(events[2].fTime, 300);
    run("texts = {} onChange('RecordedMidiText', function() texts[#texts + 1] = cpp:get('RecordedMidiText') "
        "end)");
    // At 90 BPM the stored tempo is 60,000,000 / 90 = 666666.67, truncated to 666666.
    fStore->setFloat(Model::findOrCreateFloatObject(fStore, "HostTempo", 120.0f), 90.0f);
    set("RecordingMidi", 0);
    fWindow->idle();
    EXPECT_EQ(fWindow->getRecordingMidiFile().microsecondsPerQuarterNote, 666666u);
    const std::string text = getText("RecordedMidiText");
    EXPECT_EQ(text.rfind("4D546864", 0), 0u) << text; // "MThd"
}

TEST_F(WindowIdle, StoppingWithoutANoteGivesTheEmptyTextAfterAForcedChange)
{
    getQuilloGlobals()->getMidiScratchPad()->clear();
    set("RecordingMidi", 1);
    fWindow->idle();
    push(0xB0, 7, 100, 150);
    fWindow->idle();
    run("seen = '' onChange('RecordedMidiText', function() seen = seen .. '[' .. cpp:get('RecordedMidiText') "
        ".. ']' end)");
    set("RecordingMidi", 0);
    fWindow->idle();
    EXPECT_EQ(getText("RecordedMidiText"), "");
    // No note-on means nothing is recorded; the text stays empty, yet the change hook still runs
    // once, giving "[]".
    EXPECT_EQ(run("return seen"), "[]");
}

TEST(RecordingTempo, FollowsTheHostTempoWithinTheFilesField)
{
    // The file's tempo field is three bytes, so a result above 16777215 is clamped; non-positive,
    // NaN and infinite tempos fall back to 500000, which is 120 BPM.
    EXPECT_EQ(recordingTempoFromBPM(90), 666666u);
    EXPECT_EQ(recordingTempoFromBPM(120), 500000u);
    EXPECT_EQ(recordingTempoFromBPM(0), 500000u);
    EXPECT_EQ(recordingTempoFromBPM(-5), 500000u);
    EXPECT_EQ(recordingTempoFromBPM(std::numeric_limits<double>::quiet_NaN()), 500000u);
    EXPECT_EQ(recordingTempoFromBPM(std::numeric_limits<double>::infinity()), 500000u);
    // 1 BPM would be 60,000,000 microseconds, above the three-byte maximum.
    EXPECT_EQ(recordingTempoFromBPM(1), 16777215u);
}

TEST_F(WindowIdle, PassesOneBroadcastPerTickAndRepeatsNotify)
{
    run("got = '' onChange('CommandLine', function() local t = cpp:get('CommandLine') "
        "if t ~= '' then got = got .. t .. ',' end end)");
    // Three messages, one per tick: "a" twice and then "b"; the repeated "a" still triggers the
    // change hook.
    pushBroadcastMessage("a");
    pushBroadcastMessage("a");
    pushBroadcastMessage("b");
    fWindow->idle();
    EXPECT_EQ(getText("CommandLine"), "a");
    fWindow->idle();
    fWindow->idle();
    EXPECT_EQ(getText("CommandLine"), "b");
    EXPECT_EQ(run("return got"), "a,a,b,");
}

TEST_F(WindowIdle, WhileAnAlertIsOpenNothingChanges)
{
    run("idles = 0 function idle() idles = idles + 1 end");
    struct cNested : iAlertPresenter
    {
        cLuaGGUIWindow* fWindow;
        bool showAlertBox(const std::string&, const std::string&) override
        {
            // Idling from inside an open alert must neither count a tick nor call the script.
            fWindow->idle();
            return true;
        }
        void showErrorBox(const std::string&, const std::string&) override {}
    } alert;
    alert.fWindow = fWindow.get();
    SetAlertPresenter(&alert);
    ShowAlert("open");
    SetAlertPresenter(&fAlerts);
    EXPECT_EQ(get("IdleTimerTick"), 0.0f);
    EXPECT_EQ(run("return tostring(idles)"), "0");
}

TEST_F(WindowIdle, MeasuringRequestsTheDisplayAreaAndFillsTheHistory)
{
    fWindow->openWindow(nullptr, &fHost);
    set("MeasurePerformance", 1);
    // The tick after this one is the first that runs with measuring on.
    fWindow->idle(); // the switch is delivered inside this tick
    fHost.fCalls.clear();
    fWindow->idle();
    ASSERT_FALSE(fHost.fCalls.empty());
    // The test expects a repaint of the measuring display area among the host calls.
    EXPECT_NE(std::find(fHost.fCalls.begin(), fHost.fCalls.end(), "repaint 10 5 178 30"), fHost.fCalls.end());
    EXPECT_TRUE(fWindow->getMouseCounter().isEnabled());
    EXPECT_GE(get("MeasuredMouseTimeHistory.Size"), 1.0f);
}

TEST_F(WindowIdle, SwitchingMeasuringWhileAnEventIsOpenDropsThatInterval)
{
    run("onChange('MouseX', function() cpp:set('MeasurePerformance', 1) end)");
    // The MouseX hook turns measuring on while this mouse event is still open; the open interval
    // is dropped, so the counter ends enabled with depth and count both zero.
    fWindow->mouseMove(4, 4);
    EXPECT_TRUE(fWindow->getMouseCounter().isEnabled());
    EXPECT_EQ(fWindow->getMouseCounter().getDepth(), 0);
    EXPECT_EQ(fWindow->getMouseCounter().getCount(), 0);
}
