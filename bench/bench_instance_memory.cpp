// What instances of the plug-in library hold: N instances booted in one fresh process through the
// library's VSTPluginMain, each then rendering the first 10 s of the built kit's basic groove (44.1 kHz,
// host buffers of 512 frames, idle every 29 ms as plughost ticks it). Counters, medians over the
// iterations: the process's anonymous memory at the end (RssAnon, KiB), what the instances added to it
// since before the first boot, and the minor page faults they took. QRV_VST_PLUGIN names the library
// (beside its installData) and QRV_GROOVES_DIR the grooves make_kit wrote; without the grooves the
// instances are only booted. Each iteration runs in a child process of its own, so every page is new.
//
// Two rounds on a virtual machine loaded to 23 on 8 cores, the same bench program hosting three builds of
// the library that differ only in the observer queues (medians of 5; RssAnon at the end / minor faults):
// every queue's pages made present with its handle's first registration, 25,640 KiB / 6,332 for one
// instance and 71,280 KiB / 17,742 for four; no page made present before its first write (the audio
// thread faulting them in as it pushes), 21,856 KiB / 5,388 and 56,520 KiB / 14,053; only the pages
// ahead of each queue's writes, kept ahead from the idle, 21,800 KiB / 5,372 and 56,624 KiB / 14,079.
#include "bench/ChildProcess.h"
#include "tools/plughost/cPlugHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace
{
struct sMemory
{
    double anonKiB = -1.0;
    double addedKiB = 0.0;
    double minorFaults = 0.0;
};

// The process's resident anonymous memory in KiB (-1 when it cannot be read).
double rssAnonKiB()
{
    double kib = -1.0;
    if (FILE* file = std::fopen("/proc/self/status", "re"))
    {
        char line[256];
        while (std::fgets(line, sizeof line, file))
            if (std::strncmp(line, "RssAnon:", 8) == 0)
                kib = std::strtod(line + 8, nullptr);
        std::fclose(file);
    }
    return kib;
}

double minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

// Boots iCount instances and renders through each; in the child process.
sMemory bootAndRender(const char* iLibrary, const char* iGrooves, int iCount)
{
    std::vector<uint8_t> bytes;
    if (iGrooves)
    {
        std::ifstream stream(std::string(iGrooves) + "/basic.mid", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }
    const cHostMidiFile file = bytes.empty() ? cHostMidiFile{} : readMidiFile(bytes);
    cPlugHostOptions options;
    options.fRate = 44100.0;
    options.fLength = 10.0;
    const double anonBefore = rssAnonKiB();
    const double faultsBefore = minorFaults();
    std::vector<std::unique_ptr<cPlugHost>> hosts;
    for (int i = 0; i < iCount; ++i)
    {
        hosts.push_back(std::make_unique<cPlugHost>());
        hosts.back()->bootVst(iLibrary);
    }
    float sum = 0.0f;
    if (!bytes.empty())
        for (auto& host : hosts)
            host->render(file, options,
                         [&](float* const* iOut, int iNumOut, int iFrames)
                         {
                             for (int c = 0; c < iNumOut; ++c)
                                 sum += iOut[c][iFrames - 1];
                         });
    benchmark::DoNotOptimize(sum);
    sMemory memory;
    memory.anonKiB = rssAnonKiB();
    memory.addedKiB = memory.anonKiB - anonBefore;
    memory.minorFaults = minorFaults() - faultsBefore;
    return memory;
}

double median(std::vector<double> iValues)
{
    std::sort(iValues.begin(), iValues.end());
    const size_t n = iValues.size();
    return n == 0 ? 0.0 : (n % 2 ? iValues[n / 2] : (iValues[n / 2 - 1] + iValues[n / 2]) / 2.0);
}

void BM_InstancesInAFreshProcess(benchmark::State& ioState)
{
    const char* library = std::getenv("QRV_VST_PLUGIN");
    if (!library)
    {
        ioState.SkipWithError("set QRV_VST_PLUGIN");
        return;
    }
    const char* grooves = std::getenv("QRV_GROOVES_DIR");
    const int count = static_cast<int>(ioState.range(0));
    std::vector<double> anon, added, faults;
    for (auto _ : ioState)
    {
        sMemory memory;
        const bool read = RunInChildProcess(
            [&](sMemory& oMemory) { oMemory = bootAndRender(library, grooves, count); }, memory);
        if (!read || memory.anonKiB < 0.0)
        {
            ioState.SkipWithError("the child process did not boot the library");
            return;
        }
        anon.push_back(memory.anonKiB);
        added.push_back(memory.addedKiB);
        faults.push_back(memory.minorFaults);
    }
    ioState.counters["anon_kib"] = median(anon);
    ioState.counters["added_kib"] = median(added);
    ioState.counters["minflt"] = median(faults);
}
BENCHMARK(BM_InstancesInAFreshProcess)->Arg(1)->Arg(4)->Iterations(5)->Unit(benchmark::kMillisecond);
} // namespace
