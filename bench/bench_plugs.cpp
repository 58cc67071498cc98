// The plugs' per-block cost: ns per 64-frame stereo block of noise at 48 kHz through one plug with
// working settings, and through a "cPlugChain" block of four plugs with a bound parameter, called as
// the filter base calls it after the pull.
#include "effects/cPlugChainBlock.h"
#include "platform/common/Model/ModelUtils.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int kFrames = 64;

struct cNoiseBlocks
{
    std::vector<float> fNoise = std::vector<float>(2 * kFrames * 64);
    std::vector<float> fLeft = std::vector<float>(kFrames);
    std::vector<float> fRight = std::vector<float>(kFrames);
    size_t fNext = 0;

    cNoiseBlocks()
    {
        uint32_t seed = 1;
        for (float& sample : fNoise)
        {
            seed = seed * 1664525u + 1013904223u;
            sample = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        }
    }
    void next()
    {
        std::copy_n(fNoise.begin() + static_cast<std::ptrdiff_t>(fNext), kFrames, fLeft.begin());
        std::copy_n(fNoise.begin() + static_cast<std::ptrdiff_t>(fNext + kFrames), kFrames, fRight.begin());
        fNext = (fNext + 2 * kFrames) % fNoise.size();
    }
};

struct cPlugSetting
{
    const char* fType;
    int fIndex;
    float fValue;
};

// Settings that make each plug work (a gain glide, a delay, a width, a filter, a limiting threshold).
void BM_Plug(benchmark::State& ioState, cPlugSetting iSetting)
{
    std::shared_ptr<iAEPlug> plug = CreateAEPlug(iSetting.fType, nullptr);
    std::shared_ptr<iAEPlug> twin = plug->IsStereo() ? nullptr : CreateAEPlug(iSetting.fType, nullptr);
    for (iAEPlug* p : {plug.get(), twin.get()})
        if (p)
        {
            p->SetParam(iSetting.fIndex, iSetting.fValue);
            p->Prepare(48000.0f, kFrames, true);
        }
    cNoiseBlocks noise;
    for (auto _ : ioState)
    {
        noise.next();
        bool silent = false;
        if (twin)
        {
            plug->Process(kFrames, false, &silent, noise.fLeft.data(), noise.fLeft.data());
            twin->Process(kFrames, false, &silent, noise.fRight.data(), noise.fRight.data());
        }
        else
            plug->Process(kFrames, false, &silent, noise.fLeft.data(), noise.fRight.data());
        benchmark::DoNotOptimize(noise.fLeft.data());
    }
    ioState.SetItemsProcessed(ioState.iterations());
}
BENCHMARK_CAPTURE(BM_Plug, Gain, cPlugSetting{"gain", 1, -6.0f});
BENCHMARK_CAPTURE(BM_Plug, ZRGain, cPlugSetting{"zrgain", 0, 0.7f});
BENCHMARK_CAPTURE(BM_Plug, Delay, cPlugSetting{"delay", 0, 10.0f});
BENCHMARK_CAPTURE(BM_Plug, PanWidth, cPlugSetting{"panWidth", 1, 0.5f});
BENCHMARK_CAPTURE(BM_Plug, LowPass6Twins, cPlugSetting{"lp6", 0, 1000.0f});
BENCHMARK_CAPTURE(BM_Plug, HighPass6Twins, cPlugSetting{"hp6", 0, 1000.0f});
BENCHMARK_CAPTURE(BM_Plug, LowPass12, cPlugSetting{"lp12", 0, 1000.0f});
BENCHMARK_CAPTURE(BM_Plug, BandPass12, cPlugSetting{"bp12", 0, 1000.0f});
BENCHMARK_CAPTURE(BM_Plug, HighPass12, cPlugSetting{"hp12", 0, 1000.0f});
BENCHMARK_CAPTURE(BM_Plug, Notch12, cPlugSetting{"notch12", 0, 1000.0f});
BENCHMARK_CAPTURE(BM_Plug, LowShelf, cPlugSetting{"lpShelf", 2, 6.0f});
BENCHMARK_CAPTURE(BM_Plug, HighShelf, cPlugSetting{"hpShelf", 2, 6.0f});
BENCHMARK_CAPTURE(BM_Plug, Peak, cPlugSetting{"bpPeak", 2, 6.0f});
BENCHMARK_CAPTURE(BM_Plug, SatLimit, cPlugSetting{"satLimit", 0, -6.0f});

// A chain block of four plugs, the filter frequency bound to a parameter, the limiter's meter written back.
void BM_PlugChainOfFour(benchmark::State& ioState)
{
    std::shared_ptr<Model::iStore> store = Model::createStore(1024);
    std::shared_ptr<Model::iObserverHandle> handle = store->createObserverHandle(nullptr, false);
    const std::string table = "plug\tparam\tvalue\tmin\tmax\tscale\n"
                              "lp12\tfreq\tCutoff\t100\t10000\tlog\n"
                              "delay\tmaxTime\t500\n-\ttime\t10\n"
                              "panWidth\twidth\t0.5\n"
                              "satLimit\tthreshold\t-6\n-\t<0\tMeter\t-60\t0\n";
    Block::cPlugChainBlock block(
        Block::cBlockSpec("Root/P", "cPlugChain", store, handle, handle, "P_", table, false, false, nullptr),
        true);
    store->setFloat(store->lookupId("P_Cutoff"), 0.5f);
    block.prepare(48000.0, kFrames);
    cNoiseBlocks noise;
    float* buffers[2] = {noise.fLeft.data(), noise.fRight.data()};
    for (auto _ : ioState)
    {
        noise.next();
        float level = 1.0f;
        block.processAudio(kFrames, 2, buffers, &level);
        benchmark::DoNotOptimize(noise.fLeft.data());
    }
    ioState.SetItemsProcessed(ioState.iterations());
}
BENCHMARK(BM_PlugChainOfFour);

} // namespace
