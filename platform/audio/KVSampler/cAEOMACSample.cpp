/*
 * Implements the compressed supplier over cAEOMACData, and the factory that picks it or a raw WAV
 * supplier. Frame ranges become cluster ranges of 2,048 frames (blocks of 64). RequestLoad and
 * RequestClusters trim them against what is loaded and push jobs to the manager. The manager's
 * loader then runs RunLoadJob, which opens the data and loads clusters a step at a time.
 * ReadStereo and LoadBlocking read on the calling thread and fall back to underrun reads for
 * missing clusters. fUseCount guards fData: the last ChangeUseCount(-1) registers for unload, and
 * UnloadIfUnused frees the data only if the count is still 0.
 */
#include "platform/audio/KVSampler/cAEOMACSample.h"

#include "platform/audio/KVSampler/cAERawSample.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"
#include "platform/common/ZRExceptions.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace
{
// Swapped into a use count of 0 during an unload, so users that arrive meanwhile still see a
// negative count. The two constants add up to 2^32, so adding kUnloadReturn afterwards wraps the
// count back to the number of those users.
constexpr int kUnloadOffset = int(0xC0000000u);
constexpr int kUnloadReturn = 0x40000000;
// A job of at most this many clusters starting at cluster 0 is keyed to the companion entry when
// there is one (RequestClusters).
constexpr int kPreClusters = 16;

// floor(a / b) for b > 0.
int FloorDiv(int64_t iA, int iB)
{
    // Rounds toward minus infinity: FloorDiv(-1, 2048) is -(1 + 2047) / 2048 = -1, where plain
    // division gives 0, so a frame before the sample maps to a negative cluster.
    return int(iA >= 0 ? iA / iB : -((-iA + iB - 1) / iB));
}

// Adapts a sample stream to the WAV reader's byte source.
class cInputStreamByteReader : public OmxAudioFiles::ByteReader
{
public:
    explicit cInputStreamByteReader(iAESampleStream& iStream) : fStream(iStream) {}
    int read(int iOffset, int iSize, void* oBuffer) override
    {
        return fStream.readAt(iOffset, iSize, oBuffer);
    }

private:
    iAESampleStream& fStream;
};
} // namespace

int64_t AEDiskOrderKey(const std::u16string& iHoldingPath, int64_t iOffset)
{
    // Path hash in the high 32 bits and the offset in KiB in the low 32, so keys sort by file,
    // then by position in it. An offset of 5000 bytes gives 4, and offsets 0 to 1023 share one
    // key.
    return int64_t(uint64_t(HashWideString(iHoldingPath)) << 32 | uint64_t(uint32_t(iOffset / 1024)));
}

cAEOMACSample::cAEOMACSample(iAESampleManager* iManager, const cAESampleLocation& iLocation)
    : fManager(iManager), fLocation(iLocation)
{
}

cAEOMACSample::~cAEOMACSample()
{
    // The data is owned through the atomic pointer; deleting null does nothing, so a supplier that
    // was never opened or is already unloaded needs no check.
    delete fData.load();
}

void cAEOMACSample::ClusterRange(const cAEOMACData& iData, int iPosition, int iCount, int& oFirst, int& oEnd)
{
    oFirst = oEnd = 0;
    if (iCount <= 0)
        return;
    // Example: position -100, count 3000 gives first -1, last FloorDiv(2899, 2048) = 1 and k 3;
    // clamping the start then gives first 0 and k 2, so clusters 0 and 1.
    int first = FloorDiv(iPosition, kFramesPerCluster);
    const int last = FloorDiv(int64_t(iPosition) + iCount - 1, kFramesPerCluster);
    int k = last - first + 1;
    if (first < 0)
    {
        k += first;
        first = 0;
    }
    // A range wholly past the last cluster, or wholly before frame 0, leaves k at 0 or below, and
    // the max turns that into an empty range.
    k = std::min(k, iData.GetClusterCount() - first);
    oFirst = first;
    oEnd = first + std::max(k, 0);
}

bool cAEOMACSample::IsLoaded(int iPosition, int iCount)
{
    cAEOMACData* data = fData.load(std::memory_order_acquire);
    // Without a held use the data may be freed at any time, so the answer is false rather than a
    // look at it.
    if (fUseCount.load() < 1 || !data)
        return false;
    int first = 0, end = 0;
    ClusterRange(*data, iPosition, iCount, first, end);
    for (int c = first; c < end; ++c)
        if (!data->IsClusterLoaded(c))
            return false;
    return true;
}

