/*
 * Reads a compressed sample's header and cluster table, checks them, then loads cluster bytes on
 * demand into one payload buffer and decodes blocks from it. The header, table and leading data
 * may come from an optional pre-stream, with the rest from the main stream. Each cluster keeps an
 * atomic state: 0 means loaded, kAEClusterLoading means a thread is reading it, and other values
 * are pending request priorities. Claim moves a pending cluster to loading. ReadClaimed then
 * stores 0 on success or restores the old states on failure. Loader threads use LoadCluster and
 * LoadClusters, the audio thread uses UnderrunRead, and decoding reads only loaded bytes or a
 * scratch copy.
 */
#include "platform/audio/KVSampler/cAEOMACData.h"

#include "codec/DecodeOMACBlock.h"
#include "codec/OMACTables.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OmxThreads.h"
#include "platform/common/PageMemory.h"
#include "platform/common/StringUtils.h"
#include "platform/common/ZRExceptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace
{
constexpr uint32_t kMagicBigEndian = 0x3A5920B2;
constexpr uint32_t kMagicLittleEndian = 0x3A5920B3;
constexpr int kBigEndianHeaderBytes = 32;
constexpr int kLittleEndianHeaderBytes = 296;
constexpr int kLittleEndianFieldsAt = 256;
// A table entry holds the level bits at byte 4, the payload offset at byte 8, and the two block
// types at bytes 12 and 13.
constexpr int kEntryBytes = 16;

[[noreturn]] void InvalidFormat()
{
    QRV_THROW(xZRFormatException("Invalid data format"));
}

// memcpy reinterprets the stored bits as a float without breaking aliasing rules.
float FloatFromBits(int32_t iBits)
{
    float value;
    std::memcpy(&value, &iBits, sizeof(value));
    return value;
}

// Bytes of one block of the type pair: 2-byte headers of the coded channels and their codes.
int BlockBytes(int iType1, int iType2)
{
    return OMACBlockBytes(unsigned(iType1), unsigned(iType2));
}

// Callers get either the whole count or an xEOFException, never a partial buffer.
void ReadExactly(iAESampleStream& iStream, int64_t iPosition, int iCount, void* oBuffer)
{
    if (iStream.readAt(iPosition, iCount, oBuffer) != iCount)
        QRV_THROW(xEOFException());
}
} // namespace

// Bytes 00 00 01 02 give 258. Fewer than four bytes left throws instead of reading past iEnd.
const uint8_t* ReadBigInt32(const uint8_t* iPos, const uint8_t* iEnd, int32_t* oValue)
{
    if (iEnd - iPos < 4)
        QRV_THROW(xEOFException());
    *oValue = int32_t(uint32_t(iPos[0]) << 24 | uint32_t(iPos[1]) << 16 | uint32_t(iPos[2]) << 8 |
                      uint32_t(iPos[3]));
    return iPos + 4;
}

