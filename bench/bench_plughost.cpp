// The whole offline render of the built kit's dense groove (128 s, 200 voices) through the plug-in
// library's VSTPluginMain, host buffers of 512 frames at 48 kHz, every output kept as the offline host
// keeps it (no file): x real time. QRV_VST_PLUGIN names the library (for example
// build/release/plugin/BrevanicDrums.so, beside its installData) and QRV_GROOVES_DIR the grooves make_kit
// wrote (build/release/grooves).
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
void BM_DenseGrooveThroughTheLibrary(benchmark::State& state)
{
    const char* library = std::getenv("QRV_VST_PLUGIN");
    const char* grooves = std::getenv("QRV_GROOVES_DIR");
    if (!library || !grooves)
    {
        state.SkipWithError("set QRV_VST_PLUGIN and QRV_GROOVES_DIR");
        return;
    }
    std::ifstream stream(std::string(grooves) + "/dense.mid", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(stream)),
                                     std::istreambuf_iterator<char>());
    const cHostMidiFile file = readMidiFile(bytes);
    cPlugHostOptions options;
    double rendered = 0.0;
    std::unique_ptr<cPlugHost> host;
    for (auto _ : state)
    {
        state.PauseTiming();
        host.reset(); // closing the library waits for its loader: not timed
        host = std::make_unique<cPlugHost>();
        host->bootVst(library);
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
    state.counters["x_real_time"] = benchmark::Counter(rendered / options.fRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DenseGrooveThroughTheLibrary)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace
