#include "engine/Quillo/cQuilloAudioEngine.h"

#include "engine/LuaWithModel/LuaExceptions.h"
#include "midi/GrooveLoading.h"
#include "midi/MidiEventUtils.h"
#include "midi/cMidiFile.h"
#include "midi/cZRSequencerData.h"
#include "platform/audio/BlockSystem/RootHandOver.h"
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/audio/BlockSystem/iConstruct.h"
#include "platform/audio/KVSampler/cKVSamplerBlock.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/common/Alert.h"
#include "platform/common/Model/ModelUtils.h"
#include "tests/midi/MidiFileTestSupport.h"
#include "tests/quillo/QuilloTestSupport.h"
#include "tests/sampler/VoiceFramePages.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

using qrvtest::cTestToneBlock;

namespace
{
// Counts the notifications of one parameter.
struct cCounter : Model::iObserver
{
    void objectChanged(int, int) override { ++fCount; }
    int fCount = 0;
};

class AudioEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cTestToneBlock::events().clear();
        cTestToneBlock::lastSpec() = Block::cBlockSpec();
    }
    void TearDown() override
    {
        cTestToneBlock::lastSpec() = Block::cBlockSpec();
        fEngine.reset();
        if (fHandedRoot)
            fStore->getLiveObjects().remove(fHandedHandle);
        fHandleA.reset();
        fHandleB.reset();
    }
    void boot(const std::string& iAudioBoot = std::string())
    {
        if (!iAudioBoot.empty())
        {
            fDomains.write("app", "AudioBoot.lua", iAudioBoot);
            releaseQuilloGlobals();
        }
        fHandleA = fStore->createObserverHandle(nullptr, false);
        fHandleB = fStore->createObserverHandle(nullptr, false);
        fEngine = std::make_unique<cQuilloAudioEngine>();
        qrvtest::registerTestBlocks(*fEngine);
        fEngine->init(fStore, fHandleA, fHandleB);
    }
    // Hands the engine a root that passes its inputs to its outputs (through a test tone, which adds the
    // host's notes, when asked), as the GUI hands over a graph it built; the engine takes it at its next
    // block. Its handle goes after the engine, in TearDown.
    // iThroughTone: the input through a tone that adds the host's notes; iMerged: the input's first channel
    // and a tone of the notes alone (its own input unconnected) merged as two mono outputs.
    void handOverInToOutRoot(bool iThroughTone = false, bool iMerged = false)
    {
        fHandedRoot = std::make_shared<std::shared_ptr<Block::iBlock>>(
            Block::createRootContainer(*fEngine->getBlockFactory(), fStore));
        Block::iConstruct& construct = *(*fHandedRoot)->getConstruct();
        const auto make = [&](const char* iName, const char* iType, const char* iArgs)
        {
            std::shared_ptr<Block::iBlock> block;
            fEngine->getBlockFactory()->create(
                block, Block::cBlockSpec(std::string("Root/") + iName, iType, fStore, fHandleA, fHandleB,
                                         std::string(iName) + "_", iArgs, true, true, nullptr));
            construct.addBlock(iName, block);
        };
        if (iMerged)
        {
            make("Tone", "cTestTone", "");
            make("Merge", "cMerge", "1,1");
            construct.connect("inMidi", "Tone.inMidi");
            construct.connect("inAudio", "Merge.i00");
            construct.connect("Tone.out", "Merge.i01");
            construct.connect("Merge.out", "outAudio");
        }
        else if (iThroughTone)
        {
            make("Tone", "cTestTone", "");
            construct.connect("inMidi", "Tone.inMidi");
            construct.connect("inAudio", "Tone.in");
            construct.connect("Tone.out", "outAudio");
        }
        else
            construct.connect("inAudio", "outAudio");
        Block::prepareRootForAdoption(**fHandedRoot, 48000.0);
        fHandedHandle = fStore->getLiveObjects().add(fHandedRoot.get(), Block::kAudioRootHolderKind);
        Model::writeHandlesToBlob(fStore, fStore->lookupId("AudioRootPtr"), {fHandedHandle});
    }
    float get(const char* iName) { return fStore->getFloat(fStore->lookupId(iName)); }
    void set(const char* iName, float iValue) { fStore->setFloat(fStore->lookupId(iName), iValue); }
    std::string text(const char* iName)
    {
        std::string value;
        fStore->getString(fStore->lookupId(iName), value);
        return value;
    }
    // Renders the frames in host buffers of iBufferFrames, with the input and MIDI given in absolute frames.
    std::vector<float> render(int iFrames, int iBufferFrames, const std::vector<float>& iInput,
                              const std::vector<cMidiEvent>& iMidi, int iNumOut = 2)
    {
        std::vector<float> out(static_cast<size_t>(iFrames));
        std::vector<std::vector<float>> outs(static_cast<size_t>(iNumOut),
                                             std::vector<float>(static_cast<size_t>(iBufferFrames)));
        std::vector<float> in(static_cast<size_t>(iBufferFrames));
        for (int start = 0; start < iFrames; start += iBufferFrames)
        {
            const int n = std::min(iBufferFrames, iFrames - start);
            for (int i = 0; i < n; ++i)
                in[static_cast<size_t>(i)] = static_cast<size_t>(start + i) < iInput.size()
                                                 ? iInput[static_cast<size_t>(start + i)]
                                                 : 0.0f;
            std::vector<cMidiEvent> midi;
            for (cMidiEvent event : iMidi)
                if (event.fTime >= start && event.fTime < start + n)
                {
                    event.fTime -= start;
                    midi.push_back(event);
                }
            float* inPtr = in.data();
            std::vector<float*> outPtrs;
            for (auto& channel : outs)
                outPtrs.push_back(channel.data());
            fEngine->process(n, 1, &inPtr, iNumOut, outPtrs.data(), static_cast<int>(midi.size()),
                             midi.data());
            std::copy(outs[0].begin(), outs[0].begin() + n, out.begin() + start);
        }
        return out;
    }

    qrvtest::QuilloRoot fDomains;
    qrvtest::AlertLog fAlerts;
    std::shared_ptr<Model::iStore> fStore = Model::createStore(10000);
    std::shared_ptr<Model::iObserverHandle> fHandleA;
    std::shared_ptr<Model::iObserverHandle> fHandleB;
    std::unique_ptr<cQuilloAudioEngine> fEngine;
    std::shared_ptr<std::shared_ptr<Block::iBlock>> fHandedRoot;
    Model::cLiveObjectRegistry::tHandle fHandedHandle{};
};

cMidiEvent midi(int iTime, int iStatus, int iData1, int iData2)
{
    return makeMidiEvent(iTime, iStatus, iData1, iData2);
}

const char* const kToneGraph = "proc('createBlock', 'Tone', 'cTestTone', '', 'Tone_')\n"
                               "proc('connect', 'inMidi', 'Tone.inMidi')\n"
                               "proc('connect', 'Tone.out', 'outAudio')\n";
} // namespace

TEST_F(AudioEngine, WithoutAudioBootTheRootStaysEmptyAndSilent)
{
    boot();
    EXPECT_FALSE(fEngine->hasAudioScript());
    EXPECT_FALSE(fEngine->hasProcessFunction());
    EXPECT_TRUE(fEngine->getRoot()->getConstruct()->getChildren().empty());
    EXPECT_EQ(fStore->getLength(fStore->lookupId("AudioRootPtr")), 8);
    EXPECT_EQ(get("AudioRootPtrCount"), 0.0f);
    EXPECT_EQ(get("SampleRate"), 44100.0f);
    EXPECT_EQ(get("HostTempo"), 120.0f);
    fEngine->prepare(1, 2, 48000, 512);
    const std::vector<float> out = render(512, 128, std::vector<float>(512, 0.5f), {midi(3, 0x90, 36, 100)});
    for (float sample : out)
        ASSERT_EQ(sample, 0.0f);
    EXPECT_EQ(get("AudioRootPtrCount"), 0.0f);
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

TEST_F(AudioEngine, CreateBlockTakesTheFlagsAndDefaultsThemToTrue)
{
    boot("proc('createBlock', 'Osc', 'cTestTone', '', 'Osc_')\n"
         "proc('createBlock', 'Osc2', 'cTestTone', 'args', 'Osc2_', false)\n");
    ASSERT_TRUE(fEngine->getRoot()->getConstruct()->getBlock("Osc2"));
    const Block::cBlockSpec& blockSpec = cTestToneBlock::lastSpec();
    EXPECT_EQ(blockSpec.fPath, "Root/Osc2");
    EXPECT_EQ(blockSpec.fArgs, "args");
    EXPECT_EQ(blockSpec.fParamPrefix, "Osc2_");
    EXPECT_FALSE(blockSpec.fAddToStateSet);
    EXPECT_TRUE(blockSpec.fRegisterInSets);
    EXPECT_EQ(blockSpec.fObserverHandleA, fHandleA);
    EXPECT_EQ(blockSpec.fObserverHandleB, fHandleB);
    std::shared_ptr<Block::iBlock> osc = fEngine->getRoot()->getConstruct()->getBlock("Osc");
    ASSERT_TRUE(osc);
    EXPECT_EQ(osc->getPath(), "Root/Osc");
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

struct cBadProc
{
    const char* fScript;
    const char* fAlertPart;
};

class AudioEngineBadProc : public AudioEngine, public ::testing::WithParamInterface<cBadProc>
{
};

TEST_P(AudioEngineBadProc, RaisesOneAlertAndAddsNoBlock)
{
    boot(std::string(GetParam().fScript) + "\nproc('createBlock', 'Never', 'cTestTone', '', '')");
    ASSERT_EQ(fAlerts.fTexts.size(), 1u);
    EXPECT_NE(fAlerts.fTexts[0].find("cQuilloAudioEngine::init() AudioBoot.txt exception: exception: "),
              std::string::npos);
    EXPECT_NE(fAlerts.fTexts[0].find(GetParam().fAlertPart), std::string::npos) << fAlerts.fTexts[0];
    EXPECT_TRUE(fEngine->getRoot()->getConstruct()->getChildren().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, AudioEngineBadProc,
    ::testing::Values(
        cBadProc{"proc('createBlock', 'A', 'cTestTone')", "createBlock: expected 4 arguments, got 2"},
        cBadProc{"proc('createBlock', 'A', 'cNoSuchType', '', '')", "Unknown block type: cNoSuchType"},
        cBadProc{"proc('connect', 'A.out')", "connect: expected 2 arguments, got 1"},
        cBadProc{"proc('pushMidiEvent', 1, 2, 3)", "pushMidiEvent: expected 5 arguments, got 3"},
        cBadProc{"proc('connect', 'Nope.out', 'outAudio')", "Unknown block"},
        cBadProc{"this is not lua", "Lua doString exception"}));

TEST_F(AudioEngine, ReflectionOfAGainChainIsExact)
{
    boot("proc('createBlock', 'Mix', 'cGain', 'MixGain', 'Mix_')\nproc('connect', 'Mix.out', 'outAudio')\n"
         "proc('connect', 'inAudio', 'Mix.in')\n");
    EXPECT_EQ(text("BlockReflectionCSV"), "\nRoot\n"
                                          "*,o,port on container,outAudio\n"
                                          "**,o,,out\n"
                                          "***, ,cGain,Mix\n"
                                          "****,i,,in\n"
                                          "******,i,port on container,inAudio\n");
}

TEST_F(AudioEngine, LatencyIsOneInternalBlockForEveryHostBufferLength)
{
    std::vector<float> reference;
    for (int bufferFrames : {1, 17, 64, 100, 512, 4096})
    {
        SCOPED_TRACE(bufferFrames);
        cTestToneBlock::events().clear();
        boot();
        set("AudioRootPtrCount", 0.0f);
        // The graph arrives through the hand-over, so the audio input feeds it.
        std::shared_ptr<Block::iBlock> handed =
            Block::createRootContainer(*fEngine->getBlockFactory(), fStore);
        std::shared_ptr<Block::iBlock> tone;
        fEngine->getBlockFactory()->create(tone,
                                           Block::cBlockSpec("Root/Tone", "cTestTone", fStore, fHandleA,
                                                             fHandleB, "Tone_", "", true, true, nullptr));
        handed->getConstruct()->addBlock("Tone", tone);
        handed->getConstruct()->connect("inMidi", "Tone.inMidi");
        handed->getConstruct()->connect("inAudio", "Tone.in");
        handed->getConstruct()->connect("Tone.out", "outAudio");
        const Model::cLiveObjectRegistry::tHandle handle =
            fStore->getLiveObjects().add(&handed, Block::kAudioRootHolderKind);
        Model::writeHandlesToBlob(fStore, fStore->lookupId("AudioRootPtr"), {handle});
        fEngine->prepare(1, 2, 48000, bufferFrames);
        EXPECT_EQ(get("AudioRootPtrCount"), 1.0f);
        std::vector<float> input(9000, 0.0f);
        input[8] = 0.25f; // the activity scan reads every fourth sample
        const std::vector<float> out =
            render(9000, bufferFrames, input, {midi(1010, 0x90, 36, 127), midi(4000, 0x90, 38, 127)});
        EXPECT_EQ(out[8 + 64], 0.25f);
        EXPECT_EQ(out[1010 + 64], 1.0f);
        EXPECT_EQ(out[4000 + 64], 1.0f);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(out[static_cast<size_t>(i)], 0.0f);
        if (reference.empty())
            reference = out;
        else
            EXPECT_EQ(out, reference);
        fEngine.reset();
        fStore->getLiveObjects().remove(handle);
    }
}

TEST_F(AudioEngine, AHostNoteAt1010IsDeliveredInTheBlockAt960WithTime50)
{
    boot(kToneGraph);
    fEngine->prepare(0, 2, 48000, 1000);
    render(1000, 1000, {}, {});
    std::vector<float> out = render(1200, 1200, {}, {midi(10, 0x90, 40, 127)});
    ASSERT_EQ(cTestToneBlock::events().size(), 1u);
    EXPECT_EQ(cTestToneBlock::events()[0].fTime, 50);
    EXPECT_EQ(out[10 + 64], 1.0f);
    EXPECT_EQ(get("LastMidiInMessage"), 0x90 * 65536 + 40 * 256 + 127);
}

struct cMidiCase
{
    const char* fName;
    std::vector<cMidiEvent> fBefore; // a buffer played first (sets the note table)
    std::vector<cMidiEvent> fHost;
    std::vector<cMidiEvent> fDelivered; // times relative to the second buffer's block
};

class AudioEngineMidi : public AudioEngine, public ::testing::WithParamInterface<cMidiCase>
{
};

TEST_P(AudioEngineMidi, QueuesWhatTheNoteTableAllows)
{
    boot(kToneGraph);
    fEngine->prepare(0, 2, 48000, 64);
    render(64, 64, {}, GetParam().fBefore);
    render(128, 64, {}, {});
    cTestToneBlock::events().clear();
    std::vector<cMidiEvent> host = GetParam().fHost;
    render(192, 64, {}, host);
    const std::vector<cMidiEvent>& got = cTestToneBlock::events();
    ASSERT_EQ(got.size(), GetParam().fDelivered.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].fTime, GetParam().fDelivered[i].fTime);
        EXPECT_EQ(got[i].fStatus, GetParam().fDelivered[i].fStatus);
        EXPECT_EQ(got[i].fData1, GetParam().fDelivered[i].fData1);
        EXPECT_EQ(got[i].fData2, GetParam().fDelivered[i].fData2);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AudioEngineMidi,
                         ::testing::Values(cMidiCase{"NotSoundingPairGivesOnlyTheOff",
                                                     {},
                                                     {midi(5, 0x90, 36, 100), midi(5, 0x80, 36, 0)},
                                                     {midi(5, 0x80, 36, 0)}},
                                           cMidiCase{"SoundingPairIsSwappedAndKeepsTheVelocity",
                                                     {midi(1, 0x90, 36, 90)},
                                                     {midi(5, 0x90, 36, 100), midi(5, 0x80, 36, 0)},
                                                     {midi(5, 0x80, 36, 100), midi(5, 0x90, 36, 100)}},
                                           cMidiCase{"SwappedNoteStaysSoundingForTheNextPair",
                                                     {midi(1, 0x90, 36, 90)},
                                                     {midi(5, 0x90, 36, 100), midi(5, 0x80, 36, 0),
                                                      midi(9, 0x90, 36, 80), midi(9, 0x80, 36, 0)},
                                                     {midi(5, 0x80, 36, 100), midi(5, 0x90, 36, 100),
                                                      midi(9, 0x80, 36, 80), midi(9, 0x90, 36, 80)}},
                                           cMidiCase{"VelocityZeroNoteOnReleasesInTheTable",
                                                     {midi(1, 0x90, 36, 90), midi(2, 0x90, 36, 0)},
                                                     {midi(5, 0x90, 36, 100), midi(5, 0x80, 36, 0)},
                                                     {midi(5, 0x80, 36, 0)}},
                                           cMidiCase{"AnEarlierOffDropsTheOn",
                                                     {},
                                                     {midi(9, 0x90, 36, 100), midi(3, 0x80, 36, 0)},
                                                     {midi(3, 0x80, 36, 0)}},
                                           cMidiCase{"Controller123ClearsTheChannel",
                                                     {midi(1, 0x93, 36, 90), midi(2, 0xB3, 123, 0)},
                                                     {midi(5, 0x93, 36, 100), midi(5, 0x83, 36, 0)},
                                                     {midi(5, 0x83, 36, 0)}},
                                           cMidiCase{"SystemMessagesAreNotQueued",
                                                     {},
                                                     {midi(4, 0xF8, 0, 0), midi(6, 0xB0, 7, 100)},
                                                     {midi(6, 0xB0, 7, 100)}}),
                         [](const ::testing::TestParamInfo<cMidiCase>& iInfo)
                         { return std::string(iInfo.param.fName); });

TEST_F(AudioEngine, PushedEventsBeforeTheBlockComeNegativeAndClocksNever)
{
    boot(std::string(kToneGraph) + "proc('pushMidiEvent', 0, 0xF8, 0, 0, 0)\n");
    fEngine->prepare(0, 2, 48000, 64);
    render(128, 64, {}, {});
    ASSERT_TRUE(cTestToneBlock::events().empty());
    Diluculum::LuaValueList results;
    fEngine->proc("pushMidiEvent", {"pushMidiEvent", 10, 0x90, 50, 99, 0}, results);
    render(64, 64, {}, {});
    ASSERT_EQ(cTestToneBlock::events().size(), 1u);
    // Pushed after block 0 ran: block 1 starts at frame 64.
    EXPECT_EQ(cTestToneBlock::events()[0].fTime, 10 - 64);
}

TEST_F(AudioEngine, FrameCountersWrapPast32Bits)
{
    boot(kToneGraph);
    fEngine->prepare(0, 2, 48000, 64);
    fEngine->setCountersForTest(16777152u, 0xFFFFFFC0u);
    const std::vector<float> out = render(192, 64, {}, {midi(70, 0x90, 36, 127)});
    ASSERT_EQ(cTestToneBlock::events().size(), 1u);
    EXPECT_EQ(cTestToneBlock::events()[0].fTime, 6);
    EXPECT_EQ(out[70 + 64], 1.0f);
    EXPECT_EQ(fEngine->getFrameStamp(), 64u);
}

TEST_F(AudioEngine, SampleRatesOutsideTheRangeAreIgnored)
{
    boot();
    fEngine->prepare(0, 2, 499, 64);
    EXPECT_EQ(get("SampleRate"), 44100.0f);
    fEngine->prepare(0, 2, 48000, 64);
    fEngine->prepare(0, 2, 499, 64);
    EXPECT_EQ(get("SampleRate"), 48000.0f);
    fEngine->prepare(0, 2, 500000, 64);
    EXPECT_EQ(get("SampleRate"), 500000.0f);
    fEngine->prepare(0, 2, 500001, 64);
    EXPECT_EQ(get("SampleRate"), 500000.0f);
}

TEST_F(AudioEngine, TransportFromTheHostAndResync)
{
    boot();
    cCounter counter;
    auto immediate = fStore->createObserverHandle(&counter, true);
    fStore->addListener(immediate, fStore->lookupId("HostResyncPosition"), 0, nullptr);
    fEngine->updateTransport(100.0f, true, 2.25, true);
    EXPECT_EQ(get("HostPosition"), 4320.0f);
    EXPECT_EQ(get("HostPositionBeat"), 2.0f);
    EXPECT_EQ(get("HostPositionFrac"), 0.25f);
    EXPECT_EQ(get("HostIsPlaying"), 1.0f);
    EXPECT_EQ(counter.fCount, 1);
    fEngine->updateTransport(100.0f, true, 2.25, true);
    EXPECT_EQ(counter.fCount, 3); // p + 1, then p
    EXPECT_EQ(get("HostResyncPosition"), 4320.0f);
    fStore->removeListener(immediate, fStore->lookupId("HostResyncPosition"));
}

TEST_F(AudioEngine, OwnTransportAdvancesAndResyncsWhenSwitchedOff)
{
    boot();
    fEngine->prepare(0, 2, 48000, 480);
    fEngine->updateTransport(120.0f, false, 1.0, false);
    set("OverrideHostTransport", 1.0f);
    fEngine->updateTransport(60.0f, false, 9.0, false); // ignored
    EXPECT_EQ(get("HostTempo"), 120.0f);
    render(480, 480, {}, {});
    // 0.01 s at 120 bpm is 38.4 ticks: 1920 + 38.4 from the own position, then +38.4 within the call.
    EXPECT_NEAR(get("HostPosition"), 1920.0f + 38.4f + 38.4f, 0.01f);
    EXPECT_EQ(get("HostIsPlaying"), 1.0f);
    set("OverrideHostTransport", 0.0f);
    render(480, 480, {}, {});
    // The position the call started from (the sum is kept unrounded: within a float's rounding).
    EXPECT_FLOAT_EQ(get("HostResyncPosition"), get("HostPosition") - 38.4f);
    EXPECT_EQ(get("ForceResync"), 0.0f);
}

TEST_F(AudioEngine, WithoutOutAudioNothingIsPulledOrDispatched)
{
    boot("proc('createBlock', 'Tone', 'cTestTone', '', 'Tone_')\n");
    cCounter counter;
    const int id = Model::findOrCreateFloatObject(fStore, "Probe", 0.0f);
    fStore->addListener(fHandleA, id, 0, &counter);
    fEngine->prepare(0, 2, 48000, 64);
    set("Probe", 1.0f);
    const std::vector<float> out = render(640, 64, {}, {midi(3, 0x90, 36, 127)});
    for (float sample : out)
        ASSERT_EQ(sample, 0.0f);
    EXPECT_EQ(counter.fCount, 0);
    EXPECT_EQ(fEngine->getFrameStamp(), 0u);
    fStore->removeListener(fHandleA, id);
}

TEST_F(AudioEngine, MonitorPortSwitchesAndBadPathsKeepIt)
{
    boot("proc('createBlock', 'Tone', 'cTestTone', '', 'Tone_')\nproc('createBlock', 'Quiet', 'cTestTone', "
         "'', 'Quiet_')\n"
         "proc('connect', 'inMidi', 'Tone.inMidi')\nproc('connect', 'Quiet.out', 'outAudio')\n");
    fEngine->prepare(0, 2, 48000, 64);
    int note = 36;
    auto hears = [&](const char* iPath)
    {
        fStore->setString(fStore->lookupId("AudioDebugMonitorPort"), iPath, -1);
        return render(128, 64, {}, {midi(3, 0x90, ++note, 127)})[3 + 64];
    };
    EXPECT_EQ(hears("Root/Tone.out"), 1.0f);
    for (const char* bad : {"Tone.out", "Root/Nope.out", "Root/Tone", "Root/.out"})
    {
        SCOPED_TRACE(bad);
        EXPECT_EQ(hears(bad), 1.0f);
    }
    EXPECT_THROW(hears("Root/Tone.nope"), Block::cConnectException);
    // The failed call left its internal block half done: start the time line again.
    fEngine->prepare(0, 2, 48000, 64);
    EXPECT_EQ(hears("Root/Tone.out"), 1.0f);
    EXPECT_EQ(hears(""), 0.0f);
}

// The engine's pull of the root's output, or of the monitored port, is one of the port's destinations: a
// loop back to it gets its output of the block before, as through a port with two destinations, not
// buffers its one-source path never filled.
TEST_F(AudioEngine, ALoopBackToThePulledPortGetsItsBlockBefore)
{
    boot();
    fEngine->prepare(1, 2, 48000, 64);
    fHandedRoot = std::make_shared<std::shared_ptr<Block::iBlock>>(
        Block::createRootContainer(*fEngine->getBlockFactory(), fStore));
    Block::iConstruct& construct = *(*fHandedRoot)->getConstruct();
    std::shared_ptr<Block::iBlock> mix;
    fEngine->getBlockFactory()->create(mix, Block::cBlockSpec("Root/Mix", "cMix", fStore, fHandleA, fHandleB,
                                                              "Mix_", "", true, true, nullptr));
    construct.addBlock("Mix", mix);
    construct.connect("inAudio", "Mix.i00");
    construct.connect("Mix.o00", "outAudio");
    construct.connect("outAudio", "Mix.i01");
    Block::prepareRootForAdoption(**fHandedRoot, 48000.0);
    fHandedHandle = fStore->getLiveObjects().add(fHandedRoot.get(), Block::kAudioRootHolderKind);
    Model::writeHandlesToBlob(fStore, fStore->lookupId("AudioRootPtr"), {fHandedHandle});
    set("Mix_Mix", 0.5f);
    // Half the input and half the output of the block before: 1/2, 3/4, 7/8, ... after a block of latency.
    for (const char* monitor : {"", "Root/Mix.o00"})
    {
        SCOPED_TRACE(monitor);
        fStore->setString(fStore->lookupId("AudioDebugMonitorPort"), monitor, -1);
        fEngine->prepare(1, 2, 48000, 64);
        const std::vector<float> out = render(64 * 5, 64, std::vector<float>(64 * 5, 1.0f), {});
        for (int block = 0; block < 4; ++block)
        {
            const float expected = 1.0f - std::ldexp(1.0f, -(block + 1));
            EXPECT_EQ(out[static_cast<size_t>(64 * (block + 1))], expected) << block;
            EXPECT_EQ(out[static_cast<size_t>(64 * (block + 1) + 63)], expected) << block;
        }
    }
}

TEST_F(AudioEngine, ForgedStaleOrWrongKindRootHandlesAdoptNothing)
{
    boot(kToneGraph);
    fEngine->prepare(0, 2, 48000, 64);
    std::shared_ptr<Block::iBlock> other = Block::createRootContainer(*fEngine->getBlockFactory(), fStore);
    other->getConstruct()->connect("inAudio", "outAudio");
    const auto wrongKind = fStore->getLiveObjects().add(&other, 0x12345678u);
    const auto stale = fStore->getLiveObjects().add(&other, Block::kAudioRootHolderKind);
    fStore->getLiveObjects().remove(stale);
    const int id = fStore->lookupId("AudioRootPtr");
    for (auto handles : std::vector<std::vector<uint64_t>>{{0x0123456789ABCDEFull}, {wrongKind}, {stale}, {}})
    {
        Model::writeHandlesToBlob(fStore, id, handles);
        EXPECT_EQ(render(128, 64, {}, {midi(3, 0x90, 36, 127)})[3 + 64], 1.0f);
        EXPECT_EQ(get("AudioRootPtrCount"), 0.0f);
    }
    fStore->setString(id, "\x01\x02\x03", 3);
    render(64, 64, {}, {});
    EXPECT_EQ(get("AudioRootPtrCount"), 0.0f);
    fStore->getLiveObjects().remove(wrongKind);
}

TEST_F(AudioEngine, AReplacedRootIsReleasedOnlyByTheMessageThread)
{
    boot();
    fEngine->prepare(1, 2, 48000, 64);
    std::weak_ptr<Block::iBlock> first;
    auto holder = std::make_shared<std::shared_ptr<Block::iBlock>>(
        Block::createRootContainer(*fEngine->getBlockFactory(), fStore));
    (*holder)->getConstruct()->connect("inAudio", "outAudio");
    Block::prepareRootForAdoption(**holder, 48000.0);
    first = *holder;
    const auto handle = fStore->getLiveObjects().add(holder.get(), Block::kAudioRootHolderKind);
    const int id = fStore->lookupId("AudioRootPtr");
    Model::writeHandlesToBlob(fStore, id, {handle});
    std::vector<float> input(256, 0.5f);
    EXPECT_EQ(render(256, 64, input, {})[100], 0.5f);
    EXPECT_EQ(get("AudioRootPtrCount"), 1.0f);
    // The holder lets go; the engine is now the last owner.
    fStore->getLiveObjects().remove(handle);
    holder->reset();
    std::shared_ptr<Block::iBlock> second = Block::createRootContainer(*fEngine->getBlockFactory(), fStore);
    second->getConstruct()->connect("inAudio", "outAudio");
    const auto handle2 = fStore->getLiveObjects().add(&second, Block::kAudioRootHolderKind);
    Model::writeHandlesToBlob(fStore, id, {handle2});
    render(64, 64, input, {});
    EXPECT_EQ(get("AudioRootPtrCount"), 2.0f);
    EXPECT_FALSE(first.expired());
    fEngine->releaseRetiredRoots();
    EXPECT_TRUE(first.expired());
    fEngine.reset();
    fStore->getLiveObjects().remove(handle2);
}

// The GUI builds and prepares the next graph while the engine plays: a MIDI player in it, which runs
// itself on every "TimeStamp" it hears, does not run until the engine takes the graph over; the graph
// the engine played until then is let go before the message thread frees it.
TEST_F(AudioEngine, AHandedOverGraphRunsOnlyOnceTakenAndTheOneItReplacesIsLetGo)
{
    boot("proc('createBlock', 'Old', 'cGain', 'Vol', '')\nproc('connect', 'inAudio', 'Old.in')\n"
         "proc('connect', 'Old.out', 'outAudio')\n");
    fEngine->prepare(1, 2, 48000, 64);
    const auto adopted = [](const std::shared_ptr<Block::iBlock>& iBlock)
    { return dynamic_cast<Block::abcBlock&>(*iBlock).isAdopted(); };
    std::shared_ptr<Block::iBlock> old = fEngine->getRoot()->getConstruct()->getBlock("Old");
    EXPECT_TRUE(adopted(old));

    std::shared_ptr<Block::iBlock> next = Block::createRootContainer(*fEngine->getBlockFactory(), fStore);
    std::shared_ptr<Block::iBlock> player;
    fEngine->getBlockFactory()->create(player,
                                       Block::cBlockSpec("Root/Player", "cMidiPlayer", fStore, fHandleA,
                                                         fHandleB, "P_", "MidiClock", true, true, nullptr));
    next->getConstruct()->addBlock("Player", player);
    next->getConstruct()->connect("inAudio", "outAudio");
    set("P_LengthPPQ", 7680.0f); // playing a clock at tick 0
    Block::prepareRootForAdoption(*next, 48000.0);
    std::vector<float> input(256, 0.5f);
    render(256, 64, input, {});
    EXPECT_EQ(get("P_Position"), 0.0f);
    EXPECT_FALSE(adopted(player));

    const auto handle = fStore->getLiveObjects().add(&next, Block::kAudioRootHolderKind);
    Model::writeHandlesToBlob(fStore, fStore->lookupId("AudioRootPtr"), {handle});
    EXPECT_EQ(render(256, 64, input, {})[200], 0.5f);
    EXPECT_GT(get("P_Position"), 0.0f);
    EXPECT_TRUE(adopted(player));
    EXPECT_FALSE(adopted(old));
    fStore->getLiveObjects().remove(handle);
    fEngine.reset();
}

// A block the audio script adds from process() joins the root the engine plays, on the audio thread
// itself: it hears the block handles from then on (a clock player runs on every "TimeStamp"), not only
// after the host's next prepare.
TEST_F(AudioEngine, ABlockTheAudioScriptAddsWhilePlayingHearsTheHandles)
{
    boot("proc('connect', 'inAudio', 'outAudio')\nadded = false\n"
         "function process()\n"
         "  if not added then\n"
         "    added = true\n"
         "    proc('createBlock', 'Late', 'cMidiPlayer', 'MidiClock', 'Late_')\n"
         "    cpp:set('Late_LengthPPQ', 7680)\n"
         "  end\n"
         "end\n");
    fEngine->prepare(1, 2, 48000, 64);
    render(1024, 64, {}, {});
    ASSERT_NE(fEngine->getRoot()->getConstruct()->getBlock("Late"), nullptr);
    EXPECT_GT(get("Late_Position"), 0.0f);
}

// A gain the audio script adds from process() between a synth and the output is prepared as it is
// added: it sounds at its value from the block that adds it, its input mixing one source or two, with no
// prepare from the host and nothing allocated once it is there. The prepared ports it is connected to
// (a synth's output, the root's output with its own source) take it on as they are.
// Plays a booted engine in blocks of 64 frames and two outputs, a note on every frame (a test tone plays
// 1.0 throughout), prepared at 48 kHz.
class AudioEngineWhilePlaying : public AudioEngine
{
protected:
    void startPlaying()
    {
        fEngine->prepare(0, 2, 48000, 64);
        for (int frame = 0; frame < 64; ++frame)
            fNotes.push_back(midi(frame, 0x90, 36, 127));
    }
    void play()
    {
        float* outs[2] = {fLeft.data(), fRight.data()};
        fEngine->process(64, 0, nullptr, 2, outs, 64, fNotes.data());
    }
    // Each of iBlocks more blocks equals the last one played, and none allocates.
    void expectEachBlockAsTheLastWithoutAllocating(int iBlocks)
    {
        const std::vector<float> expected = fLeft;
        std::vector<std::vector<float>> heard(static_cast<size_t>(iBlocks), std::vector<float>(64));
        {
            qrvtest::NoAllocScope noAlloc;
            for (std::vector<float>& block : heard)
            {
                play();
                std::copy(fLeft.begin(), fLeft.end(), block.begin());
            }
            EXPECT_EQ(noAlloc.allocations(), 0u);
        }
        for (const std::vector<float>& block : heard)
            EXPECT_EQ(block, expected);
    }

    std::vector<cMidiEvent> fNotes;
    std::vector<float> fLeft = std::vector<float>(64), fRight = std::vector<float>(64);
};

class AudioEngineBlockAddedWhilePlaying : public AudioEngineWhilePlaying,
                                          public ::testing::WithParamInterface<int>
{
};

TEST_P(AudioEngineBlockAddedWhilePlaying, SoundsAtItsValueFromTheBlockThatAddsIt)
{
    const int sources = GetParam();
    boot("proc('createBlock', 'Tone', 'cTestTone', '', 'Tone_')\n"
         "proc('createBlock', 'Tone2', 'cTestTone', '', 'Tone2_')\n"
         "proc('connect', 'inMidi', 'Tone.inMidi')\n"
         "proc('connect', 'inMidi', 'Tone2.inMidi')\n"
         "proc('connect', 'inAudio', 'outAudio')\n"
         "sources = " +
         std::to_string(sources) +
         "\n"
         "blocks = 0\n"
         "function process()\n"
         "  blocks = blocks + 1\n"
         "  if blocks == 2 then\n"
         "    proc('createBlock', 'Late', 'cGain', 'LateGain', 'Late_')\n"
         "    cpp:set('LateGain', 0.25)\n"
         "    proc('connect', 'Tone.out', 'Late.in')\n"
         "    if sources == 2 then proc('connect', 'Tone2.out', 'Late.in') end\n"
         "    proc('connect', 'Late.out', 'outAudio')\n"
         "  end\n"
         "end\n");
    startPlaying();
    play();
    play(); // the first internal block: nothing reaches the output yet
    EXPECT_EQ(fLeft, std::vector<float>(64, 0.0f));
    play(); // the second: process() adds the gain, and the block is pulled through it
    ASSERT_NE(fEngine->getRoot()->getConstruct()->getBlock("Late"), nullptr);
    const std::vector<float> expected(64, 0.25f * static_cast<float>(sources));
    EXPECT_EQ(fLeft, expected);
    EXPECT_EQ(fRight, expected);
    expectEachBlockAsTheLastWithoutAllocating(4);
}

INSTANTIATE_TEST_SUITE_P(OneSourceAndTwo, AudioEngineBlockAddedWhilePlaying, ::testing::Values(1, 2));

// A root port the audio script makes with connect from process(), used as a bus (a synth's output into
// it, it into the output or into a gain made at boot), is prepared as it is made: it sounds from the block
// that makes it, with no prepare from the host, and allocates nothing afterwards.
struct cBusCase
{
    const char* fName;
    const char* fBusTo; // where the new port "Bus" goes
    float fExpected;    // the tone (1.0) straight, and through the bus
};

class AudioEnginePortMadeWhilePlaying : public AudioEngineWhilePlaying,
                                        public ::testing::WithParamInterface<cBusCase>
{
};

TEST_P(AudioEnginePortMadeWhilePlaying, SoundsFromTheBlockThatMakesIt)
{
    boot(std::string(kToneGraph) +
         "proc('createBlock', 'Late', 'cGain', 'LateGain', 'Late_')\n"
         "cpp:set('LateGain', 0.25)\n"
         "proc('connect', 'Late.out', 'outAudio')\n"
         "blocks = 0\n"
         "function process()\n"
         "  blocks = blocks + 1\n"
         "  if blocks == 2 then\n"
         "    proc('connect', 'Tone.out', 'Bus')\n"
         "    proc('connect', 'Bus', '" +
         GetParam().fBusTo +
         "')\n"
         "  end\n"
         "end\n");
    startPlaying();
    play();
    play(); // the tone alone
    EXPECT_EQ(fLeft, std::vector<float>(64, 1.0f));
    play(); // process() makes the bus, and the block is pulled through it
    const std::vector<float> expected(64, GetParam().fExpected);
    EXPECT_EQ(fLeft, expected);
    EXPECT_EQ(fRight, expected);
    expectEachBlockAsTheLastWithoutAllocating(4);
    // A host's later prepare, with another buffer size, prepares it again with the rest of the root.
    fEngine->prepare(0, 2, 48000, 512);
    play();
    play();
    EXPECT_EQ(fLeft, expected);
    expectEachBlockAsTheLastWithoutAllocating(2);
}

INSTANTIATE_TEST_SUITE_P(Table, AudioEnginePortMadeWhilePlaying,
                         ::testing::Values(cBusCase{"IntoTheOutput", "outAudio", 2.0f},
                                           cBusCase{"IntoAGainMadeAtBoot", "Late.in", 1.25f}),
                         [](const ::testing::TestParamInfo<cBusCase>& iInfo) { return iInfo.param.fName; });

// The output itself may be made from process(): a boot that wires nothing to "outAudio" plays silence
// until process() connects into it, and from that block on the engine plays what reaches it.
TEST_F(AudioEngineWhilePlaying, AnOutputMadeFromProcessSoundsFromTheBlockThatMakesIt)
{
    boot("proc('createBlock', 'Tone', 'cTestTone', '', 'Tone_')\n"
         "proc('connect', 'inMidi', 'Tone.inMidi')\n"
         "blocks = 0\n"
         "function process()\n"
         "  blocks = blocks + 1\n"
         "  if blocks == 2 then proc('connect', 'Tone.out', 'outAudio') end\n"
         "end\n");
    startPlaying();
    play();
    play();
    EXPECT_EQ(fLeft, std::vector<float>(64, 0.0f));
    play(); // process() makes the output, and the tone is pulled through it
    EXPECT_EQ(fLeft, std::vector<float>(64, 1.0f));
    EXPECT_EQ(fRight, std::vector<float>(64, 1.0f));
    expectEachBlockAsTheLastWithoutAllocating(4);
}

// A host may pass fewer inputs than were prepared: the missing ones are silent, never the last audio
// they carried played again.
TEST_F(AudioEngine, AnInputTheHostNoLongerPassesIsSilent)
{
    boot();
    fEngine->prepare(2, 2, 48000, 64);
    handOverInToOutRoot();
    std::vector<float> inLeft(64, 0.25f), inRight(64, 0.5f), left(64), right(64);
    float* ins[2] = {inLeft.data(), inRight.data()};
    float* outs[2] = {left.data(), right.data()};
    for (int i = 0; i < 4; ++i)
        fEngine->process(64, 2, ins, 2, outs, 0, nullptr);
    ASSERT_EQ(left[10], 0.25f);
    ASSERT_EQ(right[10], 0.5f);
    for (int i = 0; i < 4; ++i)
    {
        qrvtest::NoAllocScope noAlloc;
        fEngine->process(64, 1, ins, 2, outs, 0, nullptr);
    }
    EXPECT_EQ(left, std::vector<float>(64, 0.25f));
    EXPECT_EQ(right, std::vector<float>(64, 0.0f));
}

// The internal block a buffer completes was filled by the buffers before it: an input those passed with
// audio and this one no longer passes (or passes silent) is still heard in that block, and only then silent.
class AudioEngineDroppedInput : public AudioEngine, public ::testing::WithParamInterface<int>
{
};

TEST_P(AudioEngineDroppedInput, StillSoundsInTheBlockItFilled)
{
    boot();
    fEngine->prepare(2, 2, 48000, 64);
    handOverInToOutRoot();
    std::vector<float> inLeft(64, 0.0f), inRight(64, 0.5f), left(64), right(64);
    float* ins[2] = {inLeft.data(), inRight.data()};
    float* outs[2] = {left.data(), right.data()};
    for (int i = 0; i < 4; ++i)
        fEngine->process(64, 2, ins, 2, outs, 0, nullptr);
    ASSERT_EQ(right[10], 0.5f);
    {
        qrvtest::NoAllocScope noAlloc;
        fEngine->process(64, GetParam(), ins, 2, outs, 0, nullptr);
    }
    EXPECT_EQ(right, std::vector<float>(64, 0.5f));
    fEngine->process(64, GetParam(), ins, 2, outs, 0, nullptr);
    EXPECT_EQ(right, std::vector<float>(64, 0.0f));
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
}

INSTANTIATE_TEST_SUITE_P(PassedInputs, AudioEngineDroppedInput, ::testing::Values(0, 1));

// Silent internal blocks are not copied from the engine's output blocks: the host gets zeros written into
// its buffers, whatever they held and whatever the blocks still hold from the sound before; in place, only
// once the input they held has been read.
class AudioEngineSilence : public AudioEngine, public ::testing::WithParamInterface<std::tuple<int, bool>>
{
};

TEST_P(AudioEngineSilence, SilentBlocksReachTheHostAsPositiveZerosBetweenSounds)
{
    const auto [bufferFrames, inPlace] = GetParam();
    boot();
    fEngine->prepare(2, 2, 48000, bufferFrames);
    handOverInToOutRoot();
    // Sound in internal blocks 0-2 and 7-8, silence in 3-6 and 9-11.
    constexpr int kFrames = 768;
    auto input = [](int iChannel, int iFrame)
    {
        const bool sounds = iFrame < 192 || (iFrame >= 448 && iFrame < 576);
        return sounds ? (iChannel == 0 ? 0.25f : -0.5f) : 0.0f;
    };
    std::vector<float> in[2], out[2], rendered[2];
    for (int c = 0; c < 2; ++c)
    {
        in[c].resize(static_cast<size_t>(bufferFrames));
        out[c].resize(static_cast<size_t>(bufferFrames));
    }
    float* ins[2] = {in[0].data(), in[1].data()};
    float* outs[2] = {out[0].data(), out[1].data()};
    if (inPlace)
        std::copy(ins, ins + 2, outs);
    // Takes the handed-over graph (which allocates) before the steady state.
    fEngine->process(0, 2, ins, 2, outs, 0, nullptr);
    for (int start = 0; start < kFrames; start += bufferFrames)
    {
        const int n = std::min(bufferFrames, kFrames - start);
        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < n; ++i)
                in[c][static_cast<size_t>(i)] = input(c, start + i);
            if (!inPlace)
                std::fill(out[c].begin(), out[c].end(), -7.0f);
        }
        {
            qrvtest::NoAllocScope noAlloc;
            fEngine->process(n, 2, ins, 2, outs, 0, nullptr);
        }
        for (int c = 0; c < 2; ++c)
            rendered[c].insert(rendered[c].end(), outs[c], outs[c] + n);
    }
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < kFrames; ++f)
        {
            const float expected = f < 64 ? 0.0f : input(c, f - 64);
            const float got = rendered[c][static_cast<size_t>(f)];
            ASSERT_EQ(got, expected) << "channel " << c << ", frame " << f;
            ASSERT_FALSE(std::signbit(got) && expected == 0.0f) << "channel " << c << ", frame " << f;
        }
}

INSTANTIATE_TEST_SUITE_P(HostBuffers, AudioEngineSilence,
                         ::testing::Combine(::testing::Values(1, 37, 64, 100, 512), ::testing::Bool()));

enum eHostLayout
{
    eHostLayout_Aligned,   // every buffer 16-byte aligned, inputs apart from outputs
    eHostLayout_Unaligned, // outputs one float past alignment
    eHostLayout_Mixed,     // one output one float past alignment
    eHostLayout_InPlace,   // the inputs' buffers are the first outputs'
};

enum eHostGraph
{
    eHostGraph_Input,  // the input itself
    eHostGraph_Tone,   // the input through a tone adding the notes
    eHostGraph_Merged, // the input's first channel beside the notes alone: one output silent, the other not
};

// An internal block that lands whole in the host's buffers is pulled straight into them where that is safe
// (every output aligned as the engine's own blocks, no input sharing an output's frames), else copied
// from the engine's blocks: every layout and length of host buffer gets the same bytes, with sound and
// with silence (zeros, whatever the buffers held, also in an output silent beside a sounding one), and an
// output the engine was not prepared for gets zeros.
class AudioEngineHostBuffers : public AudioEngine,
                               public ::testing::WithParamInterface<std::tuple<int, eHostLayout, eHostGraph>>
{
};

