#pragma once
// The sample manager: owns every supplier (by name), makes the shared spliced and looped suppliers,
// and runs the worker thread that serves load jobs in priority and disk order and unloads suppliers
// nobody uses.
#include "engine/QuilloResources/iScanForResources.h"
#include "platform/audio/KVSampler/cAEOMACSample.h"
#include "platform/audio/KVShared/iAESampleManager.h"
#include "platform/common/LockFree.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <semaphore.h>
#include <string>

class scAESampleManager : public iAESampleManager, public iScanForResourcesAction
{
public:
    static constexpr int kRingCapacity = 65536;
    // The idle worker's wait, ended early by a job push and by Stop; unload registrations wait it out.
    static constexpr int kIdleWaitMilliseconds = 250;

    scAESampleManager();
    ~scAESampleManager() override;
    scAESampleManager(const scAESampleManager&) = delete;
    scAESampleManager& operator=(const scAESampleManager&) = delete;

    // A file of the scanned catalogs: only exact ".omac" names register, the first of a name wins.
    // iFindInCatalog finds another entry of the same catalog by name (invalid when there is none).
    void OnSampleResourceFound(const std::string& iName, const cAESampleEntry& iEntry,
                               const std::function<cAESampleEntry(const std::string&)>& iFindInCatalog);
    // The "sound" scan's records: every file of every scanned catalog, on the scanning thread.
    void onResourceFound(const std::string& iPath, const std::string& iName,
                         const cResourceCatalogEntry& iEntry) override;

    iAESampleDataSupplier* FindSample(const std::string& iName) override;
    iAESampleDataSupplier* GetSplicedSample(iAESampleDataSupplier* iFirst, int iSplicePosition,
                                            iAESampleDataSupplier* iSecond, int iSecondOffset) override;
    iAESampleDataSupplier* GetLoopedSample(iAESampleDataSupplier* iInner, int iLoopStart,
                                           int iLoopEnd) override;
    void PushLoadJobs(int iCount, const cAESampleLoadJob* iJobs) override;             // [any]
    bool RegisterForUnload(iAESampleDataSupplier* iSupplier, int* oUnloadId) override; // [any]
    void RequestYield() override;                                                      // [audio]
    void Start() override;
    void Stop() override;
    bool IsIdle() override;        // [any]
    void PrefaultRings() override; // [any]

    const std::map<std::string, std::unique_ptr<iAESampleDataSupplier>>& GetSamples() const
    {
        return fSamples;
    }
    // Times a pusher found the job ring full and had to wait. // [any]
    int GetFullRingWaits() const { return fFullRingWaits.load(); }
    // Pushes the audio thread gave up (the ring full, or another pusher busy), of either ring. // [any]
    int GetRealtimeGiveUps() const { return fRealtimeGiveUps.load(); }
    // Load steps the worker has run. // [any]
    int64_t GetStepCount() const { return fSteps.load(); }
    // Slows the worker: a sleep before each load step (0 to 1000 ms). The environment variable
    // QRV_TEST_SAMPLE_LOAD_DELAY_MS sets it at construction, for tests that run whole programs. // [any]
    void SetStepDelayForTest(int iMilliseconds);
    // The idle worker's wait (1 to 60000 ms, kIdleWaitMilliseconds by default). // [any]
    void SetIdleWaitForTest(int iMilliseconds);

private:
    struct cUnloadEntry
    {
        iAESampleDataSupplier* fSupplier;
        int fTicket;
    };
    struct cJobLess
    {
        bool operator()(const cAESampleLoadJob& iA, const cAESampleLoadJob& iB) const;
    };
    class cWorker;

    iAESampleDataSupplier* Share(std::unique_ptr<iAESampleDataSupplier> iSupplier);
    // The blocking path of a push: the ring is full, the pusher yields until the worker makes room. // [any]
    void WaitForJobRoom();
    // Counts a push the audio thread gave up; traces the first. // [audio]
    void GiveUpPush(const char* iRing, int iPushed, int iCount);
    void Run();                                                      // [loader]
    void ServeUnloads();                                             // [loader]
    void TakeJobs();                                                 // [loader]
    void ServeSet(std::map<cAESampleLoadJob, int, cJobLess>& ioSet); // [loader]
    void Wake();                                                     // [any]

    std::map<std::string, std::unique_ptr<iAESampleDataSupplier>> fSamples;
    // 2 MiB that only load requests write: their pages come when an engine prepares, not at boot.
    cLockFreeFifo<cAESampleLoadJob> fJobRing{kRingCapacity, cLockFreeFifo<cAESampleLoadJob>::cUntouched{}};
    cLockFreeFifo<cUnloadEntry> fSupplierRing{kRingCapacity};
    std::map<cAESampleLoadJob, int, cJobLess> fJobSets[4];
    std::atomic<int> fJobsInSets{0};
    std::atomic<bool> fTakingJobs{false}; // jobs popped from the ring, not yet counted in the sets
    cAESampleLoadJob fCursor{};
    std::atomic<bool> fStop{false};
    sem_t fWake;
    std::atomic<int> fUnloadCounter{0};
    std::atomic<bool> fYieldRequested{false};
    std::atomic<bool> fBusy{false};
    std::atomic<int> fFullRingWaits{0};
    std::atomic<int> fRealtimeGiveUps{0};
    std::atomic<int64_t> fSteps{0};
    std::atomic<int> fStepDelayMilliseconds{0};
    std::atomic<int> fIdleWaitMilliseconds{kIdleWaitMilliseconds};
    std::unique_ptr<cWorker> fWorker;
};

// Scans a folder of sample files (sorted by name) into the manager, as the "sound" scan does.
void AEScanSampleFolder(scAESampleManager& ioManager, const std::string& iFolder);