cAEOMACData::cAEOMACData(std::shared_ptr<iAESampleStream> iStream,
                         std::shared_ptr<iAESampleStream> iPreStream)
    : fStream(std::move(iStream)), fPreStream(std::move(iPreStream))
{
    BuildOMACTables();
    // The header and table come from the pre-stream when there is one.
    iAESampleStream& header = fPreStream ? *fPreStream : *fStream;
    const int64_t headerSize = header.getSize();
    const int64_t fileSize = fStream->getSize();
    fPreSize = fPreStream ? fPreStream->getSize() : 0;

    uint8_t bytes[kLittleEndianHeaderBytes];
    if (header.readAt(0, 4, bytes) != 4)
        InvalidFormat();
    int32_t magic = 0;
    ReadBigInt32(bytes, bytes + 4, &magic);
    // Any magic other than the big-endian one is taken as little-endian and checked again at
    // offset 256 below.
    const bool bigEndian = uint32_t(magic) == kMagicBigEndian;
    fBigEndian = bigEndian;
    const int headerBytes = bigEndian ? kBigEndianHeaderBytes : kLittleEndianHeaderBytes;
    // A header shorter than its variant leaves fields undefined.
    if (header.readAt(4, headerBytes - 4, bytes + 4) != headerBytes - 4)
        InvalidFormat();
    const uint8_t* end = bytes + headerBytes;

    int32_t version = 0, frames = 0, rateBits = 0, tableOffset = 0, dataOffset = 0, dataSize = 0;
    int64_t payloadSize = 0;
    if (bigEndian)
    {
        const uint8_t* p = ReadBigInt32(bytes + 4, end, &version);
        p = ReadBigInt32(p, end, &frames);
        // Eight bytes of fields not used here are skipped.
        p += 8;
        p = ReadBigInt32(p, end, &rateBits);
        p = ReadBigInt32(p, end, &tableOffset);
        ReadBigInt32(p, end, &dataOffset);
        // The big-endian header has no data size. If the table lies after the data, the payload
        // runs up to the table (data 32, table 1032 gives 1000 bytes); otherwise it runs to the
        // end of the file.
        payloadSize = tableOffset < dataOffset ? fileSize - dataOffset : int64_t(tableOffset) - dataOffset;
    }
    else
    {
        const uint8_t* p = ReadLittleInt32(bytes + kLittleEndianFieldsAt, end, &magic);
        if (uint32_t(magic) != kMagicLittleEndian)
            InvalidFormat();
        p = ReadLittleInt32(p, end, &version);
        p = ReadLittleInt32(p, end, &frames);
        p += 8;
        p = ReadLittleInt32(p, end, &rateBits);
        p = ReadLittleInt32(p, end, &tableOffset);
        p += 4;
        p = ReadLittleInt32(p, end, &dataOffset);
        ReadLittleInt32(p, end, &dataSize);
        payloadSize = dataSize;
    }
    if (version != 1 && version != 2)
        QRV_THROW(std::runtime_error("Unsupported compressed sample version " + std::to_string(version)));
    // Version 1 is mono and version 2 stereo.
    fIsMono = version == 1;
    fSampleRate = FloatFromBits(rateBits);
    fNumFrames = frames;
    if (frames < 0 || !std::isfinite(fSampleRate) || !(fSampleRate > 0.0f))
        InvalidFormat();

    // Ceiling division: 0 frames gives 0 clusters, and one frame more than a full cluster gives 2.
    const int64_t clusterCount = (int64_t(frames) + kOMACFramesPerCluster - 1) / kOMACFramesPerCluster;
    // The table lies inside the header stream; the data inside the ".omac" file.
    if (tableOffset < 0 || int64_t(tableOffset) + clusterCount * kEntryBytes > headerSize)
        InvalidFormat();
    // Summed in 64 bits so that large offsets cannot wrap before the comparison.
    if (dataOffset < 0 || payloadSize < 0 || int64_t(dataOffset) + payloadSize > fileSize)
        InvalidFormat();
    fTableOffset = tableOffset;
    fDataOffset = dataOffset;
    fPayloadSize = int(payloadSize);

    std::vector<uint8_t> table(size_t(clusterCount * kEntryBytes));
    if (clusterCount > 0)
        ReadExactly(header, tableOffset, int(table.size()), table.data());
    fClusters = std::vector<cAEOMACCluster>(size_t(clusterCount));
    float peak = 0.0f;
    for (int64_t c = 0; c < clusterCount; ++c)
    {
        const uint8_t* entry = table.data() + c * kEntryBytes;
        const uint8_t* entryEnd = entry + kEntryBytes;
        int32_t levelBits = 0, offset = 0;
        // Every field of the table has the header variant's byte order.
        auto read = bigEndian ? ReadBigInt32 : ReadLittleInt32;
        // The first four bytes of the entry are not read. The inner call reads the level and
        // returns the position of the offset.
        read(read(entry + 4, entryEnd, &levelBits), entryEnd, &offset);
        if (offset < 0)
            QRV_THROW(
                std::runtime_error("Negative offset of compressed sample cluster " + std::to_string(c)));
        cAEOMACCluster& cluster = fClusters[size_t(c)];
        cluster.fLevel = FloatFromBits(levelBits);
        cluster.fOffset = offset;
        cluster.fType1 = entry[12];
        cluster.fType2 = entry[13];
        // Offsets never go back and stay inside the payload; types are 0..9.
        if (offset > fPayloadSize || (c > 0 && offset < fClusters[size_t(c - 1)].fOffset) ||
            cluster.fType1 >= int(kOMACNumTypes) || cluster.fType2 >= int(kOMACNumTypes))
            InvalidFormat();
        // The peak is the first cluster with the highest level, since ties do not replace it.
        if (c == 0 || cluster.fLevel > peak)
        {
            peak = cluster.fLevel;
            fPeakCluster = int(c);
        }
    }
    // A second pass, because each cluster's size needs the next cluster's offset. With 1000 bytes
    // up to the next offset and 100-byte blocks, 10 blocks are stored, capped at
    // kOMACBlocksPerCluster. A zero-byte block type counts all blocks as stored.
    for (int64_t c = 0; c < clusterCount; ++c)
    {
        cAEOMACCluster& cluster = fClusters[size_t(c)];
        const int clusterEnd = c + 1 < clusterCount ? fClusters[size_t(c + 1)].fOffset : fPayloadSize;
        const int blockBytes = BlockBytes(cluster.fType1, cluster.fType2);
        cluster.fStoredBlocks =
            blockBytes == 0 ? kOMACBlocksPerCluster
                            : std::min(kOMACBlocksPerCluster, (clusterEnd - cluster.fOffset) / blockBytes);
    }
    // At least one byte, so an empty payload still has a buffer. The bytes stay uninitialized
    // until their cluster is read.
    fPayload = std::make_unique_for_overwrite<uint8_t[]>(size_t(std::max(fPayloadSize, 1)));
}