TEST_P(AudioEngineHostBuffers, EveryLayoutGetsTheSameBytesAndOnlySafeOnesThePullItself)
{
    const auto [bufferFrames, layout, graph] = GetParam();
    const bool throughTone = graph != eHostGraph_Input;
    const bool merged = graph == eHostGraph_Merged;
    boot();
    fEngine->prepare(2, 2, 48000, bufferFrames);
    handOverInToOutRoot(throughTone, merged);
    // Sound in five internal blocks of eight, a note every 150 frames (heard only through the tone).
    constexpr int kFrames = 9000;
    const auto input = [](int iChannel, int iFrame)
    {
        if (iFrame / 64 % 8 >= 5)
            return 0.0f;
        const float value = static_cast<float>(1 + iFrame % 97) / 256.0f;
        return iChannel == 0 ? value : -value;
    };
    const auto expected = [&](int iChannel, int iFrame)
    {
        const int from = iFrame - 64;
        if (iChannel >= 2 || from < 0)
            return 0.0f;
        float value = merged && iChannel == 1 ? 0.0f : input(iChannel, from);
        if (throughTone && (!merged || iChannel == 1) && from % 150 == 0)
            value += 100 / 127.0f;
        return value;
    };
    // Two inputs and three outputs (one beyond what was prepared), each with room to move off alignment.
    constexpr int kIn = 2, kOut = 3;
    std::vector<float> storage[kIn + kOut];
    float* buffers[kIn + kOut];
    for (int k = 0; k < kIn + kOut; ++k)
    {
        storage[k].resize(static_cast<size_t>(bufferFrames) + 8);
        void* start = storage[k].data();
        size_t room = storage[k].size() * sizeof(float);
        buffers[k] = static_cast<float*>(std::align(16, sizeof(float) * (bufferFrames + 1), start, room));
        ASSERT_NE(buffers[k], nullptr);
    }
    float* ins[kIn] = {buffers[0], buffers[1]};
    float* outs[kOut] = {buffers[2], buffers[3], buffers[4]};
    if (layout == eHostLayout_Unaligned)
        for (float*& out : outs)
            ++out;
    if (layout == eHostLayout_Mixed)
        ++outs[1];
    if (layout == eHostLayout_InPlace)
        std::copy(ins, ins + kIn, outs);
    // Takes the handed-over graph (which allocates) before the steady state.
    fEngine->process(0, kIn, ins, kOut, outs, 0, nullptr);
    std::vector<float> rendered[kOut];
    bool pulledIntoHost = false;
    for (int start = 0; start < kFrames; start += bufferFrames)
    {
        const int n = std::min(bufferFrames, kFrames - start);
        for (int k = 0; k < kOut; ++k)
            std::fill(outs[k], outs[k] + n, -7.0f);
        for (int c = 0; c < kIn; ++c)
            for (int i = 0; i < n; ++i)
                ins[c][i] = input(c, start + i);
        std::vector<cMidiEvent> notes;
        for (int i = 0; i < n; ++i)
            if ((start + i) % 150 == 0)
                notes.push_back(midi(i, 0x90, 36, 100));
            else if ((start + i) % 150 == 10)
                notes.push_back(midi(i, 0x80, 36, 0));
        cTestToneBlock::buffers().clear();
        {
            qrvtest::NoAllocScope noAlloc;
            fEngine->process(n, kIn, ins, kOut, outs, static_cast<int>(notes.size()), notes.data());
        }
        const float* toneOut = outs[merged ? 1 : 0];
        for (const float* written : cTestToneBlock::buffers())
            if (std::less_equal<>()(toneOut, written) && std::less<>()(written, toneOut + n))
                pulledIntoHost = true;
        for (int k = 0; k < kOut; ++k)
            rendered[k].insert(rendered[k].end(), outs[k], outs[k] + n);
    }
    for (int k = 0; k < kOut; ++k)
        for (int f = 0; f < kFrames; ++f)
        {
            const float want = expected(k, f), got = rendered[k][static_cast<size_t>(f)];
            ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
                << "output " << k << ", frame " << f << ": " << got << " for " << want;
        }
    // The tone sees where it is pulled: into the host's buffers only when they are safe and a block can
    // land whole in them.
    EXPECT_EQ(pulledIntoHost, throughTone && layout == eHostLayout_Aligned && bufferFrames >= 64);
}

