/*
 * Checks how cOMACFile::Parse treats damaged OMAC files, built either by cOMACEncoder or by hand.
 * Damage to the whole file must make Parse fail with an exact message. Damage inside one cluster
 * must still parse and report that cluster's problem. That cluster must then decode as silence,
 * while the other clusters match the encoder's own reference samples bit for bit. A last table
 * builds a one-cluster big-endian mono file to show how DataSize follows the table and data
 * offsets.
 */
#include "tools/omac_common/cOMACFile.h"

#include "codec/OMACTables.h"
#include "tests/codec/OMACTestSignals.h"
#include "tools/omac_common/cOMACEncoder.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// A three-cluster stereo file at 4 bits, encoded once for all tests.
const cOMACEncoded& Encoded(eOMACHeader iHeader)
{
    // Both variants encode the same three-cluster stereo hit at 4 code bits and differ only in
    // header byte order. Each static below runs this once, on the first call, so every test shares
    // one encoding.
    static const auto encode = [](eOMACHeader iVariant)
    {
        cOMACEncoderSettings settings;
        settings.fCodeBits = 4;
        settings.fHeader = iVariant;
        return cOMACEncoder(settings).Encode(omactest::StereoHit(3 * kOMACFramesPerCluster), 44100.0f);
    };
    static const cOMACEncoded big = encode(eOMACHeader_BigEndian);
    static const cOMACEncoded little = encode(eOMACHeader_LittleEndian);
    // Any value other than the big-endian one selects the little-endian file.
    return iHeader == eOMACHeader_BigEndian ? big : little;
}

// One whole-file corruption: the variant to start from, a mutation applied to a copy of its bytes,
// and the exact error text Parse must give.
struct cCorruption
{
    const char* fName;
    eOMACHeader fHeader;
    std::function<void(std::vector<uint8_t>&)> fDamage;
    const char* fError;
};

