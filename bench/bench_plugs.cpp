// The plugs' per-block cost: ns per 64-frame stereo block of noise at 48 kHz through one plug with
// working settings, and through a "cPlugChain" block of four plugs with a bound parameter, called as
// the filter base calls it after the pull.
#include "bench/NoiseBlocks.h"
#include "effects/cPlugChainBlock.h"
#include "platform/common/Model/ModelUtils.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{

// A plug type for CreateAEPlug, one parameter index, and the value set there before Prepare.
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
    // A plug that is not stereo gets a twin of the same type, so the two carry one channel each.
    std::shared_ptr<iAEPlug> twin = plug->IsStereo() ? nullptr : CreateAEPlug(iSetting.fType, nullptr);
    // Both get the same setting and are prepared at 48 kHz for kFrames; for a stereo plug the twin
    // is null and skipped.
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
            // Each mono plug gets its own channel's buffer in both buffer places; a stereo plug
            // gets left, then right.
            plug->Process(kFrames, false, &silent, noise.fLeft.data(), noise.fLeft.data());
            twin->Process(kFrames, false, &silent, noise.fRight.data(), noise.fRight.data());
        }
        else
            plug->Process(kFrames, false, &silent, noise.fLeft.data(), noise.fRight.data());
        // Keeps the processed buffer observable so the work can't be dropped.
        benchmark::DoNotOptimize(noise.fLeft.data());
    }
    // One item per block, so items per second read as kFrames-frame blocks per second.
    ioState.SetItemsProcessed(ioState.iterations());
}
// Each capture registers BM_Plug under its own name with the setting passed by value; the index
// and the value pick the parameter that makes the plug do work.
BENCHMARK_CAPTURE(BM_Plug, Gain, cPlugSetting{"gain", 1, -6.0f});
BENCHMARK_CAPTURE(BM_Plug, ZRGain, cPlugSetting{"zrgain", 0, 0.7f});
BENCHMARK_CAPTURE(BM_Plug, Delay, cPlugSetting{"delay", 0, 10.0f});
BENCHMARK_CAPTURE(BM_Plug, PanWidth, cPlugSetting{"panWidth", 1, 0.5f});
// The lp6 and hp6 captures are named Twins; a twin is made only when IsStereo is false.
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

// Two parameters found by name, the rate for Prepare, and an optional third name to glide.
struct cShapingSetting
{
    const char* fType;
    const char* fParam;
    float fValue;
    const char* fParam2;
    float fValue2;
    // The sample rate given to Prepare; 192000 runs the reverbs at four times the 48 kHz rate.
    float fRate;
    const char* fGlideParam; // changed every block between two values, or null
};

// The distortions at a shape, the compressor steady or gliding, the reverbs at 48 kHz and at 192 kHz
// (a quarter of the rate inside): ns per 64-frame stereo block of noise.
void BM_ShapingPlug(benchmark::State& ioState, cShapingSetting iSetting)
{
    std::shared_ptr<iAEPlug> plug = CreateAEPlug(iSetting.fType, nullptr);
    // Indexes come from GetParamIndex, so the names must match the plug's own parameter names.
    plug->SetParam(plug->GetParamIndex(iSetting.fParam), iSetting.fValue);
    plug->SetParam(plug->GetParamIndex(iSetting.fParam2), iSetting.fValue2);
    plug->Prepare(iSetting.fRate, kFrames, true);
    // -1 means no glide; otherwise the loop sets this parameter on every block.
    const int glide = iSetting.fGlideParam ? plug->GetParamIndex(iSetting.fGlideParam) : -1;
    cNoiseBlocks noise;
    int block = 0;
    for (auto _ : ioState)
    {
        noise.next();
        if (glide >= 0)
            plug->SetParam(glide, ++block % 2 ? -30.0f : -20.0f);
        bool silent = false;
        plug->Process(kFrames, false, &silent, noise.fLeft.data(), noise.fRight.data());
        benchmark::DoNotOptimize(noise.fLeft.data());
    }
    ioState.SetItemsProcessed(ioState.iterations());
}
BENCHMARK_CAPTURE(BM_ShapingPlug, DistortShape0,
                  cShapingSetting{"distort", "shape", 0.0f, "amount", 70.0f, 48000.0f, nullptr});
BENCHMARK_CAPTURE(BM_ShapingPlug, DistortShape1,
                  cShapingSetting{"distort", "shape", 1.0f, "amount", 70.0f, 48000.0f, nullptr});
BENCHMARK_CAPTURE(BM_ShapingPlug, DistortShape2,
                  cShapingSetting{"distort", "shape", 2.0f, "amount", 70.0f, 48000.0f, nullptr});
BENCHMARK_CAPTURE(BM_ShapingPlug, DistortShape3,
                  cShapingSetting{"distort", "shape", 3.0f, "amount", 70.0f, 48000.0f, nullptr});
BENCHMARK_CAPTURE(BM_ShapingPlug, MagicShape0,
                  cShapingSetting{"magicDistort", "shape", 0.0f, "amount", 70.0f, 48000.0f, nullptr});
