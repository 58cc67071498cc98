#include "engine/Quillo/cQuilloAudioEngine.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "platform/audio/BlockSystem/RootContainer.h"
#include "platform/audio/BlockSystem/RootHandOver.h"
#include "platform/audio/BlockSystem/iConstruct.h"
#include "midi/MidiEventUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "tests/quillo/QuilloTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Every block type that listens on the engine's block handles: an audio chain from a synth played by
// "inMidi" to "outAudio", and blocks that only listen. Told of a change, some reach their neighbours (a
// gain block pulls its input, a player runs itself): none may be called before the engine adopted its
// graph, while it is built and prepared on another thread, nor after the engine let it go.
struct cListeningType
{
    const char* fType;
    const char* fArgs;
    bool fAudio;
    // Reads a blob of its own parameters that one live block at a time may read: a prefix per graph.
    bool fPrefixPerGraph = false;
};

constexpr double kRate = 8000.0;

const cListeningType kListeningTypes[] = {
    {"cDelay", "", true},
    {"cPlugChain", "plug\tparam\tvalue\tmin\tmax\tscale\ngain\tdb\tDb\t-20\t0\n", true},
    {"cNoise", "", true},
    {"cClickFix", "", true},
    {"cMidiFilterMap", "", false},
    {"cMidiChordTransform", "", false},
    {"cMidiXMod", "", false},
    {"cGain", "Vol", true},
    {"cReso12", "", true},
    {"cAudioRecorder", "", true},
    {"cMidiPlayer", "", false},
    {"cLuaMidiProcessor", "", false},
    {"cGranularSampler", "", false, true},
    {"cKVSampler",
     "OutPortName\nMain\t2\tL\tR\nK\t1\tK\n---\nKPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\n"
     "Kick\tDrums\tK\tL\tR\n---\nNote\n",
     false},
};

// A root with two of each listening block, as the publisher hands it over: prepared on this thread, at a
// low rate so that the delay lines are quick to make under ThreadSanitizer.
std::shared_ptr<Block::iBlock> makeListeningRoot(cQuilloAudioEngine& ioEngine,
                                                 const std::shared_ptr<Model::iStore>& iStore,
                                                 const std::shared_ptr<Model::iObserverHandle>& iHandleA,
                                                 const std::shared_ptr<Model::iObserverHandle>& iHandleB)
{
    static int graphs = 0;
    const std::string graph = std::to_string(graphs++);
    std::shared_ptr<Block::iBlock> root = Block::createRootContainer(*ioEngine.getBlockFactory(), iStore);
    Block::iConstruct* construct = root->getConstruct();
    std::shared_ptr<Block::iBlock> synth;
    ioEngine.getBlockFactory()->create(synth,
                                       Block::cBlockSpec("Root/Synth", "cSimpleSynth", iStore, iHandleA,
                                                         iHandleB, "Synth_", "", false, false, nullptr));
    construct->addBlock("Synth", synth);
    construct->connect("inMidi", "Synth.inMidi");
    std::string previous = "Synth";
    int index = 0;
    for (int copy = 0; copy < 2; ++copy)
    {
        for (const cListeningType& type : kListeningTypes)
        {
            const std::string name = std::string(type.fType + 1) + std::to_string(index++);
            // Otherwise the same prefix in every root: the parameters are made once.
            const std::string prefix = std::string(type.fType + 1) + std::to_string(copy) +
                                       (type.fPrefixPerGraph ? "g" + graph : "") + "_";
            std::shared_ptr<Block::iBlock> block;
            ioEngine.getBlockFactory()->create(
                block, Block::cBlockSpec("Root/" + name, type.fType, iStore, iHandleA, iHandleB, prefix,
                                         type.fArgs, false, false, getQuilloGlobals()));
            EXPECT_NE(block, nullptr) << type.fType;
            if (!block)
                continue;
            construct->addBlock(name, block);
            if (type.fAudio)
            {
                construct->connect(previous + ".out", name + ".in");
                previous = name;
            }
        }
    }
    construct->connect(previous + ".out", "outAudio");
    Block::prepareRootForAdoption(*root, kRate);
    return root;
}

} // namespace

