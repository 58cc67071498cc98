// The instrument blocks: ns per internal block (64 frames, stereo), pulled through a root container
// as the engine pulls it, with every voice or grain busy: the simple synthesiser with 16 and 127
// voices, the bass, the basic sampler with 16 voices and the granular sampler with 50 grains. The
// guitar model: its voice pool with 1, 16 and 64 pitched voices through both filters and the
// transient (and per voice), and the block's construction over the generated data, cold and with the
// decoded samples cached.
#include "platform/audio/BlockSystem/RootHandOver.h"
#include "platform/audio/BlockSystem/GuitarLab/GuitarLabBlockType.h"
#include "platform/audio/BlockSystem/GuitarLab/cAEVoiceManager.h"
#include "platform/audio/BlockSystem/GuitarLab/cGuitarLabModel.h"
#include "platform/audio/BlockSystem/SampleHandOver.h"
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/audio/BlockSystem/cContainer.h"
#include "platform/common/Model/ModelUtils.h"
#include "tools/make_guitar/GuitarContent.h"
#include "tools/make_guitar/cGuitarMemoryGlobals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Hands its note-ons over once, in the first internal block.
class cNoteSource : public Block::abcBlock
{
public:
    // Each note becomes a note-on (status 0x90, channel 1) with velocity 100, built once so that
    // no allocation falls inside timed blocks.
    cNoteSource(const Block::cBlockSpec& iSpec, std::vector<int> iNotes) : abcBlock(iSpec)
    {
        registerPort(fOut, "outMidi", Block::kFirstOutputPortId, 0);
        for (int note : iNotes)
        {
            cMidiEvent event;
            event.fStatus = 0x90;
            event.fData1 = static_cast<uint8_t>(note);
            event.fData2 = 100;
            fEvents.push_back(event);
        }
    }
    void prepare(double, int) override {}
    // Waking the output port lets whatever it feeds know that this source has MIDI ready for the
    // next pull.
    void wake(int) override { fOut.fProcessor->wake(fOut.fPortId); }
    // The source makes no audio and reports a level of 0.
    void process(int, int, int, int, float**, float* oLevel) override { *oLevel = 0.0f; }
    // The first call hands over every event, and later calls hand over none with a null pointer.
    // With no notes, even the first call sends nothing.
    void processMidi(int, int, int, int* oCount, cMidiEvent** oEvents) override
    {
        *oCount = fSent ? 0 : static_cast<int>(fEvents.size());
        *oEvents = *oCount ? fEvents.data() : nullptr;
        fSent = true;
    }

private:
    Block::cConnection fOut;
    std::vector<cMidiEvent> fEvents;
    bool fSent = false;
};

// Wires a root container with the note source feeding one instrument from the factory. Each run()
// advances the store's timestamp, delivers pending notifications and pulls one internal block from
// the root's audio output.
class cBench
{
public:
    cBench(const char* iType, const std::vector<std::pair<std::string, float>>& iParams,
           std::vector<int> iNotes)
    {
        // The value is set after finding or creating the object, so the store holds the given
        // value whether or not the object already existed.
        for (const auto& [name, value] : iParams)
            fStore->setFloat(Model::findOrCreateFloatObject(fStore, name.c_str(), value), value);
        fRoot = Block::createContainerBlock(blockSpec("Root", "cContainer", "out=2"));
        Block::iConstruct* root = fRoot->getConstruct();
        fSource = std::make_shared<cNoteSource>(blockSpec("Root/Notes", "notes", ""), std::move(iNotes));
        root->addBlock("Notes", fSource);
        std::shared_ptr<Block::iBlock> instrument;
        fFactory.create(instrument, blockSpec("Root/Inst", iType, ""));
        root->addBlock("Inst", instrument);
        // MIDI flows from the source into the instrument, and the instrument's audio goes to the
        // root's outAudio, which fOutput pulls.
        root->connect("Notes.outMidi", "Inst.inMidi");
        root->connect("Inst.out", "outAudio");
        // The graph is prepared at 44.1 kHz and marked adopted before the output connection is
        // opened on it.
        fRoot->prepare(44100.0, Block::kInternalBlockFrames);
        Block::setGraphAdopted(*fRoot, true);
        fOutput = Block::cConnection(fRoot, "outAudio", true);
        for (auto& channel : fBuffers)
            channel.assign(Block::kInternalBlockFrames, 0.0f);
    }
    // The publishers go after the blocks that read their data.
    ~cBench()
    {
        fRoot.reset();
        fSource.reset();
        fPublishers.clear();
    }
    void publish(const std::string& iBlob,
                 std::shared_ptr<const Block::cSamplePublisher::tChannels> iChannels)
    {
        // Each publisher is kept in fPublishers for the bench's whole life, so the channels stay
        // published while blocks read them.
        fPublishers.push_back(std::make_unique<Block::cSamplePublisher>(fStore, iBlob));
        fPublishers.back()->publish(std::move(iChannels));
    }
    float run()
    {
        // The timestamp is written and both handles' notifications are delivered before the pull,
        // so store changes reach the blocks ahead of the block they affect.
        fStore->setFloat(fTimeStampId, static_cast<float>(fStamp));
        fStore->dispatchNotifications(fHandleB);
        fStore->dispatchNotifications(fHandleA);
        fSource->wake(Block::kFirstOutputPortId);
        float* buffers[2] = {fBuffers[0].data(), fBuffers[1].data()};
        float level = 0.0f;
        fOutput.pull(fStamp, Block::kInternalBlockFrames, 2, buffers, &level);
        // The stamp moves on by one block and wraps with a mask, which wraps correctly only when
        // kFrameStampModulo is a power of two.
        fStamp = (fStamp + Block::kInternalBlockFrames) & (Block::kFrameStampModulo - 1);
        return level;
    }

private:
    Block::cBlockSpec blockSpec(const std::string& iPath, const std::string& iType, const std::string& iArgs)
    {
        return Block::cBlockSpec(iPath, iType, fStore, fHandleA, fHandleB, "", iArgs, true, true, nullptr);
    }

