// The block graph's pull, as the engine runs it once per 64-frame internal block: ns per block per pull
// of a chain of 20 blocks (peak meters, which touch every sample; gain blocks, which pre-pull on
// "TimeStamp" and mostly pass a level), ns per pull of a port mixing 1, 4 and 16 sources, and ns per
// ordering of a MIDI event list.
#include "platform/audio/BlockSystem/RootHandOver.h"
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/audio/BlockSystem/cContainer.h"
#include "platform/audio/BlockTypes/BlockTypes.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/StableRunSort.h"
#include "platform/common/cMidiEvent.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{

// A steady signal on "out".
class cToneSource : public Block::abcAudioBlock
{
public:
    explicit cToneSource(const Block::cBlockSpec& iSpec) : abcAudioBlock(iSpec)
    {
        registerPort(fOut, "out", Block::kFirstOutputPortId, 2);
    }
    void process(int, int, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel) override
    {
        for (int c = 0; c < iNumChannels; ++c)
            for (int i = 0; i < iNumFrames; ++i)
                ioBuffers[c][i] = (i & 8) ? 0.25f : -0.25f;
        *oLevel = 1.0f;
    }
};

// A root with "Src" and what the caller adds, pulled like the engine pulls it.
class cBenchGraph
{
public:
    cBenchGraph()
    {
        fFactory->create(fRoot, blockSpec("Root", "cContainer", "out=32"));
        fRoot->getConstruct()->addBlock("Src",
                                        std::make_shared<cToneSource>(blockSpec("Root/Src", "cTone", "")));
    }
    ~cBenchGraph() { fRoot.reset(); }
    Block::cBlockSpec blockSpec(const std::string& iPath, const std::string& iType, const std::string& iArgs)
    {
        return Block::cBlockSpec(iPath, iType, fStore, fHandleA, fHandleB, "", iArgs, false, false, nullptr);
    }
    void add(const std::string& iName, const std::string& iType, const std::string& iArgs = "")
    {
        std::shared_ptr<Block::iBlock> block;
        std::string path = "Root/";
        path += iName;
        fFactory->create(block, blockSpec(path, iType, iArgs));
        fRoot->getConstruct()->addBlock(iName, block);
    }
    void connect(const std::string& iFrom, const std::string& iTo)
    {
        fRoot->getConstruct()->connect(iFrom, iTo);
    }
    void prepare()
    {
        fRoot->prepare(44100.0, 64);
        Block::setGraphAdopted(*fRoot, true);
        fOutput = Block::cConnection(fRoot, "outAudio", true);
    }
    float pull()
    {
        fStore->setFloat(fTimeStamp, static_cast<float>(fStamp));
        fStore->dispatchNotifications(fHandleB);
        fStore->dispatchNotifications(fHandleA);
        float level = 0.0f;
        fOutput.pull(fStamp, 64, 2, fPointers, &level);
        fStamp = (fStamp + 64) & (Block::kFrameStampModulo - 1);
        return level;
    }

private:
    std::shared_ptr<Model::iStore> fStore = Model::createStore(1000);
    int fTimeStamp = Model::findOrCreateFloatObject(fStore, "TimeStamp", 0.0f);
    std::shared_ptr<Model::iObserverHandle> fHandleA = fStore->createObserverHandle(nullptr, false);
    std::shared_ptr<Model::iObserverHandle> fHandleB = fStore->createObserverHandle(nullptr, false);
    std::shared_ptr<Block::cBlockFactory> fFactory = Block::createBlockFactory();
    std::shared_ptr<Block::iBlock> fRoot;
    Block::cConnection fOutput;
    float fLeft[64] = {};
    float fRight[64] = {};
    float* fPointers[2] = {fLeft, fRight};
    int fStamp = 0;
};

constexpr int kChainLength = 20;

// Built with snprintf: g++ 12 at -O3 warns falsely (restrict) on short string concatenations.
std::string nameOf(const char* iFormat, int iIndex)
{
    char name[32];
    std::snprintf(name, sizeof(name), iFormat, iIndex);
    return name;
}

void BM_Chain(benchmark::State& ioState, const char* iType)
{
    cBenchGraph graph;
    std::string previous = "Src.out";
    for (int i = 0; i < kChainLength; ++i)
    {
        graph.add(nameOf("B%d", i), iType, std::string(iType) == "cGain" ? "Vol" : "");
        graph.connect(previous, nameOf("B%d.in", i));
        previous = nameOf("B%d.out", i);
    }
    graph.connect(previous, "outAudio");
    graph.prepare();
    for (auto _ : ioState)
        benchmark::DoNotOptimize(graph.pull());
    ioState.counters["ns_per_block"] =
        benchmark::Counter(static_cast<double>(ioState.iterations()) * kChainLength,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_Chain, PeakMeters, "cPeakMeasure");
BENCHMARK_CAPTURE(BM_Chain, Gains, "cGain");

void BM_PortMix(benchmark::State& ioState)
{
    cBenchGraph graph;
    for (int i = 0; i < ioState.range(0); ++i)
    {
        graph.add(nameOf("P%d", i), "cPeakMeasure");
        graph.connect("Src.out", nameOf("P%d.in", i));
        graph.connect(nameOf("P%d.out", i), "outAudio");
    }
    graph.prepare();
    for (auto _ : ioState)
        benchmark::DoNotOptimize(graph.pull());
    ioState.counters["ns_per_source"] =
        benchmark::Counter(static_cast<double>(ioState.iterations()) * static_cast<double>(ioState.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PortMix)->Arg(1)->Arg(4)->Arg(16);

// The time order of a host's event list and of a MIDI port's merged sources: ns per list of 8,000
// events in reverse order (a host's worst), and of 1,000 events from 8 sources, each in time order.
void BM_EventOrder(benchmark::State& ioState)
{
    const int sources = static_cast<int>(ioState.range(0));
    const int count = sources == 1 ? 8000 : 1000;
    std::vector<cMidiEvent> input(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        input[static_cast<size_t>(i)].fTime =
            sources == 1 ? count - i : (i % (count / sources)) * 64 / (count / sources);
    std::vector<cMidiEvent> events;
    for (auto _ : ioState)
    {
        events = input;
        StableRunSort::sort(events.data(), count,
                            [](const cMidiEvent& iA, const cMidiEvent& iB) { return iA.fTime < iB.fTime; });
        benchmark::DoNotOptimize(events.data());
    }
}
BENCHMARK(BM_EventOrder)->Arg(1)->Arg(8);

} // namespace
