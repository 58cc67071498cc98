/*
 * Tests how a GUI window's Lua script hands audio graphs and sample data to the real audio engine
 * when both share one store and two observer handles. The fixture boots the engine with the test
 * blocks and a probe block that records its prepare rate and destroying thread, then builds the
 * window over an instance that points at the engine. Each test runs script text, then drives the
 * engine block by block: audio processing first, then releasing retired roots and letting the
 * window read echoes, in that order. The counters in the store, such as AudioRootPtrCount, show
 * how many handovers the engine has taken.
 */
#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/Gui/iQuilloInstance.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "engine/Quillo/cQuilloAudioEngine.h"
#include "midi/MidiEventUtils.h"
#include "platform/audio/BlockSystem/RootContainer.h"
#include "platform/audio/BlockSystem/iConstruct.h"
#include "platform/audio/BlockSystem/iPortManager.h"
#include "platform/common/Model/ModelUtils.h"
#include "tests/gui/DrawingTestSupport.h"
#include "tests/quillo/QuilloTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
using qrvtest::EngineInstance;

// A block that records the thread its destructor runs on.
class ProbeBlock : public Block::abcAudioBlock
{
public:
    // Registers a single output port "out" at the first output port id; it is the only connection
    // the probe offers.
    explicit ProbeBlock(const Block::cBlockSpec& iSpec) : abcAudioBlock(iSpec)
    {
        registerPort(fOut, "out", Block::kFirstOutputPortId, 2);
    }
    // The id lives in a static shared by every probe, so a test resets it to a default id just
    // before the step it watches.
    ~ProbeBlock() override { destroyedOn() = std::this_thread::get_id(); }
    void prepare(double iSampleRate, int iBlockSize) override
    {
        // Recorded before forwarding to the base, so the sample-rate test can read the rate the
        // engine chose even though the probe is later replaced.
        preparedAt() = iSampleRate;
        abcAudioBlock::prepare(iSampleRate, iBlockSize);
    }
    static double& preparedAt()
    {
        // A function-local static outlives each probe, and the most recent prepare overwrites it.
        static double rate = 0.0;
        return rate;
    }
    void process(int, int, int, int iNumChannels, float** ioBuffers, float* oLevel) override
    {
        // Always clears 64 frames per channel, matching the fixture's block size rather than the
        // frame count passed in.
        for (int c = 0; c < iNumChannels; ++c)
            std::fill(ioBuffers[c], ioBuffers[c] + 64, 0.0f);
        *oLevel = 0.0f;
    }
    static std::thread::id& destroyedOn()
    {
        static std::thread::id id;
        return id;
    }

private:
    Block::cConnection fOut;
};