// Lets gtest name each case by fName instead of dumping the struct's bytes.
void PrintTo(const cCorruption& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class RejectedFiles : public ::testing::TestWithParam<cCorruption>
{
};

TEST_P(RejectedFiles, FailParsingWithTheirReason)
{
    // The shared encoding is copied before damage, so no case sees another case's mutation.
    std::vector<uint8_t> bytes = Encoded(GetParam().fHeader).fFile;
    GetParam().fDamage(bytes);
    cOMACFile file;
    std::string error;
    EXPECT_FALSE(file.Parse(bytes, error));
    // The message must match exactly; an empty or different reason fails the case.
    EXPECT_EQ(error, GetParam().fError);
}

// Each lambda changes one thing. Worked examples: truncating to 32 + 16 * 2 = 64 bytes keeps the
// header and two table entries. Writing 0x80 at byte 32 + 16 + 8 = 56 sets the top byte of a
// big-endian field in cluster 1's entry, and the expected message names that field's offset as
// negative. Resizing to 3 bytes leaves less than a header.
INSTANTIATE_TEST_SUITE_P(
    Table, RejectedFiles,
    ::testing::Values(cCorruption{"bad little-endian magic", eOMACHeader_LittleEndian,
                                  [](auto& b) { b[256] ^= 1; }, "Invalid data format"},
                      cCorruption{"version 3", eOMACHeader_BigEndian, [](auto& b) { b[7] = 3; },
                                  "version 3 is neither 1 (mono) nor 2 (stereo)"},
                      cCorruption{"table past the end", eOMACHeader_BigEndian,
                                  [](auto& b) { b.resize(32 + 16 * 2); },
                                  "cluster table runs past the end of the file"},
                      cCorruption{"data size past the end", eOMACHeader_LittleEndian,
                                  [](auto& b) { b[295] = 0x7F; },
                                  "compressed data runs past the end of the file"},
                      cCorruption{"negative cluster offset", eOMACHeader_BigEndian,
                                  [](auto& b) { b[32 + 16 + 8] = 0x80; }, "cluster 1 has a negative offset"},
                      cCorruption{"no header", eOMACHeader_BigEndian, [](auto& b) { b.resize(3); },
                                  "file too short for a header"}));

// A fault confined to one cluster: the mutation, the index of the cluster it hits, and the text
// ClusterProblem must return for it.
struct cClusterFault
{
    const char* fName;
    std::function<void(std::vector<uint8_t>&)> fDamage;
    int fCluster;
    const char* fProblem;
};

void PrintTo(const cClusterFault& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class FaultyClusters : public ::testing::TestWithParam<cClusterFault>
{
};

TEST_P(FaultyClusters, ReadAsSilenceWhileTheOthersStillDecode)
{
    const cOMACEncoded& encoded = Encoded(eOMACHeader_BigEndian);
    std::vector<uint8_t> bytes = encoded.fFile;
    GetParam().fDamage(bytes);
    cOMACFile file;
    std::string error;
    // ASSERT rather than EXPECT, because the decode checks below are meaningless for a file that
    // did not parse.
    ASSERT_TRUE(file.Parse(bytes, error)) << error;
    const int bad = GetParam().fCluster;
    EXPECT_EQ(file.ClusterProblem(bad), GetParam().fProblem);

    std::vector<float> left;
    std::vector<float> right;
    // DecodeAll reports failure when a cluster is faulty, yet still fills both channels for every
    // frame.
    EXPECT_FALSE(file.DecodeAll(left, right));
    for (int f = 0; f < 3 * kOMACFramesPerCluster; ++f)
    {
        // Integer division gives the cluster of a frame; for example, any f from
        // kOMACFramesPerCluster to twice that minus one lies in cluster 1.
        const bool inBad = f / kOMACFramesPerCluster == bad;
        ASSERT_EQ(left[f], inBad ? 0.0f : encoded.fLeft[f]) << "frame " << f;
        ASSERT_EQ(right[f], inBad ? 0.0f : encoded.fRight[f]) << "frame " << f;
    }
}

// Entry of cluster c in the big-endian file: 32-byte header, 16 bytes per cluster.
constexpr size_t Entry(int iCluster)
{
    // Entry(0) is 32 and Entry(1) is 48; bytes 12 and 13 of an entry hold the values the expected
    // messages call coding types.
    return 32 + 16 * size_t(iCluster);
}

// Types 10 and 255 exceed the highest allowed type, 9. Popping the final byte shortens only the
// last cluster, cluster 2. Type 9 on cluster 1 asks for more block bytes than that cluster's data
// holds.
INSTANTIATE_TEST_SUITE_P(
    Table, FaultyClusters,
    ::testing::Values(cClusterFault{"type 10 on channel 1", [](auto& b) { b[Entry(1) + 12] = 10; }, 1,
                                    "coding type above 9"},
                      cClusterFault{"type 255 on channel 2", [](auto& b) { b[Entry(0) + 13] = 255; }, 0,
                                    "coding type above 9"},
                      cClusterFault{"last cluster cut short", [](auto& b) { b.pop_back(); }, 2,
                                    "blocks run past the cluster's data"},
                      cClusterFault{"wider type than the data holds", [](auto& b) { b[Entry(1) + 12] = 9; },
                                    1, "blocks run past the cluster's data"}));

// --- Where the big-endian variant's data ends ---

struct cDataSpan
{
    // The two offsets are written at header bytes 24 and 28; fExpectedSize is the DataSize that
    // Parse must derive from them.
    const char* fName;
    uint32_t fTableOffset;
    uint32_t fDataOffset;
    uint32_t fExpectedSize;
};

void PrintTo(const cDataSpan& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class BigEndianDataSpan : public ::testing::TestWithParam<cDataSpan>
{
};

// A hand-made one-cluster mono file of types (1, 0): 32-byte header, 16-byte table entry and 32 blocks of
// 34 bytes, laid out at the offsets of the case; 1,136 bytes in all.
TEST_P(BigEndianDataSpan, FollowsTheTableAndDataOffsets)
{
    const cDataSpan c = GetParam();
    std::vector<uint8_t> bytes(32 + 16 + 32 * 34, 0);
    // Writes a 32-bit value most significant byte first; for example, 2048 at offset 8 becomes 00
    // 00 08 00.
    auto put = [&](size_t iAt, uint32_t iValue)
    {
        for (int i = 0; i < 4; ++i)
            bytes[iAt + size_t(i)] = uint8_t(iValue >> (24 - 8 * i));
    };
    put(0, 0x3A5920B2);
    // As a 32-bit field, version 1 puts the value 1 in byte 7, which the version error message
    // calls mono.
    put(4, 1);
    put(8, 2048);
    put(20, 0x472C4400); // 44100.0f
    put(24, c.fTableOffset);
    put(28, c.fDataOffset);
    // Byte 12 of the single table entry gets the first of the types (1, 0); byte 13 stays 0 from
    // the zero fill.
    bytes[c.fTableOffset + 12] = 1;
    cOMACFile file;
    std::string error;
    ASSERT_TRUE(file.Parse(bytes, error)) << error;
    EXPECT_EQ(file.DataSize(), c.fExpectedSize);
    // The cluster is fault-free only when all 32 * 34 = 1088 block bytes fit in the data span;
    // with equal offsets the span is 0, so ClusterProblem is non-empty.
    EXPECT_EQ(file.ClusterProblem(0).empty(), c.fExpectedSize == 32 * 34);
}

// In the second case the table starts at 32 + 1088 = 1120, so data starting at 32 stops there,
// again 1088 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, BigEndianDataSpan,
    ::testing::Values(cDataSpan{"table first: data to the end of the file", 32, 48, 32 * 34},
                      cDataSpan{"table after the data: data up to the table", 32 + 32 * 34, 32, 32 * 34},
                      cDataSpan{"equal offsets: no data", 32, 32, 0}));
} // namespace