    std::shared_ptr<Model::iStore> fStore = Model::createStore(4096);
    // This member uses fStore, so it must stay declared after fStore; members are initialised in
    // declaration order.
    int fTimeStampId = Model::findOrCreateFloatObject(fStore, "TimeStamp", 0.0f);
    std::shared_ptr<Model::iObserverHandle> fHandleA = fStore->createObserverHandle(nullptr, false);
    std::shared_ptr<Model::iObserverHandle> fHandleB = fStore->createObserverHandle(nullptr, false);
    Block::cBlockFactory fFactory;
    std::vector<std::unique_ptr<Block::cSamplePublisher>> fPublishers;
    std::shared_ptr<Block::iBlock> fRoot;
    std::shared_ptr<cNoteSource> fSource;
    Block::cConnection fOutput;
    std::vector<float> fBuffers[2];
    int fStamp = 0;
};

// Notes are 24 + n % 100. For 16 that gives 24 to 39; for 127 it gives 24 to 123 and then 24 to 50
// again, so 27 notes come twice.
std::vector<int> notes(int iCount)
{
    std::vector<int> result;
    for (int n = 0; n < iCount; ++n)
        result.push_back(24 + n % 100);
    return result;
}

// iStep is the phase advance in radians per sample.
std::vector<float> sine(int iFrames, float iStep)
{
    std::vector<float> samples(static_cast<size_t>(iFrames));
    for (int i = 0; i < iFrames; ++i)
        samples[static_cast<size_t>(i)] = std::sin(iStep * static_cast<float>(i));
    return samples;
}

void measure(benchmark::State& ioState, cBench& ioBench)
{
    // This first block delivers the note-ons outside the timed loop, so timed blocks only render
    // busy voices.
    ioBench.run(); // the notes
    for (auto _ : ioState)
        benchmark::DoNotOptimize(ioBench.run());
}

void BM_SimpleSynth(benchmark::State& ioState)
{
    // Held notes: the voices never end.
    cBench bench("cSimpleSynth", {}, notes(static_cast<int>(ioState.range(0))));
    measure(ioState, bench);
}
BENCHMARK(BM_SimpleSynth)->Arg(16)->Arg(127);

void BM_BassSynth(benchmark::State& ioState)
{
    cBench bench("cBassSynth", {{"Decay", 0.0f}}, {40}); // decay 0: the voice never ends
    measure(ioState, bench);
}
BENCHMARK(BM_BassSynth);

void BM_BasicSampler16Voices(benchmark::State& ioState)
{
    // 16 slots on 16 notes, each its own blob on one stereo sample, long enough at a quarter rate.
    std::vector<std::pair<std::string, float>> params{{"NumSlots", 16.0f}, {"NumVoices", 16.0f}};
    // Slot k plays note 59 + k, so slots 1 to 16 cover notes 60 to 75, exactly the notes sent
    // below.
    for (int k = 1; k <= 16; ++k)
    {
        params.emplace_back("Slot" + std::to_string(k) + "_NoteNumber", static_cast<float>(59 + k));
        params.emplace_back("Slot" + std::to_string(k) + "_Rate", 0.25f);
    }
    cBench bench("cBasicSampler", params, {60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75});
    // One stereo sample of 2^20 frames, with different steps per channel, is shared by every
    // slot's blob.
    auto sample = std::make_shared<const Block::cSamplePublisher::tChannels>(
        Block::cSamplePublisher::tChannels{sine(1 << 20, 0.01f), sine(1 << 20, 0.02f)});
    for (int k = 1; k <= 16; ++k)
        bench.publish("Slot" + std::to_string(k) + "_SampleSourcePtr", sample);
    measure(ioState, bench);
}
BENCHMARK(BM_BasicSampler16Voices)->Iterations(200000);

void BM_GranularSampler50Grains(benchmark::State& ioState)
{
    // A grain every frame, each a second long: all 50 busy, emissions skipped.
    cBench bench("cGranularSampler", {{"EmitRate", 0.01f}, {"GrainLength", 1000.0f}, {"PlayPos", 0.3f}}, {});
    // 441,000 frames is 10 s at 44.1 kHz.
    bench.publish("SampleSourcePtr",
                  std::make_shared<const Block::cSamplePublisher::tChannels>(
                      Block::cSamplePublisher::tChannels{sine(441000, 0.01f), sine(441000, 0.02f)}));
    measure(ioState, bench);
}
BENCHMARK(BM_GranularSampler50Grains);

} // namespace

