#include "platform/audio/BlockSystem/BlockBuffers.h"

#include "platform/common/DspDenormals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace
{

// Bits of a channel against what the plain per-sample loop gives.
void ExpectSameBits(const std::vector<float>& iGot, const std::vector<float>& iExpected, const char* iWhat,
                    int iFrames)
{
    for (size_t i = 0; i < iGot.size(); ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(iGot[i]), std::bit_cast<uint32_t>(iExpected[i]))
            << iWhat << ", " << iFrames << " frames, at " << i;
}

// Odd values among ordinary ones, so that each lane and the tail meet NaNs, infinities, -0 and denormals.
std::vector<float> Signal(int iFrames, int iSeed)
{
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -0.0f,
                         1e-39f,
                         -3e-40f,
                         3e38f};
    std::vector<float> samples(static_cast<size_t>(iFrames));
    for (int i = 0; i < iFrames; ++i)
        samples[static_cast<size_t>(i)] = (i + iSeed) % 5 == 0
                                              ? odd[(i + iSeed) % 6]
                                              : static_cast<float>((i * 37 + iSeed) % 23 - 11) / 7.0f;
    return samples;
}

// Whichever kernels the processor runs, zeroing, scaling, copying and adding give the plain loops' bits at
// every length from none to past the widest steps, with denormals kept and flushed; a channel's frames past
// the count are left alone.
TEST(BlockBuffers, ZeroScaleCopyAndAddGiveThePlainLoopsBits)
{
    for (const bool flush : {false, true})
    {
        std::optional<cScopedFlushDenormals> flushed;
        if (flush)
            flushed.emplace();
        for (int frames = 0; frames <= 70; ++frames)
        {
            const int room = frames + 3; // past the frames: untouched
            std::vector<float> a = Signal(room, 1), b = Signal(room, 2);
            float* channels[2] = {a.data(), b.data()};
            Block::zeroChannels(channels, 2, frames);
            std::vector<float> zeroed = Signal(room, 1);
            for (int i = 0; i < frames; ++i)
                zeroed[static_cast<size_t>(i)] = 0.0f;
            ExpectSameBits(a, zeroed, "zero", frames);

            // A kernel from one channel into another against the plain loop of iPlain(to, from).
            auto fromInto = [&](const char* iWhat, auto iKernel, auto iPlain)
            {
                std::vector<float> to = Signal(room, 4), expected = to;
                const std::vector<float> from = Signal(room, 5);
                float* toChannel = to.data();
                const float* fromChannel = from.data();
                iKernel(&toChannel, &fromChannel);
                for (size_t i = 0; i < static_cast<size_t>(frames); ++i)
                    expected[i] = iPlain(expected[i], from[i]);
                ExpectSameBits(to, expected, iWhat, frames);
            };
            for (const float factor : {0.5f, -3.0f, 1e-30f, 0.0f, std::numeric_limits<float>::infinity()})
            {
                std::vector<float> scaled = Signal(room, 3), expected = scaled;
                float* scaledChannel = scaled.data();
                Block::scaleChannels(&scaledChannel, factor, 1, frames);
                for (int i = 0; i < frames; ++i)
                    expected[static_cast<size_t>(i)] *= factor;
                ExpectSameBits(scaled, expected, "scale", frames);
                fromInto(
                    "scale into",
                    [&](float** iTo, const float** iFrom)
                    { Block::scaleChannelsInto(iTo, iFrom, factor, 1, frames); },
                    [&](float, float iFrom) { return iFrom * factor; });
            }
            fromInto(
                "copy", [&](float** iTo, const float** iFrom) { Block::copyChannels(iTo, iFrom, 1, frames); },
                [](float, float iFrom) { return iFrom; });
            fromInto(
                "add", [&](float** iTo, const float** iFrom) { Block::addChannels(iTo, iFrom, 1, frames); },
                [](float iTo, float iFrom) { return iTo + iFrom; });
        }
    }
}

// A source that starts a few frames before its destination in one buffer: each frame adds what the
// plain loop had already summed there; one after it, or the same channel, as the loop does too.
TEST(BlockBuffers, AddIntoAnOverlappingChannelKeepsThePlainLoopsOrder)
{
    for (const int shift : {-9, -8, -7, -3, -1, 0, 1, 3, 8})
    {
        std::vector<float> buffer = Signal(100, 6), expected = buffer;
        float* to = buffer.data() + 20;
        const float* from = buffer.data() + 20 - shift;
        Block::addChannels(&to, &from, 1, 64);
        for (int i = 0; i < 64; ++i)
            expected[static_cast<size_t>(20 + i)] += expected[static_cast<size_t>(20 - shift + i)];
        ExpectSameBits(buffer, expected, shift == 0 ? "add, same" : "add, overlapping", shift);
    }
}

// A copy within one buffer, either way and by any distance, gives what memmove gives.
TEST(BlockBuffers, CopyWithinOneBufferIsAMove)
{
    for (const int shift : {-63, -9, -8, -1, 0, 1, 7, 8, 40, 63, 64})
    {
        std::vector<float> buffer = Signal(200, 10), expected = buffer;
        float* to = buffer.data() + 70;
        const float* from = buffer.data() + 70 - shift;
        Block::copyChannels(&to, &from, 1, 64);
        std::memmove(expected.data() + 70, expected.data() + 70 - shift, 64 * sizeof(float));
        ExpectSameBits(buffer, expected, "copy, overlapping", shift);
    }
}

} // namespace
