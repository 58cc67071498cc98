// The boot of one instance through the plug-in library's VSTPluginMain: loading the library, reading the
// content, running the boot, audio and GUI scripts, making the graph and the GUI window, and settling, in
// ms (the figure plughost prints as "booted in"). Two cases: the first boot of a fresh process (each
// iteration boots in a child process of its own, so every page it uses is new), and a boot again in the
// same process after the last instance went (as a reboot does). Unloading the library is not timed.
// QRV_VST_PLUGIN names the library (for example build/bench/plugin/BrevanicDrums.so, beside its
// installData). Run pinned to one core (taskset -c 7) with --benchmark_repetitions=3 or more.
//
// One run on a virtual machine loaded to 28 on 8 cores, whose first touch of a page costs tens of
// microseconds, pinned to core 7, medians of 3 repetitions of 5: before the voices became one array
// whose frames only playing writes, the observer handles made their registrations as needed and the
// script pools were prefaulted at prepare, a fresh process booted in 1,275 ms and a boot again took
// 88 ms; after, 702 ms and 215 ms. The second is slower and not yet explained.
#include "tools/plughost/cPlugHost.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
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
    for (auto _ : ioState)
    {
        int fds[2];
        if (pipe(fds) != 0)
        {
            ioState.SkipWithError("pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0)
        {
            // The child boots and reports; it leaves without tearing down, which is not timed.
            double seconds = -1.0;
            try
            {
                cPlugHost host;
                seconds = host.bootVst(library);
                (void)!write(fds[1], &seconds, sizeof seconds);
            }
            catch (...)
            {
                (void)!write(fds[1], &seconds, sizeof seconds);
            }
            _exit(0);
        }
        close(fds[1]);
        double seconds = -1.0;
        const bool read = child > 0 && ::read(fds[0], &seconds, sizeof seconds) == sizeof seconds;
        close(fds[0]);
        if (child > 0)
            waitpid(child, nullptr, 0);
        if (!read || seconds < 0.0)
        {
            ioState.SkipWithError("the child process did not boot the library");
            return;
        }
        ioState.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_BootInAFreshProcess)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BootAgainInTheSameProcess(benchmark::State& ioState)
{
    const char* library = libraryOrSkip(ioState);
    if (!library)
        return;
    std::unique_ptr<cPlugHost> host = std::make_unique<cPlugHost>();
    host->bootVst(library); // the process's first boot is the other case
    for (auto _ : ioState)
    {
        ioState.PauseTiming();
        host.reset(); // closing the library waits for its loader: not timed
        host = std::make_unique<cPlugHost>();
        ioState.ResumeTiming();
        host->bootVst(library);
    }
    host.reset(); // after the timed loop
}
BENCHMARK(BM_BootAgainInTheSameProcess)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace
