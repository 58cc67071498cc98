/*
 * Tests the raw WAV supplier and the splice and loop wrappers against inputs built in place. Raw
 * samples read 16-bit PCM bytes made by Wav16 through a memory reader. The wrappers sit on
 * cFakeSupplier, whose frames read as their own positions, so each expected value names the inner
 * frame that had to be read, and the fake's call log shows which inner ranges the wrapper asked
 * for.
 */
#include "platform/audio/KVSampler/cAELoopedSample.h"
#include "platform/audio/KVSampler/cAERawSample.h"
#include "platform/audio/KVSampler/cAESplicedSample.h"
#include "platform/common/ZRExceptions.h"
#include "tests/sampler/SamplerTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using qrvtest::cFakeSupplier;

// A 16-bit PCM WAV file of the frames (interleaved values).
std::vector<uint8_t> Wav16(int iChannels, const std::vector<int16_t>& iValues, int iRate = 44100)
{
    // Writes a 44-byte RIFF header and then the values little-endian; the RIFF size is 36 plus the
    // data bytes, and byte rate and block align follow from two bytes per value per channel, so
    // stereo at 44100 gives 176400 and 4.
    std::vector<uint8_t> bytes;
    auto put32 = [&](uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v)
    {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    };
    const uint32_t data = uint32_t(iValues.size() * 2);
    bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
    put32(36 + data);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    put16(1);
    put16(uint16_t(iChannels));
    put32(uint32_t(iRate));
    put32(uint32_t(iRate * iChannels * 2));
    put16(uint16_t(iChannels * 2));
    put16(16);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    put32(data);
    for (int16_t v : iValues)
        put16(uint16_t(v));
    return bytes;
}

TEST(RawSample, MonoReadsTheSameOnBothChannelsAndZerosOutside)
{
    std::vector<uint8_t> wav = Wav16(1, {16384, -16384, 8192}, 22050);
    OmxAudioFiles::MemoryByteReader reader(wav.data(), wav.size());
    cAERawSample sample(reader);
    EXPECT_TRUE(sample.IsMono());
    EXPECT_EQ(sample.GetLength(), 3);
    EXPECT_EQ(sample.GetSampleRate(0), 22050.0f);
    float rate = 0.0f; // both in one call
    EXPECT_EQ(sample.GetLengthAndRate(rate), 3);
    EXPECT_EQ(rate, 22050.0f);
    EXPECT_EQ(sample.GetBlockSize(), 1);
    float left[6], right[6];
    EXPECT_EQ(sample.ReadStereo(-2, 6, left, right), 6);
    // Full scale is 32768, so 16384 reads as 0.5 and 8192 as 0.25; the two frames before 0 and the
    // one after the third frame are zeros.
    const float expected[6] = {0, 0, 0.5f, -0.5f, 0.25f, 0};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(left[i], expected[i]) << i;
        EXPECT_EQ(right[i], expected[i]) << i;
    }
    EXPECT_TRUE(sample.IsLoaded(0, 1000));
    EXPECT_EQ(sample.AlignPosition(13), 13);
    char name[64];
    // The expected name prints the object's address cut to 32 bits and sign-extended to 64, in 16
    // hex digits.
    std::snprintf(name, sizeof(name), "cAERawSample @%016llx",
                  (unsigned long long)(int64_t)(int32_t)(uint32_t)(uintptr_t)&sample);
    EXPECT_EQ(sample.GetName(), name);
}

TEST(RawSample, StereoSplitsAndMoreThanTwoChannelsAreRefused)
{
    std::vector<int16_t> values;
    for (int i = 0; i < 5000; ++i)
    {
        values.push_back(int16_t(i));
        values.push_back(int16_t(-i));
    }
    std::vector<uint8_t> wav = Wav16(2, values);
    OmxAudioFiles::MemoryByteReader reader(wav.data(), wav.size());
    cAERawSample sample(reader);
    EXPECT_FALSE(sample.IsMono());
    float left[2], right[2];
    // Reading two frames from 4095 gives frames 4095 and 4096, so left[1] is 4096/32768.
    sample.ReadStereo(4095, 2, left, right);
    EXPECT_EQ(left[1], 4096.0f / 32768.0f);
    EXPECT_EQ(right[1], -4096.0f / 32768.0f);

    std::vector<uint8_t> three = Wav16(3, {1, 2, 3});
    OmxAudioFiles::MemoryByteReader threeReader(three.data(), three.size());
    try
    {
        cAERawSample refused(threeReader);
        ADD_FAILURE();
    }
    catch (const xZRException& e)
    {
        EXPECT_STREQ(e.what(), "More than two channels in wav file");
    }
}

class Spliced : public ::testing::Test
{
protected:
    // The splice leaves the first sample at 10000 and continues at frame 500 of the second, so the
    // spliced length is 10000 + (30000 - 500).
    Spliced() : fFirst("a", 20000), fSecond("b", 30000), fSpliced(&fFirst, 10000, &fSecond, 500) {}
    cFakeSupplier fFirst;
    cFakeSupplier fSecond;
    cAESplicedSample fSpliced;
    float fLeft[1024];
    float fRight[1024];
};

