/*
 * Tests for the sample manager, which indexes sample files, shares loop and splice suppliers by
 * name, and runs load and unload work on one worker thread fed through bounded rings.
 * cStepSupplier logs each load step into a shared cStepLog under its mutex and returns the next
 * progress, so each test can read back the order and progress the worker used. Tests push jobs
 * with Job, call Start, poll IsIdle with WaitIdle, then call Stop before reading the log. The last
 * two tests fill the rings to check that an ordinary thread waits for room while the audio thread
 * gives up.
 */
#include "platform/audio/KVSampler/scAESampleManager.h"
#include "platform/common/OmxThreads.h"
#include "platform/common/ZRExceptions.h"
#include "tests/common/LogCapture.h"
#include "tests/sampler/SamplerTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
using qrvtest::cFakeSupplier;
using qrvtest::cMemoryStream;

// Records every load step the worker runs (on the worker thread) and advances like a compressed
// supplier: two clusters per step below priority 1, the whole job at priority 1.
struct cStepLog
{
    // One logged call: which supplier, the job's priority and first cluster, and the progress the
    // worker passed in.
    struct cStep
    {
        std::string fSupplier;
        int fPriority;
        int fFirst;
        int fProgress;
    };
    std::mutex fMutex;
    std::vector<cStep> fSteps;
    // Copies the steps under the lock, because the worker thread may still be appending to them.
    std::vector<cStep> Steps()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fSteps;
    }
};

class cStepSupplier : public cFakeSupplier
{
public:
    cStepSupplier(std::string iName, cStepLog& ioLog) : cFakeSupplier(std::move(iName)), fLog(ioLog) {}
    // Logs the step, then returns the new progress. Priority 1 finishes in one step; lower
    // priorities advance two clusters at a time. For example, a count of 6 takes three steps, at
    // progress 0, 2 and 4.
    int RunLoadJob(const cAESampleLoadJob& iJob, int iProgress) override
    {
        {
            std::lock_guard<std::mutex> lock(fLog.fMutex);
            fLog.fSteps.push_back({fName, iJob.fPriority, iJob.fFirstCluster, iProgress});
        }
        // Called after the step is logged and before the return, so a hook that pushes a job still
        // lets this step count.
        if (fOnStep)
            fOnStep(int(fLog.fSteps.size()));
        if (fThrow)
            throw xZRException("cannot load");
        return iJob.fPriority == 1 ? iJob.fCount : std::min(iJob.fCount, iProgress + 2);
    }
    // Takes the log's mutex so that tests reading fUnloadIds under that mutex see a consistent
    // vector.
    void UnloadIfUnused(int iUnloadId) override
    {
        std::lock_guard<std::mutex> lock(fLog.fMutex);
        fUnloadIds.push_back(iUnloadId);
    }
    cStepLog& fLog;
    bool fThrow = false;
    std::function<void(int)> fOnStep;
    std::vector<int> fUnloadIds;
};

// Puts the arguments in cAESampleLoadJob's field order: priority, key, supplier, first cluster,
// count.
cAESampleLoadJob Job(iAESampleDataSupplier* iSupplier, int iPriority, int64_t iKey, int iFirst, int iCount)
{
    return cAESampleLoadJob{iPriority, iKey, iSupplier, iFirst, iCount};
}

void WaitIdle(scAESampleManager& iManager)
{
    // Polls for up to 20 s. The ASSERT only returns from this helper, so callers go on to Stop
    // even on failure.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!iManager.IsIdle() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(iManager.IsIdle());
}

