// The boot of one instance through the plug-in library's VSTPluginMain: loading the library, reading the
// content, running the boot, audio and GUI scripts, making the graph and the GUI window, and settling, in
// ms (the figure plughost prints as "booted in"). Two cases: the first boot of a fresh process (each
// iteration boots in a child process of its own, so every page it uses is new), and a boot again in the
// same process after the last instance went (as a reboot does). Unloading the library is not timed.
// QRV_VST_PLUGIN names the library (for example build/bench/plugin/BrevanicDrums.so, beside its
// installData). Run pinned to one core (taskset -c 7) with --benchmark_repetitions=3 or more.
//
// Each case also reports the process's CPU time per boot (every thread) and its minor page faults: on a
// loaded machine the wall time holds the waits for the core as well, so compare builds by cpu_ms and
// minflt, interleaved in one run (A B A B ...).
//
// One run on a virtual machine loaded to 28 on 8 cores, whose first touch of a page costs tens of
// microseconds, pinned to core 7, medians of 3 repetitions of 5: before the voices became one array
// whose frames only playing writes, the observer handles made their registrations as needed and the
// script pools were prefaulted at prepare, a fresh process booted in 1,275 ms and a boot again took
// 88 ms; after, 702 ms and 215 ms. The second pair came from runs apart in time: builds from before
// and after that work, interleaved in one run (load 19-24, core 7, medians of 5), boot again in
// 126 / 128 ms of wall time, 60 / 62 ms of CPU time and 1,327 / 1,467 faults on the same content, and
// callgrind counts 699 / 629 M instructions for a first boot and five again: no slower boot again.
// Large arrays whose making writes them then took their pages in one call first (store, observers,
// rings, event lists, voices); interleaved, load 57-67, core 7, medians of 5, before / after: a fresh
// process 850 / 734 ms of wall time and 284 / 231 ms of CPU time; a boot again 415 / 361 ms and
// 109 / 100 ms. Most of the fresh boot's CPU time is still first touches (file reads into sample
// memory, stacks, parameters, plug-ins' tables) and the loader's relocations.
//
// Here a first touch of a page that traps costs some 100 to 200 us under load, one made present with many
// others in one call 5 to 15 us. Then the HTTP library's set-up went to the first transfer, the sample
// loads, the audio script's boot and the slots' parameter sets took fewer pages one by one, and the job
// ring's pages went to the prepare; interleaved, load 12-14, core 5, medians of 6 runs of 5, before /
// after: a fresh process 180 / 149 ms of wall time, 136 / 120 ms of CPU time and 4,306 / 3,800 faults; a
// boot again 88 / 76 ms and 63 / 62 ms.
#include "bench/ChildProcess.h"
#include "tools/plughost/cPlugHost.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include <sys/resource.h>

namespace
{
// CPU time of every thread of the process and its minor page faults: on a loaded machine the wall time
// also holds the waits for the core, these two do not.
struct sUsage
{
    double cpuMs = 0.0;
    double minorFaults = 0.0;
};

sUsage usageNow()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& inTime) { return inTime.tv_sec * 1e3 + inTime.tv_usec / 1e3; };
    return {ms(usage.ru_utime) + ms(usage.ru_stime), static_cast<double>(usage.ru_minflt)};
}

struct sBootReport
{
    double seconds = -1.0;
    sUsage usage;
};

void reportUsage(benchmark::State& ioState, const sUsage& inTotal)
{
    const double boots = static_cast<double>(ioState.iterations());
    ioState.counters["cpu_ms"] = inTotal.cpuMs / boots;
    ioState.counters["minflt"] = inTotal.minorFaults / boots;
}

const char* libraryOrSkip(benchmark::State& ioState)
{
    const char* library = std::getenv("QRV_VST_PLUGIN");
    if (!library)
        ioState.SkipWithError("set QRV_VST_PLUGIN");
    return library;
}

void BM_BootInAFreshProcess(benchmark::State& ioState)
{
    const char* library = libraryOrSkip(ioState);
    if (!library)
        return;
    sUsage total;
    for (auto _ : ioState)
    {
        // The child boots and reports; it leaves without tearing down, which is not timed.
        sBootReport report;
        const bool read = RunInChildProcess(
            [library](sBootReport& oReport)
            {
                cPlugHost host;
                const sUsage before = usageNow();
                oReport.seconds = host.bootVst(library);
                const sUsage after = usageNow();
                oReport.usage = {after.cpuMs - before.cpuMs, after.minorFaults - before.minorFaults};
            },
            report);
        if (!read || report.seconds < 0.0)
        {
            ioState.SkipWithError("the child process did not boot the library");
            return;
        }
        ioState.SetIterationTime(report.seconds);
        total.cpuMs += report.usage.cpuMs;
        total.minorFaults += report.usage.minorFaults;
    }
    reportUsage(ioState, total);
}
BENCHMARK(BM_BootInAFreshProcess)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BootAgainInTheSameProcess(benchmark::State& ioState)
{
    const char* library = libraryOrSkip(ioState);
    if (!library)
        return;
    std::unique_ptr<cPlugHost> host = std::make_unique<cPlugHost>();
    host->bootVst(library); // the process's first boot is the other case
    sUsage total;
    for (auto _ : ioState)
    {
        ioState.PauseTiming();
        host.reset(); // closing the library waits for its loader: not timed
        host = std::make_unique<cPlugHost>();
        const sUsage before = usageNow();
        ioState.ResumeTiming();
        host->bootVst(library);
        ioState.PauseTiming();
        const sUsage after = usageNow();
        total.cpuMs += after.cpuMs - before.cpuMs;
        total.minorFaults += after.minorFaults - before.minorFaults;
        ioState.ResumeTiming();
    }
    reportUsage(ioState, total);
    host.reset(); // after the timed loop
}
BENCHMARK(BM_BootAgainInTheSameProcess)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace
