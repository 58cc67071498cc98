/*
 * Runs the window's idle on the test thread while other threads produce data for it, and checks
 * what idle collects. In the first test an audio thread pushes notes into the shared MIDI scratch
 * pad. With RecordingMidi set, idle moves those notes into track 0 of the recording file. In the
 * second test three threads trace while idle copies the newest lines into text items. Both tests
 * call build() first, and the trace test resets the slots before and after.
 */
#include "engine/Gui/TraceTextSlots.h"
#include "engine/Gui/cGUIMidi.h"
#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/audio/KVShared/iMidiScratchPad.h"
#include "tests/gui/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
class WindowThreads : public ::testing::Test, public qrvtest::WindowTest
{
};
} // namespace

// The recorder's side pushes into the scratch pad on the audio thread while idle records on the
// message thread: every note arrives once, in order.
TEST_F(WindowThreads, IdleRecordsWhatTheAudioThreadPushes)
{
    constexpr int kNotes = 4000;
    build();
    std::shared_ptr<iMidiScratchPad> pad = getQuilloGlobals()->getMidiScratchPad();
    // Empties the pad so that only this test's notes are counted.
    pad->clear();
    set("RecordingMidi", 1);
    fWindow->idle();
    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            for (int n = 0; n < kNotes; ++n)
            {
                cMidiEvent event;
                event.fStatus = 0x90;
                event.fData1 = static_cast<uint8_t>(n & 0x7F);
                event.fData2 = 100;
                event.fTime = n;
                // push returns 0 when the pad is full, so the loop yields until idle has drained
                // room.
                while (pad->push(&event) == 0)
                    std::this_thread::yield();
            }
            done = true;
        });
    while (!done)
        fWindow->idle();
    audio.join();
    // A last idle after join collects the notes pushed after the loop's final pass.
    fWindow->idle();
    const auto& events = fWindow->getRecordingMidiFile().tracks[0].events;
    ASSERT_EQ(events.size(), static_cast<size_t>(kNotes));
    for (int n = 1; n < kNotes; ++n)
        ASSERT_EQ(events[static_cast<size_t>(n)].fData1, n & 0x7F) << n;
    EXPECT_EQ(pad->getCount(), 0);
}

// Three threads trace while idle publishes the newest lines: each published text is a whole line.
TEST_F(WindowThreads, IdlePublishesWholeTraceLinesWhileThreeThreadsTrace)
{
    build();
    resetTraceTextSlots();
    std::atomic<int> running{3};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back(
            [t, &running]
            {
                // "thread", one digit and 200 letters: 207 characters, with the digit at index 6.
                const std::string line = "thread" + std::to_string(t) + std::string(200, char('a' + t));
                for (int i = 0; i < 3000; ++i)
                    traceOutputHook(line.c_str(), nullptr);
                --running;
            });
    while (running > 0)
    {
        fWindow->idle();
        for (const char* name : {"traceText1", "traceText5", "traceText9"})
        {
            const std::string text = getText(name);
            if (!text.empty() && text != name) // empty or not yet published
            {
                ASSERT_EQ(text.size(), 207u) << text;
                EXPECT_EQ(text.back(), char('a' + (text[6] - '0')));
            }
        }
    }
    for (auto& writer : writers)
        writer.join();
    // Leaves the slots empty for whatever runs next.
    resetTraceTextSlots();
}
