#pragma once
// An opened compressed sample file: its header and cluster table, checked before anything indexes or
// decodes with them, and the payload that clusters are loaded into one by one.
#include "codec/OMACTables.h"
#include "platform/audio/KVSampler/iAESampleStream.h"
#include "platform/common/PageMemory.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Reads a big-endian 32-bit value; xEOFException when fewer than 4 bytes remain. // [any]
const uint8_t* ReadBigInt32(const uint8_t* iPos, const uint8_t* iEnd, int32_t* oValue);

// Cluster states: 5 not requested, 1..4 requested at that priority, 0 loaded.
constexpr int kAEClusterNotRequested = 5;
// A cluster whose bytes one thread is reading: a loader or a blocking load waits for 0, the audio thread
// reads its own copy (UnderrunRead).
constexpr int kAEClusterLoading = -1;

// The bytes of one cluster at most: 32 blocks of the widest pair of types.
constexpr int kAEMaxClusterBytes =
    kOMACBlocksPerCluster * OMACBlockBytes(kOMACNumTypes - 1, kOMACNumTypes - 1);

// Where a reader that must not wait puts the bytes of a cluster another thread is reading: its own,
// on its stack, so nothing is allocated and nothing is shared.
struct cAEClusterScratch
{
    alignas(16) uint8_t fBytes[kAEMaxClusterBytes];
};

// What an underrun read did.
enum eAEUnderrun
{
    eAEUnderrun_WasLoaded, // nothing: the cluster was loaded meanwhile
    eAEUnderrun_Payload,   // read the cluster into the payload and marked it loaded
    eAEUnderrun_Scratch,   // another thread is reading it: read the blocks wanted into the scratch
};

struct cAEOMACCluster
{
    std::atomic<int> fState{kAEClusterNotRequested};
    float fLevel = 0.0f;
    int fOffset = 0; // from the start of the compressed data
    int fType1 = 0;
    int fType2 = 0;
    int fStoredBlocks = 0; // whole blocks its data holds (at most 32); the rest reads as zeros
};

class cAEOMACData
{
public:
    // Reads and checks the header and the cluster table (from the companion when there is one):
    // xZRFormatException "Invalid data format", std::exception for a bad version or a negative offset.
    cAEOMACData(std::shared_ptr<iAESampleStream> iStream, std::shared_ptr<iAESampleStream> iPreStream);
    cAEOMACData(const cAEOMACData&) = delete;
    cAEOMACData& operator=(const cAEOMACData&) = delete;

    int GetClusterCount() const { return int(fClusters.size()); }
    cAEOMACCluster& Cluster(int iIndex) { return fClusters[size_t(iIndex)]; }
    bool IsClusterLoaded(int iIndex) const
    {
        return fClusters[size_t(iIndex)].fState.load(std::memory_order_acquire) == 0;
    }

    // Decodes up to iBlocks blocks of cluster iCluster from block iFirstBlock; returns the blocks
    // decoded (at most to the cluster's end). The cluster must be loaded. // [audio]
    int DecodeBlocks(int iCluster, int iFirstBlock, int iBlocks, float* oLeft, float* oRight);
    // The same from the blocks an underrun read into the scratch. // [audio]
    int DecodeBlocks(const cAEClusterScratch& iScratch, int iCluster, int iFirstBlock, int iBlocks,
                     float* oLeft, float* oRight);
    // Reads the cluster's bytes unless it is loaded; true when this call read them. A cluster that
    // another thread is reading is waited for. // [any]
    bool LoadCluster(int iCluster);
    // A reader's missing cluster, read on the calling thread without waiting for another: into the
    // payload, or, while another thread reads the cluster (the loader may hold it in a run of up to 64
    // KiB), only the blocks [iFirstBlock, iFirstBlock + iBlocks) the reader decodes next, into its
    // scratch. // [audio]
    eAEUnderrun UnderrunRead(int iCluster, int iFirstBlock, int iBlocks, cAEClusterScratch& oScratch);
    // Loads the unloaded clusters of [iFirst, iEnd), reading consecutive ones together. // [loader]
    void LoadClusters(int iFirst, int iEnd);
    // Makes present the pages that clusters [iFirst, iEnd) will be read into: one call, where reading
    // them would take a page fault for each page. The pages of the clusters up to iAhead, which the job
    // reads in its next steps, come in the same call (up to a bound); a range the last call made present
    // is not asked for again. // [loader]
    void PrefaultClusters(int iFirst, int iEnd, int iAhead);
    // Narrows a request to the clusters not loaded nor requested more urgently and marks them; false
    // when nothing is left. // [any]
    bool TrimToUnloaded(int iPriority, int& ioFirst, int& ioCount, int& ioExtra);
    // Loads every cluster and decodes the whole sample, fNumFrames frames per channel: what a tool or a
    // test compares playback with. // [loader]
    void DecodeAll(std::vector<float>& oLeft, std::vector<float>& oRight);

    bool fBigEndian = false; // the header variant

    bool fIsMono = false;
    float fSampleRate = 0.0f;
    int fNumFrames = 0;
    int fPayloadSize = 0;
    int fTableOffset = 0;
    int fDataOffset = 0;
    int fPeakCluster = 0;

private:
    // Marks the cluster as being read by this thread; false, with its state, when it is loaded or another
    // thread is reading it.
    bool Claim(int iCluster, int& oState);
    int ClusterEnd(int iCluster) const;
    // The blocks of [iFirstBlock, iFirstBlock + ioBlocks) that DecodeBlocks decodes (ioBlocks: at most to
    // the cluster's end) whose bytes the cluster stores; the rest read as zeros.
    int StoredBlocks(int iCluster, int iFirstBlock, int& ioBlocks) const;
    int DecodeStored(int iCluster, const uint8_t* iBytes, int iStored, int iBlocks, float* oLeft,
                     float* oRight) const;
    // Whether the cluster's bytes come from the companion, which holds the file's start.
    bool FromPreStream(int iCluster) const;
    // Reads the claimed clusters [iFirst, iEnd) with one call and marks them loaded; on a failure they get
    // back the states they had (iStates) and the exception goes on.
    void ReadClaimed(int iFirst, int iEnd, const int* iStates);

    // The payload bytes [from, to) the last prefault made present. A stale pair only costs a call or
    // some faults, never a wrong byte.
    std::atomic<int> fPrefaultedFrom{0};
    std::atomic<int> fPrefaultedTo{0};
    // A payload is prefaulted a window at a time: the process's locked mappings are read once for it.
    cLockedMappings fPayloadLocks;
    std::shared_ptr<iAESampleStream> fStream;
    std::shared_ptr<iAESampleStream> fPreStream;
    int64_t fPreSize = 0;
    std::vector<cAEOMACCluster> fClusters;
    std::unique_ptr<uint8_t[]> fPayload;
    // Clusters [0, fLoadedPrefix) were seen loaded, and a loaded cluster stays so while the data lives:
    // a request's scan starts past them (the voices' windows ask for the 16 clusters ahead of their read
    // position at every fill). Raised by the scans that find the clusters after it loaded.
    std::atomic<int> fLoadedPrefix{0};
};
