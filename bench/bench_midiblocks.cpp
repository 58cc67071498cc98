// The MIDI blocks' per-block cost: ns per internal block of 127 events (notes on and off on all
// channels, pedal and mod wheel) through one block, pulled as the engine pulls it. The recorder records
// into the globals' scratch pad, which is emptied now and then as the GUI would; the tool runs with key
// feedback, a channel matrix and a watched controller.
#include "midi/MidiEventUtils.h"
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/audio/BlockSystem/cContainer.h"
#include "platform/audio/BlockTypes/BlockTypes.h"
#include "platform/common/Model/ModelUtils.h"
#include "tools/luarun/cLuarunGlobals.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int kEventsPerBlock = 127;

// "outMidi": the same 127 events in every internal block.
class cFixedMidiSource : public Block::abcBlock
{
public:
    explicit cFixedMidiSource(const Block::cBlockSpec& iSpec) : abcBlock(iSpec)
    {
        registerPort(fOut, "outMidi", Block::kFirstOutputPortId, 0);
        uint32_t seed = 1;
        auto random = [&seed](int iRange)
        {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<int>((seed >> 16) % static_cast<uint32_t>(iRange));
        };
        for (int e = 0; e < kEventsPerBlock; ++e)
        {
            const int channel = random(16);
            const int pick = random(20);
            if (pick < 9)
                fEvents.push_back(makeMidiEvent(e / 2, 0x90 | channel, random(128), 1 + random(127)));
            else if (pick < 18)
                fEvents.push_back(makeMidiEvent(e / 2, 0x80 | channel, random(128), 0));
            else if (pick < 19)
                fEvents.push_back(makeMidiEvent(e / 2, 0xB0 | channel, 64, random(2) * 127));
            else
                fEvents.push_back(makeMidiEvent(e / 2, 0xB0 | channel, 1, random(128)));
        }
    }
    void prepare(double, int) override {}
    void wake(int) override { fOut.fProcessor->wake(fOut.fPortId); }
    void process(int, int, int, int, float**, float* oLevel) override { *oLevel = 0.0f; }
    void processMidi(int, int, int, int* oCount, cMidiEvent** oEvents) override
    {
        *oCount = kEventsPerBlock;
        *oEvents = fEvents.data();
    }

private:
    std::vector<cMidiEvent> fEvents;
    Block::cConnection fOut;
};

void runMidiBlock(benchmark::State& ioState, const char* iType, const char* iArgs)
{
    auto store = Model::createStore(16384);
    const int timeStampId = Model::findOrCreateFloatObject(store, "TimeStamp", 0.0f);
    auto handleA = store->createObserverHandle(nullptr, false);
    auto handleB = store->createObserverHandle(nullptr, false);
    std::shared_ptr<iQuilloGlobals> globals = std::make_shared<cLuarunGlobals>();
    auto blockSpec =
        [&](const std::string& iName, const std::string& iTypeName, const std::string& iArguments)
    {
        return Block::cBlockSpec("Root/" + iName, iTypeName, store, handleA, handleB, iName + "_", iArguments,
                                 true, true, globals);
    };
    auto root = Block::createContainerBlock(
        Block::cBlockSpec("Root", "cContainer", store, handleA, handleB, "", "out=32", true, true, globals));
    auto source = std::make_shared<cFixedMidiSource>(blockSpec("Src", "test", ""));
    root->getConstruct()->addBlock("Src", source);
    std::shared_ptr<Block::iBlock> block;
    Block::createBlockFactory()->create(block, blockSpec("Block", iType, iArgs));
    root->getConstruct()->addBlock("Block", block);
    root->getConstruct()->connect("Src.outMidi", "Block.inMidi");
    Model::findOrCreateFloatObject(store, "HostTempo", 120.0f);
    store->setFloat(store->lookupId("Block_Record"), 1.0f);
    store->setFloat(store->lookupId("Block_ChannelMatrix02"), 5.0f);
    store->setFloat(store->lookupId("Block_CCNumberToParam"), 1.0f);
    root->prepare(48000.0, Block::kInternalBlockFrames);
    auto pad = globals->getMidiScratchPad();

    int stamp = 0;
    int count = 0;
    cMidiEvent* events = nullptr;
    for (auto _ : ioState)
    {
        store->setFloat(timeStampId, static_cast<float>(stamp));
        store->dispatchNotifications(handleB);
        store->dispatchNotifications(handleA);
        source->wake(Block::kFirstOutputPortId);
        block->getPortManager()->processMidi(Block::kFirstOutputPortId, stamp, Block::kInternalBlockFrames,
                                             &count, &events);
        benchmark::DoNotOptimize(events);
        stamp = (stamp + Block::kInternalBlockFrames) & (Block::kFrameStampModulo - 1);
        if ((stamp & 0x3FFF) == 0)
            pad->clear();
    }
    ioState.counters["events/block"] = kEventsPerBlock;
}

void BM_MidiSustain(benchmark::State& ioState)
{
    runMidiBlock(ioState, "cMidiSustain", "");
}
BENCHMARK(BM_MidiSustain);

void BM_MidiRecorder(benchmark::State& ioState)
{
    runMidiBlock(ioState, "cMidiRecorder", "");
}
BENCHMARK(BM_MidiRecorder);

void BM_MidiTool(benchmark::State& ioState)
{
    runMidiBlock(ioState, "cMidiTool", "hasKeyFeedback");
}
BENCHMARK(BM_MidiTool);

} // namespace