INSTANTIATE_TEST_SUITE_P(Layouts, AudioEngineHostBuffers,
                         ::testing::Combine(::testing::Values(1, 63, 64, 65, 100, 512, 4096),
                                            ::testing::Values(eHostLayout_Aligned, eHostLayout_Unaligned,
                                                              eHostLayout_Mixed, eHostLayout_InPlace),
                                            ::testing::Values(eHostGraph_Input, eHostGraph_Tone,
                                                              eHostGraph_Merged)));

// An output beyond those prepared may start inside a prepared one. Its zeros and those of the silent blocks
// land as they do when every block is copied (the same layout one float off alignment): a silent block's
// zeros in the spare must not reach the next block's sound pulled into the prepared output.
TEST_F(AudioEngine, ASpareOutputInsideAPreparedOneGetsTheBytesOfTheCopyingPath)
{
    boot();
    handOverInToOutRoot();
    constexpr int kBuffer = 256, kFrames = 2048, kIn = 2, kOut = 3;
    // Sound in five internal blocks of eight, silence in the rest.
    const auto input = [](int iFrame)
    { return iFrame / 64 % 8 >= 5 ? 0.0f : static_cast<float>(1 + iFrame % 97) / 256.0f; };
    const auto renderAt = [&](int iOffset)
    {
        fEngine->prepare(kIn, 2, 48000, kBuffer);
        std::vector<float> inStorage[kIn], outStorage[2];
        float* ins[kIn];
        float* outs[kOut];
        for (int k = 0; k < kIn; ++k)
        {
            inStorage[k].resize(kBuffer);
            ins[k] = inStorage[k].data();
        }
        for (int k = 0; k < 2; ++k)
        {
            outStorage[k].resize(kBuffer + 64);
            void* start = outStorage[k].data();
            size_t room = outStorage[k].size() * sizeof(float);
            outs[k] =
                static_cast<float*>(std::align(16, sizeof(float) * (kBuffer + 33), start, room)) + iOffset;
        }
        outs[2] = outs[0] + 32;
        fEngine->process(0, kIn, ins, kOut, outs, 0, nullptr);
        std::vector<float> rendered;
        for (int start = 0; start < kFrames; start += kBuffer)
        {
            for (std::vector<float>& storage : outStorage)
                std::fill(storage.begin(), storage.end(), -7.0f);
            for (int c = 0; c < kIn; ++c)
                for (int i = 0; i < kBuffer; ++i)
                    ins[c][i] = (c == 0 ? 1.0f : -1.0f) * input(start + i);
            {
                qrvtest::NoAllocScope noAlloc;
                fEngine->process(kBuffer, kIn, ins, kOut, outs, 0, nullptr);
            }
            for (const float* out : outs)
                rendered.insert(rendered.end(), out, out + kBuffer);
        }
        return rendered;
    };
    const std::vector<float> pulled = renderAt(0), copied = renderAt(1);
    ASSERT_EQ(pulled.size(), copied.size());
    EXPECT_TRUE(std::any_of(copied.begin(), copied.end(), [](float iValue) { return iValue > 0.0f; }));
    for (size_t i = 0; i < pulled.size(); ++i)
        ASSERT_EQ(std::memcmp(&pulled[i], &copied[i], sizeof(float)), 0)
            << "output " << i / kBuffer % kOut << ", frame " << i / (kBuffer * kOut) * kBuffer + i % kBuffer
            << ": " << pulled[i] << " for " << copied[i];
}