TEST_F(Spliced, MapsPositions)
{
    EXPECT_EQ(fSpliced.GetName(), "a->b");
    EXPECT_EQ(fSpliced.GetLength(), 30000 + 9500);
    // From 9984 only 16 frames remain before position 10000.
    EXPECT_EQ(fSpliced.ReadStereo(9984, 1024, fLeft, fRight), 16); // stops at the splice
    EXPECT_EQ(fLeft[15], 9999.0f);
    // At the splice the block of the offset is read from its aligned start 448 and 52 frames dropped.
    EXPECT_EQ(fSpliced.ReadStereo(10000, 1024, fLeft, fRight), 1024 - 52);
    EXPECT_EQ(fSecond.fCalls.back().fA, 448);
    EXPECT_EQ(fLeft[0], 500.0f);
    // Past the splice, position p maps to p - 10000 + 500, so 10064 reads frame 564.
    EXPECT_EQ(fSpliced.ReadStereo(10064, 64, fLeft, fRight), 64);
    EXPECT_EQ(fLeft[0], 564.0f);
    // Before the splice, positions align on the first sample's 64-frame blocks.
    EXPECT_EQ(fSpliced.AlignPosition(9999), 9984);
    EXPECT_EQ(fSpliced.AlignPosition(10010), 10000); // 510 aligns to 448, mapped back before the splice
    // 10100 maps to 600, which aligns to 576, and 576 maps back to 10076.
    EXPECT_EQ(fSpliced.AlignPosition(10100), 10076);
    fSpliced.ChangeUseCount(1);
    EXPECT_EQ(fFirst.fUseCount + fSecond.fUseCount, 2);
}

TEST_F(Spliced, AsksBothSidesForTheirRanges)
{
    // A range across the splice is split: 9000 for 2000 asks the first side for 9000 with count
    // 1000, and the second for 500 with count 1000.
    fSpliced.IsLoaded(9000, 2000);
    EXPECT_EQ(fFirst.fCalls.back().fA, 9000);
    EXPECT_EQ(fFirst.fCalls.back().fB, 1000);
    EXPECT_EQ(fSecond.fCalls.back().fA, 500);
    EXPECT_EQ(fSecond.fCalls.back().fB, 1000);
    // A request wholly past the splice still reaches the first side, at 10000 with count 0, and
    // reaches the second at 12000 mapped to 2500.
    fSpliced.RequestLoad(2, 12000, 100);
    EXPECT_EQ(fFirst.fCalls.back().fB, 10000);
    EXPECT_EQ(fFirst.fCalls.back().fC, 0);
    EXPECT_EQ(fSecond.fCalls.back().fB, 2500);
    EXPECT_EQ(fSecond.fCalls.back().fC, 100);
    // A count of -1 becomes 10000 on the first side, the frames up to the splice, while the second
    // side gets -1 from its offset 500.
    fSpliced.RequestLoad(3, 0, -1);
    EXPECT_EQ(fFirst.fCalls.back().fC, 10000);
    EXPECT_EQ(fSecond.fCalls.back().fB, 500);
    EXPECT_EQ(fSecond.fCalls.back().fC, -1);
}

TEST_F(Spliced, PeakOfTheLouderSide)
{
    fFirst.fPeak = 3000;
    fFirst.fPeakLevel = 0.5f;
    fSecond.fPeak = 2000;
    fSecond.fPeakLevel = 0.9f;
    // The second side is louder, so its peak at 2000 maps to 2000 - 500 + 10000 = 11500; once the
    // first side's level reaches 1.0, its own peak at 3000 wins.
    EXPECT_EQ(fSpliced.GetPeakPosition(), 2000 + 10000 - 500);
    fFirst.fPeakLevel = 1.0f;
    EXPECT_EQ(fSpliced.GetPeakPosition(), 3000);
}

TEST(Looped, RepeatsTheLoopRange)
{
    cFakeSupplier inner("in", 8000, 1, 1 << 20);
    cAELoopedSample looped(&inner, 1000, 5000);
    float left[64], right[64];
    EXPECT_EQ(looped.GetName(), "in|1000..5000");
    EXPECT_EQ(looped.GetLength(), 0x20000000);
    // Positions from the loop end onward wrap into [1000, 5000): 5000 reads 1000, and 9500 reads
    // 1000 + (8500 mod 4000) = 1500.
    EXPECT_EQ(looped.ReadStereo(5000, 1, left, right), 1);
    EXPECT_EQ(left[0], 1000.0f);
    EXPECT_EQ(looped.ReadStereo(9500, 1, left, right), 1);
    EXPECT_EQ(left[0], 1500.0f);
    // A read from 4990 stops at the loop end after 10 frames.
    EXPECT_EQ(looped.ReadStereo(4990, 64, left, right), 10);
    // A range that reaches the loop end asks the inner sample about the whole loop, 1000 with
    // count 4000.
    looped.IsLoaded(4990, 64);
    EXPECT_EQ(inner.fCalls.back().fA, 1000);
    EXPECT_EQ(inner.fCalls.back().fB, 4000);
    // 9100 wraps to 1100 in the inner sample, and the count of 10 passes through unchanged.
    looped.RequestLoad(1, 9100, 10);
    EXPECT_EQ(inner.fCalls.back().fB, 1100);
    EXPECT_EQ(inner.fCalls.back().fC, 10);
}
} // namespace
