// Trace lines and scopes sit on hot paths (blocks, the GUI's draw pass); while tracing is off they must
// cost one load of the switch and nothing else.
#include "platform/common/LogUtils.h"

#include <benchmark/benchmark.h>

namespace
{

int Expensive(int iValue)
{
    benchmark::DoNotOptimize(iValue);
    return iValue * 3;
}

void BM_TraceLineOff(benchmark::State& ioState)
{
    SetTraceEnabled(false);
    int i = 0;
    for (auto _ : ioState)
    {
        QRV_TRACE("value %d of %s", Expensive(++i), "bench");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TraceLineOff);

void BM_TraceScopeOff(benchmark::State& ioState)
{
    SetTraceEnabled(false);
    for (auto _ : ioState)
    {
        QRV_TRACE_SCOPE("Bench::scope");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TraceScopeOff);

// The floor both are measured against: the same loop without a trace.
void BM_EmptyLoop(benchmark::State& ioState)
{
    for (auto _ : ioState)
        benchmark::ClobberMemory();
}
BENCHMARK(BM_EmptyLoop);

} // namespace