namespace
{
// A run of clusters read with one call: the loader's clusters are a few KiB each, and a read per cluster
// costs more than its copy. Capped so that a thread waiting for one of them is not held for long.
constexpr int kMaxRunClusters = 32;
constexpr int kMaxRunBytes = 64 * 1024;
// A job stepping a few clusters at a time has the pages of its next steps made present with its first:
// one call for them all, where each step would make one.
constexpr int64_t kPrefaultAheadBytes = 64 * 1024;
} // namespace

// compare_exchange_weak reloads oState on failure, so the loop re-checks it. It returns true once
// this thread has moved a pending state to loading, with oState holding that prior state. It
// returns false with oState 0 when loaded, or kAEClusterLoading when another thread is reading.
bool cAEOMACData::Claim(int iCluster, int& oState)
{
    cAEOMACCluster& cluster = fClusters[size_t(iCluster)];
    oState = cluster.fState.load(std::memory_order_acquire);
    while (oState != 0 && oState != kAEClusterLoading)
        if (cluster.fState.compare_exchange_weak(oState, kAEClusterLoading, std::memory_order_acquire))
            return true;
    return false;
}

int cAEOMACData::ClusterEnd(int iCluster) const
{
    return iCluster + 1 < GetClusterCount() ? fClusters[size_t(iCluster) + 1].fOffset : fPayloadSize;
}

bool cAEOMACData::FromPreStream(int iCluster) const
{
    // Offsets are the same in both streams; a cluster comes from the pre-stream only when its last
    // byte lies inside it.
    return fPreStream && int64_t(fDataOffset) + ClusterEnd(iCluster) <= fPreSize;
}

