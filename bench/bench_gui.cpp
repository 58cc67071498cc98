#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "platform/common/StringUtils.h"
#include "tests/gui/WindowTestSupport.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

namespace
{
// The window over the default content's GUI script, on an open editor whose repaints are dropped.
class cBenchWindow : public qrvtest::WindowTest
{
public:
    cBenchWindow()
    {
        std::ifstream in(std::string(QRV_SOURCE_DIR) + "/content/GUIBoot.lua");
        std::stringstream text;
        text << in.rdbuf();
        fDomains.write("app", "GUIBoot.lua", text.str());
        build();
        fWindow->openWindow(nullptr, &fHost);
    }
};

void BM_IdleTickWithNothingToDo(benchmark::State& ioState)
{
    cBenchWindow bench;
    for (auto _ : ioState)
    {
        bench.fWindow->idle();
        bench.fHost.fCalls.clear();
    }
}

void BM_MouseMoveWithOneHook(benchmark::State& ioState)
{
    cBenchWindow bench;
    bench.fWindow->getScript()->doString(
        "moves = 0 onChange('MousePosChange', function() moves = moves + 1 end)");
    float x = 0.0f;
    for (auto _ : ioState)
    {
        x = x < 800.0f ? x + 1.0f : 0.0f;
        bench.fWindow->mouseMove(x, 10.0f);
        bench.fHost.fCalls.clear();
    }
}
} // namespace

BENCHMARK(BM_IdleTickWithNothingToDo);
BENCHMARK(BM_MouseMoveWithOneHook);