// A silent internal block's output blocks keep what its pull wrote while reporting silence (a click fix's
// ramp): a quantiser pulled next, into those buffers, must still give zeros from its silent input.
TEST_F(AudioEngine, AfterASilentBlockTheGraphReadsZerosNotWhatThePullLeft)
{
    boot();
    // The graph arrives through the hand-over, so the audio input feeds it.
    std::shared_ptr<Block::iBlock> handed = Block::createRootContainer(*fEngine->getBlockFactory(), fStore);
    for (const auto& [name, type, args] :
         {std::tuple{"Fix", "cClickFix", "Fade"}, {"Color", "cBitColor", ""}})
    {
        std::shared_ptr<Block::iBlock> block;
        fEngine->getBlockFactory()->create(
            block, Block::cBlockSpec(std::string("Root/") + name, type, fStore, fHandleA, fHandleB,
                                     std::string(name) + "_", args, true, true, nullptr));
        handed->getConstruct()->addBlock(name, block);
    }
    handed->getConstruct()->connect("inAudio", "Fix.in");
    handed->getConstruct()->connect("inAudio", "Color.in");
    handed->getConstruct()->connect("Fix.out", "outAudio");
    const auto handle = fStore->getLiveObjects().add(&handed, Block::kAudioRootHolderKind);
    Model::writeHandlesToBlob(fStore, fStore->lookupId("AudioRootPtr"), {handle});
    fEngine->prepare(1, 2, 48000, 64);
    // Sound long enough for the fix to measure its peak, then silence: the fade, asked for in the first
    // silent block, ramps down from the last sample into a block whose level stays 0.
    std::vector<float> out = render(64 * 33, 64, std::vector<float>(64 * 32, 0.25f), {});
    ASSERT_NE(out[64 * 32], 0.0f);
    set("Fade", 1.0f);
    const std::vector<float> faded = render(64, 64, {}, {});
    fStore->setString(fStore->lookupId("AudioDebugMonitorPort"), "Root/Color.out", -1);
    const std::vector<float> after = render(640, 64, {}, {});
    out.insert(out.end(), faded.begin(), faded.end());
    out.insert(out.end(), after.begin(), after.end());
    for (size_t i = 64 * 33; i < out.size(); ++i)
    {
        ASSERT_EQ(out[i], 0.0f) << "frame " << i;
        ASSERT_FALSE(std::signbit(out[i])) << "frame " << i;
    }
    fEngine.reset();
    fStore->getLiveObjects().remove(handle);
}

