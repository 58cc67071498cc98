// Any finite input stays finite whatever the plugs' parameters hold, set directly or through chains;
// processing after prepare allocates nothing.
#include "effects/cPlugChainBlock.h"
#include "tests/effects/EffectTestSupport.h"
#include "tests/effects/PlugTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <limits>

namespace
{

using namespace qrvtest;

// Used with both signs, so the value lists test positive and negative infinity.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Every plug type the chain tests build, in order. Unlike the parameterised suite below, it
// includes "zrgain": the scale test skips that type, but the allocation test runs it.
const char* const kPlugTypes[] = {"gain",    "zrgain",  "delay",  "panWidth", "lp6",
                                  "hp6",     "lp12",    "bp12",   "hp12",     "notch12",
                                  "lpShelf", "hpShelf", "bpPeak", "satLimit", "tapeSat"};

// Reads fRight at every index of fLeft, so both channels must be at least as long as the left one,
// as cStereo(64) makes them.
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
    // The noise generator belongs to the caller, so blocks never repeat samples, across calls
    // included. Left and right take alternate draws, so the channels differ.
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
    // The probe only reports the count and ranges. Each value below gets a fresh plug from
    // makePlug, so a bad value cannot leave state behind for the next case.
    auto probe = CreateAEPlug(GetParam(), nullptr);
    for (int index = 0; index < probe->GetNumParams(); ++index)
    {
        float lo = 0.0f, hi = 1.0f;
        probe->GetParamRange(index, lo, hi);
        for (float value :
             {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, 0.0f, lo, hi, 1e30f, -1e30f})
        {
            auto plug = makePlug(GetParam());
            // For satLimit, every parameter but the first is tested with parameter 0 held at 0.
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

// The same list as kPlugTypes without "zrgain", as the comment above the test says.
INSTANTIATE_TEST_SUITE_P(Plugs, PlugFiniteValues,
                         ::testing::Values("gain", "delay", "panWidth", "lp6", "hp6", "lp12", "bp12", "hp12",
                                           "notch12", "lpShelf", "hpShelf", "bpPeak", "satLimit", "tapeSat"));

class PlugChainFiniteValues : public EffectFixture
{
protected:
    std::shared_ptr<Block::cPlugChainBlock> block(const std::string& iRows)
    {
        // Unlike the reverb rows, these rows carry scale and curve columns after min and max.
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
    // A scale with a tab carries a curve field. "log\t" leaves the curve column empty, and
    // "sym\t0.8" fills it with 0.8.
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
            // Positive ranges keep the plug's own ends, so log-like scales get positive bounds. A
            // range starting at or below 0 is replaced by 1 to 100. For example, lo 0 and hi 1
            // give "1\t100".
            const std::string range = positive ? std::to_string(lo) + "\t" + std::to_string(hi) : "1\t100";
            // Each parameter is bound twice: to V<index> through scales[index % 6], and to
            // W<index> through plog. Only the first row names the type; "-" continues the same
            // plug. Index 7, for example, uses scales[1], "log\t".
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
            // Both bindings of every parameter get the same value before the ten noise blocks run.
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
        // The last parameter's range ends are the values every parameter is given in turn. Blocks
        // alternate between lo and hi as b % 2 changes.
        plug->GetParamRange(plug->GetNumParams() - 1, range[0], range[1]);
        NoAllocScope noAlloc;
        for (int b = 0; b < 1000; ++b)
        {
            for (int i = 0; i < 64; ++i)
                buffers.fLeft[i] = buffers.fRight[i] = noise.next();
            plug->SetParam(b % plug->GetNumParams(), range[b % 2]);
            // Blocks 50, 150, … 950 set runPlug's fourth flag, and the Reset at block 500 falls
            // inside the no-allocation scope too.
            runPlug(*plug, buffers, false, b % 100 == 50);
            if (b == 500)
                plug->Reset();
        }
        noAlloc.end();
        EXPECT_EQ(noAlloc.allocations(), 0u) << type;
    }

    std::string rows;
    for (const char* type : kPlugTypes)
        rows += std::string(type) + "\t0\tA\n-\t[enabled]\tOn\n";
    // The extra rows add a meter and parameter 1 bound to B. They also add a delay whose maxTime
    // follows Max and whose time follows B.
    rows +=
        "-\t<0\tMeter\t-60\t0\n-\t1\tB\t1\t1000\tplog\ndelay\tmaxTime\tMax\t10\t1000\n-\ttime\tB\t1\t100\n";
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
        // k % 7 / 7 cycles maxTime through seven values, so it changes on every block.
        fStore->setFloat(maxTime, static_cast<float>(k % 7) / 7.0f);
        // The enabled switch is off for blocks 300 to 309, covering both transitions.
        if (k == 300)
            fStore->setFloat(on, 0.0f);
        if (k == 310)
            fStore->setFloat(on, 1.0f);
        if (k == 600)
            fStore->setFloat(reset, 1.0f);
        noise.fill(buffers);
        // Every tenth block (k % 10 == 9) runs with 0 as run's level argument instead of 1.
        run(*chain, buffers, k % 10 == 9 ? 0.0f : 1.0f);
        // Only frame 7 of the left channel is checked on each block.
        finite = finite && std::isfinite(buffers.fLeft[7]);
    }
    noAlloc.end();
    EXPECT_EQ(noAlloc.allocations(), 0u);
    EXPECT_TRUE(finite);
}

} // namespace
