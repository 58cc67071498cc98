/*
 * Encodes generated drum hits with cOMACEncoder, reads the bytes back through the sampler's
 * cAEOMACData reader, and checks that the two sides agree. DecodeFile is the shared read-back
 * path: it copies the reader's cluster table and decodes every frame, so each test can inspect
 * both the table and the audio. The tests cover bit-exact playback and SNR floors per code width,
 * the byte layout of both header variants, silent clusters, width choice by target SNR, the size
 * of the leading companion part, and rejection of input the format cannot hold.
 */
#include "tools/omac_common/cOMACEncoder.h"

#include "tests/codec/OMACTestSignals.h"
#include "platform/audio/KVSampler/cAEOMACData.h"
#include "tests/sampler/SamplerTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>

namespace
{
using omactest::DrumHit;
using omactest::StereoHit;

// Three full clusters plus 700 frames make the encoder write four clusters, the fourth padded; the
// header test counts on exactly four.
constexpr int kEncoderFrames = 3 * kOMACFramesPerCluster + 700; // the last cluster is padded

uint32_t Big32(const std::vector<uint8_t>& iBytes, size_t iAt)
{
    // Assembles the bytes most significant first, so the value is the same on any host.
    return uint32_t(iBytes[iAt]) << 24 | uint32_t(iBytes[iAt + 1]) << 16 | uint32_t(iBytes[iAt + 2]) << 8 |
           iBytes[iAt + 3];
}

uint32_t Little32(const std::vector<uint8_t>& iBytes, size_t iAt)
{
    uint32_t value;
    // memcpy avoids a misaligned or type-punned load; the bytes land in host order, which matches
    // the little-endian field on a little-endian host.
    std::memcpy(&value, &iBytes[iAt], 4);
    return value;
}

// A file read back through the sampler's reader: its cluster table and every frame decoded.
struct cDecodedFile
{
    // One row of the reader's cluster table: two type codes that OMACCodeBits maps to a code
    // width, and the cluster's byte offset.
    struct cCluster
    {
        unsigned fType1;
        // Zero when the cluster codes no second channel, as for mono input or a cluster whose
        // right equals its left.
        unsigned fType2;
        // A cluster that takes no bytes shares its offset with the next cluster.
        int fOffset;
    };
    const std::vector<cCluster>& Clusters() const { return fClusters; }

