// The MIDI blocks' per-block cost: ns per internal block of 127 events (notes on and off on all
// channels, pedal and mod wheel) through one block, pulled as the engine pulls it; and the e-drum
// filter's forward mapping per event. The recorder records
// into the globals' scratch pad, which is emptied now and then as the GUI would; the tool runs with key
// feedback, a channel matrix and a watched controller.
#include "midi/MidiEventUtils.h"
#include "midi/cZRMidiFilterEdrummingandCustomMapping.h"
#include "platform/audio/BlockSystem/RootHandOver.h"
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/audio/BlockSystem/cContainer.h"
#include "platform/audio/BlockTypes/BlockTypes.h"
#include "platform/common/Model/ModelUtils.h"
#include "tools/luarun/cLuarunGlobals.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Every pull returns this many events; timestamps run e / 2, so events 0 and 1 share frame 0 and
// event 126 lands on frame 63.
constexpr int kEventsPerBlock = 127;

// "outMidi": the same 127 events in every internal block.
class cFixedMidiSource : public Block::abcBlock
{
public:
    explicit cFixedMidiSource(const Block::cBlockSpec& iSpec) : abcBlock(iSpec)
    {
        registerPort(fOut, "outMidi", Block::kFirstOutputPortId, 0);
        // A fixed seed and a linear congruential step give the same event list in every run; each
        // draw takes the seed's bits from 16 up, modulo iRange.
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
            // Of 20 picks, 0 to 8 give a note on with velocity 1 to 127, 9 to 17 a note off, 18
            // controller 64 at 0 or 127, and 19 controller 1 at any value.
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
    // Hands out fEvents' own storage, unchanged since construction, for every block whatever the
    // stamp or frame count.
    void processMidi(int, int, int, int* oCount, cMidiEvent** oEvents) override
    {
        *oCount = kEventsPerBlock;
        *oEvents = fEvents.data();
    }

private:
    std::vector<cMidiEvent> fEvents;
    Block::cConnection fOut;
};

// iParams are set (created when absent) before the graph is prepared; a second MIDI input
// ("inMidiChord") gets the same events.
void runMidiBlock(benchmark::State& ioState, const char* iType, const char* iArgs,
                  const std::vector<std::pair<std::string, float>>& iParams = {})
{
    // A store, two observer handles and one globals object, shared by the container and both child
    // blocks.
    auto store = Model::createStore(16384);
    const int timeStampId = Model::findOrCreateFloatObject(store, "TimeStamp", 0.0f);
    auto handleA = store->createObserverHandle(nullptr, false);
    auto handleB = store->createObserverHandle(nullptr, false);
    std::shared_ptr<iQuilloGlobals> globals = std::make_shared<cLuarunGlobals>();
    auto blockSpec =
        [&](const std::string& iName, const std::string& iTypeName, const std::string& iArguments)
    {
        // Each child is named Root/<name> and its objects get the prefix <name>_, so the tested
        // block's parameters appear in the store as Block_....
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
    // findPortId gives -1 when the block has no such port.
    if (Block::findPortId(*block->getPortManager(), "inMidiChord") != -1)
        root->getConstruct()->connect("Src.outMidi", "Block.inMidiChord");
    for (const auto& [name, value] : iParams)
        store->setFloat(Model::findOrCreateFloatObject(store, name.c_str(), value), value);
    Model::findOrCreateFloatObject(store, "HostTempo", 120.0f);
    // Set for every block type before prepare: Block_Record to 1, Block_ChannelMatrix02 to 5 and
    // Block_CCNumberToParam to 1.
    store->setFloat(store->lookupId("Block_Record"), 1.0f);
    store->setFloat(store->lookupId("Block_ChannelMatrix02"), 5.0f);
    store->setFloat(store->lookupId("Block_CCNumberToParam"), 1.0f);
    // The graph is prepared at 48 kHz with the internal block size, then marked adopted before any
    // pull.
    root->prepare(48000.0, Block::kInternalBlockFrames);
    Block::setGraphAdopted(*root, true);
    auto pad = globals->getMidiScratchPad();

    int stamp = 0;
    int count = 0;
    cMidiEvent* events = nullptr;
    for (auto _ : ioState)
    {
        // Each pass writes the stamp to TimeStamp and delivers pending notifications to both
        // handles before the source is woken and the block pulled.
        store->setFloat(timeStampId, static_cast<float>(stamp));
        store->dispatchNotifications(handleB);
        store->dispatchNotifications(handleA);
        source->wake(Block::kFirstOutputPortId);
        block->getPortManager()->processMidi(Block::kFirstOutputPortId, stamp, Block::kInternalBlockFrames,
                                             &count, &events);
        benchmark::DoNotOptimize(events);
        // The mask wraps the stamp, which needs kFrameStampModulo to be a power of two; the
        // scratch pad is emptied whenever the stamp reaches a multiple of 0x4000.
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

// A mapping table of iEntries pads (entry k plays master note k % 100) and the parameters that map
// every note to an entry, with the pedal at 48 kHz.
std::string edrumTable(int iEntries)
{
    // The first line names the columns and the second is the literal text skipped; with 100
    // entries, row k then reads k,KPS_Tom1,k.
    std::string table = "MasterMapNoteNr,KitPieceSlot,ChokeNoteNr\r\nskipped\r\n";
    for (int k = 0; k < iEntries; ++k)
        table += std::to_string(k % 100) + ",KPS_Tom1," + std::to_string(k) + "\r\n";
    return table;
}

std::vector<std::pair<std::string, float>> edrumParams(const std::string& iPrefix, int iEntries)
{
    std::vector<std::pair<std::string, float>> params = {
        {iPrefix + "MAP_Internal_SampleRate", 48000.0f},
        {iPrefix + "MAP_CCHihat_ChickSensitivity", 0.5f},
        {iPrefix + "MAP_CCHihat_PedalControllerNumber", 64.0f},
        {iPrefix + "MAP_Global_Vel_Hi", 1.0f}};
    char name[32];
    for (int note = 0; note < 128; ++note)
    {
        std::snprintf(name, sizeof name, "MAP_KeyMap_%03d", note);
        // Note n maps to entry 1 + n % (iEntries - 1): with 100 entries note 0 gives 1, note 98
        // gives 99, note 99 wraps to 1 and note 127 gives 29, so entry 0 is never used and
        // iEntries must be at least 2.
        params.push_back({iPrefix + name, static_cast<float>(1 + note % (iEntries - 1))});
    }
    return params;
}

void BM_MidiFilterMap(benchmark::State& ioState)
{
    // The table text goes in as the block's arguments, and the params carry the Block_ prefix the
    // spec gives the block's objects.
    runMidiBlock(ioState, "cMidiFilterMap", edrumTable(100).c_str(), edrumParams("Block_", 100));
}
BENCHMARK(BM_MidiFilterMap);

void BM_MidiXMod(benchmark::State& ioState)
{
    runMidiBlock(ioState, "cMidiXMod", "", {{"GlobalVelocityResponse", 0.75f}});
}
BENCHMARK(BM_MidiXMod);

// Half the channels arpeggiate (modes 0 to 5), the other half play the chord.
void BM_MidiChordTransform(benchmark::State& ioState)
{
    std::vector<std::pair<std::string, float>> params;
    for (int c = 1; c <= 16; ++c)
        params.push_back({"Block_Mode_" + std::to_string(c), static_cast<float>(c <= 8 ? (c - 1) % 6 : 6)});
    runMidiBlock(ioState, "cMidiChordTransform", "", params);
}
BENCHMARK(BM_MidiChordTransform);

void BM_LuaMidiProcessorTransparent(benchmark::State& ioState)
{
    // The script forwards each event's five values unchanged through pushMidiEvent, so what is
    // timed is the trip through Lua for each event.
    runMidiBlock(ioState, "cLuaMidiProcessor",
                 "function process(t, s, d1, d2, sp) proc('pushMidiEvent', t, s, d1, d2, sp) end");
}
BENCHMARK(BM_LuaMidiProcessorTransparent);

// The filter alone: ns per event of the forward mapping with a 100-entry table, live.
void BM_EdrumForwardMapping(benchmark::State& ioState)
{
    cZRMidiFilterEdrummingandCustomMapping filter;
    const std::string table = edrumTable(100);
    filter.loadMappingTable(cCsvTable(table.c_str(), -1, ',', '"', '\r', '\n'));
    const auto params = edrumParams("", 100);
    // Each filter parameter starts at 0, or at 0.7 when its name begins with MAP_ST, and takes the
    // value from edrumParams when a name matches exactly.
    for (int index = 0; index < filter.getNumParams(); ++index)
    {
        char name[kZRParamNameBytes] = {};
        filter.getParamName(index, name);
        float value = std::string(name).rfind("MAP_ST", 0) == 0 ? 0.7f : 0.0f;
        for (const auto& [param, paramValue] : params)
            if (param == name)
                value = paramValue;
        filter.setParam(index, value);
    }
    // Used only for its event list, so the spec carries no store, handles or globals.
    cFixedMidiSource source(
        Block::cBlockSpec("Src", "test", nullptr, nullptr, nullptr, "", "", true, true, nullptr));
    int count = 0;
    cMidiEvent* events = nullptr;
    source.processMidi(0, 0, Block::kInternalBlockFrames, &count, &events);
    std::vector<cMidiEvent> block(events, events + count);
    for (auto _ : ioState)
    {
        filter.beginBlock(Block::kInternalBlockFrames);
        for (const cMidiEvent& in : block)
        {
            // Each event is copied so the stored block stays the same input on every iteration,
            // whatever processEvent writes into its argument.
            cMidiEvent event = in;
            filter.processEvent(event, true);
            benchmark::DoNotOptimize(event);
        }
        filter.endBlock();
    }
    // A rate of 127e-9 per iteration, inverted, reads as ns per event: a block taking 1270 ns
    // shows as 10.
    ioState.counters["ns/event"] = benchmark::Counter(
        kEventsPerBlock * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EdrumForwardMapping);

} // namespace
