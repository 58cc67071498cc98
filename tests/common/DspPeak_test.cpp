#include "platform/common/DspPeak.h"

#include "platform/common/DspDenormals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>
#include <xmmintrin.h>

namespace
{

using tPeakKernel = float (*)(const float*, int, float, float);
struct cPeakKernel
{
    const char* fName;
    tPeakKernel fKernel;
};

// The kernels this processor runs: SSE2 always, AVX where it has it (and where the dispatch picks it).
std::vector<cPeakKernel> Kernels()
{
    std::vector<cPeakKernel> kernels{{"SSE2", OmxDsp::PeakMagnitudeSse2},
                                     {"dispatched", OmxDsp::PeakMagnitude},
                                     {"kept", OmxDsp::PeakMagnitudeKernel()}};
#if QRV_DSP_HAS_AVX
    if (OmxDsp::CpuHasAvx())
        kernels.push_back({"AVX", OmxDsp::PeakMagnitudeAvx});
#endif
    return kernels;
}

float FrameByFramePeak(const std::vector<float>& iSamples, float iLevel, float iStart)
{
    float peak = iStart;
    for (float sample : iSamples)
        peak = std::max(peak, std::fabs(sample * iLevel));
    return peak;
}

struct cPeakCase
{
    const char* fName;
    int fFrames;
    float fLevel;
    float fStart;
    // Samples set over the random ones: {frame, value}.
    std::vector<std::pair<int, float>> fSet;
    // Scales the random samples: below the smallest normal, they are all denormals.
    float fScale = 1.0f;
};

class PeakMagnitude : public ::testing::TestWithParam<cPeakCase>
{
};

// Bit for bit the frame-by-frame std::max: wherever the peak falls among the four lanes and the tail,
// a NaN never wins (in the last four frames too, where a lane would keep it), infinities do. Also with
// denormals flushed, as on the audio thread: there a denormal times 1 is 0, and so must its bare magnitude
// count where a level of 1 skips the multiplication.
TEST_P(PeakMagnitude, EqualsTheFrameByFramePeak)
{
    const cPeakCase& c = GetParam();
    std::vector<float> samples(static_cast<size_t>(c.fFrames));
    uint32_t random = 12345;
    for (float& sample : samples)
    {
        random = random * 214013u + 2531011u;
        sample = (static_cast<float>((random >> 16) & 0x7FFF) - 16384.0f) / 40000.0f * c.fScale;
    }
    for (const auto& [frame, value] : c.fSet)
        samples[static_cast<size_t>(frame)] = value;
    for (const bool flush : {false, true})
    {
        std::optional<cScopedFlushDenormals> flushed;
        if (flush)
            flushed.emplace();
        const float expected = FrameByFramePeak(samples, c.fLevel, c.fStart);
        for (const cPeakKernel& kernel : Kernels())
        {
            const float peak = kernel.fKernel(samples.data(), c.fFrames, c.fLevel, c.fStart);
            EXPECT_EQ(std::bit_cast<uint32_t>(peak), std::bit_cast<uint32_t>(expected))
                << kernel.fName << (flush ? ", flushed: " : ": ") << peak << " " << expected;
        }
    }
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Every length from none to past two of the widest steps, one odd value at every frame over a signal
// whose own peak moves through the lanes, at several levels and starts, with denormals kept and flushed:
// each kernel gives the frame-by-frame peak's bits.
TEST(PeakMagnitudeKernels, EqualTheFrameByFramePeakAtEveryLengthAndPlace)
{
    const float odd[] = {kNaN, -kNaN, kInf, -kInf, -0.0f, 1e-39f, -3e-40f, 0.99f};
    const float levels[] = {1.0f, 0.5f, 3.0f, -1.0f, 0.0f};
    const float starts[] = {0.0f, -0.0f, 0.3f};
    const std::vector<cPeakKernel> kernels = Kernels();
    int mismatches = 0;
    for (const bool flush : {false, true})
    {
        std::optional<cScopedFlushDenormals> flushed;
        if (flush)
            flushed.emplace();
        for (int frames = 0; frames <= 70; ++frames)
        {
            std::vector<float> samples(static_cast<size_t>(frames));
            for (int f = 0; f < frames; ++f)
                samples[static_cast<size_t>(f)] = static_cast<float>((f * 37) % 23 - 11) / 40.0f;
            for (int at = 0; at < std::max(frames, 1); ++at)
                for (const float value : odd)
                {
                    std::vector<float> with = samples;
                    if (frames > 0)
                    {
                        with[static_cast<size_t>(at)] = value;
                        with[static_cast<size_t>((at * 7 + 3) % frames)] = -0.6f; // the peak, elsewhere
                    }
                    for (const float level : levels)
                        for (const float start : starts)
                        {
                            const float expected = FrameByFramePeak(with, level, start);
                            for (const cPeakKernel& kernel : kernels)
                            {
                                const float peak = kernel.fKernel(with.data(), frames, level, start);
                                if (std::bit_cast<uint32_t>(peak) != std::bit_cast<uint32_t>(expected) &&
                                    ++mismatches <= 10)
                                    ADD_FAILURE()
                                        << kernel.fName << (flush ? ", flushed" : "") << ": " << frames
                                        << " frames, " << value << " at " << at << ", level " << level
                                        << ", start " << start << ": " << peak << " for " << expected;
                            }
                        }
                }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// A NaN later in the lane that holds the peak (a step of 8, 16 or 32 frames on) never replaces it: each
// lane keeps std::max's choice across the steps, not only within one.
TEST(PeakMagnitudeKernels, KeepAPeakThatANaNFollowsInItsLane)
{
    const std::vector<cPeakKernel> kernels = Kernels();
    int mismatches = 0;
    for (int frames = 1; frames <= 70; ++frames)
        for (int at = 0; at < frames; ++at)
            for (const int gap : {4, 8, 16, 32})
            {
                if (at + gap >= frames)
                    continue;
                std::vector<float> samples(static_cast<size_t>(frames), 0.1f);
                samples[static_cast<size_t>(at)] = -0.6f;
                samples[static_cast<size_t>(at + gap)] = kNaN;
                for (const float level : {1.0f, 0.5f})
                {
                    const float expected = FrameByFramePeak(samples, level, 0.0f);
                    for (const cPeakKernel& kernel : kernels)
                    {
                        const float peak = kernel.fKernel(samples.data(), frames, level, 0.0f);
                        if (std::bit_cast<uint32_t>(peak) != std::bit_cast<uint32_t>(expected) &&
                            ++mismatches <= 10)
                            ADD_FAILURE() << kernel.fName << ": " << frames << " frames, the peak at " << at
                                          << ", a NaN " << gap << " on, level " << level << ": " << peak
                                          << " for " << expected;
                    }
                }
            }
    EXPECT_EQ(mismatches, 0);
}

// A host may set flush-to-zero or denormals-are-zero alone. Flushing alone turns a denormal times 1 into 0,
// so at a level of 1 the result depends on which frames skip the multiplication: every kernel must skip it
// for the frames the SSE2 kernel skips it for (those of its 16-frame steps), and give that kernel's bits.
TEST(PeakMagnitudeKernels, EqualTheSse2KernelUnderEachFlushMode)
{
    const unsigned modes[] = {0x8000u /* flush to zero */, 0x0040u /* denormals are zero */};
    const std::vector<cPeakKernel> kernels = Kernels();
    int mismatches = 0;
    for (const unsigned mode : modes)
    {
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(saved | mode);
        for (int frames = 1; frames <= 70; ++frames)
            for (int at = 0; at < frames; ++at)
                for (const float level : {1.0f, 0.5f})
                {
                    std::vector<float> samples(static_cast<size_t>(frames), 0.0f);
                    samples[static_cast<size_t>(at)] = -3e-39f;
                    const float expected = OmxDsp::PeakMagnitudeSse2(samples.data(), frames, level, 0.0f);
                    for (const cPeakKernel& kernel : kernels)
                    {
                        const float peak = kernel.fKernel(samples.data(), frames, level, 0.0f);
                        if (std::bit_cast<uint32_t>(peak) != std::bit_cast<uint32_t>(expected) &&
                            ++mismatches <= 10)
                            ADD_FAILURE() << kernel.fName << ", mode " << mode << ": " << frames
                                          << " frames, a denormal at " << at << ", level " << level << ": "
                                          << peak << " for " << expected;
                    }
                }
        _mm_setcsr(saved);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(PeakMagnitudeKernels, TheDispatchTakesAvxWhereThereIsAvx)
{
#if QRV_DSP_HAS_AVX
    EXPECT_EQ(OmxDsp::kCpuHasAvx, __builtin_cpu_supports("avx") != 0);
    EXPECT_EQ(OmxDsp::PeakMagnitudeKernel(),
              OmxDsp::kCpuHasAvx ? &OmxDsp::PeakMagnitudeAvx : &OmxDsp::PeakMagnitudeSse2);
#else
    GTEST_SKIP() << "no AVX kernel on this platform";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeakMagnitude,
    ::testing::Values(cPeakCase{"Empty", 0, 1.0f, 0.25f, {}},
                      cPeakCase{"TailOnly", 3, 1.0f, 0.0f, {{2, -0.9f}}},
                      cPeakCase{"Block", 64, 1.0f, 0.0f, {}},
                      cPeakCase{"PeakInEachLane", 64, 1.0f, 0.0f, {{5, 0.6f}, {30, -0.7f}, {63, 0.8f}}},
                      cPeakCase{"NaNBeforeThePeak", 64, 1.0f, 0.0f, {{2, kNaN}, {3, -0.9f}}},
                      cPeakCase{"NaNInTheLastFrames", 64, 1.0f, 0.0f, {{60, kNaN}, {61, -kNaN}, {63, kNaN}}},
                      cPeakCase{"StartAboveEverything", 64, 1.0f, 0.95f, {}},
                      cPeakCase{"LevelScales", 67, 0.5f, 0.0f, {{66, -0.9f}}},
                      cPeakCase{"PeakAfterTheWideSteps", 75, 1.0f, 0.0f, {{68, 0.95f}, {74, -0.5f}}},
                      cPeakCase{"NaNFirstMiddleAndLastOfAStep",
                                48,
                                1.0f,
                                0.0f,
                                {{16, kNaN}, {24, -kNaN}, {31, kNaN}, {40, 0.9f}}},
                      cPeakCase{"OnlyNaN", 37, 1.0f, 0.0f, {}, kNaN},
                      cPeakCase{"InfinityInTheWideSteps", 37, 1.0f, 0.0f, {{7, -kInf}, {20, kNaN}}},
                      cPeakCase{"NegativeZeroesFromANegativeZeroStart", 37, 1.0f, -0.0f, {{3, -0.0f}}, 0.0f},
                      cPeakCase{"DenormalsAtLevelOne", 100, 1.0f, 0.0f, {}, 1e-39f},
                      cPeakCase{"DenormalsAtLevelTwo", 100, 2.0f, 0.0f, {}, 1e-39f},
                      cPeakCase{"NaNAndInfinityInTheTail", 67, 1.0f, 0.0f, {{64, kNaN}, {65, -kInf}}},
                      cPeakCase{"ZeroLevelMakesANaNOfInfinity", 8, 0.0f, 0.0f, {{1, kInf}}}),
    [](const ::testing::TestParamInfo<cPeakCase>& iInfo) { return iInfo.param.fName; });

} // namespace
