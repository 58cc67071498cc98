/*
 * Times two paths of the GUI window. The first is a script calling a thin procedure through
 * proc(), a thousand times per script run, on a window booted from an empty GUI script. The second
 * is the static addSampleData, which fades a million constant samples into a target buffer; it is
 * run once for each of the fade arguments 0, 1 and -1.
 */
#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "tests/gui/WindowTestSupport.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int kCallsPerRun = 1000;

// proc() of a procedure that only converts its arguments and answers, 1,000 calls per script run.
void BM_ThinProcedureFromTheScript(benchmark::State& ioState)
{
    qrvtest::WindowTest bench;
    bench.fDomains.write("app", "GUIBoot.lua", "");
    bench.build();
    // thin is defined once before the loop, so each timed run only parses a short call and loops.
    bench.fWindow->getScript()->doString("function thin(n) for i = 1, n do proc('getWrapperType') end end");
    for (auto _ : ioState)
        bench.fWindow->getScript()->doString("thin(" + std::to_string(kCallsPerRun) + ")");
    // Items are proc() calls, so the rate reads as calls per second.
    ioState.SetItemsProcessed(ioState.iterations() * kCallsPerRun);
}

void BM_AddSampleDataWithAFadeOverAMillionSamples(benchmark::State& ioState)
{
    constexpr int64_t kSamples = 1000000;
    std::vector<float> source(kSamples, 0.5f), target(kSamples, 0.0f);
    for (auto _ : ioState)
    {
        cLuaGGUIWindow::addSampleData({source.data(), kSamples}, 0, {target.data(), kSamples}, 0, kSamples,
                                      ioState.range(0), 0.8f);
        benchmark::DoNotOptimize(target.data());
    }
    // Items are samples, so the three arguments can be compared per sample.
    ioState.SetItemsProcessed(ioState.iterations() * kSamples);
}
} // namespace

BENCHMARK(BM_ThinProcedureFromTheScript);
BENCHMARK(BM_AddSampleDataWithAFadeOverAMillionSamples)->Arg(0)->Arg(1)->Arg(-1);
