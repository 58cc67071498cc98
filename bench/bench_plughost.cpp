// The whole offline render of the built kit's dense groove (128 s, 200 voices) through the plug-in
// library's VSTPluginMain, host buffers of 512 frames at 48 kHz, every output kept as the offline host
// keeps it (no file): x real time. QRV_VST_PLUGIN names the library (for example
// build/release/plugin/BrevanicDrums.so, beside its installData) and QRV_GROOVES_DIR the grooves make_kit
// wrote (build/release/grooves). BM_FileThroughTheLibrary renders the MIDI file QRV_RENDER_MIDI at
// QRV_RENDER_RATE Hz (44100 if unset) the same way, and gives the time of a 64-frame block: with
// bench/peer/make_near_silent.py's file, what a block costs when almost nothing sounds.
#include "tools/plughost/cPlugHost.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Renders the file through a fresh instance per iteration (its boot not timed); returns the frames.
double RenderThroughTheLibrary(benchmark::State& state, const char* iLibrary, const std::string& iMidi,
                               const cPlugHostOptions& options)
{
    std::ifstream stream(iMidi, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(stream)),
                                     std::istreambuf_iterator<char>());
    const cHostMidiFile file = readMidiFile(bytes);
    double rendered = 0.0;
    std::unique_ptr<cPlugHost> host;
    for (auto _ : state)
    {
        state.PauseTiming();
        host.reset(); // closing the library waits for its loader: not timed
        host = std::make_unique<cPlugHost>();
        host->bootVst(iLibrary);
        float sum = 0.0f;
        state.ResumeTiming();
        host->render(file, options,
                     [&](float* const* iOut, int iNumOut, int iFrames)
                     {
                         for (int c = 0; c < iNumOut; ++c)
                             sum += iOut[c][iFrames - 1];
                         rendered += iFrames;
                     });
        benchmark::DoNotOptimize(sum);
    }
    host.reset(); // after the timed loop
    return rendered;
}

void BM_DenseGrooveThroughTheLibrary(benchmark::State& state)
{
    const char* library = std::getenv("QRV_VST_PLUGIN");
    const char* grooves = std::getenv("QRV_GROOVES_DIR");
    if (!library || !grooves)
    {
        state.SkipWithError("set QRV_VST_PLUGIN and QRV_GROOVES_DIR");
        return;
    }
    const cPlugHostOptions options;
    const double rendered =
        RenderThroughTheLibrary(state, library, std::string(grooves) + "/dense.mid", options);
    state.counters["x_real_time"] = benchmark::Counter(rendered / options.fRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DenseGrooveThroughTheLibrary)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FileThroughTheLibrary(benchmark::State& state)
{
    const char* library = std::getenv("QRV_VST_PLUGIN");
    const char* midi = std::getenv("QRV_RENDER_MIDI");
    if (!library || !midi)
    {
        state.SkipWithError("set QRV_VST_PLUGIN and QRV_RENDER_MIDI");
        return;
    }
    cPlugHostOptions options;
    if (const char* rate = std::getenv("QRV_RENDER_RATE"))
        options.fRate = std::atof(rate);
    else
        options.fRate = 44100.0;
    const double rendered = RenderThroughTheLibrary(state, library, midi, options);
    // Seconds per 64-frame block, shown in the unit's scale of the counter (us with kInvert).
    state.counters["us_per_block"] =
        benchmark::Counter(rendered / 64.0 / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FileThroughTheLibrary)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace
