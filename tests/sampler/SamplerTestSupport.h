/*
 * Provides in-memory doubles for the sampler's supplier, manager and stream interfaces, so a test
 * can drive the code under test and then inspect what was asked of them. cFakeManager owns every
 * cFakeSupplier it hands out, whether added by name or made for a splice or loop, so those
 * suppliers live as long as the manager. cMemoryStream serves bytes through the open callback that
 * MemoryEntry sets up, and TestSignal gives frames to encode. Recording can be switched off on
 * suppliers and streams, so that calls on paths which must not allocate add nothing to the logs.
 */
#pragma once
// Suppliers and a manager that record what the sampler asks of them, and compressed sample files made
// by the encoder.
#include "platform/audio/KVSampler/iAESampleStream.h"
#include "platform/audio/KVShared/iAESampleManager.h"
#include "tools/omac_common/cOMACEncoder.h"

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qrvtest
{

// A supplier whose frame p reads as (p, -p), in blocks of iBlock frames, stopping at the end of a
// "cluster" of iCluster frames like the compressed supplier. It records its calls.
class cFakeSupplier : public iAESampleDataSupplier
{
public:
    // One recorded call: fA, fB and fC hold its integer arguments in order, and any the call lacks
    // stay at 0.
    struct cCall
    {
        std::string fWhat;
        int fA = 0;
        int fB = 0;
        int fC = 0;
    };

    explicit cFakeSupplier(std::string iName, int iLength = 100000, int iBlock = 64, int iCluster = 2048)
        : fName(std::move(iName)), fLength(iLength), fBlock(iBlock), fCluster(iCluster)
    {
    }

    std::string GetName() override { return fName; }
    bool IsMono() override { return fMono; }
    int GetLength() override { return fLength; }
    float GetSampleRate(int) override { return fRate; }
    int GetLengthAndRate(float& oRate) override { return LengthAndRateApart(oRate); }
    // Rounds down to a multiple of fBlock, toward minus infinity for negative positions: with
    // blocks of 64, 130 gives 128 and -1 gives -64.
    int AlignPosition(int iPosition) override { return int(std::floor(double(iPosition) / fBlock)) * fBlock; }
    bool IsLoaded(int iPosition, int iCount) override
    {
        fCalls.push_back({"IsLoaded", iPosition, iCount, 0});
        // The answer is fLoaded for any range; the range is only logged.
        return fLoaded;
    }
    void RequestLoad(int iPriority, int iPosition, int iCount) override
    {
        if (fRecord)
            fCalls.push_back({"RequestLoad", iPriority, iPosition, iCount});
    }
    int ReadStereo(int iPosition, int iCount, float* oLeft, float* oRight) override
    {
        if (fRecord)
            fCalls.push_back({"ReadStereo", iPosition, iCount, 0});
        // A read starting outside [0, fLength) keeps the full count and fills it with zeros.
        int n = iCount;
        if (iPosition >= 0 && iPosition < fLength)
        {
            // A read inside the sample stops at its cluster's end and, when at least one block
            // fits, is cut to whole blocks: with clusters of 2048 and blocks of 64, 1024 frames at
            // 1990 give 58, and 100 frames at 1000 give 64.
            const int clusterEnd = (iPosition / fCluster + 1) * fCluster;
            n = std::min(iCount, clusterEnd - iPosition);
            if (n >= fBlock)
                n -= n % fBlock;
        }
        // The cap comes after the cluster and block rules and applies outside the sample too.
        if (fShortRead >= 0)
            n = std::min(n, fShortRead);
        for (int i = 0; i < n; ++i)
        {
            const int p = iPosition + i;
            const bool inside = p >= 0 && p < fLength;
            // Each frame holds its own position, so a test can tell which frame landed where;
            // frames past fLength read as zeros.
            oLeft[i] = inside ? float(p) : 0.0f;
            oRight[i] = inside ? float(-p) : 0.0f;
        }
        return n;
    }
    // Only the frame at fPeak reads as fPeakLevel; every other position reads 0.1.
    float GetLevelAt(int iPosition) override { return iPosition == fPeak ? fPeakLevel : 0.1f; }
    int GetPeakPosition() override { return fPeak; }
    void ChangeUseCount(int iDelta) override { fUseCount += iDelta; }
    // A load job finishes at once, returning the job's full count.
    int RunLoadJob(const cAESampleLoadJob& iJob, int) override { return iJob.fCount; }
    void UnloadIfUnused(int) override {}

    std::string fName;
    int fLength;
    int fBlock;
    int fCluster;
    bool fMono = false;
    bool fLoaded = true;
    bool fRecord = true; // off: no call allocates
    int fShortRead = -1; // >= 0: every read returns at most this many frames
    float fRate = 44100.0f;
    int fPeak = 0;
    float fPeakLevel = 1.0f;
    int fUseCount = 0;
    std::vector<cCall> fCalls;
};

// Finds samples by name among those added; splices and loops are recorded by name.
class cFakeManager : public iAESampleManager
{
public:
    cFakeSupplier* Add(const std::string& iName)
    {
        fOwned.push_back(std::make_unique<cFakeSupplier>(iName));
        // Adding a name again repoints the lookup, but the earlier supplier stays owned.
        fByName[iName] = fOwned.back().get();
        return fOwned.back().get();
    }
    iAESampleDataSupplier* FindSample(const std::string& iName) override
    {
        auto found = fByName.find(iName);
        return found == fByName.end() ? nullptr : found->second;
    }
    iAESampleDataSupplier* GetSplicedSample(iAESampleDataSupplier* iFirst, int iSplice,
                                            iAESampleDataSupplier* iSecond, int iOffset) override
    {
        // Every splice or loop call makes a fresh supplier named from its inputs, such as
        // "a->b@10000/500", which FindSample never finds.
        return Make(iFirst->GetName() + "->" + iSecond->GetName() + "@" + std::to_string(iSplice) + "/" +
                    std::to_string(iOffset));
    }
    iAESampleDataSupplier* GetLoopedSample(iAESampleDataSupplier* iInner, int iStart, int iEnd) override
    {
        return Make(iInner->GetName() + "|" + std::to_string(iStart) + ".." + std::to_string(iEnd));
    }
    void PushLoadJobs(int iCount, const cAESampleLoadJob* iJobs) override
    {
        fJobs.insert(fJobs.end(), iJobs, iJobs + iCount);
    }
    bool RegisterForUnload(iAESampleDataSupplier*, int* oId) override
    {
        *oId = ++fTickets;
        ++fUnloadRegistrations;
        return true;
    }
    void RequestYield() override { ++fYields; }
    void Start() override {}
    void Stop() override {}
    bool IsIdle() override { return true; }

    std::vector<cAESampleLoadJob> fJobs;
    int fTickets = 0;
    int fUnloadRegistrations = 0;
    int fYields = 0;

private:
    iAESampleDataSupplier* Make(const std::string& iName)
    {
        fOwned.push_back(std::make_unique<cFakeSupplier>(iName));
        return fOwned.back().get();
    }
    std::vector<std::unique_ptr<cFakeSupplier>> fOwned;
    std::map<std::string, iAESampleDataSupplier*> fByName;
};

// A test signal of iFrames frames: a decaying tone per channel (different on the right for stereo).
inline std::vector<std::vector<float>> TestSignal(int iFrames, int iChannels)
{
    // Channel c advances 0.01*(c+1) radians per frame from phase c under a decay from 0.8 with a
    // time constant of 20000 frames, so the two stereo channels differ in both frequency and
    // phase.
    std::vector<std::vector<float>> channels(size_t(iChannels), std::vector<float>(size_t(iFrames), 0.0f));
    for (int c = 0; c < iChannels; ++c)
        for (int i = 0; i < iFrames; ++i)
            channels[size_t(c)][size_t(i)] =
                0.8f * std::exp(-float(i) / 20000.0f) * std::sin(0.01f * float(i) * float(c + 1) + float(c));
    return channels;
}

// A stream over bytes in memory that records every read.
class cMemoryStream : public iAESampleStream
{
public:
    explicit cMemoryStream(std::vector<uint8_t> iBytes) : fBytes(std::move(iBytes)) {}
    int64_t getSize() override { return int64_t(fBytes.size()); }
    int readAt(int64_t iPosition, int iCount, void* oBuffer) override
    {
        if (fRecord)
            fReads.push_back({iPosition, iCount});
        // The throw comes after the read is logged, so a refused attempt still shows in fReads.
        if (fRefuse)
            throw std::runtime_error("stream reads in sequence only");
        // A read before the start, at or past the end, or with a count of zero or less copies
        // nothing; a read crossing the end is shortened, so 10 bytes at offset 95 of 100 copy 5.
        if (iPosition < 0 || iPosition >= int64_t(fBytes.size()) || iCount <= 0)
            return 0;
        const int n = int(std::min<int64_t>(iCount, int64_t(fBytes.size()) - iPosition));
        std::copy_n(fBytes.data() + iPosition, n, static_cast<uint8_t*>(oBuffer));
        return n;
    }
    std::vector<uint8_t> fBytes;
    std::vector<std::pair<int64_t, int>> fReads;
    bool fRefuse = false;
    bool fRecord = true; // off: reads allocate nothing
};

// An entry whose stream is the given one.
inline cAESampleEntry MemoryEntry(const std::string& iName, std::shared_ptr<cMemoryStream> iStream,
                                  int64_t iOffset = 0)
{
    cAESampleEntry entry;
    entry.fName = iName;
    entry.fHoldingPath = u"/kit/pack.qpak";
    entry.fHoldingOffset = iOffset;
    // The callback captures the shared stream, so every open returns that same object and its log
    // gathers the reads of all openers.
    entry.fOpen = [iStream]() -> std::shared_ptr<iAESampleStream> { return iStream; };
    return entry;
}

} // namespace qrvtest