// The real engine and a GUI window over one store: the window builds graphs and hands them, and sample
// data, to the engine.
class GuiHandOver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // GUIBoot.lua is left empty, so the window's script does only what a test runs; the WAV of
        // constant 0.5 samples is what the sampler tests load.
        fDomains.write("app", "GUIBoot.lua", "");
        fDomains.write("app", "tone.wav", qrvtest::floatWav(2, std::vector<float>(2000, 0.5f)));
        Model::findOrCreateFloatObject(fStore, "PlugWidth", 200.0f);
        Model::findOrCreateFloatObject(fStore, "PlugHeight", 100.0f);
        // What the instance's boot makes for the window's idle.
        for (int i = 0; i < 4; ++i)
        {
            Model::findOrCreateFloatObject(fStore, ("QuickDebug" + std::to_string(i)).c_str(), 0.0f);
            Model::findOrCreateStringObject(fStore, ("QuickDebugText" + std::to_string(i)).c_str(), "");
        }
        for (int i = 1; i <= 9; ++i)
            Model::findOrCreateStringObject(fStore, ("traceText" + std::to_string(i)).c_str(), "");
        // Both handles exist before init because the engine and the window take the same pair, and
        // the last test passes them into a block spec directly.
        fHandleA = fStore->createObserverHandle(nullptr, false);
        fHandleB = fStore->createObserverHandle(nullptr, false);
        fEngine = std::make_unique<cQuilloAudioEngine>();
        qrvtest::registerTestBlocks(*fEngine);
        // This cast assumes the engine's factory is a cBlockFactory; cProbe must be registered
        // before any script names it.
        std::dynamic_pointer_cast<Block::cBlockFactory>(fEngine->getBlockFactory())
            ->registerCreator("cProbe",
                              [](const Block::cBlockSpec& iSpec) -> std::shared_ptr<Block::iBlock>
                              { return std::make_shared<ProbeBlock>(iSpec); });
        // The engine is initialised and prepared for 64-frame blocks at 48000 Hz before the window
        // is built over it.
        fEngine->init(fStore, fHandleA, fHandleB);
        fEngine->prepare(0, 2, 48000, 64);
        fInstance.fEngine = fEngine.get();
        fWindow = std::make_unique<cLuaGGUIWindow>(&fInstance, fStore, fHandleA, fHandleB);
        // Cleared after setup, so only alerts raised during a test fail it.
        fAlerts.fTexts.clear();
    }
    void TearDown() override
    {
        // The tone block's static spec is reset so the next test starts without it; the window
        // goes before the engine because the instance it holds points at the engine.
        qrvtest::cTestToneBlock::lastSpec() = Block::cBlockSpec();
        fWindow.reset();
        fEngine.reset();
    }
    void run(const std::string& iText) { fWindow->getScript()->doString(iText); }
    // Internal blocks on the audio side, then the echoes on the message thread.
    void process(int iBlocks = 1)
    {
        // Every call passes no inputs and no MIDI, writing into the 64-frame buffers of fOuts.
        for (int i = 0; i < iBlocks; ++i)
            fEngine->process(64, 0, nullptr, 2, fOuts, 0, nullptr);
        fEngine->releaseRetiredRoots();
        fWindow->getPendingWorkCount();
    }
    float get(const char* iName) { return fStore->getFloat(fStore->lookupId(iName)); }
    std::vector<std::string> children() const
    {
        std::vector<std::string> names;
        // Lists only the names of the blocks directly inside the engine's current root.
        for (const auto& child : fEngine->getRoot()->getConstruct()->getChildren())
            names.push_back(child.first);
        return names;
    }

    qrvtest::QuilloRoot fDomains;
    qrvtest::AlertLog fAlerts;
    std::shared_ptr<Model::iStore> fStore = Model::createStore(10000);
    std::shared_ptr<Model::iObserverHandle> fHandleA;
    std::shared_ptr<Model::iObserverHandle> fHandleB;
    std::unique_ptr<cQuilloAudioEngine> fEngine;
    EngineInstance fInstance;
    std::unique_ptr<cLuaGGUIWindow> fWindow;
    std::vector<float> fLeft = std::vector<float>(64), fRight = std::vector<float>(64);
    // Valid only because fLeft and fRight are declared, and therefore initialised, before this
    // array.
    float* fOuts[2] = {fLeft.data(), fRight.data()};
};
} // namespace