eBlockingLoad cAEOMACSample::LoadBlocking(int iPosition, int iCount)
{
    // A use of our own keeps the worker from unloading the data while this thread opens and reads it; a
    // negative count is an unload in progress, over as soon as the worker has freed the data.
    if (fUseCount.fetch_add(1) + 1 < 1)
    {
        ChangeUseCount(-1);
        return eBlockingLoad_Busy;
    }
    eBlockingLoad result = eBlockingLoad_Done;
    try
    {
        if (!fData.load(std::memory_order_acquire))
            OpenData();
        cAEOMACData& data = *fData.load(std::memory_order_acquire);
        int first = 0, end = 0;
        ClusterRange(data, iPosition, iCount, first, end);
        // Each missing cluster is loaded in turn, waiting for one that another thread is reading.
        // On a normal return every cluster of the range is loaded.
        for (int c = first; c < end; ++c)
            if (!data.IsClusterLoaded(c))
                UnderrunLoad(data, c);
    }
    catch (...)
    {
        QRV_TRACE("Warning! Exception caught in cAEOMACSample::LoadBlocking for %s, offset %d, count %d.",
                  fLocation.fName.c_str(), iPosition, iCount);
        result = eBlockingLoad_Failed;
    }
    // Dropped after the catch, on every path, so a failed load still gives back its use.
    ChangeUseCount(-1);
    return result;
}

void cAEOMACSample::RequestLoad(int iPriority, int iPosition, int iCount)
{
    int first = FloorDiv(iPosition, kFramesPerCluster);
    int k = 0;
    // A negative count asks for everything from the first cluster on. A count of 0 sends a request
    // for cluster 0 with count 0. The count is not clipped here; RunLoadJob clips it to the
    // cluster count.
    if (iCount < 0)
    {
        first = std::max(first, 0);
        k = kAEToTheEnd;
    }
    else if (iCount == 0)
        first = 0;
    else
    {
        // Example: position 4000, count 100 gives first 1, last FloorDiv(4099, 2048) = 2, so k is
        // 2.
        k = FloorDiv(int64_t(iPosition) + iCount - 1, kFramesPerCluster) - first + 1;
        if (first < 0)
        {
            k += first;
            first = 0;
        }
    }
    RequestClusters(iPriority, first, k, 0);
}

void cAEOMACSample::RequestClusters(int iPriority, int iFirst, int iCount, int iExtra)
{
    cAEOMACData* data = fData.load(std::memory_order_acquire);
    // Trimming needs a held use and open data; otherwise the request goes on untrimmed. False
    // means every cluster asked for is loaded or already requested more urgently, and no job is
    // pushed.
    if (fUseCount.load() > 0 && data && !data->TrimToUnloaded(iPriority, iFirst, iCount, iExtra))
        return;
    // Saturating: a request to the end stays one.
    const int64_t total = int64_t(iCount) + iExtra;
    // A negative sum becomes 0.
    const int count =
        iCount == kAEToTheEnd || total >= kAEToTheEnd ? kAEToTheEnd : int(std::max<int64_t>(total, 0));
    cAESampleLoadJob job;
    job.fPriority = iPriority;
    // A small request at the start is read from the companion, which holds the file's start, so it
    // is keyed as that entry.
    job.fResourceKey = iFirst == 0 && count <= kPreClusters && fLocation.fPreEntry.isValid()
                           ? fLocation.fPreKey
                           : fLocation.fOMACKey;
    job.fSupplier = this;
    job.fFirstCluster = iFirst;
    job.fCount = count;
    fManager->PushLoadJobs(1, &job);
}

void cAEOMACSample::UnderrunLoad(cAEOMACData& iData, int iCluster)
{
    // The underrun is counted only when this call did the reading, not when it waited for another
    // thread or found the cluster loaded.
    fManager->RequestYield();
    if (iData.LoadCluster(iCluster))
        NoteUnderrun(iCluster);
}

int cAEOMACSample::UnderrunDecode(cAEOMACData& iData, int iCluster, int iFirstBlock, int iBlocks,
                                  float* oLeft, float* oRight)
{
    fManager->RequestYield();
    cAEClusterScratch scratch; // left unfilled: only the blocks read into it are decoded
    const eAEUnderrun read = iData.UnderrunRead(iCluster, iFirstBlock, iBlocks, scratch);
    // WasLoaded and Payload both decode from the payload; only Scratch decodes the partial copy,
    // and only WasLoaded goes uncounted.
    if (read != eAEUnderrun_WasLoaded)
        NoteUnderrun(iCluster);
    return read == eAEUnderrun_Scratch
               ? iData.DecodeBlocks(scratch, iCluster, iFirstBlock, iBlocks, oLeft, oRight)
               : iData.DecodeBlocks(iCluster, iFirstBlock, iBlocks, oLeft, oRight);
}

