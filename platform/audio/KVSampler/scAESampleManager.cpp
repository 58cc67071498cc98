/*
 * Keeps a kit's sample data suppliers by name and runs their load and unload work on one worker
 * thread. Other threads, including the audio thread, pass in load jobs and unload registrations
 * through two rings and a semaphore; the realtime thread tries only once and drops whatever does
 * not fit. The worker serves pending unloads, then moves jobs from the ring into four priority
 * sets that merge duplicates. It then runs the most urgent set one step at a time, going back to
 * the rings as soon as anything new arrives. Start must come before any work; the destructor stops
 * the worker before releasing the suppliers.
 */
#include "platform/audio/KVSampler/scAESampleManager.h"

#include "platform/audio/KVSampler/cAELoopedSample.h"
#include "platform/audio/KVSampler/cAESplicedSample.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OmxThreads.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sched.h>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
// The number of jobs taken from the ring per pop, and of ring entries discarded per pop while
// stopping.
constexpr int kBatch = 256;
constexpr int kMaxIdleWaitMilliseconds = 60000;
constexpr size_t kMaxCompanionName = 511;
// The test seam that slows the worker: milliseconds of sleep before each load step, at most a second.
constexpr const char* kStepDelayVariable = "QRV_TEST_SAMPLE_LOAD_DELAY_MS";
constexpr int kMaxStepDelayMilliseconds = 1000;
} // namespace

class scAESampleManager::cWorker : public OmxThreads::Thread
{
public:
    explicit cWorker(scAESampleManager& iOwner) : fOwner(iOwner) {}
    ~cWorker() override = default;
    void run() override { fOwner.Run(); }

private:
    scAESampleManager& fOwner;
};

// Jobs whose fields are all equal compare equal, so a job pushed again while still pending merges
// into the existing entry and keeps that entry's progress. A set is walked in this order, by
// resource key first.
bool scAESampleManager::cJobLess::operator()(const cAESampleLoadJob& iA, const cAESampleLoadJob& iB) const
{
    return std::make_tuple(iA.fResourceKey, reinterpret_cast<uintptr_t>(iA.fSupplier), iA.fFirstCluster,
                           iA.fCount, iA.fPriority) <
           std::make_tuple(iB.fResourceKey, reinterpret_cast<uintptr_t>(iB.fSupplier), iB.fFirstCluster,
                           iB.fCount, iB.fPriority);
}

scAESampleManager::scAESampleManager()
{
    // The semaphore starts at zero; pushes post it, and the idle worker waits on it.
    sem_init(&fWake, 0, 0);
    // When the variable is set, every load step is slowed from the start, clamped as in
    // SetStepDelayForTest.
    if (const char* delay = std::getenv(kStepDelayVariable))
        SetStepDelayForTest(std::atoi(delay));
}

void scAESampleManager::PrefaultRings()
{
    fJobRing.prefault();
    fSupplierRing.prefault();
}

void scAESampleManager::SetStepDelayForTest(int iMilliseconds)
{
    fStepDelayMilliseconds.store(std::clamp(iMilliseconds, 0, kMaxStepDelayMilliseconds));
}

void scAESampleManager::SetIdleWaitForTest(int iMilliseconds)
{
    fIdleWaitMilliseconds.store(std::clamp(iMilliseconds, 1, kMaxIdleWaitMilliseconds));
}

scAESampleManager::~scAESampleManager()
{
    // The worker is joined before the suppliers are destroyed, so no load step runs on a freed
    // supplier.
    Stop();
    fSamples.clear();
    sem_destroy(&fWake);
}

