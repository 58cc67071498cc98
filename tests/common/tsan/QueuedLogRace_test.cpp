/*
 * Stresses the queued log under contention: two worker threads each log 3000 formatted lines and
 * queue an alert every 500th line inside a cQueuedLogScope, while the main thread drains in a loop
 * until both finish. Drained lines reach the collect callback, which appends them to a
 * mutex-guarded vector, and alerts reach a presenter that only bumps an atomic counter. The checks
 * balance drained plus dropped records against everything queued, and require each thread's
 * surviving lines to keep their order.
 */
#include "platform/common/QueuedLog.h"

#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Guards sLines against concurrent appends from the log callback.
std::mutex sMutex;
std::vector<std::string> sLines;
// Counts alerts that reach the presenter; atomic because the presenter may be called off the test
// thread.
std::atomic<int> sAlerts{0};

void collect(const char* iLine, void*)
{
    std::lock_guard<std::mutex> lock(sMutex);
    sLines.push_back(iLine);
}

struct cCountingAlerts : iAlertPresenter
{
    bool showAlertBox(const std::string&, const std::string&) override
    {
        ++sAlerts;
        return true;
    }
    void showErrorBox(const std::string&, const std::string&) override {}
};
} // namespace

// Two audio threads queue lines and alerts while the message thread drains: every record arrives once,
// each thread's in order, or is counted as dropped.
TEST(QueuedLogRace, AudioThreadsQueueWhileTheMessageThreadDrains)
{
    SetTraceEnabled(false);
    SetLogFile("");
    // Draining before the callback is installed empties anything queued earlier, so the later
    // drains count only this test's records.
    DrainQueuedLog();
    cCountingAlerts alerts;
    // Alert state is reset before and after the run so no earlier or later test sees this
    // presenter or its counts.
    ResetAlertStateForTests();
    SetAlertPresenter(&alerts);
    SetLogCallback(&collect, nullptr);
    // The drop count is cumulative for the process, so only the increase over this baseline
    // belongs to this test.
    const uint64_t droppedBefore = GetQueuedLogDropCount();
    constexpr int kLines = 3000;
    // Counts the workers still running; each decrements it when its loop ends and the drain loop
    // polls it.
    std::atomic<int> running{2};
    std::vector<std::thread> audio;
    for (int t = 0; t < 2; ++t)
        audio.emplace_back(
            [t, &running]
            {
                // Inside this scope the thread's log and alert calls are expected to go to the
                // queue; the record balance below depends on that.
                cQueuedLogScope queued;
                for (int i = 0; i < kLines; ++i)
                {
                    LogMessage("audio %d line %d", t, i);
                    // Alerts fall on i = 0, 500, ..., 2500: six per thread, matching kLines / 500.
                    if (i % 500 == 0)
                        QueueAlert(eAlertPrefix_None, "alert", "");
                    // Yielding every 64 lines lets the drainer interleave with the writers instead
                    // of running only after them.
                    if (i % 64 == 0)
                        std::this_thread::yield();
                }
                --running;
            });
    int taken = 0;
    // Draining while the writers run is the race under test; each call returns how many records it
    // took.
    while (running.load() > 0)
        taken += DrainQueuedLog();
    for (std::thread& thread : audio)
        thread.join();
    // A last drain after the joins collects whatever the writers queued after the loop's final
    // pass.
    taken += DrainQueuedLog();
    // The callback and presenter are detached before checking so nothing later writes into these
    // statics.
    SetLogCallback(nullptr, nullptr);
    SetAlertPresenter(nullptr);
    ResetAlertStateForTests();

    const uint64_t dropped = GetQueuedLogDropCount() - droppedBefore;
    // Every record either was drained or was dropped: 2 * (3000 + 6) = 6012 in all.
    EXPECT_EQ(static_cast<uint64_t>(taken) + dropped, 2u * (kLines + kLines / 500));
    int last[2] = {-1, -1};
    int lines = 0;
    for (const std::string& line : sLines)
    {
        int thread = 0, index = 0;
        // The match starts 18 characters in, past a fixed-width prefix ahead of the message; lines
        // that don't parse are skipped.
        if (std::sscanf(line.c_str() + 18, "audio %d line %d", &thread, &index) != 2)
            continue;
        // Indices from one thread must strictly rise, so drops may leave gaps but never reorder a
        // thread's lines.
        EXPECT_GT(index, last[thread]) << line;
        last[thread] = index;
        ++lines;
    }
    EXPECT_GT(lines, 0);
    // Every drained record is either one audio line or one alert, so the two counts sum to the
    // drained total.
    EXPECT_EQ(static_cast<uint64_t>(lines + sAlerts.load()), static_cast<uint64_t>(taken));
}