// ---- the guitar model ----

namespace
{

using namespace Block::GuitarLab;

// A store with the guitar's parameters under "G_", pitched voices through both filters and the transient.
struct cGuitarBench
{
    cGuitarBench()
    {
        // Every parameter is first created at 0 under "G_", so each lookupId in the next loop
        // finds its object.
        for (int p = 0; p < eParam_Count; ++p)
            Model::findOrCreateFloatObject(fStore, (std::string("G_") + paramName(p)).c_str(), 0.0f);
        for (auto [param, value] :
             {std::pair{eParam_Enable, 1.0f}, std::pair{eParam_Intonation, 0.5f},
              std::pair{eParam_VelFilterAmount, 0.5f}, std::pair{eParam_DampFilterEnable, 1.0f},
              std::pair{eParam_TEnvelopeSpeed, 0.5f}, std::pair{eParam_TEnvelopePitch, 0.5f},
              std::pair{eParam_TEnvelopeAmp, 0.5f}})
            fStore->setFloat(fStore->lookupId((std::string("G_") + paramName(param)).c_str()), value);
    }
    Block::cBlockSpec record(const std::shared_ptr<iQuilloGlobals>& iGlobals) const
    {
        // The spec has no observer handles; the globals passed in are the only outside source of
        // data, and they may be null.
        return Block::cBlockSpec("Root/G", "cGuitarLab", fStore, nullptr, nullptr, "G_", "", false, false,
                                 iGlobals);
    }

    std::shared_ptr<Model::iStore> fStore = Model::createStore(512);
};

const std::map<std::string, std::string>& guitarContent()
{
    // The content is generated once per process, on the first call, and shared by every later
    // call.
    static const std::map<std::string, std::string> sContent = makeGuitarContent();
    return sContent;
}

void BM_GuitarVoices(benchmark::State& ioState)
{
    cGuitarBench bench;
    // The model gets no globals, and the voice manager is driven directly, without a block around
    // it.
    cGuitarLabModel model(bench.record(nullptr));
    cTiming timing;
    cAEVoiceManager voices(model, timing);
    std::vector<float> frames(441000);
    // The data repeats every 10,000 samples, so rewinding the voices does not change the signal's
    // kind.
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = std::sin(0.05f * static_cast<float>(i % 10000));
    cAEDataSupplier supplier(std::move(frames));
    std::vector<cVoiceRef> started;
    const int count = static_cast<int>(ioState.range(0));
    for (int v = 0; v < count; ++v)
    {
        // Each voice starts on its own note, 40 + v, from the same supplier.
        started.push_back(voices.start(&supplier, 0.5f, 40 + v, 110.0f + static_cast<float>(v)));
        // Rates are 1.001, 1.002, and so on up to 1.064 for v = 63, all away from 1.
        started.back().fVoice->fRate = 1.0f + 0.001f * static_cast<float>(v + 1); // pitched: Catmull-Rom
        started.back().fVoice->fDampRate = 1e-7f;                                 // the damping filter moves
    }
    float out[64];
    int blocks = 0;
    for (auto _ : ioState)
    {
        std::fill_n(out, 64, 0.0f);
        voices.render(out);
        benchmark::DoNotOptimize(out[0]);
        // 3,000 blocks of 64 frames at a rate of at most 1.064 read about 204,300 frames, well
        // inside the 441,000 supplied.
        if (++blocks == 3000) // before the data runs out
        {
            blocks = 0;
            for (cVoiceRef& ref : started)
                ref.fVoice->fPosition = 1;
        }
    }
    // The active count at the end shows whether every started voice was still playing.
    ioState.counters["voices"] = static_cast<double>(voices.getNumActive());
    // An inverted rate over the voice count turns time per block into time per voice.
    ioState.counters["ns_per_voice"] =
        benchmark::Counter(static_cast<double>(count),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GuitarVoices)->Arg(1)->Arg(16)->Arg(64);

// The block made over the generated data: every file decoded (cold), or taken from the globals' cache.
void BM_GuitarConstruction(benchmark::State& ioState)
{
    // Argument 0 is cold and 1 is warm.
    const bool warm = ioState.range(0) != 0;
    cGuitarBench bench;
    auto globals = std::make_shared<cGuitarMemoryGlobals>();
    globals->addContent(guitarContent());
    for (auto _ : ioState)
    {
        if (!warm)
        {
            // A fresh globals object is built with the timer paused, so the timed creation finds
            // nothing cached and decodes every file.
            ioState.PauseTiming();
            globals = std::make_shared<cGuitarMemoryGlobals>();
            globals->addContent(guitarContent());
            ioState.ResumeTiming();
        }
        benchmark::DoNotOptimize(Block::createGuitarLabBlock(bench.record(globals)));
    }
}
// Construction takes milliseconds, so the results are reported in that unit.
BENCHMARK(BM_GuitarConstruction)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
