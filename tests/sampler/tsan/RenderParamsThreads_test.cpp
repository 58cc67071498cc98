// Writes of the parameters the render reads, from another thread while the audio thread renders: the
// block after the last write renders with the last values; and a block that goes while a writer still
// writes them is not called any more. Run clean under ThreadSanitizer with the tsan preset.
#include "platform/audio/KVSampler/SamplerCurves.h"
#include "platform/audio/KVSampler/cAEVoice.h"
#include "platform/audio/KVSampler/cKVSamplerBlock.h"
#include "tests/sampler/KitTestSupport.h"
#include "tests/sampler/tsan/IdleTicker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace SamplerTest;

TEST(SamplerThreads, RenderParamsWrittenOnAnotherThreadActInTheNextBlock)
{
    auto store = Model::createStore(4000);
    auto globals = std::make_shared<cFakeGlobals>();
    store->setFloat(store->createObject("SampleRate", 0), 44100.0f);
    const Block::cBlockSpec blockSpec = MakeSpec(store, globals, kOneKickKit);
    alignas(16) float left[64], right[64];
    float* buffers[2] = {left, right};
    for (int round = 0; round < 8; ++round)
    {
        auto block = std::make_shared<Block::cKVSamplerBlock>(blockSpec);
        block->prepare(44100.0, 64);
        block->setAdopted(true); // run as the engine runs its graph
        const int rate = store->lookupId("Drums_FilterEnvUpdateRate");
        const int vibratoRate = store->lookupId("Drums_Vibrato_Rate");
        const int depth = store->lookupId("Drums_Vibrato_Depth");
        const int bend = store->lookupId("PitchBend");
        ASSERT_NE(rate, -1);
        ASSERT_NE(vibratoRate, -1);
        ASSERT_NE(depth, -1);
        ASSERT_NE(bend, -1);

        // The writer stops at a count the audio thread does not know: its last values differ each round.
        const int writes = 200 + 37 * round;
        std::atomic<bool> started{false};
        std::thread writer(
            [&]
            {
                for (int i = 1; i <= writes; ++i)
                {
                    store->setFloat(rate, float(1 + i % 64));
                    store->setFloat(vibratoRate, float(i % 100) / 100.0f);
                    store->setFloat(depth, float(i % 50) / 50.0f);
                    started.store(true);
                    std::this_thread::yield();
                }
            });
        int stamp = 0;
        float level = 0.0f;
        while (!started.load())
            std::this_thread::yield();
        for (int b = 0; b < 100; ++b, stamp += 64)
            block->process(1000, stamp, 64, 2, buffers, &level);
        writer.join();
        block->process(1000, stamp, 64, 2, buffers, &level);
        stamp += 64;
        const cAEEngineState& state = block->GetEngine().GetEngineState();
        EXPECT_EQ(state.fFilterEnvUpdateRate, 1 + writes % 64) << round;
        EXPECT_EQ(state.fVibratoRate,
                  std::max(ParamCurve(float(writes % 100) / 100.0f, 0.0f, 24.0f, 0.25f), 0.1f))
            << round;
        EXPECT_EQ(state.fVibratoDepth, float(writes % 50) / 50.0f) << round;

        // The block goes while another thread writes a parameter its engine listens to.
        std::atomic<bool> done{false};
        std::thread bender(
            [&]
            {
                for (int i = 0; !done.load(); ++i)
                    store->setFloat(bend, i % 2 ? 0.25f : 0.75f);
            });
        for (int b = 0; b < 20; ++b, stamp += 64)
            block->process(1000, stamp, 64, 2, buffers, &level);
        block.reset();
        done.store(true);
        bender.join();
        store->setFloat(bend, 0.5f);
    }
}
