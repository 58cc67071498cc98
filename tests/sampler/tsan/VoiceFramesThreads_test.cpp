// The idle tick makes the frames of voices a raised count adds present while the audio thread renders
// the voices it already has and starts new ones; run clean under ThreadSanitizer with the tsan preset.
#include "platform/audio/KVSampler/cAEVoice.h"
#include "platform/audio/KVSampler/cKVSamplerBlock.h"
#include "tests/sampler/FakeStack.h"
#include "tests/sampler/KitTestSupport.h"
#include "tests/sampler/tsan/IdleTicker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace SamplerTest;

TEST(SamplerThreads, IdleTickPrefaultsNewVoicesWhileTheAudioThreadPlays)
{
    auto store = Model::createStore(4000);
    auto globals = std::make_shared<cFakeGlobals>();
    cRampSupplier supplier(44100.0f, 1000000);
    auto stack = std::make_shared<cFakeStack>();
    stack->fLayer.fAlt[1] = &supplier;
    stack->fCalls.reserve(200000);
    globals->fStacks[{1, 36}] = stack;
    store->setFloat(store->createObject("SampleRate", 0), 44100.0f);
    store->setFloat(store->createObject("Drums_Kick_KPSelection", 0), 1.0f);
    const int total = store->createObject("Drums_TotalVoiceCount", 0);
    store->setFloat(total, 4.0f);
    store->setFloat(store->createObject("Drums_MaxActiveVoiceCount", 0), float(kAEMaxVoices));
    store->setFloat(store->createObject("Drums_MinActiveVoiceCount", 0), float(kAEMaxVoices));
    const Block::cBlockSpec blockSpec = MakeSpec(store, globals, kOneKickKit);
    auto block = std::make_shared<Block::cKVSamplerBlock>(blockSpec);
    block->prepare(44100.0, 64);
    block->setAdopted(true); // run as the engine runs its graph
    const int tick = store->lookupId("IdleTimerTick");
    ASSERT_NE(tick, -1);

    cIdleTicker idle(store, tick);
    alignas(16) float left[64], right[64];
    float* buffers[2] = {left, right};
    bool finite = true;
    for (int b = 0; b < 1600; ++b)
    {
        // The count grows as a script on this thread would raise it.
        if (b % 8 == 0)
            store->setFloat(total, float(std::min(4 + b / 8, kAEMaxVoices)));
        store->dispatchNotifications(blockSpec.fObserverHandleA);
        cMidiEvent e;
        e.fStatus = 0x99;
        e.fData1 = 36;
        e.fData2 = 100;
        block->GetEngine().HandleMidiEvent(e);
        float level = 0;
        block->process(1000, b * 64, 64, 2, buffers, &level);
        finite = finite && std::all_of(left, left + 64, [](float v) { return std::isfinite(v); });
    }
    // The last raise is prefaulted by the idle thread's next tick, which a loaded machine may delay.
    ASSERT_TRUE(idle.waitForAWholeTick());
    idle.stop();

    EXPECT_TRUE(finite);
    cAEVoicePool& pool = block->GetEngine().GetVoicePool();
    EXPECT_EQ(pool.fTotalVoiceCount, kAEMaxVoices);
    // Voices well past the 4 the prepare made present played.
    EXPECT_GT(pool.CountActiveVoices(true), 16);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t bytes = sizeof(cAEWindowFrames) * kAENumVoiceChannels * kAEMaxVoices;
    std::vector<unsigned char> present((bytes + page - 1) / page);
    ASSERT_EQ(mincore(pool.fVoices[0]->fMono.fWindow.fLeft, bytes, present.data()), 0);
    EXPECT_TRUE(std::all_of(present.begin(), present.end(), [](unsigned char p) { return (p & 1u) != 0; }));
}