TEST_F(AudioEngine, InputsFollowOnlyTheCurrentRootAfterTheOldOneIsReleased)
{
    boot();
    fEngine->prepare(1, 2, 48000, 64);
    const int id = fStore->lookupId("AudioRootPtr");
    auto handOver = [&](std::shared_ptr<Block::iBlock>& ioHolder, const char* iGraph)
    {
        ioHolder = Block::createRootContainer(*fEngine->getBlockFactory(), fStore);
        std::shared_ptr<Block::iBlock> tone;
        fEngine->getBlockFactory()->create(
            tone, Block::cBlockSpec(std::string("Root/") + iGraph, "cTestTone", fStore, fHandleA, fHandleB,
                                    std::string(iGraph) + "_", "", false, false, nullptr));
        ioHolder->getConstruct()->addBlock(iGraph, tone);
        ioHolder->getConstruct()->connect("inMidi", std::string(iGraph) + ".inMidi");
        ioHolder->getConstruct()->connect("inAudio", std::string(iGraph) + ".in");
        ioHolder->getConstruct()->connect(std::string(iGraph) + ".out", "outAudio");
        Block::prepareRootForAdoption(*ioHolder, 48000.0);
        const auto handle = fStore->getLiveObjects().add(&ioHolder, Block::kAudioRootHolderKind);
        Model::writeHandlesToBlob(fStore, id, {handle});
        return handle;
    };
    auto firstHolder = std::make_unique<std::shared_ptr<Block::iBlock>>();
    const auto firstHandle = handOver(*firstHolder, "First");
    std::vector<float> input(256, 0.5f);
    EXPECT_EQ(render(256, 64, input, {})[100], 0.5f);
    std::weak_ptr<Block::iBlock> first = *firstHolder;
    fStore->getLiveObjects().remove(firstHandle);
    firstHolder.reset();
    std::shared_ptr<Block::iBlock> second;
    const auto secondHandle = handOver(second, "Second");
    render(64, 64, input, {});
    EXPECT_EQ(get("AudioRootPtrCount"), 2.0f);
    fEngine->releaseRetiredRoots(); // the instance's idle
    ASSERT_TRUE(first.expired());
    // The input blocks wake only the new root's ports (under ASan a wake of the freed one is fatal).
    const std::vector<float> out = render(512, 64, input, {midi(100, 0x90, 36, 127)});
    EXPECT_EQ(out[80], 0.5f);
    EXPECT_EQ(out[100 + 64], 1.5f);
    fEngine.reset();
    fStore->getLiveObjects().remove(secondHandle);
}

TEST_F(AudioEngine, SteadyStateProcessWithMidiAllocatesNothing)
{
    boot(kToneGraph);
    fEngine->prepare(1, 2, 48000, 256);
    std::vector<float> in(256, 0.1f), left(256), right(256);
    float* inPtr = in.data();
    float* outs[2] = {left.data(), right.data()};
    std::vector<cMidiEvent> events;
    for (int i = 0; i < 200; ++i)
        events.push_back(midi(i, i % 2 ? 0x80 : 0x90, 36 + i % 8, 100));
    fEngine->process(256, 1, &inPtr, 2, outs, static_cast<int>(events.size()), events.data());
    qrvtest::NoAllocScope scope;
    for (int round = 0; round < 20; ++round)
        fEngine->process(256, 1, &inPtr, 2, outs, static_cast<int>(events.size()), events.data());
    EXPECT_EQ(scope.allocations(), 0u);
}

// Events on both sides of internal-block edges, in host buffers that split the blocks in every way: each
// is delivered in the block that holds its frame, timed from that block's start, and sounds 64 frames
// later.
class AudioEngineBlockEdge : public AudioEngine, public ::testing::WithParamInterface<int>
{
};

TEST_P(AudioEngineBlockEdge, EventsAtTheEdgesOfInternalBlocksLandInTheBlockOfTheirFrame)
{
    boot(kToneGraph);
    fEngine->prepare(0, 2, 48000, GetParam());
    const int frames[] = {0, 63, 64, 127, 128, 191, 320};
    std::vector<cMidiEvent> host;
    for (int i = 0; i < 7; ++i)
        host.push_back(midi(frames[i], 0x90, 36 + i, 10 * (i + 1)));
    const std::vector<float> out = render(640, GetParam(), {}, host);
    ASSERT_EQ(cTestToneBlock::events().size(), 7u);
    std::vector<float> expected(640, 0.0f);
    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(frames[i]);
        EXPECT_EQ(cTestToneBlock::events()[static_cast<size_t>(i)].fTime, frames[i] % 64);
        EXPECT_EQ(cTestToneBlock::events()[static_cast<size_t>(i)].fData1, 36 + i);
        expected[static_cast<size_t>(frames[i] + 64)] = static_cast<float>(10 * (i + 1)) / 127.0f;
    }
    EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(HostBuffers, AudioEngineBlockEdge, ::testing::Values(1, 63, 64, 65, 100, 128, 640));

