// Our four reverbs beside three reverbs of other makers, in one process on the same noise: ns per
// 64-frame stereo block at 48 kHz. Ours are made as the plug chain makes them; the others are Linux
// VST 2.4 libraries (Debian's dpf-plugins-vst: MaGigaverb, MaFreeverb, which has one channel and so
// runs as a pair, one instance per side, and MVerb) driven through the offline host's host side at
// their default settings. A library that is not installed is skipped. Only a measuring tool: nothing
// of the other libraries is built into the product. Run pinned to one core; the commands and the last
// figures are in bench/peer/README.md.
#include "bench/NoiseBlocks.h"
#include "effects/iAEPlug.h"
#include "tools/plughost/cVstPlug.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;

void BM_Ours(benchmark::State& ioState, const char* iType)
{
    std::shared_ptr<iAEPlug> plug = CreateAEPlug(iType, nullptr);
    plug->SetParam(plug->GetParamIndex("Decay"), 0.5f);
    plug->SetParam(plug->GetParamIndex("Diffusion"), 0.5f);
    plug->Prepare(static_cast<float>(kRate), kFrames, true);
    cNoiseBlocks noise;
    for (auto _ : ioState)
    {
        noise.next();
        bool silent = false;
        plug->Process(kFrames, false, &silent, noise.fLeft.data(), noise.fRight.data());
        benchmark::DoNotOptimize(noise.fLeft.data());
    }
    ioState.SetItemsProcessed(ioState.iterations());
}
BENCHMARK_CAPTURE(BM_Ours, Ambience, "ambienceVerb");
BENCHMARK_CAPTURE(BM_Ours, Room, "roomVerb");
BENCHMARK_CAPTURE(BM_Ours, Hall, "hallVerb");
BENCHMARK_CAPTURE(BM_Ours, Plate, "plateVerb");

// iInstances libraries side by side: one stereo instance, or a mono pair taking a side each.
void BM_Peer(benchmark::State& ioState, const char* iPath, int iInstances)
{
    if (!std::filesystem::exists(iPath))
    {
        ioState.SkipWithError("not installed (apt-get install dpf-plugins-vst)");
        return;
    }
    std::vector<std::unique_ptr<cVstPlug>> plugs;
    for (int n = 0; n < iInstances; ++n)
    {
        plugs.push_back(std::make_unique<cVstPlug>(iPath));
        plugs.back()->prepare(plugs.back()->getInChannelCount(), plugs.back()->getOutChannelCount(), kRate,
                              kFrames);
    }
    cNoiseBlocks noise;
    std::vector<float> outLeft(kFrames), outRight(kFrames);
    for (auto _ : ioState)
    {
        noise.next();
        if (iInstances == 1)
        {
            float* in[2] = {noise.fLeft.data(), noise.fRight.data()};
            float* out[2] = {outLeft.data(), outRight.data()};
            plugs[0]->process(kFrames, 2, in, 2, out, 0, nullptr, nullptr);
        }
        else
        {
            float* inLeft[1] = {noise.fLeft.data()};
            float* inRight[1] = {noise.fRight.data()};
            float* left[1] = {outLeft.data()};
            float* right[1] = {outRight.data()};
            plugs[0]->process(kFrames, 1, inLeft, 1, left, 0, nullptr, nullptr);
            plugs[1]->process(kFrames, 1, inRight, 1, right, 0, nullptr, nullptr);
        }
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::DoNotOptimize(outRight.data());
    }
    ioState.SetItemsProcessed(ioState.iterations());
}
BENCHMARK_CAPTURE(BM_Peer, MaGigaverb, "/usr/lib/vst/MaGigaverb-vst.so", 1);
BENCHMARK_CAPTURE(BM_Peer, MaFreeverbPair, "/usr/lib/vst/MaFreeverb-vst.so", 2);
BENCHMARK_CAPTURE(BM_Peer, MVerb, "/usr/lib/vst/MVerb-vst.so", 1);

} // namespace
