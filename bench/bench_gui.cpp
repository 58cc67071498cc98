/*
 * Times the script-driven GUI window and the raw drawing path. A window booted from the default
 * content's GUI script is timed for an idle tick, a mouse move with one script hook, and a full
 * repaint. Three fixed draw streams are replayed through a 900 x 600 drawing bench. The window
 * benchmarks empty the fake host's recorded calls every iteration, so that record stays small
 * however many iterations run. A draw stream is a flat vector of floats in which each record
 * begins with a number that selects its kind.
 */
#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "platform/common/StringUtils.h"
#include "tests/gui/DrawingTestSupport.h"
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
        // The script is read from the source tree and written into the "app" domain before
        // build(), since building the window looks for GUIBoot.lua there.
        std::ifstream in(std::string(QRV_SOURCE_DIR) + "/content/GUIBoot.lua");
        std::stringstream text;
        text << in.rdbuf();
        fDomains.write("app", "GUIBoot.lua", text.str());
        build();
        // The window is opened only after build(), on the fake host whose calls the benchmarks
        // clear.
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
    // One script handler is registered for 'MousePosChange'; it only counts, so the time is mostly
    // the hook's dispatch.
    bench.fWindow->getScript()->doString(
        "moves = 0 onChange('MousePosChange', function() moves = moves + 1 end)");
    float x = 0.0f;
    for (auto _ : ioState)
    {
        // x runs 1 to 800 and then wraps to 0, so two moves in a row never share a position: 799
        // goes to 800, and 800 goes to 0.
        x = x < 800.0f ? x + 1.0f : 0.0f;
        bench.fWindow->mouseMove(x, 10.0f);
        bench.fHost.fCalls.clear();
    }
}
// A frame of 2,000 records at 900 x 600: fills, frames, lines, circles and bars in turn.
void BM_DrawStream2000Records(benchmark::State& ioState)
{
    qrvtest::DrawingBench bench(900, 600);
    std::vector<float> stream;
    for (int i = 0; i < 2000; ++i)
    {
        // The moduli keep a 40 x 30 shape inside 900 x 600; for i = 30, x = 1110 % 860 = 250 and y
        // = 690 % 560 = 130.
        const float x = float((i * 37) % 860), y = float((i * 23) % 560);
        // i % 5 rotates through the five kinds, so each kind makes up 400 of the 2,000 records.
        switch (i % 5)
        {
        case 0:
            stream.insert(stream.end(), {1002, x, y, 40, 30, float(0x203040 + i), 0.8f, 0, 0});
            break;
        case 1:
            stream.insert(stream.end(), {1003, x, y, 40, 30, 2, 0xFFFFFF, 1, 0});
            break;
        case 2:
            stream.insert(stream.end(), {1004, x, y, x + 30, y + 20, 0xFF8800, 1, 2, 1.5f});
            break;
        case 3:
            stream.insert(stream.end(), {1006, x + 15, y + 15, 12, 10, 0x44AAEE, 1, 3, 0});
            break;
        default:
            // This kind's record is 13 floats long, while the other four are 9.
            stream.insert(stream.end(), {1014, x, y, 40, 30, 0xFF00, 1, 2, 6, 5, 30, 10, 30});
            break;
        }
    }
    for (auto _ : ioState)
        bench.run(stream);
    // Items are records, so the rate reads as records drawn per second.
    ioState.SetItemsProcessed(ioState.iterations() * 2000);
}

void BM_CrushRectPixels(benchmark::State& ioState)
{
    qrvtest::DrawingBench bench(900, 600);
    // A single record covers the whole 900 x 600 surface, and items are counted as pixels.
    const std::vector<float> record{1009, 0, 0, 900, 600, 0.37f, 0.6f, 0.4f, 0.8f};
    for (auto _ : ioState)
        bench.run(record);
    ioState.SetItemsProcessed(ioState.iterations() * 900 * 600);
}

void BM_SpectrumDraw(benchmark::State& ioState)
{
    qrvtest::DrawingBench bench(900, 600);
    const std::vector<float> record{1012, 100,   100,   507, 300,      0.55f, 0.35f,    0.62f, 0.5f,
                                    0.3f, 0.45f, 0.25f, 1,   0x4FB3E8, 0.45f, 0xE6E2D8, 1,     0};
    for (auto _ : ioState)
        bench.run(record);
}

// One full pass of the default content's face over the whole window.
void BM_DefaultContentFullPass(benchmark::State& ioState)
{
    cBenchWindow bench;
    std::vector<cGUIUpdateRegion> regions;
    for (auto _ : ioState)
    {
        // The whole window is marked dirty and flushed first, so every draw repaints everything;
        // regions is emptied so each draw starts from no regions.
        bench.fWindow->addDirtyRect(0, 0, 900, 600);
        bench.fWindow->flushRepaint();
        regions.clear();
        bench.fWindow->draw(0, 0, 0, 0, regions);
        bench.fHost.fCalls.clear();
    }
}
} // namespace

// Google Benchmark runs benchmarks in registration order, so the drawing streams run before the
// window benchmarks.
BENCHMARK(BM_DrawStream2000Records);
BENCHMARK(BM_CrushRectPixels);
BENCHMARK(BM_SpectrumDraw);
BENCHMARK(BM_DefaultContentFullPass);
BENCHMARK(BM_IdleTickWithNothingToDo);
BENCHMARK(BM_MouseMoveWithOneHook);