// The audio script's memory comes from its pool and its collector runs a fixed step per block: a
// process() that builds and drops a table in every block stays at a steady size without allocating.
TEST_F(AudioEngine, AProcessThatDropsATableEachBlockRunsTenThousandBlocksWithoutAllocating)
{
    boot(std::string(kToneGraph) + "cpp:create('Blocks', 0) cpp:create('LuaKB', 0)\nblocks = 0\n"
                                   "function process()\n"
                                   "  local t = { blocks, 'x', y = blocks }\n"
                                   "  blocks = blocks + 1\n"
                                   "  cpp:set('Blocks', blocks) cpp:set('LuaKB', collectgarbage('count'))\n"
                                   "end\n");
    ASSERT_TRUE(fEngine->hasProcessFunction());
    fEngine->prepare(1, 2, 48000, 64);
    std::vector<float> in(64, 0.0f), left(64), right(64);
    float* inPtr = in.data();
    float* outs[2] = {left.data(), right.data()};
    for (int block = 0; block < 17; ++block) // the first call fills the first block
        fEngine->process(64, 1, &inPtr, 2, outs, 0, nullptr);
    const float steadyKB = get("LuaKB");
    {
        qrvtest::NoAllocScope scope;
        for (int block = 0; block < 10000; ++block)
            fEngine->process(64, 1, &inPtr, 2, outs, 0, nullptr);
        EXPECT_EQ(scope.allocations(), 0u);
    }
    EXPECT_EQ(get("Blocks"), 10016.0f);
    // 10,000 tables would take more than a megabyte.
    EXPECT_LT(get("LuaKB"), steadyKB + 128.0f);
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

// The collector runs in the engine's step between two process() calls and never of its own accord at an
// allocation inside one: a finaliser sees where it ran.
TEST_F(AudioEngine, TheAudioScriptsGarbageIsCollectedBetweenProcessCallsOnly)
{
    boot(std::string(kToneGraph) + "cpp:create('Inside', 0) cpp:create('Between', 0)\n"
                                   "inside, between, blocks, running = 0, 0, 0, false\n"
                                   "local function finalised()\n"
                                   "  if running then inside = inside + 1 else between = between + 1 end\n"
                                   "end\n"
                                   "function process()\n"
                                   "  running = true\n"
                                   "  blocks = blocks + 1\n"
                                   "  if blocks == 3 then inside, between = 0, 0 end\n"
                                   "  getmetatable(newproxy(true)).__gc = finalised\n"
                                   "  for i = 1, 40 do local t = { i, tostring(i) } end\n"
                                   "  cpp:set('Inside', inside) cpp:set('Between', between)\n"
                                   "  running = false\n"
                                   "end\n");
    fEngine->prepare(0, 2, 48000, 64);
    std::vector<float> left(64), right(64);
    float* outs[2] = {left.data(), right.data()};
    for (int block = 0; block < 3000; ++block)
        fEngine->process(64, 0, nullptr, 2, outs, 0, nullptr);
    EXPECT_EQ(get("Inside"), 0.0f);
    EXPECT_GT(get("Between"), 2000.0f);
}

// The instance's idle calls prefaultAhead whether or not an editor is open: a voice count the host or a
// preset raised gets its new voices' frames present there, not at their first notes on the audio thread.
TEST_F(AudioEngine, PrefaultAheadMakesTheFramesOfARaisedVoiceCountPresent)
{
    boot("proc('createBlock', 'Kit', 'cKVSampler', [[OutPortName\nMain\t2\tL\tR\n---\n"
         "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\nKick\tDrums\tL\tL\tR\n---\n"
         "Note\n36\tKick\t036\n]], 'Kit_')\n"
         "proc('connect', 'Kit.Main', 'outAudio')\n");
    auto kit = std::dynamic_pointer_cast<Block::cKVSamplerBlock>(
        fEngine->getRoot()->getConstruct()->getBlock("Kit"));
    ASSERT_TRUE(kit);
    const cAEVoicePool& pool = kit->GetEngine().GetVoicePool();
    set("Kit_TotalVoiceCount", 8.0f);
    fEngine->prepare(0, 2, 48000, 64);
    EXPECT_EQ(SamplerTest::AbsentFramePages(pool, 0, 8), 0);
    EXPECT_GT(SamplerTest::AbsentFramePages(pool, 9, 64), 0);

    set("Kit_TotalVoiceCount", 64.0f);
    fEngine->prefaultAhead();
    EXPECT_EQ(SamplerTest::AbsentFramePages(pool, 0, 64), 0);
    EXPECT_GT(SamplerTest::AbsentFramePages(pool, 65, kAEMaxVoices), 0);
}

TEST_F(AudioEngine, AnAudioScriptThatKeepsAllItMakesRunsOutOfItsPoolAsAScriptError)
{
    boot(std::string(kToneGraph) +
         "keep = {}\n"
         "function process() keep[#keep + 1] = string.rep('x', 65536) .. #keep end\n");
    fEngine->prepare(0, 2, 48000, 64);
    std::vector<float> left(64), right(64);
    float* outs[2] = {left.data(), right.data()};
    std::string error;
    int calls = 0;
    for (; calls < 1000 && error.empty(); ++calls)
    {
        try
        {
            fEngine->process(64, 0, nullptr, 2, outs, 0, nullptr);
        }
        catch (const Diluculum::LuaMemoryError& e)
        {
            error = e.what();
        }
    }
    EXPECT_EQ(error, "not enough memory");
    // 16 MiB of 64 KiB texts, and the script's other memory.
    EXPECT_GT(calls, 200);
    EXPECT_LT(calls, 257);
}

namespace
{
class AudioEngineGroove : public AudioEngine, public ::testing::WithParamInterface<int>
{
};
} // namespace

// A player synced to the engine's transport plays basic.mid's 64 bars with every note-on once, whatever
// the host buffer: the resyncs every 70 internal blocks keep the player's own position.
TEST_P(AudioEngineGroove, ASyncedPlayerPlaysEveryNoteOnOnce)
{
    const std::string path = std::string(QRV_BUILD_DIR) + "/grooves/basic.mid";
    const std::vector<uint8_t> bytes = midifiletest::readWhole(path);
    if (bytes.empty())
        GTEST_SKIP() << "the build made no grooves";
    boot("proc('createBlock', 'Groove', 'cMidiPlayer', '', 'Groove_')\n"
         "proc('createBlock', 'Tone', 'cTestTone', '', 'Tone_')\n"
         "proc('connect', 'Groove.outMidi', 'Tone.inMidi')\nproc('connect', 'Tone.out', 'outAudio')\n");
    LoadGrooveIntoPlayer(bytes.data(), bytes.size(), *fStore, "Groove", 1);
    for (const char* name : {"Groove_Synced", "Groove_UseHostTempo"})
        set(name, 1.0f);
    std::map<int, int> expected;
    {
        cMidiFile file;
        ReadGrooveFile(file, bytes.data(), bytes.size());
        cMidiPlayerData data;
        file.ToPlayerData(data);
        ASSERT_EQ(data.lengthPPQ, 64 * 7680);
        for (int i = 0; i < data.numEvents; ++i)
            if ((data.events[i].fStatus & 0xF0) == 0x90 && data.events[i].fTime < data.lengthPPQ)
                ++expected[data.events[i].fData1];
    }
    const int buffer = GetParam();
    fEngine->prepare(0, 2, 48000, buffer);
    std::vector<float> out0(static_cast<size_t>(buffer)), out1(static_cast<size_t>(buffer));
    float* outs[2] = {out0.data(), out1.data()};
    constexpr int64_t kFrames = 64 * 4 * 24000; // 64 bars at 120 BPM
    for (int64_t start = 0; start < kFrames; start += buffer)
    {
        const int n = static_cast<int>(std::min<int64_t>(buffer, kFrames - start));
        fEngine->updateTransport(120.0f, true, double(start) / 24000.0, start == 0);
        fEngine->process(n, 0, nullptr, 2, outs, 0, nullptr);
        if (start % (24000 * 16) == 0) // keep the log short: count as we go
        {
            for (const cMidiEvent& event : cTestToneBlock::events())
                if ((event.fStatus & 0xF0) == 0x90)
                    --expected[event.fData1];
            cTestToneBlock::events().clear();
        }
    }
    for (const cMidiEvent& event : cTestToneBlock::events())
        if ((event.fStatus & 0xF0) == 0x90)
            --expected[event.fData1];
    for (auto [note, left] : expected)
        EXPECT_EQ(left, 0) << "note " << note;
}

INSTANTIATE_TEST_SUITE_P(HostBuffers, AudioEngineGroove, ::testing::Values(512, 100));