TEST_F(GuiHandOver, TwoSwapsBeforeTheEchoReachTheEngineInTurn)
{
    // Both swaps are queued before any block runs; the engine takes one per block, so A plays
    // after the first block and B after the second, with the count going 1 then 2.
    run("proc('createBlock', 'A', 'cTestTone', '', 'A_') proc('swapAudioRoot')"
        "proc('createBlock', 'B', 'cTestTone', '', 'B_') proc('swapAudioRoot')");
    process();
    EXPECT_EQ(children(), std::vector<std::string>{"A"});
    EXPECT_EQ(get("AudioRootPtrCount"), 1.0f);
    process();
    EXPECT_EQ(children(), std::vector<std::string>{"B"});
    EXPECT_EQ(get("AudioRootPtrCount"), 2.0f);
    EXPECT_NE(fStore->lookupId("BlockReflectionCSV"), -1);
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

TEST_F(GuiHandOver, OfThreeRootsInOnePendingPeriodOnlyTheLastIsAnnounced)
{
    run("proc('createBlock', 'A', 'cTestTone', '', 'A_') proc('swapAudioRoot')"
        "proc('createBlock', 'B', 'cTestTone', '', 'B_')");
    // Kept weak so the test can see the second root freed when the third replaces it in the queue.
    std::weak_ptr<Block::iBlock> second = fWindow->getGUIRoot();
    run("proc('swapAudioRoot') proc('createBlock', 'C', 'cTestTone', '', 'C_') proc('swapAudioRoot')");
    EXPECT_TRUE(second.expired()); // replaced in the queue, never announced
    process();
    process();
    EXPECT_EQ(children(), std::vector<std::string>{"C"});
    // Only A and C were ever announced, so the count stops at 2.
    EXPECT_EQ(get("AudioRootPtrCount"), 2.0f);
}

TEST_F(GuiHandOver, AnEmptyRootIsAnnouncedAndLaterBlocksWaitForTheNextSwap)
{
    // A swap with no blocks created still hands over a root, and an empty one.
    run("proc('swapAudioRoot')");
    process(2);
    EXPECT_EQ(get("AudioRootPtrCount"), 1.0f);
    EXPECT_TRUE(children().empty());
    // The block goes into the window's next root, which the engine only gets with the next swap.
    run("proc('createBlock', 'Late', 'cTestTone', '', 'Late_')");
    process(2);
    EXPECT_TRUE(children().empty());
    run("proc('swapAudioRoot')");
    process();
    EXPECT_EQ(children(), std::vector<std::string>{"Late"});
}

TEST_F(GuiHandOver, AReplacedRootsBlocksGoOnTheMessageThread)
{
    run("proc('createBlock', 'P', 'cProbe', '', 'P_') proc('swapAudioRoot')");
    // A separate thread stands in for the audio thread, so a destruction there would record an id
    // other than the test's.
    std::thread([this] { fEngine->process(64, 0, nullptr, 2, fOuts, 0, nullptr); }).join();
    fWindow->getPendingWorkCount();
    run("proc('swapAudioRoot')");
    std::thread([this] { fEngine->process(64, 0, nullptr, 2, fOuts, 0, nullptr); }).join();
    // Reset after the audio-thread block, so only a destruction during the release and echo below
    // can set it.
    ProbeBlock::destroyedOn() = std::thread::id();
    fEngine->releaseRetiredRoots();
    fWindow->getPendingWorkCount();
    EXPECT_EQ(ProbeBlock::destroyedOn(), std::this_thread::get_id());
}

TEST_F(GuiHandOver, AdoptingARootAndTakingSampleDataAllocateNothing)
{
    // Four blocks are run before the graph is built.
    process(4);
    run("s = proc('loadWavFile', 'app', 'tone.wav', true)"
        "proc('createBlock', 'S', 'cBasicSampler', '', 'S_') proc('connect', 'S.out', 'outAudio')"
        "proc('connect', 'inMidi', 'S.inMidi')"
        "proc('swapAudioRoot')");
    {
        // The block that adopts the new root must not allocate.
        qrvtest::NoAllocScope noAlloc;
        fEngine->process(64, 0, nullptr, 2, fOuts, 0, nullptr);
    }
    EXPECT_EQ(get("AudioRootPtrCount"), 1.0f);
    fWindow->getPendingWorkCount();
    process(2);
    fStore->setFloat(fStore->lookupId("S_Slot1_NoteNumber"), 60.0f);
    run("proc('swapWavData', s, 'S_Slot1_SampleSourcePtr')");
    // A note makes the sampler look at its blob: it takes the handles and plays the data.
    cMidiEvent note = makeMidiEvent(0, 0x90, 60, 127);
    {
        qrvtest::NoAllocScope noAlloc;
        for (int i = 0; i < 3; ++i)
            fEngine->process(64, 0, nullptr, 2, fOuts, i == 0 ? 1 : 0, &note);
    }
    EXPECT_EQ(get("S_Slot1_SampleSourcePtrCount"), 1.0f);
    // The note reaches the output, since the sampler reads the loaded tone of 0.5.
    EXPECT_GT(fLeft[10], 0.1f);
    // The same table again is not announced again.
    fWindow->getPendingWorkCount();
    run("proc('swapWavData', s, 'S_Slot1_SampleSourcePtr')");
    process(2);
    EXPECT_EQ(get("S_Slot1_SampleSourcePtrCount"), 1.0f);
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

// Replacing a played root leaves the old one's input ports and joins the new one's on the audio thread:
// the lists involved have room made beforehand, also where an input port has a source of its own.
TEST_F(GuiHandOver, ReplacingAnAdoptedRootAllocatesNothing)
{
    // Besides the MIDI into the tone, the probe feeds the engine's audio input, which in turn
    // feeds its output, so the new root has an input port with a source of its own.
    const std::string graph = "proc('createBlock', 'T', 'cTestTone', '', 'T_')"
                              "proc('createBlock', 'P', 'cProbe', '', 'P_')"
                              "proc('connect', 'inMidi', 'T.inMidi') proc('connect', 'P.out', 'inAudio')"
                              "proc('connect', 'inAudio', 'outAudio') proc('swapAudioRoot')";
    run(graph);
    process(2);
    for (int round = 0; round < 3; ++round)
    {
        run(graph);
        {
            qrvtest::NoAllocScope noAlloc;
            fEngine->process(64, 0, nullptr, 2, fOuts, 0, nullptr);
        }
        // The graph built before the loop was the first root, so round 0 is the second.
        EXPECT_EQ(get("AudioRootPtrCount"), float(round + 2));
        process();
    }
    // The probe and the engine's audio input.
    const std::shared_ptr<Block::iPortManager> ports = fEngine->getRoot()->getPortManager();
    EXPECT_EQ(ports->getSources(Block::findPortId(*ports, "inAudio")).size(), 2u);
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

// A script that raises the counters itself frees nothing the engine or the sampler reads.
TEST_F(GuiHandOver, ForgedEchoesFreeNothingTheAudioSideReads)
{
    run("s = proc('loadWavFile', 'app', 'tone.wav', true)"
        "proc('createBlock', 'S', 'cBasicSampler', '', 'S_') proc('connect', 'S.out', 'outAudio')"
        "proc('connect', 'inMidi', 'S.inMidi')"
        "proc('swapAudioRoot') proc('swapWavData', s, 'S_Slot1_SampleSourcePtr')");
    for (int i = 0; i < 6; ++i)
    {
        // Each round the script raises both counters itself before swapping, as if echoes had come
        // back early.
        run("cpp:set('AudioRootPtrCount', cpp:get('AudioRootPtrCount') + 1)"
            "cpp:set('S_Slot1_SampleSourcePtrCount', cpp:get('S_Slot1_SampleSourcePtrCount') + 1)"
            "proc('swapAudioRoot')");
        fWindow->getPendingWorkCount();
        fWindow->idle();
        process(2);
    }
    // After six forged rounds the engine still holds a root to play.
    EXPECT_TRUE(fEngine->getRoot() != nullptr);
    fWindow.reset(); // the last announcement not yet read
    fEngine->process(64, 0, nullptr, 2, fOuts, 0, nullptr);
    fEngine->releaseRetiredRoots();
}

TEST_F(GuiHandOver, ANonFiniteOrNonPositiveSampleRatePreparesAt44100)
{
    // Each rate is written before a new root is built, so the probe's prepare shows how that rate
    // was taken.
    for (const float rate : {0.0f, -48000.0f, NAN, INFINITY, 48000.0f})
    {
        fStore->setFloat(fStore->lookupId("SampleRate"), rate);
        run("proc('createBlock', 'P', 'cProbe', '', 'P_') proc('swapAudioRoot')");
        EXPECT_EQ(ProbeBlock::preparedAt(), rate == 48000.0f ? 48000.0 : 44100.0) << rate;
        process(2);
        EXPECT_TRUE(fAlerts.fTexts.empty()) << rate;
    }
    // Five swaps, one per rate, all reached the engine.
    EXPECT_EQ(get("AudioRootPtrCount"), 5.0f);
}

namespace
{
// Roots handed over straight through the registry, the holder of the one the engine plays dropped
// before the next is announced, so that the engine's reference to it is the last.
TEST_F(GuiHandOver, WhileEveryReplacedRootAwaitsTheMessageThreadTheNextWaitsToo)
{
    // The window is bypassed: each root is built from the engine's factory and announced by
    // writing its registry handle to the AudioRootPtr blob.
    auto factory = fEngine->getBlockFactory();
    const int blobId = fStore->lookupId("AudioRootPtr");
    std::vector<
        std::pair<std::shared_ptr<std::shared_ptr<Block::iBlock>>, Model::cLiveObjectRegistry::tHandle>>
        held;
    ProbeBlock::destroyedOn() = std::thread::id();
    for (int i = 0; i < 20; ++i)
    {
        auto root = Block::createRootContainer(*factory, fStore);
        std::shared_ptr<Block::iBlock> probe;
        factory->create(probe, Block::cBlockSpec("Root/P", "cProbe", fStore, fHandleA, fHandleB, "P_", "",
                                                 false, false, nullptr));
        root->getConstruct()->addBlock("P", probe);
        // The registry points at this holder, a shared pointer to the root, which the test keeps
        // alive in held.
        auto holder = std::make_shared<std::shared_ptr<Block::iBlock>>(root);
        const auto handle = fStore->getLiveObjects().add(holder.get(), Block::kAudioRootHolderKind);
        Model::writeHandlesToBlob(fStore, blobId, {handle});
        // Drops the registry entry and holder of the root the engine now plays, leaving the
        // engine's reference to it as the last.
        std::erase_if(held,
                      [&](const auto& iHeld)
                      {
                          if (*iHeld.first != fEngine->getRoot())
                              return false;
                          fStore->getLiveObjects().remove(iHeld.second);
                          return true;
                      });
        held.emplace_back(holder, handle);
        std::thread([this] { fEngine->process(64, 0, nullptr, 2, fOuts, 0, nullptr); }).join();
    }
    // Across all twenty blocks, no probe was destroyed on the audio thread.
    EXPECT_EQ(ProbeBlock::destroyedOn(), std::thread::id()); // none on the audio thread
    const std::shared_ptr<Block::iBlock> last = *held.back().first;
    // The engine is still playing an earlier root because the root it replaced has not been
    // released yet.
    EXPECT_NE(fEngine->getRoot(), last); // it waits
    fEngine->releaseRetiredRoots();
    EXPECT_EQ(ProbeBlock::destroyedOn(), std::this_thread::get_id());
    // With the retired root released, the next block adopts the last root announced.
    fEngine->process(64, 0, nullptr, 2, fOuts, 0, nullptr);
    EXPECT_EQ(fEngine->getRoot(), last);
    // Removes the entries still registered, so the registry holds none of the test's holders.
    for (const auto& [holder, handle] : held)
        fStore->getLiveObjects().remove(handle);
}
} // namespace