    std::vector<cCluster> fClusters;
    std::vector<float> fLeft;
    std::vector<float> fRight;
};

cDecodedFile DecodeFile(const std::vector<uint8_t>& iBytes)
{
    cDecodedFile out;
    // The reader works over an in-memory copy of the whole file, and the table is copied before
    // DecodeAll fills both channels.
    cAEOMACData data(std::make_shared<qrvtest::cMemoryStream>(iBytes), nullptr);
    for (int c = 0; c < data.GetClusterCount(); ++c)
        out.fClusters.push_back(
            {unsigned(data.Cluster(c).fType1), unsigned(data.Cluster(c).fType2), data.Cluster(c).fOffset});
    data.DecodeAll(out.fLeft, out.fRight);
    return out;
}

struct cRoundTripCase
{
    int fBits;
    bool fStereo;
    eOMACHeader fHeader;
    double fFloorDB; // the SNR the encoder must reach on the generated hit (measured about 2 dB above)
};

// gtest uses this to print each parameter as width, channel count and floor instead of raw bytes.
void PrintTo(const cRoundTripCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fBits << " bits, " << (iCase.fStereo ? "stereo" : "mono") << ", floor "
             << iCase.fFloorDB << " dB";
}

class RoundTrip : public ::testing::TestWithParam<cRoundTripCase>
{
};

TEST_P(RoundTrip, PlaysWhatTheEncoderMeasuredAndReachesItsFloor)
{
    const cRoundTripCase c = GetParam();
    const auto source = c.fStereo ? StereoHit(kEncoderFrames)
                                  : std::vector<std::vector<float>>{DrumHit(kEncoderFrames, 150, 3, 0.3)};
    cOMACEncoderSettings settings;
    settings.fCodeBits = c.fBits;
    settings.fHeader = c.fHeader;
    const cOMACEncoded encoded = cOMACEncoder(settings).Encode(source, 44100.0f);
    const cDecodedFile decoded = DecodeFile(encoded.fFile);

    ASSERT_EQ(decoded.fLeft.size(), size_t(kEncoderFrames));
    // memcmp compares float bit patterns, so even 0.0 against -0.0 fails; the right channel is
    // checked for mono too, since both sides report one.
    EXPECT_EQ(0, std::memcmp(decoded.fLeft.data(), encoded.fLeft.data(), kEncoderFrames * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(decoded.fRight.data(), encoded.fRight.data(), kEncoderFrames * sizeof(float)));
    // Noise is measured on what the reader played, against the unquantised source.
    const double snr = cOMACEncoder::SignalToNoise(source, decoded.fLeft, decoded.fRight);
    EXPECT_GE(snr, c.fFloorDB);
    for (const cDecodedFile::cCluster& cluster : decoded.Clusters())
    {
        EXPECT_EQ(OMACCodeBits(cluster.fType1), c.fBits);
        // A stereo cluster must code its second channel at the same width and a mono one must
        // leave it zero; this relies on every StereoHit cluster having a nonzero side.
        EXPECT_EQ(cluster.fType2 == 0 ? 0 : OMACCodeBits(cluster.fType2), c.fStereo ? c.fBits : 0);
    }
}

// Floors rise 12 dB per two bits, and the header order alternates so each width runs with both
// layouts and both channel counts.
INSTANTIATE_TEST_SUITE_P(Widths, RoundTrip,
                         ::testing::Values(cRoundTripCase{4, false, eOMACHeader_BigEndian, 33.0},
                                           cRoundTripCase{6, false, eOMACHeader_LittleEndian, 45.0},
                                           cRoundTripCase{8, false, eOMACHeader_BigEndian, 57.0},
                                           cRoundTripCase{4, true, eOMACHeader_LittleEndian, 33.0},
                                           cRoundTripCase{6, true, eOMACHeader_BigEndian, 45.0},
                                           cRoundTripCase{8, true, eOMACHeader_LittleEndian, 57.0}));

class HeaderVariants : public ::testing::TestWithParam<eOMACHeader>
{
};

TEST_P(HeaderVariants, LayOutHeaderTableAndPaddedClusters)
{
    const eOMACHeader header = GetParam();
    const bool big = header == eOMACHeader_BigEndian;
    cOMACEncoderSettings settings;
    settings.fHeader = header;
    settings.fCodeBits = 6;
    const cOMACEncoded encoded = cOMACEncoder(settings).Encode(StereoHit(kEncoderFrames), 48000.0f);
    const std::vector<uint8_t>& file = encoded.fFile;
    auto read = [&](size_t iAt) { return big ? Big32(file, iAt) : Little32(file, iAt); };
    // The big-endian fields start at byte 0 of a 32-byte header; the little-endian ones start at
    // byte 256 of a 296-byte header.
    const size_t fields = big ? 0 : 256;
    const uint32_t headerBytes = big ? 32 : 296;

    EXPECT_EQ(read(fields), big ? 0x3A5920B2u : 0x3A5920B3u);
    if (!big)
    {
        // A little-endian file must not also carry the big-endian magic at byte 0.
        EXPECT_NE(Big32(file, 0), 0x3A5920B2u);
    }
    EXPECT_EQ(read(fields + 4), 2u);
    EXPECT_EQ(read(fields + 8), uint32_t(kEncoderFrames));
    const uint32_t rateBits = read(fields + 20);
    float rate;
    std::memcpy(&rate, &rateBits, 4);
    EXPECT_EQ(rate, 48000.0f);
    EXPECT_EQ(read(fields + 24), headerBytes);
    // Past field 24 the layouts diverge: the data offset is at 28 in one and 32 in the other.
    const uint32_t dataOffset = read(fields + (big ? 28 : 32));
    // The table of four 16-byte entries follows the header directly: 32 + 64 = 96 or 296 + 64 =
    // 360.
    EXPECT_EQ(dataOffset, headerBytes + 4 * 16);

    // Four clusters of 32 blocks each, the last one padded past the sample's end.
    const size_t blockBytes = OMACBlockBytes(5, 5);
    const size_t clusterBytes = kOMACBlocksPerCluster * blockBytes;
    // All four clusters take the same bytes, the padded one included.
    EXPECT_EQ(file.size(), dataOffset + 4 * clusterBytes);
    if (!big)
    {
        // Only the little-endian header also stores the total cluster data size.
        EXPECT_EQ(read(fields + 36), 4 * clusterBytes);
    }
    for (uint32_t c = 0; c < 4; ++c)
    {
        // Each entry holds the cluster's data offset at byte 8 and its two type codes at bytes 12
        // and 13.
        const size_t entry = headerBytes + 16 * c;
        EXPECT_EQ(read(entry + 8), c * clusterBytes);
        EXPECT_LE(file[entry + 12], 9);
        EXPECT_LE(file[entry + 13], 9);
    }
}

INSTANTIATE_TEST_SUITE_P(Both, HeaderVariants,
                         ::testing::Values(eOMACHeader_BigEndian, eOMACHeader_LittleEndian));

TEST(OMACEncoder, SilentStretchesTakeNoBytesAndDecodeToExactZeros)
{
    // Clusters 1 and 2 are silent; in cluster 3 only the right channel differs from the left.
    auto source = StereoHit(4 * kOMACFramesPerCluster);
    for (int f = kOMACFramesPerCluster; f < 3 * kOMACFramesPerCluster; ++f)
        source[0][f] = source[1][f] = 0.0f;
    for (int f = 3 * kOMACFramesPerCluster; f < 4 * kOMACFramesPerCluster; ++f)
        source[1][f] = source[0][f];
    cOMACEncoderSettings settings;
    settings.fCodeBits = 4;
    const cOMACEncoded encoded = cOMACEncoder(settings).Encode(source, 44100.0f);
    const cDecodedFile decoded = DecodeFile(encoded.fFile);
    const auto& clusters = decoded.Clusters();
    ASSERT_EQ(clusters.size(), 4u);
    // Silent clusters get type 0 on both channels and take no bytes, so clusters 1, 2 and 3 start
    // at one offset.
    EXPECT_EQ(clusters[1].fType1, 0u);
    EXPECT_EQ(clusters[1].fType2, 0u);
    EXPECT_EQ(clusters[2].fType1, 0u);
    EXPECT_EQ(clusters[1].fOffset, clusters[2].fOffset);
    EXPECT_EQ(clusters[2].fOffset, clusters[3].fOffset);
    EXPECT_NE(clusters[3].fType1, 0u);
    EXPECT_EQ(clusters[3].fType2, 0u); // left == right leaves no side
    // Type 0 counts twice for each silent cluster and once for cluster 3's missing side: 2 + 2 + 1
    // = 5.
    EXPECT_EQ(encoded.fTypeCounts[0], 5);
    for (int f = kOMACFramesPerCluster; f < 3 * kOMACFramesPerCluster; ++f)
    {
        ASSERT_EQ(decoded.fLeft[f], 0.0f);
        ASSERT_EQ(decoded.fRight[f], 0.0f);
    }
    EXPECT_EQ(decoded.fLeft.size(), source[0].size());
}

TEST(OMACEncoder, TheTargetPicksTheNarrowestWidthThatReachesIt)
{
    const std::vector<std::vector<float>> source{DrumHit(2 * kOMACFramesPerCluster, 120, 5, 0.05)};
    // Encodes the two-cluster hit at the given target and returns each cluster's first-channel
    // width.
    auto widths = [&](double iTarget)
    {
        cOMACEncoderSettings settings;
        settings.fTargetSNR = iTarget;
        const cOMACEncoded encoded = cOMACEncoder(settings).Encode(source, 44100.0f);
        const cDecodedFile decoded = DecodeFile(encoded.fFile);
        std::vector<int> bits;
        for (const auto& cluster : decoded.Clusters())
            bits.push_back(OMACCodeBits(cluster.fType1));
        return bits;
    };
    EXPECT_EQ(widths(20.0), (std::vector<int>{4, 4}));
    EXPECT_EQ(widths(200.0), (std::vector<int>{8, 8})); // out of reach: the least noise
}

TEST(OMACEncoder, CompanionHoldsHeaderTableAndTheFirstClusters)
{
    const auto source = StereoHit(kEncoderFrames);
    cOMACEncoderSettings settings;
    settings.fCodeBits = 4;
    settings.fPreClusters = 2;
    const cOMACEncoded two = cOMACEncoder(settings).Encode(source, 44100.0f);
    // Read at the big-endian position, so this relies on default settings writing that header.
    const uint32_t dataOffset = Big32(two.fFile, 28);
    // The companion part is header, table and the first two clusters of 32 four-bit blocks.
    EXPECT_EQ(two.fPreSize, dataOffset + 2 * kOMACBlocksPerCluster * OMACBlockBytes(4, 4));
    settings.fPreClusters = 16;
    // Asking for more clusters than the file's four yields the whole file.
    EXPECT_EQ(cOMACEncoder(settings).Encode(source, 44100.0f).fPreSize, two.fFile.size());
}

TEST(OMACEncoder, RejectsWhatTheFormatCannotHold)
{
    const std::vector<float> channel(100, 0.1f);
    cOMACEncoder encoder{cOMACEncoderSettings{}};
    EXPECT_THROW(encoder.Encode({channel, channel, channel}, 44100.0f), std::invalid_argument);
    EXPECT_THROW(encoder.Encode({channel, std::vector<float>(99)}, 44100.0f), std::invalid_argument);
    EXPECT_THROW(encoder.Encode({channel}, 0.0f), std::invalid_argument);
    std::vector<float> withNaN = channel;
    withNaN[50] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(encoder.Encode({withNaN}, 44100.0f), std::invalid_argument);
    EXPECT_THROW(
        encoder.Encode({channel, std::vector<float>(100, std::numeric_limits<float>::infinity())}, 44100.0f),
        std::invalid_argument);
    cOMACEncoderSettings fiveBits;
    fiveBits.fCodeBits = 5;
    // A 5-bit width is refused when the encoder is built, before any input is seen.
    EXPECT_THROW(cOMACEncoder{fiveBits}, std::invalid_argument);
}
} // namespace
