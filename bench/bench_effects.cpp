// The effect blocks' per-block cost: ns per 64-frame stereo block of noise at 48 kHz through one block
// (the chorus at 5 voices, the delay at its defaults, the phaser at 22 and 104 stages, both resonators at
// 12 strings, the tremolo with and without its filter, the noise playing), called as the filter base calls it
// after the pull; and the delay's clearing block (every line of both channels zeroed, then the block
// processed).
#include "effects/EffectBlockTypes.h"
#include "effects/cDelayBlock.h"
#include "effects/cNoiseBlock.h"
#include "platform/common/Model/ModelUtils.h"
#include "tests/sampler/FakeStack.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

constexpr int kFrames = 64;

struct cEffectBench
{
    std::shared_ptr<Model::iStore> fStore = Model::createStore(1024);
    std::shared_ptr<Model::iObserverHandle> fHandle = fStore->createObserverHandle(nullptr, false);
    std::vector<float> fNoise = std::vector<float>(2 * kFrames * 64);
    std::vector<float> fLeft = std::vector<float>(kFrames);
    std::vector<float> fRight = std::vector<float>(kFrames);
    float* fBuffers[2] = {fLeft.data(), fRight.data()};
    size_t fNext = 0;

    cEffectBench()
    {
        Model::findOrCreateFloatObject(fStore, "HostTempo", 120.0f);
        uint32_t seed = 1;
        for (float& sample : fNoise)
        {
            seed = seed * 1664525u + 1013904223u;
            sample = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        }
    }
    // A block of the type, made by the factory, switched on and prepared.
    std::shared_ptr<Block::abcFilter> make(const char* iType)
    {
        Block::cBlockFactory factory;
        Block::registerEffectBlockTypes(factory);
        std::shared_ptr<Block::iBlock> made;
        factory.create(made, Block::cBlockSpec(std::string("Root/") + iType, iType, fStore, fHandle, fHandle,
                                               "E_", "", false, false, nullptr));
        auto block = std::dynamic_pointer_cast<Block::abcFilter>(made);
        fStore->setFloat(fStore->lookupId("E_Enable"), 1.0f);
        block->prepare(48000.0, kFrames);
        return block;
    }
    void process(Block::abcFilter& ioBlock)
    {
        std::copy_n(fNoise.begin() + static_cast<std::ptrdiff_t>(fNext), kFrames, fLeft.begin());
        std::copy_n(fNoise.begin() + static_cast<std::ptrdiff_t>(fNext + kFrames), kFrames, fRight.begin());
        fNext = (fNext + 2 * kFrames) % fNoise.size();
        float level = 1.0f;
        ioBlock.processAudio(kFrames, 2, fBuffers, &level);
        benchmark::DoNotOptimize(fLeft.data());
    }
};

// Parameters (without the prefix) set before the block runs.
using tSettings = std::vector<std::pair<const char*, float>>;

// The chorus at its default 5 voices, the delay at its defaults; others as their settings say.
void BM_Effect(benchmark::State& ioState, const char* iType, const tSettings& iSettings)
{
    cEffectBench bench;
    auto block = bench.make(iType);
    for (const auto& [name, value] : iSettings)
        bench.fStore->setFloat(bench.fStore->lookupId((std::string("E_") + name).c_str()), value);
    for (int i = 0; i < 100; ++i)
        bench.process(*block);
    for (auto _ : ioState)
        bench.process(*block);
    ioState.SetItemsProcessed(ioState.iterations());
}
BENCHMARK_CAPTURE(BM_Effect, BitColor, "cBitColor", tSettings{});
BENCHMARK_CAPTURE(BM_Effect, Chorus5Voices, "cChorus", tSettings{});
BENCHMARK_CAPTURE(BM_Effect, Delay, "cDelay", tSettings{});
BENCHMARK_CAPTURE(BM_Effect, Phaser22Stages, "cPhaser", tSettings{}); // 20 at 44.11 kHz
BENCHMARK_CAPTURE(BM_Effect, Phaser104Stages, "cPhaser", tSettings{{"Stages", 200.0f}});
BENCHMARK_CAPTURE(BM_Effect, Reso12, "cReso12", tSettings{{"HiddenEnable", 1.0f}});
BENCHMARK_CAPTURE(BM_Effect, ResoX12Strings, "cResoX", tSettings{});
BENCHMARK_CAPTURE(BM_Effect, Tremolo, "cTremolo", tSettings{{"PannerDepth", 0.5f}});
BENCHMARK_CAPTURE(BM_Effect, TremoloFilter, "cTremolo",
                  tSettings{{"PannerDepth", 0.5f}, {"FilterEnable", 1.0f}});

// The noise playing from an in-memory recording with its gate held open by the input, its envelope at 1
// after the first 10 ms.
void BM_NoisePlaying(benchmark::State& ioState)
{
    cEffectBench bench;
    SamplerTest::cRampSupplier supplier(48000.0f, 1 << 30);
    auto stack = std::make_shared<SamplerTest::cFakeStack>();
    stack->fLayer.fAlt[0] = &supplier;
    Block::cNoiseBlock::tStacks stacks;
    stacks[0] = stack;
    auto block = std::make_shared<Block::cNoiseBlock>(Block::cBlockSpec("Root/cNoise", "cNoise", bench.fStore,
                                                                        bench.fHandle, bench.fHandle, "E_",
                                                                        "", false, false, nullptr),
                                                      stacks);
    bench.fStore->setFloat(bench.fStore->lookupId("E_Enable"), 1.0f);
    block->prepare(48000.0, kFrames);
    for (int i = 0; i < 100; ++i)
        bench.process(*block);
    for (auto _ : ioState)
        bench.process(*block);
    ioState.SetItemsProcessed(ioState.iterations());
}
BENCHMARK(BM_NoisePlaying);

// Every block clears: 5 C floats a channel (C = 192000 at 48 kHz) before it is processed.
void BM_DelayClearingBlock(benchmark::State& ioState)
{
    cEffectBench bench;
    auto block = std::dynamic_pointer_cast<Block::cDelayBlock>(bench.make("cDelay"));
    const int reset = bench.fStore->lookupId("FX_ResetCounter");
    float counter = 0.0f;
    for (auto _ : ioState)
    {
        bench.fStore->setFloat(reset, counter += 1.0f);
        block->objectChanged(reset, 0);
        bench.process(*block);
    }
    ioState.SetItemsProcessed(ioState.iterations());
}
BENCHMARK(BM_DelayClearingBlock);

} // namespace
