// The in-process VST host's per-block cost: ns per 64-frame stereo block of noise at 48 kHz through
// "tapeSat" (both bands on, some drive), and through the host around an effect that passes its input, so
// the difference is the effect's own work.
#include "effects/cAEExtendedVSTPlug.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{

constexpr int kFrames = 64;

// Leaves the buffers as they are: processing is in place.
class cPassThrough : public VstExtended
{
public:
    explicit cPassThrough(vst24::tHostCallback iHost) : VstExtended(iHost, 1, 1)
    {
        setNumInputs(2);
        setNumOutputs(2);
        canProcessReplacing();
    }
    void processReplacing(float**, float**, int32_t) override {}
};

void run(benchmark::State& ioState, iAEPlug& ioPlug)
{
    ioPlug.Prepare(48000.0f, kFrames, true);
    std::vector<float> noise(2 * kFrames * 64);
    uint32_t seed = 1;
    for (float& sample : noise)
    {
        seed = seed * 1664525u + 1013904223u;
        sample = (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f) * 0.5f;
    }
    std::vector<float> left(kFrames), right(kFrames);
    size_t next = 0;
    for (auto _ : ioState)
    {
        std::copy_n(noise.begin() + static_cast<std::ptrdiff_t>(next), kFrames, left.begin());
        std::copy_n(noise.begin() + static_cast<std::ptrdiff_t>(next + kFrames), kFrames, right.begin());
        next = (next + 2 * kFrames) % noise.size();
        bool silent = false;
        ioPlug.Process(kFrames, false, &silent, left.data(), right.data());
        benchmark::DoNotOptimize(left.data());
    }
    ioState.SetItemsProcessed(ioState.iterations());
}

void BM_TapeSat(benchmark::State& ioState)
{
    auto plug = CreateAEPlug("tapeSat", nullptr);
    plug->SetParam(plug->GetParamIndex("Drive"), 0.4f);
    plug->SetParam(plug->GetParamIndex("LowWarmth"), 0.5f);
    plug->SetParam(plug->GetParamIndex("HighComp"), 0.7f);
    run(ioState, *plug);
}
BENCHMARK(BM_TapeSat);

void BM_HostAroundPassThrough(benchmark::State& ioState)
{
    cAEExtendedVSTPlug plug("passThrough");
    plug.attach([](vst24::tHostCallback iHost) { return std::make_unique<cPassThrough>(iHost); });
    run(ioState, plug);
}
BENCHMARK(BM_HostAroundPassThrough);

} // namespace