// The caller must have claimed clusters iFirst .. iEnd - 1 from one stream. iStates holds their
// prior states, indexed from iFirst. Offsets never go back, so their bytes form one contiguous
// read.
void cAEOMACData::ReadClaimed(int iFirst, int iEnd, const int* iStates)
{
    try
    {
        const int start = fClusters[size_t(iFirst)].fOffset;
        const int end = ClusterEnd(iEnd - 1);
        // Clusters with no stored bytes need no read but are still marked loaded.
        if (end > start)
            ReadExactly(FromPreStream(iFirst) ? *fPreStream : *fStream, int64_t(fDataOffset) + start,
                        end - start, fPayload.get() + start);
    }
    catch (...)
    {
        for (int c = iFirst; c < iEnd; ++c)
            fClusters[size_t(c)].fState.store(iStates[c - iFirst], std::memory_order_release);
        throw;
    }
    for (int c = iFirst; c < iEnd; ++c)
        fClusters[size_t(c)].fState.store(0, std::memory_order_release);
}

// Returns true if this thread read the cluster and false if it was already loaded. If the other
// thread's read fails and restores the pending state, the next Claim takes it here.
bool cAEOMACData::LoadCluster(int iCluster)
{
    int state = 0;
    while (!Claim(iCluster, state))
    {
        if (state == 0)
            return false;
        // Another thread is reading these bytes; they are complete when it stores 0.
        OmxThreads::yield();
    }
    ReadClaimed(iCluster, iCluster + 1, &state);
    return true;
}

void cAEOMACData::LoadClusters(int iFirst, int iEnd)
{
    int states[kMaxRunClusters];
    for (int c = iFirst; c < iEnd;)
    {
        // The run: consecutive clusters this thread claims, all from one stream.
        int runEnd = c;
        // A run ends at 32 clusters, at 64 KiB past the first cluster's offset, at a change of
        // stream, or at a cluster that cannot be claimed. The first cluster always joins, whatever
        // its size. With 4 KiB clusters, 16 fit before the byte cap.
        while (runEnd < iEnd && runEnd - c < kMaxRunClusters &&
               (runEnd == c || (ClusterEnd(runEnd) - fClusters[size_t(c)].fOffset <= kMaxRunBytes &&
                                FromPreStream(runEnd) == FromPreStream(c))) &&
               Claim(runEnd, states[runEnd - c]))
            ++runEnd;
        if (runEnd == c)
        {
            LoadCluster(c++); // loaded, or being read by another thread: waited for
            continue;
        }
        try
        {
            ReadClaimed(c, runEnd, states);
        }
        catch (...)
        {
            // Back to one read per cluster: those before the bad bytes are loaded here, not by the audio
            // thread when it meets them; the first one that fails ends the job as before.
            if (runEnd - c == 1)
                throw;
            for (int one = c; one < runEnd; ++one)
                LoadCluster(one);
        }
        c = runEnd;
    }
}

void cAEOMACData::PrefaultClusters(int iFirst, int iEnd, int iAhead)
{
    iFirst = std::clamp(iFirst, 0, GetClusterCount());
    iEnd = std::clamp(iEnd, iFirst, GetClusterCount());
    // The lookahead never starts before iEnd.
    iAhead = std::clamp(iAhead, iEnd, GetClusterCount());
    if (iFirst == iEnd)
        return;
    const auto offsetOf = [this](int iCluster)
    { return iCluster < GetClusterCount() ? fClusters[size_t(iCluster)].fOffset : fPayloadSize; };
    const int start = offsetOf(iFirst);
    const int end = offsetOf(iEnd);
    // Skipped when nothing lies in range, or when the range lies inside the last window made
    // present. The window is only a hint, read with relaxed order.
    if (end <= start || (start >= fPrefaultedFrom.load(std::memory_order_relaxed) &&
                         end <= fPrefaultedTo.load(std::memory_order_relaxed)))
        return;
    // With start 0, end 4096 and the iAhead cluster at 200000, the window runs to 65536.
    const int ahead =
        std::max(end, int(std::min<int64_t>(offsetOf(iAhead), int64_t(start) + kPrefaultAheadBytes)));
    PrefaultPagesHolding(fPayload.get() + start, size_t(ahead - start), fPayloadLocks);
    fPrefaultedFrom.store(start, std::memory_order_relaxed);
    fPrefaultedTo.store(ahead, std::memory_order_relaxed);
}