// Only the exact lower-case ".omac" name registers. Upper case, other extensions, an empty name
// and no extension are all skipped. The matching ".pre" is looked up through the find callback.
TEST(SampleManager, ScanRegistersExactOMACNamesFirstWins)
{
    scAESampleManager manager;
    auto stream = std::make_shared<cMemoryStream>(std::vector<uint8_t>{});
    std::map<std::string, cAESampleEntry> catalog = {
        {"a.pre", qrvtest::MemoryEntry("a.pre", stream, 1 << 20)},
    };
    auto find = [&](const std::string& iName)
    { return catalog.count(iName) ? catalog[iName] : cAESampleEntry{}; };
    manager.OnSampleResourceFound("a.omac", qrvtest::MemoryEntry("a.omac", stream, 10 << 20), find);
    manager.OnSampleResourceFound("a.omac", qrvtest::MemoryEntry("a.omac", stream, 20 << 20),
                                  find); // later: ignored
    manager.OnSampleResourceFound("B.OMAC", qrvtest::MemoryEntry("B.OMAC", stream), find);
    manager.OnSampleResourceFound("c.wav", qrvtest::MemoryEntry("c.wav", stream), find);
    manager.OnSampleResourceFound("", cAESampleEntry{}, find);
    manager.OnSampleResourceFound("noext", qrvtest::MemoryEntry("noext", stream), find);
    ASSERT_EQ(manager.GetSamples().size(), 1u);
    auto* a = dynamic_cast<cAEOMACSample*>(manager.FindSample("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(manager.FindSample("B"), nullptr);
    const cAESampleLocation& location = a->GetLocation();
    EXPECT_TRUE(location.fPreEntry.isValid());
    // Keys come from the pack path and the entry offset. The first registration, at offset 10 <<
    // 20, is the one kept.
    EXPECT_EQ(location.fOMACKey, AEDiskOrderKey(u"/kit/pack.qpak", 10 << 20));
    EXPECT_EQ(location.fPreKey, AEDiskOrderKey(u"/kit/pack.qpak", 1 << 20));
    EXPECT_LT(location.fPreKey, location.fOMACKey); // the companion's jobs come first in disk order
    // The test expects the low 32 bits to hold the offset shifted right by ten: (10 << 20) >> 10 =
    // 10 << 10.
    EXPECT_EQ(uint64_t(location.fOMACKey) & 0xFFFFFFFFu, uint64_t(10 << 10));
}

TEST(SampleManager, SplicesAndLoopsAreSharedByName)
{
    scAESampleManager manager;
    cFakeSupplier a("a"), b("b");
    // A loop is keyed by supplier and loop bounds, so a different end gives a new supplier.
    iAESampleDataSupplier* loop = manager.GetLoopedSample(&a, 10, 20);
    EXPECT_EQ(manager.GetLoopedSample(&a, 10, 20), loop);
    EXPECT_NE(manager.GetLoopedSample(&a, 10, 30), loop);
    EXPECT_EQ(manager.FindSample("a|10..20"), loop);
    iAESampleDataSupplier* splice = manager.GetSplicedSample(&a, 100, &b, 5);
    EXPECT_EQ(manager.GetSplicedSample(&a, 200, &b, 7), splice); // the first splice of a pair wins
    // 100 samples of a, then b from sample 5 onward: 100 + (length - 5) = length + 95.
    EXPECT_EQ(splice->GetLength(), b.GetLength() + 95);
}

TEST(SampleManager, EqualJobsMergeAndPriorityOneGoesFirst)
{
    cStepLog log;
    cStepSupplier low("low", log), urgent("urgent", log);
    scAESampleManager manager;
    // The two identical low jobs merge. The urgent jobs take one step each, the key-1 job takes
    // three (6 clusters, 2 per step) and the key-2 job takes two, giving 7 steps.
    const cAESampleLoadJob jobs[] = {Job(&low, 4, 1, 0, 6), Job(&low, 4, 1, 0, 6), Job(&low, 4, 2, 10, 4),
                                     Job(&urgent, 1, 9, 0, 5), Job(&urgent, 1, 3, 5, 5)};
    manager.PushLoadJobs(5, jobs);
    EXPECT_FALSE(manager.IsIdle());
    manager.Start();
    WaitIdle(manager);
    manager.Stop();
    const std::vector<cStepLog::cStep> steps = log.Steps();
    ASSERT_EQ(steps.size(), 2u + 3u + 2u); // priority 1 whole, 6 and 4 clusters two at a time, merged
    EXPECT_EQ(steps[0].fSupplier, "urgent");
    EXPECT_EQ(steps[0].fFirst, 5); // key 3 before key 9
    EXPECT_EQ(steps[1].fFirst, 0);
    for (size_t i = 2; i < steps.size(); ++i)
        EXPECT_EQ(steps[i].fSupplier, "low");
    // Within a priority the worker stays on a job until it is done, in disk order.
    EXPECT_EQ(steps[2].fProgress, 0);
    // The third step of the key-1 job, at progress 4, so the worker has not yet switched to the
    // key-2 job.
    EXPECT_EQ(steps[4].fProgress, 4);
    EXPECT_EQ(steps[5].fFirst, 10);
}

TEST(SampleManager, AnInterruptedJobContinuesWhereItStopped)
{
    cStepLog log;
    cStepSupplier slow("slow", log), urgent("urgent", log);
    scAESampleManager manager;
    // The third step belongs to the slow job (progress 4, returning 6). Pushing the urgent job
    // then puts it in at index 3.
    slow.fOnStep = [&](int iStep)
    {
        if (iStep == 3)
        {
            const cAESampleLoadJob job = Job(&urgent, 1, 0, 0, 3);
            manager.PushLoadJobs(1, &job);
        }
    };
    const cAESampleLoadJob job = Job(&slow, 2, 5, 0, 40);
    manager.PushLoadJobs(1, &job);
    manager.Start();
    WaitIdle(manager);
    manager.Stop();
    const std::vector<cStepLog::cStep> steps = log.Steps();
    ASSERT_GE(steps.size(), 5u);
    EXPECT_EQ(steps[3].fSupplier, "urgent");
    EXPECT_EQ(steps[4].fSupplier, "slow");
    EXPECT_EQ(steps[4].fProgress, 6); // its seventh cluster
    // One urgent step plus 40 / 2 = 20 slow steps. Resuming at 6 means nothing is redone.
    EXPECT_EQ(steps.size(), 1u + 20u);
}

TEST(SampleManager, AFailingJobIsTracedAndRemovedAfterOneAttempt)
{
    cStepLog log;
    cStepSupplier broken("broken", log);
    broken.fThrow = true;
    scAESampleManager manager;
    qrvtest::LogCapture capture;
    SetTraceEnabled(true);
    // The trace is expected to show the supplier's name and "first:count", here 2:7.
    const cAESampleLoadJob job = Job(&broken, 3, 0, 2, 7);
    manager.PushLoadJobs(1, &job);
    manager.Start();
    WaitIdle(manager);
    manager.Stop();
    SetTraceEnabled(false);
    // The job throws on every call, so exactly one logged step shows that the job is not retried.
    EXPECT_EQ(log.Steps().size(), 1u);
    bool traced = false;
    for (const std::string& line : capture.messages())
        traced = traced ||
                 line.find("Warning! Exception caught when executing load job broken 2:7 (removing job)") !=
                     std::string::npos;
    EXPECT_TRUE(traced);
}

TEST(SampleManager, UnloadsCarryTheirTicketsAndStopRefusesEverything)
{
    cStepLog log;
    cStepSupplier s("s", log);
    scAESampleManager manager;
    // Ticket ids start at 1 and count up with each registration.
    int id = 0;
    ASSERT_TRUE(manager.RegisterForUnload(&s, &id));
    EXPECT_EQ(id, 1);
    ASSERT_TRUE(manager.RegisterForUnload(&s, &id));
    EXPECT_EQ(id, 2);
    manager.Start();
    // Waits without WaitIdle: the unloads are observed through the supplier's own log, read under
    // the same mutex it writes with.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until)
    {
        {
            std::lock_guard<std::mutex> lock(log.fMutex);
            if (s.fUnloadIds.size() == 2)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    manager.Stop();
    EXPECT_EQ(s.fUnloadIds, (std::vector<int>{1, 2}));
    // After Stop, registration fails and pushed jobs are dropped: the manager reports idle and
    // nothing runs.
    EXPECT_FALSE(manager.RegisterForUnload(&s, &id));
    const cAESampleLoadJob job = Job(&s, 1, 0, 0, 1);
    manager.PushLoadJobs(1, &job);
    EXPECT_TRUE(manager.IsIdle());
    EXPECT_TRUE(log.Steps().empty());
}

// A teardown does not sleep out the idle worker's wait: Stop wakes it.
TEST(SampleManager, StopWakesTheIdleWorker)
{
    scAESampleManager manager;
    manager.SetIdleWaitForTest(30000);
    manager.Start();
    WaitIdle(manager);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the worker is in its wait
    // Stop runs on another thread so that a worker stuck in its wait shows up as a timeout instead
    // of hanging the test.
    auto stopped = std::async(std::launch::async, [&] { manager.Stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(SampleManager, AFullRingMakesThePusherWaitUntilEverythingIsIn)
{
    cStepLog log;
    cStepSupplier s("s", log);
    scAESampleManager manager;
    manager.Start();
    std::vector<cAESampleLoadJob> jobs;
    // Distinct first clusters keep the jobs from merging. Each is priority 1 and one cluster, so
    // each is one step.
    for (int i = 0; i < scAESampleManager::kRingCapacity + 5000; ++i)
        jobs.push_back(Job(&s, 1, 0, i, 1));
    manager.PushLoadJobs(int(jobs.size()), jobs.data());
    // More jobs than the ring holds, pushed from an ordinary thread, must wait at least once for
    // the running worker to drain the ring.
    EXPECT_GE(manager.GetFullRingWaits(), 1);
    WaitIdle(manager);
    manager.Stop();
    EXPECT_EQ(log.Steps().size(), jobs.size());
}
// On the audio thread a push into a full ring, or one behind a busy pusher, gives up at once instead of
// waiting for the worker: counted, and the first one traced.
TEST(SampleManager, TheAudioThreadGivesUpAFullRingInsteadOfWaiting)
{
    cStepLog log;
    cStepSupplier s("s", log);
    scAESampleManager manager; // not started: nothing drains the rings
    std::vector<cAESampleLoadJob> jobs;
    // These fill the load ring. The registrations below fill the unload ring, and nothing drains
    // either one.
    for (int i = 0; i < scAESampleManager::kRingCapacity; ++i)
        jobs.push_back(Job(&s, 4, 0, i, 1));
    manager.PushLoadJobs(int(jobs.size()), jobs.data());
    for (int i = 0; i < scAESampleManager::kRingCapacity; ++i)
    {
        int id = 0;
        ASSERT_TRUE(manager.RegisterForUnload(&s, &id));
    }
    qrvtest::LogCapture capture;
    SetTraceEnabled(true);
    auto audio = std::async(std::launch::async,
                            [&]
                            {
                                OmxThreads::RealtimeThreadScope realtime;
                                const cAESampleLoadJob job = Job(&s, 2, 0, 0, 1);
                                int id = 0;
                                manager.PushLoadJobs(1, &job); // the traced one
                                // From here on the give-up path must not allocate.
                                qrvtest::NoAllocScope scope;
                                manager.PushLoadJobs(1, &job);
                                return manager.RegisterForUnload(&s, &id);
                            });
    // A future from std::async blocks in its destructor, so a stuck audio thread would hang the
    // process. _Exit ends it instead.
    if (audio.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    {
        std::fprintf(stderr, "the audio thread waited for room in the sample manager's rings\n");
        std::_Exit(1);
    }
    EXPECT_FALSE(audio.get());
    SetTraceEnabled(false);
    // Three give-ups: two pushes and one registration. The trace is expected only once.
    EXPECT_EQ(manager.GetRealtimeGiveUps(), 3);
    EXPECT_EQ(manager.GetFullRingWaits(), 0);
    int traced = 0;
    for (const std::string& line : capture.messages())
        traced += line.find("busy or full on the audio thread") != std::string::npos ? 1 : 0;
    EXPECT_EQ(traced, 1);
}
} // namespace