void scAESampleManager::OnSampleResourceFound(
    const std::string& iName, const cAESampleEntry& iEntry,
    const std::function<cAESampleEntry(const std::string&)>& iFindInCatalog)
{
    // Only ".omac" names become samples, keyed without the extension, and the first resource found
    // for a key is kept: "kick.omac" is stored as "kick".
    const size_t dot = iName.rfind('.');
    if (iName.empty() || dot == std::string::npos || iName.compare(dot, std::string::npos, ".omac") != 0)
        return;
    const std::string key = iName.substr(0, dot);
    if (fSamples.count(key))
        return;
    cAESampleLocation location;
    location.fName = key;
    location.fOMACEntry = iEntry;
    location.fOMACKey = AEDiskOrderKey(iEntry.fHoldingPath, iEntry.fHoldingOffset);
    const std::string entryName = iEntry.fName.empty() ? iName : iEntry.fName;
    // The companion name is the entry name with its last extension replaced by ".pre", cut to 511
    // characters, and is looked up in the same catalog. An invalid result leaves the location
    // without pre data.
    if (const size_t entryDot = entryName.rfind('.'); entryDot != std::string::npos && iFindInCatalog)
    {
        std::string companion = entryName.substr(0, entryDot) + ".pre";
        companion.resize(std::min(companion.size(), kMaxCompanionName));
        cAESampleEntry pre = iFindInCatalog(companion);
        if (pre.isValid())
        {
            location.fPreKey = AEDiskOrderKey(iEntry.fHoldingPath, pre.fHoldingOffset);
            location.fPreEntry = std::move(pre);
        }
    }
    fSamples[key].reset(OpenSampleResource(this, location));
}

iAESampleDataSupplier* scAESampleManager::FindSample(const std::string& iName)
{
    auto found = fSamples.find(iName);
    return found == fSamples.end() ? nullptr : found->second.get();
}

iAESampleDataSupplier* scAESampleManager::Share(std::unique_ptr<iAESampleDataSupplier> iSupplier)
{
    // The first supplier with a given name is kept. A later one with the same name is destroyed on
    // return and the kept one is handed back, so repeated splice or loop requests share one
    // object.
    std::unique_ptr<iAESampleDataSupplier>& slot = fSamples[iSupplier->GetName()];
    if (!slot)
        slot = std::move(iSupplier);
    return slot.get();
}

iAESampleDataSupplier* scAESampleManager::GetSplicedSample(iAESampleDataSupplier* iFirst, int iSplicePosition,
                                                           iAESampleDataSupplier* iSecond, int iSecondOffset)
{
    return Share(std::make_unique<cAESplicedSample>(iFirst, iSplicePosition, iSecond, iSecondOffset));
}

iAESampleDataSupplier* scAESampleManager::GetLoopedSample(iAESampleDataSupplier* iInner, int iLoopStart,
                                                          int iLoopEnd)
{
    return Share(std::make_unique<cAELoopedSample>(iInner, iLoopStart, iLoopEnd));
}

void scAESampleManager::Wake()
{
    sem_post(&fWake);
}

void scAESampleManager::WaitForJobRoom()
{
    // Counts the wait and gives up the processor once; the caller then pushes again.
    fFullRingWaits.fetch_add(1);
    sched_yield();
}

void scAESampleManager::GiveUpPush(const char* iRing, int iPushed, int iCount)
{
    // Every give-up is counted, but only the first is traced, so a busy audio thread cannot flood
    // the log.
    if (fRealtimeGiveUps.fetch_add(1) == 0)
        QRV_TRACE(
            "Warning! Sample manager %s busy or full on the audio thread (dropped). Pushed %d out of %d.",
            iRing, iPushed, iCount);
}

void scAESampleManager::PushLoadJobs(int iCount, const cAESampleLoadJob* iJobs)
{
    if (iCount <= 0 || fStop.load())
        return;
    if (OmxThreads::isRealtimeThread())
    {
        // Never behind another pusher nor the worker: a dropped job is asked again by the next request.
        const int pushed = fJobRing.tryPush(iCount, iJobs);
        if (pushed < iCount)
            GiveUpPush("job ring", pushed, iCount);
        if (pushed > 0)
            Wake();
        return;
    }
    // Other threads keep pushing the remaining jobs, waking the worker after each part, until
    // every job is in or the manager stops.
    int done = 0;
    for (;;)
    {
        const int pushed = fJobRing.push(iCount - done, iJobs + done);
        if (pushed < iCount - done)
            QRV_TRACE("Warning! Sample manager job queue overloaded (causing a wait). Pushed %d out of %d.",
                      pushed, iCount - done);
        done += pushed;
        Wake();
        if (done >= iCount || fStop.load())
            return;
        WaitForJobRoom();
    }
}

