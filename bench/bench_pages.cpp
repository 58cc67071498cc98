// Fresh pages made present, 4 MiB of them, and then written one byte per page: "prefault_ms" (on the
// idle's thread) and "touch_ms" (what the audio thread pays), the time their sum. First touch
// alone is what kernels before 5.14 left the audio thread when the prefault of memory other threads may
// write did nothing; locking is their fallback now; populate is the one call newer kernels have.
//
// On a virtual machine, core 3, medians of 5 runs of 50 (load 2.6, then 15-16), time / prefault / touch
// in ms: first touch 14.8 / 0 / 14.8 and 26.2 / 0 / 26.2; locking 6.8 / 1.2 / 5.5 and 11.4 / 1.7 / 9.9;
// populate 10.7 / 1.4 / 9.3 and 13.2 / 1.6 / 11.6. There a page made present still costs something at its
// first write, but the audio thread's share is about a third of what first touch alone left it.
#include "platform/common/PageMemory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace
{
constexpr size_t kBytes = size_t(4) << 20;

enum eWay
{
    eWay_FirstTouch,
    eWay_Locking,
    eWay_Populate
};

void BM_MakePagesPresent(benchmark::State& ioState)
{
    using tClock = std::chrono::steady_clock;
    const auto ms = [](tClock::time_point iFrom, tClock::time_point iTo)
    { return std::chrono::duration<double, std::milli>(iTo - iFrom).count(); };
    const auto way = static_cast<eWay>(ioState.range(0));
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    double prefaultMs = 0.0, touchMs = 0.0;
    for (auto _ : ioState)
    {
        void* mapping = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
        {
            ioState.SkipWithError("mmap failed");
            break;
        }
        const auto begin = reinterpret_cast<uintptr_t>(mapping);
        const auto start = tClock::now();
        if (way == eWay_Locking)
            benchmark::DoNotOptimize(PageMemoryDetail::PopulateByLocking(begin, begin + kBytes));
        else if (way == eWay_Populate)
            benchmark::DoNotOptimize(madvise(mapping, kBytes, MADV_POPULATE_WRITE));
        const auto prefaulted = tClock::now();
        for (size_t at = 0; at < kBytes; at += page)
            static_cast<volatile unsigned char*>(mapping)[at] = 1;
        const auto touched = tClock::now();
        munmap(mapping, kBytes);
        prefaultMs += ms(start, prefaulted);
        touchMs += ms(prefaulted, touched);
        ioState.SetIterationTime(std::chrono::duration<double>(touched - start).count());
    }
    const double n = double(ioState.iterations());
    ioState.counters["prefault_ms"] = prefaultMs / n;
    ioState.counters["touch_ms"] = touchMs / n;
}
BENCHMARK(BM_MakePagesPresent)
    ->ArgName("way")
    ->Arg(eWay_FirstTouch)
    ->Arg(eWay_Locking)
    ->Arg(eWay_Populate)
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
} // namespace
