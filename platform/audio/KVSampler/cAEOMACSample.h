#pragma once
// The compressed supplier: streams a ".omac" file cluster by cluster through the sample manager's
// background loading, loading a missing cluster itself when a read underruns.
#include "platform/audio/KVSampler/cAEOMACData.h"
#include "platform/audio/KVSampler/iAESampleStream.h"
#include "platform/audio/KVShared/iAESampleManager.h"

#include <atomic>
#include <string>

// Where a sample's files lie.
struct cAESampleLocation
{
    std::string fName; // resource name without extension; the supplier's name
    cAESampleEntry fOMACEntry;
    cAESampleEntry fPreEntry; // invalid when there is no ".pre" companion
    int64_t fOMACKey = 0;
    int64_t fPreKey = 0;
};

// Disk-order key: the hash of the holding file's path above the entry's offset in kilobytes.
int64_t AEDiskOrderKey(const std::u16string& iHoldingPath, int64_t iOffset);

class cAEOMACSample : public iAESampleDataSupplier
{
public:
    cAEOMACSample(iAESampleManager* iManager, const cAESampleLocation& iLocation);
    ~cAEOMACSample() override;

    std::string GetName() override { return fLocation.fName; }
    // These read the open data; a closed supplier answers as an empty stereo sample instead of crashing.
    bool IsMono() override { return Data() && Data()->fIsMono; }
    int GetLength() override { return Data() ? Data()->fNumFrames : 0; }
    float GetSampleRate(int) override { return Data() ? Data()->fSampleRate : 44100.0f; }
    int GetLengthAndRate(float& oRate) override
    {
        const cAEOMACData* data = Data();
        oRate = data ? data->fSampleRate : 44100.0f;
        return data ? data->fNumFrames : 0;
    }
    int AlignPosition(int iPosition) override { return iPosition & ~(kFramesPerBlock - 1); }
    bool IsLoaded(int iPosition, int iCount) override;
    void RequestLoad(int iPriority, int iPosition, int iCount) override;
    // Opens the files when the worker has not, then reads the missing clusters. // [audio]
    eBlockingLoad LoadBlocking(int iPosition, int iCount) override;
    int ReadStereo(int iPosition, int iCount, float* oLeft, float* oRight) override; // [audio]
    float GetLevelAt(int iPosition) override;
    int GetPeakPosition() override { return Data() ? Data()->fPeakCluster * kFramesPerCluster : 0; }
    void ChangeUseCount(int iDelta) override;
    int RunLoadJob(const cAESampleLoadJob& iJob, int iProgress) override; // [loader]
    void UnloadIfUnused(int iUnloadId) override;                          // [loader]
    int GetBlockSize() { return kFramesPerBlock; }

    // Asks the manager for clusters iFirst .. iFirst + iCount (+ iExtra) - 1. // [any]
    void RequestClusters(int iPriority, int iFirst, int iCount, int iExtra);
    // Opens the files; data another thread opened first stays. // [loader] [audio]
    void OpenData();

    const cAESampleLocation& GetLocation() const { return fLocation; }
    int GetUseCount() const { return fUseCount.load(); }
    // The open data, or null; a caller holds a use while it looks. // [any]
    cAEOMACData* GetOpenData() const { return Data(); }
    // Underrun reads this supplier made on the audio thread: a cluster read into the payload, or each read
    // of blocks of a cluster the loader holds. // [any]
    int GetUnderrunCount() const { return fUnderruns.load(); }

private:
    static constexpr int kFramesPerBlock = 64;
    static constexpr int kFramesPerCluster = 2048;

    cAEOMACData* Data() const { return fData.load(std::memory_order_acquire); }
    // The clusters iFirst .. oEnd - 1 that hold frames of the range (none for a count of 0 or less).
    static void ClusterRange(const cAEOMACData& iData, int iPosition, int iCount, int& oFirst, int& oEnd);
    // A blocking load's missing cluster, loaded here; one that another thread is reading is waited for.
    void UnderrunLoad(cAEOMACData& iData, int iCluster);
    // The blocking path of a read: a missing cluster is read on the calling thread, never waiting for
    // the loader (cAEOMACData::UnderrunRead), and the blocks asked for are decoded; returns them. // [audio]
    int UnderrunDecode(cAEOMACData& iData, int iCluster, int iFirstBlock, int iBlocks, float* oLeft,
                       float* oRight);
    // Counts and traces a cluster read on the audio thread.
    void NoteUnderrun(int iCluster);

    iAESampleManager* fManager;
    cAESampleLocation fLocation;
    std::atomic<int> fUseCount{0};
    std::atomic<cAEOMACData*> fData{nullptr};
    alignas(std::atomic_ref<int>::required_alignment) int fUnloadId = 0; // written through std::atomic_ref
    std::atomic<int> fUnderruns{0};
};

// The scan's factory: a compressed supplier for a ".omac" name (any case), otherwise the entry read as
// a WAV file into a raw supplier.
iAESampleDataSupplier* OpenSampleResource(iAESampleManager* iManager, const cAESampleLocation& iLocation);