bool scAESampleManager::RegisterForUnload(iAESampleDataSupplier* iSupplier, int* oUnloadId)
{
    if (fStop.load())
        return false;
    // The ticket is taken and stored first, so the worker can never meet an entry whose ticket the
    // supplier has not seen, and racing registrations each carry their own.
    const int ticket = fUnloadCounter.fetch_add(1) + 1;
    std::atomic_ref<int>(*oUnloadId).store(ticket);
    const cUnloadEntry entry{iSupplier, ticket};
    if (!OmxThreads::isRealtimeThread())
        return fSupplierRing.push(1, &entry) == 1;
    // A refused registration leaves the supplier loaded, as a full ring does.
    if (fSupplierRing.tryPush(1, &entry) == 1)
        return true;
    GiveUpPush("unload ring", 0, 1);
    return false;
}

void scAESampleManager::RequestYield()
{
    // The flag is relaxed: ServeSet yields once at its next step and clears the flag.
    fYieldRequested.store(true, std::memory_order_relaxed);
}

void scAESampleManager::Start()
{
    // A running worker is left alone; calling Start after Stop creates a new worker.
    if (fWorker)
        return;
    fStop.store(false);
    fWorker = std::make_unique<cWorker>(*this);
    fWorker->setPriority(0);
    fWorker->start();
}

void scAESampleManager::Stop()
{
    if (!fWorker)
        return;
    // Popping into nullptr discards entries, so pending jobs and unloads are dropped, not run,
    // before the worker is told to stop.
    while (fJobRing.pop(kBatch, nullptr) > 0)
    {
    }
    while (fSupplierRing.pop(kBatch, nullptr) > 0)
    {
    }
    fStop.store(true);
    // An idle worker would otherwise sleep out its wait before it sees the flag.
    Wake();
    fWorker->join();
    fWorker.reset();
    // Jobs the worker had already taken are dropped too, and the count is reset to match the empty
    // sets.
    for (auto& set : fJobSets)
        set.clear();
    fJobsInSets.store(0);
}

bool scAESampleManager::IsIdle()
{
    // Read in the order a job moves (ring, taking, sets), so one on its way is seen in one place or the
    // next.
    return fJobRing.getCount() == 0 && !fTakingJobs.load() && !fBusy.load() && fJobsInSets.load() == 0;
}

void scAESampleManager::ServeUnloads()
{
    cUnloadEntry entry;
    // Unloads are served only while no job is waiting, or once the unload ring is more than half
    // full.
    while (fSupplierRing.getCount() > 0 && !fStop.load() &&
           (fJobRing.getCount() == 0 || fSupplierRing.getCount() > kRingCapacity / 2))
    {
        if (fSupplierRing.pop(1, &entry) != 1)
            break;
        // The supplier receives the ticket it was registered with.
        entry.fSupplier->UnloadIfUnused(entry.fTicket);
    }
}

void scAESampleManager::TakeJobs()
{
    cAESampleLoadJob jobs[kBatch];
    // Pops in batches until the ring comes back empty.
    while (!fStop.load())
    {
        // Between the pop and the count in the sets the jobs are in neither: IsIdle sees this flag.
        fTakingJobs.store(true);
        const int n = fJobRing.pop(kBatch, jobs);
        for (int i = 0; i < n; ++i)
        {
            // No caller makes another priority; a stray one is served as the nearest.
            const int priority = std::clamp(jobs[i].fPriority, 1, 4);
            // A job equal to one already in its set is merged and not counted again.
            if (fJobSets[priority - 1].emplace(jobs[i], 0).second)
                fJobsInSets.fetch_add(1);
        }
        fTakingJobs.store(false);
        if (n <= 0)
            break;
    }
}

void scAESampleManager::ServeSet(std::map<cAESampleLoadJob, int, cJobLess>& ioSet)
{
    // Resumes at the last job served, or at the job after it if that one is gone, wrapping to the
    // start of the set; the cursor persists across calls.
    auto job = ioSet.lower_bound(fCursor);
    if (job == ioSet.end())
        job = ioSet.begin();
    fBusy.store(true);
    while (!ioSet.empty() && !fStop.load())
    {
        if (fYieldRequested.exchange(false, std::memory_order_relaxed))
            sched_yield();
        if (const int delay = fStepDelayMilliseconds.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        fCursor = job->first;
        int progress = job->second;
        // RunLoadJob runs one step from the stored progress and returns the new progress. With
        // fCount 8, a return of 8 removes the job and a return of 5 is stored for the next step.
        try
        {
            progress = job->first.fSupplier->RunLoadJob(job->first, progress);
        }
        catch (...)
        {
            QRV_TRACE("Warning! Exception caught when executing load job %s %d:%d (removing job)",
                      job->first.fSupplier->GetName().c_str(), job->first.fFirstCluster, job->first.fCount);
            progress = job->first.fCount;
        }
        fSteps.fetch_add(1);
        if (progress >= job->first.fCount)
        {
            job = ioSet.erase(job);
            fJobsInSets.fetch_sub(1);
            if (job == ioSet.end())
                job = ioSet.begin();
        }
        else
            job->second = progress;
        // Any new job or unload sends the worker back to Run after a single step, so a newly
        // pushed job of higher priority waits at most one step.
        if (fJobRing.getCount() != 0 || fSupplierRing.getCount() != 0)
            break;
    }
    fBusy.store(false);
}

void scAESampleManager::Run()
{
    while (!fStop.load())
    {
        try
        {
            ServeUnloads();
            TakeJobs();
            // fJobSets[0] holds priority 1 and is served before the other sets.
            auto set = std::find_if(std::begin(fJobSets), std::end(fJobSets),
                                    [](const auto& s) { return !s.empty(); });
            if (set == std::end(fJobSets))
            {
                // sem_timedwait takes an absolute CLOCK_REALTIME time. With a 60000 ms wait, the
                // nanosecond field exceeds a second and is carried into seconds.
                timespec until;
                clock_gettime(CLOCK_REALTIME, &until);
                until.tv_nsec += static_cast<long>(fIdleWaitMilliseconds.load()) * 1000000L;
                until.tv_sec += until.tv_nsec / 1000000000L;
                until.tv_nsec %= 1000000000L;
                // Interrupted waits are resumed; a timeout or a post ends the wait.
                while (sem_timedwait(&fWake, &until) != 0 && errno == EINTR)
                {
                }
                // One wake is enough for everything pushed so far.
                while (sem_trywait(&fWake) == 0)
                {
                }
                continue;
            }
            ServeSet(*set);
        }
        catch (...)
        {
            // Clears fBusy, which an exception would otherwise leave set and which IsIdle reads;
            // the loop keeps running.
            fBusy.store(false);
        }
    }
}

void AEScanSampleFolder(scAESampleManager& ioManager, const std::string& iFolder)
{
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(iFolder))
        if (file.is_regular_file())
            names.push_back(file.path().filename().string());
    // Sorting hands the files over in a fixed name order.
    std::sort(names.begin(), names.end());
    const std::string folder = iFolder.empty() || iFolder.back() == '/' ? iFolder : iFolder + "/";
    // The catalog lookup for companions: a path that is not a regular file yields an invalid
    // entry.
    auto find = [&](const std::string& iName)
    {
        return std::filesystem::is_regular_file(folder + iName) ? AEFileSampleEntry(folder + iName)
                                                                : cAESampleEntry{};
    };
    for (const std::string& name : names)
        ioManager.OnSampleResourceFound(name, AEFileSampleEntry(folder + name), find);
}