// Caps ioBlocks to the blocks left in the cluster and returns how many of them have stored bytes.
// For example, with 10 stored, first block 8 and 4 asked (when the cluster has at least 12), 2 are
// stored and 2 are silence. A pair of type 0 stores none.
int cAEOMACData::StoredBlocks(int iCluster, int iFirstBlock, int& ioBlocks) const
{
    const cAEOMACCluster& cluster = fClusters[size_t(iCluster)];
    ioBlocks = std::min(ioBlocks, kOMACBlocksPerCluster - iFirstBlock);
    if (ioBlocks <= 0 || (cluster.fType1 == 0 && cluster.fType2 == 0))
        return 0;
    return std::clamp(cluster.fStoredBlocks - iFirstBlock, 0, ioBlocks);
}

// iBytes must start at the first requested block. It returns iBlocks, of which the part past
// iStored is zeros.
int cAEOMACData::DecodeStored(int iCluster, const uint8_t* iBytes, int iStored, int iBlocks, float* oLeft,
                              float* oRight) const
{
    const cAEOMACCluster& cluster = fClusters[size_t(iCluster)];
    DecodeOMACBlocks(iBytes, iStored, unsigned(cluster.fType1), unsigned(cluster.fType2), oLeft, oRight);
    // Blocks past the stored ones, and every block of a silent pair, are silence.
    std::fill(oLeft + iStored * kOMACFramesPerBlock, oLeft + iBlocks * kOMACFramesPerBlock, 0.0f);
    std::fill(oRight + iStored * kOMACFramesPerBlock, oRight + iBlocks * kOMACFramesPerBlock, 0.0f);
    return iBlocks;
}

// For a loaded cluster: the first block's bytes lie at the cluster offset plus iFirstBlock block
// sizes in the payload.
int cAEOMACData::DecodeBlocks(int iCluster, int iFirstBlock, int iBlocks, float* oLeft, float* oRight)
{
    const int stored = StoredBlocks(iCluster, iFirstBlock, iBlocks);
    if (iBlocks <= 0)
        return iBlocks;
    const cAEOMACCluster& cluster = fClusters[size_t(iCluster)];
    const size_t blockBytes = size_t(BlockBytes(cluster.fType1, cluster.fType2));
    return DecodeStored(iCluster, fPayload.get() + cluster.fOffset + size_t(iFirstBlock) * blockBytes, stored,
                        iBlocks, oLeft, oRight);
}

// The scratch holds bytes that already start at iFirstBlock, as UnderrunRead reads them.
int cAEOMACData::DecodeBlocks(const cAEClusterScratch& iScratch, int iCluster, int iFirstBlock, int iBlocks,
                              float* oLeft, float* oRight)
{
    const int stored = StoredBlocks(iCluster, iFirstBlock, iBlocks);
    if (iBlocks <= 0)
        return iBlocks;
    return DecodeStored(iCluster, iScratch.fBytes, stored, iBlocks, oLeft, oRight);
}