void cAEOMACSample::NoteUnderrun(int iCluster)
{
    fUnderruns.fetch_add(1);
    QRV_TRACE("Warning! Underrun on %s, cluster %d.", fLocation.fName.c_str(), iCluster);
}

int cAEOMACSample::ReadStereo(int iPosition, int iCount, float* oLeft, float* oRight)
{
    if (iCount <= 0)
        return 0;
    // Only a holder of a use reads the data: a user who came back while the worker unloads sees a
    // negative count, and the data it would load next may already be freed. Such a read is silence.
    cAEOMACData* data = fUseCount.load() >= 1 ? fData.load(std::memory_order_acquire) : nullptr;
    // Past the end, or with no data, the whole request reads as silence and is reported as fully
    // read.
    if (!data || iPosition >= data->fNumFrames)
    {
        std::fill_n(oLeft, iCount, 0.0f);
        std::fill_n(oRight, iCount, 0.0f);
        return iCount;
    }
    int result = 0;
    // Frames before 0 are zeros: position -10, count 64 writes 10 zeros and goes on at position 0
    // with 54 frames.
    if (iPosition < 0)
    {
        const int m = int(std::min<int64_t>(-int64_t(iPosition), iCount));
        std::fill_n(oLeft, m, 0.0f);
        std::fill_n(oRight, m, 0.0f);
        oLeft += m;
        oRight += m;
        iPosition += m;
        iCount -= m;
        result = m;
    }
    if (iCount <= 0)
        return result;
    try
    {
        // Position 5000 gives block 78, cluster 78 / 32 = 2, and first block 78 - 64 = 14 within
        // that cluster.
        const int block = iPosition / kFramesPerBlock;
        const int cluster = block / (kFramesPerCluster / kFramesPerBlock);
        const int firstBlock = block - cluster * (kFramesPerCluster / kFramesPerBlock);
        // Only whole blocks of this one cluster are decoded, since DecodeBlocks stops at the
        // cluster's end. The count returned can therefore be less than asked, and the caller reads
        // on from there.
        const int blocks = iCount / kFramesPerBlock;
        // A read shorter than a block decodes its block here and copies the frames asked for.
        alignas(16) float left[kFramesPerBlock];
        alignas(16) float right[kFramesPerBlock];
        if (blocks == 0)
            QRV_TRACE(
                "Warning! Reading less than kOMACFramesPerBlock samples from cAEOMACSample is inefficient.");
        float* toLeft = blocks == 0 ? left : oLeft;
        float* toRight = blocks == 0 ? right : oRight;
        const int decoded =
            data->IsClusterLoaded(cluster)
                ? data->DecodeBlocks(cluster, firstBlock, std::max(blocks, 1), toLeft, toRight)
                : UnderrunDecode(*data, cluster, firstBlock, std::max(blocks, 1), toLeft, toRight);
        if (blocks == 0)
        {
            std::copy_n(left, iCount, oLeft);
            std::copy_n(right, iCount, oRight);
            return result + iCount;
        }
        // For 200 frames asked, 3 blocks decode and 192 frames are reported; the rest is left to
        // the next call.
        return result + kFramesPerBlock * decoded;
    }
    catch (...)
    {
        QRV_TRACE("Warning! Exception caught in cAEOMACSample::ReadStereo for %s, offset %d, count %d.",
                  fLocation.fName.c_str(), iPosition, iCount);
        // Frames not yet written read as silence and are still reported as read, so the reader
        // moves past them.
        std::fill_n(oLeft, iCount, 0.0f);
        std::fill_n(oRight, iCount, 0.0f);
        return result + iCount;
    }
}

float cAEOMACSample::GetLevelAt(int iPosition)
{
    cAEOMACData* data = fData.load(std::memory_order_acquire);
    const int cluster = FloorDiv(iPosition, kFramesPerCluster);
    // A position outside the cluster table, or a closed supplier, has level 0.
    if (!data || cluster < 0 || cluster >= data->GetClusterCount())
        return 0.0f;
    return data->Cluster(cluster).fLevel;
}

