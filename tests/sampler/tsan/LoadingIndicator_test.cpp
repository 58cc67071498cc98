// The loading indicator runs on the thread that sets "IdleTimerTick" while the audio thread plays notes
// and changes kit-piece selections; run clean under ThreadSanitizer with the tsan preset.
#include "platform/audio/KVSampler/cKVSamplerBlock.h"
#include "tests/sampler/FakeStack.h"
#include "tests/sampler/KitTestSupport.h"
#include "tests/sampler/tsan/IdleTicker.h"

#include <gtest/gtest.h>

using namespace SamplerTest;

TEST(SamplerThreads, IdleTickAgainstTheAudioThread)
{
    auto store = Model::createStore(4000);
    auto globals = std::make_shared<cFakeGlobals>();
    cRampSupplier supplier;
    auto stacks = {std::make_shared<cFakeStack>(), std::make_shared<cFakeStack>()};
    int selection = 1;
    for (const auto& stack : stacks)
    {
        stack->fLayer.fAlt[1] = &supplier;
        stack->fCalls.reserve(100000);
        globals->fStacks[{selection++, 36}] = stack;
    }
    store->setFloat(store->createObject("SampleRate", 0), 44100.0f);
    const int select = store->createObject("Drums_Kick_KPSelection", 0);
    store->setFloat(select, 1.0f);
    const Block::cBlockSpec blockSpec = MakeSpec(store, globals, kOneKickKit);
    auto block = std::make_shared<Block::cKVSamplerBlock>(blockSpec);
    block->prepare(44100.0, 64);
    block->setAdopted(true); // run as the engine runs its graph
    const int tick = store->lookupId("IdleTimerTick");
    const int progress = store->lookupId("Drums_LoadingProgress");

    cIdleTicker idle(store, tick);
    alignas(16) float left[64], right[64];
    float* buffers[2] = {left, right};
    for (int b = 0; b < 2000; ++b)
    {
        if (b % 50 == 0)
            store->setFloat(select, float(1 + (b / 50) % 2));
        store->dispatchNotifications(blockSpec.fObserverHandleA);
        cMidiEvent e;
        e.fStatus = 0x99;
        e.fData1 = 36;
        e.fData2 = 100;
        if (b % 7 == 0)
            block->GetEngine().HandleMidiEvent(e);
        float level = 0;
        block->process(1000, b * 64, 64, 2, buffers, &level);
    }
    idle.stop();
    store->setFloat(tick, 1e6f);
    store->setFloat(tick, 1e6f + 1.0f);
    EXPECT_EQ(store->getFloat(progress), 1.0f); // every stack reports its heads loaded
}