// The message thread builds and prepares graphs of listening blocks, hands them to the engine and frees
// each replaced one through the engine's retire path, while the audio thread processes and dispatches
// the block handles and a script thread keeps changing what those blocks listen to: no block may be
// called while it is being built or prepared (a gain block pulled its input through buffers not made
// yet) or destroyed (which showed as "pure virtual method called"), nor race with either under
// ThreadSanitizer.
TEST(RetiredRootThreads, ListeningBlocksFreedWhileTheAudioThreadDispatchesTheirHandles)
{
    qrvtest::QuilloRoot domains;
    qrvtest::AlertLog alerts;
    auto store = Model::createStore(20000);
    auto handleA = store->createObserverHandle(nullptr, false);
    auto handleB = store->createObserverHandle(nullptr, false);
    auto engine = std::make_unique<cQuilloAudioEngine>();
    engine->init(store, handleA, handleB);
    engine->prepare(0, 2, kRate, 64);
    const int blobId = store->lookupId("AudioRootPtr");
    const int countId = store->lookupId("AudioRootPtrCount");

    // Made before any block, so the script thread writes only parameters that exist.
    std::vector<int> heard;
    for (const char* name :
         {"FX_ResetCounter", "Noise0_Enable", "Noise1_Enable", "GlobalClickFix", "GlobalVelocityResponse",
          "GlobalVelocityResponseMin", "Vol", "Tuning_Master", "AudioRecorder0_Recording",
          "AudioRecorder1_Recording", "KVSampler0_Kick_ReleaseKPGain", "KVSampler1_Kick_ReleaseKPGain"})
        heard.push_back(Model::findOrCreateFloatObject(store, name, 0.0f));

    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            std::vector<float> left(64), right(64);
            float* outs[2] = {left.data(), right.data()};
            cMidiEvent notes[2] = {makeMidiEvent(0, 0x90, 60, 100), makeMidiEvent(0, 0x80, 60, 0)};
            for (int i = 0; !done; ++i)
                engine->process(64, 0, nullptr, 2, outs, i % 16 == 0 ? 1 : 0, &notes[(i / 16) % 2]);
        });
    std::thread script(
        [&]
        {
            for (int i = 0; !done; ++i)
            {
                // Below 0.5: a noise block or a recorder told of its switch does not wake its neighbours.
                for (int id : heard)
                    store->setFloat(id, 0.25f * static_cast<float>(i % 2));
                std::this_thread::yield();
            }
        });

    // Without the blocks' own removal this failed within the first few rounds; ThreadSanitizer makes
    // each round take a good part of a second.
    constexpr int kRounds = 8;
    int adopted = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        // A graph built, prepared and dropped without being handed over, as a GUI may: its blocks hear
        // nothing on the way.
        (void)makeListeningRoot(*engine, store, handleA, handleB);
        auto holder = std::make_unique<std::shared_ptr<Block::iBlock>>(
            makeListeningRoot(*engine, store, handleA, handleB));
        const float countBefore = store->getFloat(countId);
        const auto handle = store->getLiveObjects().add(holder.get(), Block::kAudioRootHolderKind);
        Model::writeHandlesToBlob(store, blobId, {handle});
        const auto waitEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (store->getFloat(countId) == countBefore && std::chrono::steady_clock::now() < waitEnd)
            std::this_thread::yield();
        adopted += store->getFloat(countId) != countBefore ? 1 : 0;
        // The publisher lets go once the reader no longer resolves the handle: the engine is then the
        // root's last owner, and its retire path frees the one this root replaced.
        store->getLiveObjects().remove(handle);
        while (Block::audioRootReaderMarks(store.get(), blobId, handle))
            std::this_thread::yield();
        holder.reset();
        engine->releaseRetiredRoots();
    }
    done = true;
    audio.join();
    script.join();
    engine->releaseRetiredRoots();
    engine.reset();
    EXPECT_EQ(adopted, kRounds);
}
