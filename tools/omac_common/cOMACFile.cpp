/*
 * Parses a compressed sample file held in memory and decodes its clusters to float frames. Parse
 * must succeed before any other member is used: it keeps the bytes, picks the byte order from the
 * magic, reads the header fields and fills the cluster table, refusing a table or data range that
 * runs past the bytes. ClusterProblem checks a cluster's types and the span of its blocks against
 * where its data ends. DecodeCluster relies on that check so the block decoder only ever reads
 * inside the data, and DecodeAll joins every cluster and trims the result to the frame count.
 */
#include "tools/omac_common/cOMACFile.h"

#include "codec/DecodeOMACBlock.h"
#include "codec/OMACTables.h"

#include <algorithm>
#include <cstring>

namespace
{
// The header and the cluster table store floats as raw bit patterns; memcpy reinterprets them
// without breaking aliasing rules.
float FloatFromBits(uint32_t iBits)
{
    float value;
    std::memcpy(&value, &iBits, sizeof value);
    return value;
}
} // namespace

// Reads four bytes at iAt in the byte order Parse found; the caller must already know that iAt + 4
// lies within fBytes.
uint32_t cOMACFile::Read32(size_t iAt) const
{
    const uint8_t* p = &fBytes[iAt];
    if (fHeader == eOMACHeader_BigEndian)
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

bool cOMACFile::Parse(std::vector<uint8_t> iBytes, std::string& oError)
{
    // Runs on every parse, before any cluster of these bytes can be decoded.
    BuildOMACTables();
    fBytes = std::move(iBytes);
    // Cleared first so a failed parse leaves no clusters from an earlier file.
    fClusters.clear();
    const size_t size = fBytes.size();
    if (size < 4)
    {
        oError = "file too short for a header";
        return false;
    }
    // The big-endian magic is tried at offset 0; the little-endian layout keeps its fields, magic
    // included, at kOMACLittleEndianFieldsAt, so every later field offset is taken relative to
    // fields.
    fHeader = eOMACHeader_BigEndian;
    size_t fields = 0;
    if (Read32(0) != kOMACMagicBigEndian)
    {
        fHeader = eOMACHeader_LittleEndian;
        fields = kOMACLittleEndianFieldsAt;
        // The size test comes first, so the magic is read only when the whole little-endian header
        // is present.
        if (size < size_t(kOMACLittleEndianHeaderBytes) || Read32(fields) != kOMACMagicLittleEndian)
        {
            oError = "Invalid data format";
            return false;
        }
    }
    else if (size < size_t(kOMACBigEndianHeaderBytes))
    {
        oError = "file too short for a header";
        return false;
    }
    fVersion = static_cast<int>(Read32(fields + 4));
    const int32_t frames = static_cast<int32_t>(Read32(fields + 8));
    fSampleRate = FloatFromBits(Read32(fields + 20));
    fTableOffset = Read32(fields + 24);
    if (fHeader == eOMACHeader_BigEndian)
    {
        fDataOffset = Read32(fields + 28);
        // The size is not stored: the data runs to the end of the file only when the table lies before it,
        // else up to the table (nothing when both offsets are equal).
        const uint32_t end = fTableOffset < fDataOffset ? static_cast<uint32_t>(size) : fTableOffset;
        // Example: table at 32, data at 64 in a 1000-byte file gives end 1000 and size 936; table
        // at 5000 and data at 64 gives size 4936; data past the table gives 0.
        fDataSize = end >= fDataOffset ? end - fDataOffset : 0;
    }
    else
    {
        fDataOffset = Read32(fields + 32);
        fDataSize = Read32(fields + 36);
    }
    if (fVersion != kOMACVersionMono && fVersion != kOMACVersionStereo)
    {
        oError = "version " + std::to_string(fVersion) + " is neither 1 (mono) nor 2 (stereo)";
        return false;
    }
    if (frames < 0)
    {
        oError = "negative frame count";
        return false;
    }
    fFrames = frames;
    // Rounds up, in 64 bits so the table size below cannot overflow: 5000 frames at 2048 per
    // cluster make 3 clusters.
    const uint64_t clusters = (uint64_t(fFrames) + kOMACFramesPerCluster - 1) / kOMACFramesPerCluster;
    // The sum is 64-bit, so a huge table offset cannot wrap round and pass.
    if (uint64_t(fTableOffset) + clusters * kOMACClusterEntryBytes > size)
    {
        oError = "cluster table runs past the end of the file";
        return false;
    }
    if (uint64_t(fDataOffset) + fDataSize > size)
    {
        oError = "compressed data runs past the end of the file";
        return false;
    }
    for (uint64_t c = 0; c < clusters; ++c)
    {
        // Every entry lies inside the bytes, since the whole table was checked above.
        const size_t entry = fTableOffset + size_t(c) * kOMACClusterEntryBytes;
        cCluster cluster;
        cluster.fLevel = FloatFromBits(Read32(entry + 4));
        cluster.fOffset = static_cast<int32_t>(Read32(entry + 8));
        cluster.fType1 = fBytes[entry + 12];
        cluster.fType2 = fBytes[entry + 13];
        // Only a negative offset is refused here; an offset past the data is left for
        // ClusterProblem to report.
        if (cluster.fOffset < 0)
        {
            oError = "cluster " + std::to_string(c) + " has a negative offset";
            return false;
        }
        fClusters.push_back(cluster);
    }
    return true;
}

// A cluster's data ends where the next cluster's begins, the last one's at the data size; offsets
// need not increase, so that end can lie below the cluster's own offset.
uint32_t cOMACFile::ClusterEnd(int iCluster) const
{
    if (size_t(iCluster) + 1 < fClusters.size())
        return static_cast<uint32_t>(fClusters[size_t(iCluster) + 1].fOffset);
    return fDataSize;
}

std::string cOMACFile::ClusterProblem(int iCluster) const
{
    const cCluster& cluster = fClusters.at(size_t(iCluster));
    if (cluster.fType1 >= kOMACNumTypes || cluster.fType2 >= kOMACNumTypes)
        return "coding type above 9";
    // 64-bit, so a large block size times the block count cannot overflow; a cluster whose blocks
    // take no bytes passes without any offset check.
    const uint64_t need = uint64_t(kOMACBlocksPerCluster) * OMACBlockBytes(cluster.fType1, cluster.fType2);
    // The next cluster's offset may point past the data, so the end is capped at the data size.
    const uint64_t end = std::min(ClusterEnd(iCluster), fDataSize);
    // The first test keeps the subtraction from wrapping when the offset lies beyond the end.
    if (need > 0 && (uint64_t(cluster.fOffset) > end || end - uint64_t(cluster.fOffset) < need))
        return "blocks run past the cluster's data";
    return {};
}

bool cOMACFile::DecodeCluster(int iCluster, float* iLeft, float* iRight) const
{
    const cCluster& cluster = fClusters.at(size_t(iCluster));
    // The decoder is never handed a type it would refuse, nor bytes outside the data.
    const bool usable = ClusterProblem(iCluster).empty();
    // A cluster with a problem reads as silence and gives false; a cluster with both types 0 is
    // silence too but gives true.
    if (!usable || (cluster.fType1 == 0 && cluster.fType2 == 0))
    {
        std::fill_n(iLeft, kOMACFramesPerCluster, 0.0f);
        std::fill_n(iRight, kOMACFramesPerCluster, 0.0f);
        return usable;
    }
    // Each block begins with two bytes per coded channel, a step index and a start index, then its
    // body; DecodeOMACBlock returns the pointer just past the body, which is where the next block
    // begins.
    const uint8_t* p = fBytes.data() + fDataOffset + cluster.fOffset;
    for (int b = 0; b < kOMACBlocksPerCluster; ++b)
    {
        float step[2] = {0.0f, 0.0f};
        float start[2] = {0.0f, 0.0f};
        const unsigned types[2] = {cluster.fType1, cluster.fType2};
        for (int ch = 0; ch < 2; ++ch)
            if (types[ch] != 0)
            {
                // A channel of type 0 keeps step and start at zero and consumes no header bytes.
                step[ch] = kOMACStepTable[p[0]] * kOMACTypeFactor[types[ch]];
                start[ch] = kOMACStartTable[p[1]];
                p += 2;
            }
        p = DecodeOMACBlock(p, kOMACFramesPerBlock, cluster.fType1, cluster.fType2, step[0], step[1],
                            start[0], start[1], 0.0f, 0.0f, iLeft + b * kOMACFramesPerBlock,
                            iRight + b * kOMACFramesPerBlock);
    }
    return true;
}

bool cOMACFile::DecodeAll(std::vector<float>& oLeft, std::vector<float>& oRight) const
{
    // Whole clusters are decoded and then trimmed to the frame count: 5000 frames decode 6144 and
    // keep 5000.
    std::vector<float> left(fClusters.size() * kOMACFramesPerCluster);
    std::vector<float> right(left.size());
    bool ok = true;
    for (size_t c = 0; c < fClusters.size(); ++c)
        ok = DecodeCluster(int(c), &left[c * kOMACFramesPerCluster], &right[c * kOMACFramesPerCluster]) && ok;
    left.resize(size_t(fFrames));
    right.resize(size_t(fFrames));
    oLeft = std::move(left);
    oRight = std::move(right);
    return ok;
}