BENCHMARK_CAPTURE(BM_ShapingPlug, MagicShape1,
                  cShapingSetting{"magicDistort", "shape", 1.0f, "amount", 70.0f, 48000.0f, nullptr});
BENCHMARK_CAPTURE(BM_ShapingPlug, MagicShape2,
                  cShapingSetting{"magicDistort", "shape", 2.0f, "amount", 70.0f, 48000.0f, nullptr});
BENCHMARK_CAPTURE(BM_ShapingPlug, MagicShape3,
                  cShapingSetting{"magicDistort", "shape", 3.0f, "amount", 70.0f, 48000.0f, nullptr});
// Steady and gliding share ratio and threshold; gliding also moves Threshold between -30 and -20
// on every block.
BENCHMARK_CAPTURE(BM_ShapingPlug, CompSteady,
                  cShapingSetting{"modernSoftComp", "Ratio", 4.0f, "Threshold", -20.0f, 48000.0f, nullptr});
BENCHMARK_CAPTURE(BM_ShapingPlug, CompGliding,
                  cShapingSetting{"modernSoftComp", "Ratio", 4.0f, "Threshold", -20.0f, 48000.0f,
                                  "Threshold"});
// All reverbs run with decay and diffusion at 0.5; the 48k and 192k captures differ only in rate.
BENCHMARK_CAPTURE(BM_ShapingPlug, Ambience48k,
                  cShapingSetting{"ambienceVerb", "Decay", 0.5f, "Diffusion", 0.5f, 48000.0f, nullptr});
BENCHMARK_CAPTURE(BM_ShapingPlug, Room48k,
                  cShapingSetting{"roomVerb", "Decay", 0.5f, "Diffusion", 0.5f, 48000.0f, nullptr});
BENCHMARK_CAPTURE(BM_ShapingPlug, Hall48k,
                  cShapingSetting{"hallVerb", "Decay", 0.5f, "Diffusion", 0.5f, 48000.0f, nullptr});
BENCHMARK_CAPTURE(BM_ShapingPlug, Plate48k,
                  cShapingSetting{"plateVerb", "Decay", 0.5f, "Diffusion", 0.5f, 48000.0f, nullptr});
BENCHMARK_CAPTURE(BM_ShapingPlug, Ambience192k,
                  cShapingSetting{"ambienceVerb", "Decay", 0.5f, "Diffusion", 0.5f, 192000.0f, nullptr});
BENCHMARK_CAPTURE(BM_ShapingPlug, Room192k,
                  cShapingSetting{"roomVerb", "Decay", 0.5f, "Diffusion", 0.5f, 192000.0f, nullptr});
BENCHMARK_CAPTURE(BM_ShapingPlug, Hall192k,
                  cShapingSetting{"hallVerb", "Decay", 0.5f, "Diffusion", 0.5f, 192000.0f, nullptr});
BENCHMARK_CAPTURE(BM_ShapingPlug, Plate192k,
                  cShapingSetting{"plateVerb", "Decay", 0.5f, "Diffusion", 0.5f, 192000.0f, nullptr});

// A chain block of four plugs, the filter frequency bound to a parameter, the limiter's meter written back.
void BM_PlugChainOfFour(benchmark::State& ioState)
{
    std::shared_ptr<Model::iStore> store = Model::createStore(1024);
    std::shared_ptr<Model::iObserverHandle> handle = store->createObserverHandle(nullptr, false);
    // Tab-separated rows under a header naming plug, param, value, min, max and scale: lp12's freq
    // is bound to Cutoff over 100 to 10000 on a log scale, and the satLimit rows end with Meter
    // over -60 to 0.
    const std::string table = "plug\tparam\tvalue\tmin\tmax\tscale\n"
                              "lp12\tfreq\tCutoff\t100\t10000\tlog\n"
                              "delay\tmaxTime\t500\n-\ttime\t10\n"
                              "panWidth\twidth\t0.5\n"
                              "satLimit\tthreshold\t-6\n-\t<0\tMeter\t-60\t0\n";
    // Objects the block makes take the P_ prefix from the spec, which is why the bound parameter
    // is looked up as P_Cutoff.
    Block::cPlugChainBlock block(
        Block::cBlockSpec("Root/P", "cPlugChain", store, handle, handle, "P_", table, false, false, nullptr),
        true);
    // The bound parameter is set once, before prepare, and left alone during the timed loop.
    store->setFloat(store->lookupId("P_Cutoff"), 0.5f);
    block.prepare(48000.0, kFrames);
    cNoiseBlocks noise;
    // Two channel pointers into the noise buffers, handed to processAudio on every block.
    float* buffers[2] = {noise.fLeft.data(), noise.fRight.data()};
    for (auto _ : ioState)
    {
        noise.next();
        // level is reset to 1 before each block because processAudio receives its address.
        float level = 1.0f;
        block.processAudio(kFrames, 2, buffers, &level);
        benchmark::DoNotOptimize(noise.fLeft.data());
    }
    // Items are blocks, as in BM_Plug.
    ioState.SetItemsProcessed(ioState.iterations());
}
BENCHMARK(BM_PlugChainOfFour);

} // namespace