void cAEOMACSample::ChangeUseCount(int iDelta)
{
    const int u = fUseCount.fetch_add(iDelta) + iDelta;
    // The manager stores the ticket before the entry can reach its worker.
    if (u == 0 && iDelta < 0)
        fManager->RegisterForUnload(this, &fUnloadId);
}

void cAEOMACSample::OpenData()
{
    std::shared_ptr<iAESampleStream> stream;
    std::shared_ptr<iAESampleStream> pre;
    try
    {
        stream = fLocation.fOMACEntry.fOpen();
        if (fLocation.fPreEntry.isValid())
            pre = fLocation.fPreEntry.fOpen();
    }
    catch (const xZRException&)
    {
        throw;
    }
    catch (...)
    {
        QRV_THROW(xZRException("Could not open file (" + fLocation.fName + ")"));
    }
    if (!stream)
        QRV_THROW(xZRException("Could not open file (" + fLocation.fName + ")"));
    // The worker and an offline render's blocking load may both open: the first data in stays, since
    // the other thread may already read it.
    cAEOMACData* fresh = new cAEOMACData(stream, pre);
    cAEOMACData* expected = nullptr;
    // acq_rel publishes the fully built data to readers that load with acquire; the thread that
    // loses the race deletes only its own copy.
    if (!fData.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel))
        delete fresh;
}

int cAEOMACSample::RunLoadJob(const cAESampleLoadJob& iJob, int iProgress)
{
    // A job for a supplier that nobody uses is reported complete without opening anything.
    if (fUseCount.load() == 0)
        return iJob.fCount;
    // Only a closed supplier is opened: replacing open data could free it under a user who arrived after
    // the check above (a negative count, an unload in progress, only ever exists on this thread).
    if (!fData.load())
    {
        OpenData();
        // If every user left during the open, the job ends there and the data is left for the
        // unload that the last user registered.
        if (fUseCount.load() == 0)
            return iJob.fCount;
    }
    cAEOMACData* data = fData.load(std::memory_order_acquire);
    const int total = data->GetClusterCount();
    // Example: job from cluster 10, count 20, priority 2, progress 4: end 30, from 14. Only
    // clusters 14 and 15 load in this step, prefaulting looks ahead to 30, and the job returns 6.
    // Priority 1 loads the whole rest in one step.
    int end = iJob.fCount == kAEToTheEnd
                  ? total
                  : int(std::min<int64_t>(total, int64_t(iJob.fFirstCluster) + iJob.fCount));
    const int from = std::max(iJob.fFirstCluster + iProgress, 0);
    const int jobEnd = end;
    if (iJob.fPriority != 1)
        end = std::min(end, from + 2);
    data->PrefaultClusters(from, end, jobEnd);
    data->LoadClusters(from, end);
    return end >= total ? iJob.fCount : end - iJob.fFirstCluster;
}

void cAEOMACSample::UnloadIfUnused(int iUnloadId)
{
    // A ticket other than the one the manager last stored is ignored.
    if (iUnloadId != std::atomic_ref<int>(fUnloadId).load())
        return;
    int expected = 0;
    // Only an unused supplier is unloaded. While the data is freed, the negative count makes users
    // that arrive treat the supplier as having no data.
    if (!fUseCount.compare_exchange_strong(expected, kUnloadOffset))
        return;
    delete fData.exchange(nullptr, std::memory_order_acq_rel);
    fUseCount.fetch_add(kUnloadReturn); // back to 0 plus the users that came meanwhile
}

iAESampleDataSupplier* OpenSampleResource(iAESampleManager* iManager, const cAESampleLocation& iLocation)
{
    const std::string& name = iLocation.fOMACEntry.fName;
    const size_t dot = name.rfind('.');
    // A name ending in ".omac", in any case, gets the streaming supplier without opening anything;
    // any other entry is opened now and decoded whole.
    if (dot != std::string::npos && strcasecmp(name.c_str() + dot, ".omac") == 0)
        return new cAEOMACSample(iManager, iLocation);
    std::shared_ptr<iAESampleStream> stream;
    try
    {
        if (iLocation.fOMACEntry.isValid())
            stream = iLocation.fOMACEntry.fOpen();
    }
    catch (...)
    {
    }
    // An open failure and an invalid entry end in the same error.
    if (!stream)
        QRV_THROW(xZRException("Could not open file (" + iLocation.fName + ")"));
    cInputStreamByteReader reader(*stream);
    // The raw supplier reads the whole file in its constructor, and the reader lives only through
    // it, so the stream is released on return.
    return new cAERawSample(reader);
}
