/*
 * Tests the aligned sample buffers: cAEPow2Buffer's rounding and index mask, reallocation, refusal
 * of oversize requests and moves, then cAEDelayLine's Allocate and Clear, and cAlignedBuffer's
 * allocate and release. Each allocation is checked to be 16-byte aligned and zero-filled with the
 * two helpers below.
 */
#include "platform/common/DspBuffers.h"

#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace
{

bool isAligned(const float* iSamples)
{
    // True when the address is a multiple of 16 bytes.
    return reinterpret_cast<std::uintptr_t>(iSamples) % 16 == 0;
}

bool allZero(const float* iSamples, int iCount)
{
    for (int i = 0; i < iCount; ++i)
        if (iSamples[i] != 0.0f)
            return false;
    return true;
}

struct Pow2Case
{
    unsigned request;
    int size;
};

class Pow2Buffer : public ::testing::TestWithParam<Pow2Case>
{
};

TEST_P(Pow2Buffer, AllocatesTheNextPowerOfTwo)
{
    cAEPow2Buffer buffer;
    buffer.Allocate(GetParam().request);
    EXPECT_EQ(buffer.size(), GetParam().size);
    EXPECT_EQ(buffer.fIndexMask, GetParam().size - 1);
    ASSERT_NE(buffer.fSamples, nullptr);
    EXPECT_TRUE(isAligned(buffer.fSamples));
    EXPECT_TRUE(allZero(buffer.fSamples, buffer.size()));
}

// Requests round up to a power of two, with 2 as the smallest: 0, 1 and 2 give 2, 1025 gives 2048,
// and 44101 gives 65536.
const Pow2Case kPow2Cases[] = {
    {0, 2}, {1, 2}, {2, 2}, {3, 4}, {1024, 1024}, {1025, 2048}, {44101, 65536},
};

INSTANTIATE_TEST_SUITE_P(Sizes, Pow2Buffer, ::testing::ValuesIn(kPow2Cases));

TEST(Pow2Buffer, ReallocationReplacesAndZeroes)
{
    cAEPow2Buffer buffer;
    buffer.Allocate(8);
    for (int i = 0; i < 8; ++i)
        buffer.fSamples[i] = 1.0f;
    // Asking for 5 rounds to 8 again, and the earlier ones are zeroed, not kept.
    buffer.Allocate(5);
    EXPECT_EQ(buffer.size(), 8);
    EXPECT_TRUE(allZero(buffer.fSamples, 8));
}

TEST(Pow2Buffer, SizeBeyondIntIsRefused)
{
    cAEPow2Buffer buffer;
    buffer.Allocate(4);
    // 0x80000001 would round up to 2^32, beyond int. Allocate throws and leaves the buffer empty
    // instead of keeping its earlier 4 samples.
    EXPECT_THROW(buffer.Allocate(0x80000001u), std::bad_alloc);
    EXPECT_EQ(buffer.fSamples, nullptr);
    EXPECT_EQ(buffer.size(), 0);
}

TEST(Pow2Buffer, MovesOwnership)
{
    std::vector<cAEPow2Buffer> buffers(1);
    buffers[0].Allocate(16);
    float* samples = buffers[0].fSamples;
    buffers.emplace_back(); // reallocation moves the first buffer
    EXPECT_EQ(buffers[0].fSamples, samples);
    // A move leaves the source null, so only one buffer owns the samples.
    cAEPow2Buffer taken = std::move(buffers[0]);
    EXPECT_EQ(taken.fSamples, samples);
    EXPECT_EQ(buffers[0].fSamples, nullptr);
}

TEST(DelayLine, AllocateGivesAZeroedLineOfLengthOne)
{
    cAEDelayLine line;
    // Unlike the power-of-two buffer, the size is kept exactly as asked, with a length of 1 and
    // both pointers at the start.
    line.Allocate(1000);
    EXPECT_EQ(line.fSize, 1000);
    EXPECT_EQ(line.fLength, 1);
    EXPECT_EQ(line.fLast, line.fSamples);
    EXPECT_EQ(line.fPosition, line.fSamples);
    EXPECT_EQ(line.fWritePosition, 0);
    EXPECT_TRUE(isAligned(line.fSamples));
    EXPECT_TRUE(allZero(line.fSamples, 1000));
}

TEST(DelayLine, ClearZeroesEverySampleAndKeepsTheOwnersPositions)
{
    cAEDelayLine line;
    line.Allocate(64);
    for (int i = 0; i < 64; ++i)
        line.fSamples[i] = static_cast<float>(i + 1);
    line.fLength = 10;
    line.fLast = line.fSamples + 9;
    line.fPosition = line.fSamples + 4;
    line.fWritePosition = 7;
    {
        // Clear runs under NoAllocScope, so it must zero in place without allocating.
        qrvtest::NoAllocScope scope;
        line.Clear();
    }
    EXPECT_TRUE(allZero(line.fSamples, 64));
    EXPECT_EQ(line.fWritePosition, 0);
    EXPECT_EQ(line.fLength, 10);
    EXPECT_EQ(line.fLast, line.fSamples + 9);
    EXPECT_EQ(line.fPosition, line.fSamples + 4);

    cAEDelayLine empty;
    // Clearing a line with nothing allocated does nothing and leaves it null.
    empty.Clear(); // nothing allocated yet
    EXPECT_EQ(empty.fSamples, nullptr);
}

TEST(AlignedBuffer, AllocatesAndReleases)
{
    std::vector<cAlignedBuffer> channels(2);
    for (cAlignedBuffer& channel : channels)
        channel.allocate(64);
    for (const cAlignedBuffer& channel : channels)
    {
        EXPECT_EQ(channel.fSize, 64);
        EXPECT_TRUE(isAligned(channel.fSamples));
        EXPECT_TRUE(allZero(channel.fSamples, 64));
    }
    channels[0].release();
    EXPECT_EQ(channels[0].fSamples, nullptr);
    EXPECT_EQ(channels[0].fSize, 0);
    channels[0].release(); // releasing twice is harmless
    // A zero-size allocate leaves the channel empty, with a null pointer and a size of 0.
    channels[1].allocate(0);
    EXPECT_EQ(channels[1].fSamples, nullptr);
    EXPECT_EQ(channels[1].fSize, 0);
}

} // namespace