// Used by the audio thread when a cluster is not loaded. Payload and WasLoaded mean the caller
// decodes from the payload. Scratch means it decodes from oScratch.
eAEUnderrun cAEOMACData::UnderrunRead(int iCluster, int iFirstBlock, int iBlocks, cAEClusterScratch& oScratch)
{
    int state = 0;
    if (Claim(iCluster, state))
    {
        ReadClaimed(iCluster, iCluster + 1, &state);
        return eAEUnderrun_Payload;
    }
    if (state == 0)
        return eAEUnderrun_WasLoaded;
    // Another thread is reading the cluster: its bytes are read again here rather than waited for, and
    // only into the scratch, since that thread is writing the payload.
    const cAEOMACCluster& cluster = fClusters[size_t(iCluster)];
    const int stored = StoredBlocks(iCluster, iFirstBlock, iBlocks);
    const int blockBytes = BlockBytes(cluster.fType1, cluster.fType2);
    if (stored > 0)
        ReadExactly(FromPreStream(iCluster) ? *fPreStream : *fStream,
                    int64_t(fDataOffset) + cluster.fOffset + int64_t(iFirstBlock) * blockBytes,
                    stored * blockBytes, oScratch.fBytes);
    return eAEUnderrun_Scratch;
}

// Drops leading clusters whose state is below iPriority, then lowers the states of the rest and of
// ioExtra more clusters to iPriority. It returns false when nothing is left. With fLoadedPrefix 0,
// states 0, 0, 5, 3 and priority 4: clusters 0 and 1 are skipped, the prefix becomes 2, the range
// starts at 2, 5 drops to 4, and 3 stays.
bool cAEOMACData::TrimToUnloaded(int iPriority, int& ioFirst, int& ioCount, int& ioExtra)
{
    const int total = GetClusterCount();
    if (ioFirst < 0 || ioFirst > total)
        ioFirst = std::clamp(ioFirst, 0, total);
    ioCount = std::max(0, std::min(ioCount, total - ioFirst));
    // A loaded cluster (state 0) is passed over at any priority above 0.
    const int known = iPriority > 0 ? fLoadedPrefix.load(std::memory_order_acquire) : 0;
    const int skip = std::clamp(known - ioFirst, 0, ioCount);
    ioFirst += skip;
    ioCount -= skip;
    // The prefix grows while this scan finds loaded clusters right after it (not ones being loaded).
    int prefix = iPriority > 0 && ioFirst == known ? known : -1;
    while (ioCount > 0)
    {
        const int state = fClusters[size_t(ioFirst)].fState.load(std::memory_order_acquire);
        if (state >= iPriority)
            break;
        if (prefix == ioFirst && state == 0)
            ++prefix;
        ++ioFirst;
        --ioCount;
    }
    // Raises fLoadedPrefix only while it is still below prefix. A failed exchange reloads seen, so
    // a larger value set by another thread ends the loop.
    for (int seen = known; seen < prefix && !fLoadedPrefix.compare_exchange_weak(seen, prefix);)
    {
    }
    if (ioCount == 0)
    {
        ioExtra = 0;
        return false;
    }
    ioExtra = std::max(0, std::min(ioExtra, total - ioFirst - ioCount));
    for (int c = ioFirst; c < ioFirst + ioCount + ioExtra; ++c)
    {
        std::atomic<int>& state = fClusters[size_t(c)].fState;
        int current = state.load(std::memory_order_acquire);
        // States are only ever lowered here: a smaller pending priority already stored is kept.
        while (current > iPriority && !state.compare_exchange_weak(current, iPriority))
        {
        }
    }
    return true;
}

// Loads every cluster blocking, decodes into buffers padded to whole clusters, and then trims them
// to the frame count.
void cAEOMACData::DecodeAll(std::vector<float>& oLeft, std::vector<float>& oRight)
{
    const size_t padded = fClusters.size() * kOMACFramesPerCluster;
    oLeft.assign(padded, 0.0f);
    oRight.assign(padded, 0.0f);
    for (int c = 0; c < GetClusterCount(); ++c)
    {
        LoadCluster(c);
        DecodeBlocks(c, 0, kOMACBlocksPerCluster, oLeft.data() + size_t(c) * kOMACFramesPerCluster,
                     oRight.data() + size_t(c) * kOMACFramesPerCluster);
    }
    oLeft.resize(size_t(fNumFrames));
    oRight.resize(size_t(fNumFrames));
}
