// Any finite input stays finite whatever the plugs' parameters hold, set directly or through chains;
// processing after prepare allocates nothing.
#include "effects/OvexVerbPlugIn.h"
#include "effects/cPlugChainBlock.h"
#include "tests/effects/EffectTestSupport.h"
#include "tests/effects/PlugTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <array>
#include <limits>

namespace
{

using namespace qrvtest;

constexpr float kInf = std::numeric_limits<float>::infinity();

const char* const kPlugTypes[] = {"gain",         "zrgain",         "delay",    "panWidth", "lp6",
                                  "hp6",          "lp12",           "bp12",     "hp12",     "notch12",
                                  "lpShelf",      "hpShelf",        "bpPeak",   "satLimit", "tapeSat",
                                  "distort",      "modernSoftComp", "roomVerb", "hallVerb", "plateVerb",
                                  "ambienceVerb", "magicDistort"};
// The plugs with shapes, glides, algorithms and rate modes.
const char* const kShapingPlugTypes[] = {"distort",   "modernSoftComp", "roomVerb",    "hallVerb",
                                         "plateVerb", "ambienceVerb",   "magicDistort"};

bool allFinite(const cStereo& iBuffers)
{
    for (size_t i = 0; i < iBuffers.fLeft.size(); ++i)
        if (!std::isfinite(iBuffers.fLeft[i]) || !std::isfinite(iBuffers.fRight[i]))
            return false;
    return true;
}

// Noise through the plug for iBlocks blocks; false at the first output that is not finite.
bool staysFinite(iAEPlug& ioPlug, cNoise& ioNoise, int iBlocks)
{
    for (int b = 0; b < iBlocks; ++b)
    {
        cStereo buffers(64);
        for (int i = 0; i < 64; ++i)
        {
            buffers.fLeft[i] = ioNoise.next();
            buffers.fRight[i] = ioNoise.next();
        }
        runPlug(ioPlug, buffers);
        if (!allFinite(buffers))
            return false;
    }
    return true;
}

class PlugFiniteValues : public ::testing::TestWithParam<const char*>
{
};

// Every parameter of the plug in turn at NaN, the infinities, 0, its range ends and +-1e30. "zrgain"
// may ask for more gain than a float holds (its curve is the table's to choose), so it is not listed.
TEST_P(PlugFiniteValues, EveryParameterAtEveryValue)
{
    cNoise noise;
    auto probe = CreateAEPlug(GetParam(), nullptr);
    for (int index = 0; index < probe->GetNumParams(); ++index)
    {
        float lo = 0.0f, hi = 1.0f;
        probe->GetParamRange(index, lo, hi);
        for (float value :
             {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, 0.0f, lo, hi, 1e30f, -1e30f})
        {
            auto plug = makePlug(GetParam());
            if (std::string(GetParam()) == "satLimit" && index != 0)
                plug->SetParam(0, 0.0f);
            plug->SetParam(index, value);
            EXPECT_TRUE(staysFinite(*plug, noise, 20)) << GetParam() << " " << index << " = " << value;
            // Also when set while the plug runs, and prepared again.
            plug->SetParam(index, value);
            plug->Prepare(48000.0f, 64, true);
            EXPECT_TRUE(staysFinite(*plug, noise, 5)) << GetParam() << " " << index << " = " << value;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Plugs, PlugFiniteValues,
                         ::testing::Values("gain", "delay", "panWidth", "lp6", "hp6", "lp12", "bp12", "hp12",
                                           "notch12", "lpShelf", "hpShelf", "bpPeak", "satLimit", "distort",
                                           "modernSoftComp", "roomVerb", "hallVerb", "plateVerb",
                                           "ambienceVerb", "magicDistort", "tapeSat"));

// Noise through the plug; the outputs of both channels, appended.
std::vector<float> noiseOutput(iAEPlug& ioPlug, int iBlocks)
{
    cNoise noise;
    std::vector<float> output;
    for (int b = 0; b < iBlocks; ++b)
    {
        cStereo buffers(64);
        for (int i = 0; i < 64; ++i)
        {
            buffers.fLeft[size_t(i)] = 0.5f * noise.next();
            buffers.fRight[size_t(i)] = 0.5f * noise.next();
        }
        runPlug(ioPlug, buffers);
        output.insert(output.end(), buffers.fLeft.begin(), buffers.fLeft.end());
        output.insert(output.end(), buffers.fRight.begin(), buffers.fRight.end());
    }
    return output;
}

class ShapingPlugValues : public ::testing::TestWithParam<const char*>
{
};

// Each parameter at each absurd value for 100 blocks of noise stays finite; set back to its value
// and prepared again, the plug sounds exactly as a fresh one.
TEST_P(ShapingPlugValues, BackAtItsValueThePlugSoundsAsBefore)
{
    cNoise noise;
    auto fresh = makePlug(GetParam());
    const std::vector<float> reference = noiseOutput(*fresh, 20);
    for (int index = 0; index < fresh->GetNumParams(); ++index)
    {
        float lo = 0.0f, hi = 1.0f;
        fresh->GetParamRange(index, lo, hi);
        for (float value :
             {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, 0.0f, lo, hi, 1e30f, -1e30f})
        {
            auto plug = makePlug(GetParam());
            plug->SetParam(index, value);
            EXPECT_TRUE(staysFinite(*plug, noise, 100)) << GetParam() << " " << index << " = " << value;
            // The constructed value: the default of a fresh plug, which the reference used.
            auto defaults = CreateAEPlug(GetParam(), nullptr);
            float original = 0.0f;
            if (std::string(GetParam()) == "modernSoftComp")
                original = std::array<float, 10>{
                    0.0f, 1.0f, 0.1f, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}[size_t(index)];
            else if (std::string(GetParam()).find("Verb") != std::string::npos)
                original = index == 0
                               ? static_cast<float>(static_cast<OvexVerbPlugIn&>(*defaults).GetAlgorithm())
                               : 0.0f;
            else
                original = std::array<float, 9>{
                    0.0f,     0.0f,  20000.0f,
                    20000.0f, 20.0f, 100.0f,
                    0.0f,     0.0f,  std::string(GetParam()) == "distort" ? 0.0f : 3.0f}[size_t(index)];
            plug->SetParam(index, original);
            plug->Prepare(48000.0f, 64, true);
            EXPECT_EQ(noiseOutput(*plug, 20), reference) << GetParam() << " " << index << " = " << value;
        }
    }
}

// Every frame count from 1 to 67, and 256, at 192 kHz, on two buffers and on one: nothing is
// read or written outside the frames.
TEST_P(ShapingPlugValues, AnyFrameCountStaysInsideTheBuffers)
{
    constexpr int kGuard = 16;
    constexpr float kMark = 12345.0f;
    auto plug = makePlug(GetParam(), 192000.0f, 256);
    cNoise noise;
    std::vector<int> counts;
    for (int n = 1; n <= 67; ++n)
        counts.push_back(n);
    counts.push_back(256);
    for (int repeat = 0; repeat < 3; ++repeat)
        for (int n : counts)
            for (bool oneChannel : {false, true})
            {
                std::vector<float> left(size_t(n + 2 * kGuard), kMark);
                std::vector<float> right(size_t(n + 2 * kGuard), kMark);
                for (int i = 0; i < n; ++i)
                {
                    left[size_t(kGuard + i)] = noise.next();
                    right[size_t(kGuard + i)] = noise.next();
                }
                bool silent = false;
                float* l = left.data() + kGuard;
                plug->Process(n, false, &silent, l, oneChannel ? l : right.data() + kGuard);
                for (int i = 0; i < kGuard; ++i)
                {
                    ASSERT_EQ(left[size_t(i)], kMark) << GetParam() << " " << n;
                    ASSERT_EQ(left[size_t(kGuard + n + i)], kMark) << GetParam() << " " << n;
                    ASSERT_EQ(right[size_t(i)], kMark) << GetParam() << " " << n;
                    ASSERT_EQ(right[size_t(kGuard + n + i)], kMark) << GetParam() << " " << n;
                }
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE(std::isfinite(left[size_t(kGuard + i)])) << GetParam() << " " << n;
            }
}

// Shape switches, a ratio glide, algorithm switches, bypass on and off and Reset, 1000 blocks after
// Prepare: nothing allocated.
TEST_P(ShapingPlugValues, ChangesWhileProcessingAllocateNothing)
{
    const std::string type = GetParam();
    auto plug = makePlug(GetParam());
    const int switched = plug->GetParamIndex(type == "modernSoftComp"                 ? "Ratio"
                                             : type.find("Verb") != std::string::npos ? "Algorithm"
                                                                                      : "shape");
    cNoise noise;
    cStereo buffers(64);
    NoAllocScope noAlloc;
    for (int b = 0; b < 1000; ++b)
    {
        for (int i = 0; i < 64; ++i)
        {
            buffers.fLeft[size_t(i)] = noise.next();
            buffers.fRight[size_t(i)] = noise.next();
        }
        if (b % 50 == 0)
            plug->SetParam(switched,
                           type == "modernSoftComp" ? (b % 100 == 0 ? 8.0f : 1.0f) : float(b / 50 % 5));
        plug->SetParam(1, float(b % 7) / 7.0f);
        runPlug(*plug, buffers, false, b % 100 == 70);
        if (b % 250 == 10)
            plug->Reset();
    }
    noAlloc.end();
    EXPECT_EQ(noAlloc.allocations(), 0u) << type;
}

INSTANTIATE_TEST_SUITE_P(Plugs, ShapingPlugValues, ::testing::ValuesIn(kShapingPlugTypes));

class PlugChainFiniteValues : public EffectFixture
{
protected:
    std::shared_ptr<Block::cPlugChainBlock> block(const std::string& iRows)
    {
        Block::cBlockSpec blockSpec = blockRecord("cPlugChain", "P_");
        blockSpec.fArgs = "plug\tparam\tvalue\tmin\tmax\tscale\tcurve\n" + iRows;
        auto chain = std::make_shared<Block::cPlugChainBlock>(blockSpec, true);
        chain->prepare(48000.0, kFrames);
        return chain;
    }
};

// Every parameter of every plug bound through a scale (plog included) and driven to each value.
TEST_F(PlugChainFiniteValues, BoundParametersThroughEveryScale)
{
    const char* const scales[] = {"lin", "log\t", "plog", "sqr", "cube", "sym\t0.8"};
    for (const char* type : kPlugTypes)
    {
        if (std::string(type) == "zrgain")
            continue;
        auto probe = CreateAEPlug(type, nullptr);
        std::string rows;
        for (int index = 0; index < probe->GetNumParams(); ++index)
        {
            float lo = 0.0f, hi = 1.0f;
            probe->GetParamRange(index, lo, hi);
            const bool positive = lo > 0.0f;
            const std::string range = positive ? std::to_string(lo) + "\t" + std::to_string(hi) : "1\t100";
            rows += std::string(index == 0 ? type : "-") + "\t" + std::to_string(index) + "\tV" +
                    std::to_string(index) + "\t" + range + "\t" + scales[index % 6] + "\n";
            rows += "-\t" + std::to_string(index) + "\tW" + std::to_string(index) + "\t" + range + "\tplog\n";
        }
        auto chain = block(rows);
        cNoise noise;
        cEffectBuffers buffers;
        for (float value :
             {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, 0.0f, 1.0f, 1e30f, -1e30f, 0.5f})
        {
            for (int index = 0; index < probe->GetNumParams(); ++index)
            {
                set("P_V" + std::to_string(index), value);
                set("P_W" + std::to_string(index), value);
            }
            bool finite = true;
            for (int b = 0; b < 10; ++b)
            {
                noise.fill(buffers);
                run(*chain, buffers);
                for (int i = 0; i < kFrames; ++i)
                    finite = finite && std::isfinite(buffers.fLeft[i]) && std::isfinite(buffers.fRight[i]);
            }
            EXPECT_TRUE(finite) << type << " at " << value;
        }
    }
}

// Each plug alone, and a chain of every plug type with bound parameters ("maxTime" included) changing
// every block and an FX reset among them: nothing allocated after prepare.
TEST_F(PlugChainFiniteValues, SteadyStateAllocatesNothing)
{
    cNoise noise;
    for (const char* type : kPlugTypes)
    {
        auto plug = makePlug(type);
        plug->SetParam(0, 0.5f);
        cStereo buffers(64);
        float range[2] = {0.0f, 1.0f};
        plug->GetParamRange(plug->GetNumParams() - 1, range[0], range[1]);
        NoAllocScope noAlloc;
        for (int b = 0; b < 1000; ++b)
        {
            for (int i = 0; i < 64; ++i)
                buffers.fLeft[i] = buffers.fRight[i] = noise.next();
            plug->SetParam(b % plug->GetNumParams(), range[b % 2]);
            runPlug(*plug, buffers, false, b % 100 == 50);
            if (b == 500)
                plug->Reset();
        }
        noAlloc.end();
        EXPECT_EQ(noAlloc.allocations(), 0u) << type;
    }

    std::string rows;
    for (const char* type : kPlugTypes)
        rows += std::string(type) + "\t0\tA\n-\t[enabled]\tOn\n" +
                (std::string(type) == "satLimit" ? "-\t<0\tMeter\t-60\t0\n" : "");
    rows += "-\t1\tB\t1\t1000\tplog\ndelay\tmaxTime\tMax\t10\t1000\n-\ttime\tB\t1\t100\n";
    auto chain = block(rows);
    cEffectBuffers buffers;
    const int a = fStore->lookupId("P_A");
    const int b = fStore->lookupId("P_B");
    const int maxTime = fStore->lookupId("P_Max");
    const int on = fStore->lookupId("P_On");
    const int reset = fStore->lookupId("FX_ResetCounter");
    fStore->setFloat(on, 1.0f);
    bool finite = true;
    NoAllocScope noAlloc;
    for (int k = 0; k < 1000; ++k)
    {
        fStore->setFloat(a, 0.001f * static_cast<float>(k));
        fStore->setFloat(b, 0.001f * static_cast<float>(1000 - k));
        fStore->setFloat(maxTime, static_cast<float>(k % 7) / 7.0f);
        if (k == 300)
            fStore->setFloat(on, 0.0f);
        if (k == 310)
            fStore->setFloat(on, 1.0f);
        if (k == 600)
            fStore->setFloat(reset, 1.0f);
        noise.fill(buffers);
        run(*chain, buffers, k % 10 == 9 ? 0.0f : 1.0f);
        finite = finite && std::isfinite(buffers.fLeft[7]);
    }
    noAlloc.end();
    EXPECT_EQ(noAlloc.allocations(), 0u);
    EXPECT_TRUE(finite);
}

} // namespace
