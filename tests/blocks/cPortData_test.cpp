#include "platform/audio/BlockSystem/RootContainer.h"
#include "platform/audio/BlockSystem/cPortManager.h"
#include "tests/blocks/BlockTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace
{

using namespace qrvtest;
using Block::cConnectException;

// Sources feeding the root's "outAudio" with given gains and levels.
struct cMixCase
{
    const char* fName;
    std::vector<float> fGains;
    std::vector<float> fLevels;
    float fExpectedLevel;
    float fExpectedLeft; // channel 0; sources play 1, 10, 100 ...
    std::vector<bool> fActiveAfter;
};

void PrintTo(const cMixCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class PortMixing : public BlockGraph, public ::testing::WithParamInterface<cMixCase>
{
};

TEST_P(PortMixing, MixesActiveSourcesWithTheirGainsAndLevels)
{
    const cMixCase& c = GetParam();
    std::vector<std::shared_ptr<cConstantSource>> sources;
    float value = 1.0f;
    for (size_t i = 0; i < c.fGains.size(); ++i)
    {
        auto source = add<cConstantSource>("S" + std::to_string(i));
        source->fLevel = c.fLevels[i];
        source->fValue = value;
        value *= 10.0f;
        fRoot->connect("S" + std::to_string(i) + ".out", "outAudio");
        sources.push_back(source);
    }
    Block::cPortData* port = fRootBlock->getPortManager()->getPort(1000);
    for (size_t i = 0; i < c.fGains.size(); ++i)
        port->fSourceStates[i].fGain = c.fGains[i];
    prepare();
    EXPECT_EQ(runBlock(), c.fExpectedLevel);
    if (c.fExpectedLevel != 0.0f)
    {
        EXPECT_FLOAT_EQ(fOutputBuffers.at(0, 0), c.fExpectedLeft);
        EXPECT_FLOAT_EQ(fOutputBuffers.at(0, 63), c.fExpectedLeft);
    }
    else
        EXPECT_EQ(fOutputBuffers.at(0, 0), -99.0f); // silence: not written
    for (size_t i = 0; i < c.fActiveAfter.size(); ++i)
        EXPECT_EQ(port->fSourceStates[i].fActive, c.fActiveAfter[i]) << "source " << i;
    // Sources with a gain of 0 or below are never pulled.
    for (size_t i = 0; i < sources.size(); ++i)
        EXPECT_EQ(sources[i]->fPulls, c.fGains[i] > 0.0f ? 1 : 0) << "source " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortMixing,
    ::testing::Values(
        cMixCase{"OneSourcePassesThrough", {1.0f}, {1.0f}, 1.0f, 1.0f, {true}},
        cMixCase{"OneSilentSourceIsDisarmed", {1.0f}, {0.0f}, 0.0f, 0.0f, {false}},
        cMixCase{"OneSourceAtGainZeroIsNotPulled", {0.0f}, {1.0f}, 0.0f, 0.0f, {true}},
        cMixCase{"TwoHalvesAndASilentThird",
                 {0.5f, 0.5f, 1.0f},
                 {1.0f, 1.0f, 0.0f},
                 1.0f,
                 5.5f,
                 {true, true, false}},
        cMixCase{"LevelQuarterGainTwo", {2.0f}, {0.25f}, 1.0f, 0.5f, {true}},
        cMixCase{"LevelHalfGainOneIsScaled", {1.0f}, {0.5f}, 1.0f, 0.5f, {true}},
        cMixCase{"ZeroAndNegativeGainsContributeNothing",
                 {0.0f, -1.0f, 1.0f},
                 {1.0f, 1.0f, 1.0f},
                 1.0f,
                 100.0f,
                 {true, true, true}},
        cMixCase{"AllSilent", {1.0f, 1.0f}, {0.0f, 0.0f}, 0.0f, 0.0f, {false, false}},
        // Only the first counts (a send at 0): its part alone, as the mix gives it.
        cMixCase{
            "OnlyTheFirstHasAGain", {1.0f, 0.0f, -1.0f}, {1.0f, 1.0f, 1.0f}, 1.0f, 1.0f, {true, true, true}},
        cMixCase{"OnlyTheFirstHasAGainAndIsSilent", {1.0f, 0.0f}, {0.0f, 1.0f}, 0.0f, 0.0f, {false, true}},
        cMixCase{
            "OnlyTheFirstHasAGainOfTwoAtAQuarter", {2.0f, 0.0f}, {0.25f, 1.0f}, 1.0f, 0.5f, {true, true}},
        cMixCase{"NoneHasAGain", {0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, 0.0f, {true, true}},
        cMixCase{"FirstSilentSecondPlays", {1.0f, 1.0f}, {0.0f, 1.0f}, 1.0f, 10.0f, {false, true}}));

// A port pulled before it was ever prepared (one a connect made after the graph's prepare) has no buffers
// to mix its two sources into: silence, level 0, and neither source pulled.
TEST_F(BlockGraph, APortNeverPreparedAnswersSilenceWithoutPullingItsSources)
{
    auto first = add<cConstantSource>("First");
    auto second = add<cConstantSource>("Second");
    fRoot->connect("First.out", "outAudio");
    fRoot->connect("Second.out", "outAudio");
    fOutputBuffers = cTestBuffers(2, -99.0f);
    EXPECT_EQ(runBlock(), 0.0f);
    EXPECT_EQ(fOutputBuffers.at(0, 5), 0.0f);
    EXPECT_EQ(fOutputBuffers.at(1, 63), 0.0f);
    EXPECT_EQ(first->fPulls, 0);
    EXPECT_EQ(second->fPulls, 0);
}

TEST_F(BlockGraph, SilentSourceIsNotPulledAgainUntilAWake)
{
    auto loud = add<cConstantSource>("Loud");
    auto quiet = add<cConstantSource>("Quiet");
    quiet->fLevel = 0.0f;
    fRoot->connect("Loud.out", "outAudio");
    fRoot->connect("Quiet.out", "outAudio");
    prepare();
    runBlock();
    runBlock();
    EXPECT_EQ(quiet->fPulls, 1);
    quiet->wake(0);
    quiet->fLevel = 1.0f;
    runBlock();
    EXPECT_EQ(quiet->fPulls, 2);
    EXPECT_EQ(loud->fPulls, 3);
    EXPECT_FLOAT_EQ(fOutputBuffers.at(1, 5), 4.0f); // 2 + 2 on channel 1
}

// A port of one source: silent, the source is disarmed and left unpulled (level 0, the caller's buffers
// untouched) until a wake; then it is pulled again and its level of 1 passes through.
TEST_F(BlockGraph, OneSilentSourceIsLeftUnpulledUntilAWake)
{
    auto source = add<cConstantSource>("S");
    source->fLevel = 0.0f;
    fRoot->connect("S.out", "outAudio");
    prepare();
    Block::cConnection out(fRootBlock, "outAudio", true);
    cTestBuffers buffers;
    float levels[3] = {-1.0f, -1.0f, -1.0f};
    {
        NoAllocScope noAlloc;
        out.pull(0, 64, 2, buffers.get(), &levels[0]);
        out.pull(64, 64, 2, buffers.get(), &levels[1]);
    }
    EXPECT_EQ(levels[0], 0.0f);
    EXPECT_EQ(levels[1], 0.0f);
    EXPECT_EQ(source->fPulls, 1);
    EXPECT_EQ(buffers.at(0, 0), -99.0f);
    set("TimeStamp", 128.0f);
    source->fLevel = 1.0f;
    source->wake(0);
    {
        NoAllocScope noAlloc;
        out.pull(128, 64, 2, buffers.get(), &levels[2]);
    }
    EXPECT_EQ(levels[2], 1.0f);
    EXPECT_EQ(source->fPulls, 2);
    EXPECT_FLOAT_EQ(buffers.at(1, 63), 2.0f);
}

TEST_F(BlockGraph, PortPulledTwiceInOneBlockMixesOnceAndServesTheCachedMix)
{
    auto a = add<cConstantSource>("A");
    auto b = add<cConstantSource>("B");
    b->fValue = 2.0f;
    fRoot->connect("A.out", "outAudio");
    fRoot->connect("B.out", "outAudio");
    fRoot->connect("A.out", "outSecond"); // A's port now has two destinations
    prepare();
    runBlock();
    EXPECT_EQ(a->fPulls, 1);
    EXPECT_FLOAT_EQ(fOutputBuffers.at(0, 10), 3.0f);
    // The other destination of A's port gets the same samples from its cache.
    cTestBuffers again;
    float level = 0.0f;
    Block::cConnection second(fRootBlock, "outSecond", true);
    second.pull(0, 64, 2, again.get(), &level);
    EXPECT_EQ(level, 1.0f);
    EXPECT_FLOAT_EQ(again.at(0, 10), 1.0f);
    EXPECT_FLOAT_EQ(again.at(1, 63), 2.0f);
    EXPECT_EQ(a->fPulls, 1);
    EXPECT_EQ(b->fPulls, 1);
}

TEST_F(BlockGraph, SecondWakeInOneBlockStopsAtTheFirstPort)
{
    auto source = add<cConstantSource>("S");
    source->fLevel = 0.0f;
    fRoot->connect("S.out", "outAudio");
    prepare();
    runBlock(); // the source goes inactive
    Block::cPortData* sourcePort = source->getPortManager()->getPort(1000);
    Block::cPortData* rootPort = fRootBlock->getPortManager()->getPort(1000);
    rootPort->fSourceStates[0].fActive = false;
    set("TimeStamp", 64.0f);
    source->wake(0);
    EXPECT_TRUE(rootPort->fSourceStates[0].fActive);
    rootPort->fSourceStates[0].fActive = false;
    source->wake(0); // same "TimeStamp": stops at the source's own port
    EXPECT_FALSE(rootPort->fSourceStates[0].fActive);
    EXPECT_TRUE(sourcePort->fSourceStates[0].fActive);
    set("TimeStamp", 128.0f);
    source->wake(0);
    EXPECT_TRUE(rootPort->fSourceStates[0].fActive);
}

TEST_F(BlockGraph, MidiPortMergesSourcesByTimeKeepingSourceOrderOnTies)
{
    auto a = add<cScriptedMidiSource>("A");
    auto b = add<cScriptedMidiSource>("B");
    a->add(0, 10, 0x90, 1, 100);
    a->add(0, 30, 0x90, 2, 100);
    b->add(0, 10, 0x90, 3, 100);
    fRoot->connect("A.outMidi", "merged");
    fRoot->connect("B.outMidi", "merged");
    Block::cPortData* port = fRootBlock->getPortManager()->getPort(1000);
    int count = 0;
    cMidiEvent* events = nullptr;
    port->processMidi(1000, 0, 64, &count, &events);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(events[0].fData1, 1);
    EXPECT_EQ(events[1].fData1, 3);
    EXPECT_EQ(events[2].fData1, 2);
    EXPECT_EQ(events[2].fTime, 30);
    // A source pulled once is not pulled again until a wake.
    port->processMidi(1000, 64, 64, &count, &events);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(a->fPulls, 1);
    set("TimeStamp", 128.0f);
    a->wake(0);
    a->add(128, 5, 0x80, 1, 0);
    port->processMidi(1000, 128, 64, &count, &events);
    EXPECT_EQ(count, 1);
    // The wake re-armed A's own port; B's port was not woken, so B is not asked again.
    EXPECT_EQ(a->fPulls, 2);
    EXPECT_EQ(b->fPulls, 1);
}

// An idle MIDI port answers nothing without asking its sources; after many idle blocks the one source
// woken (the second of two) is pulled, and a pending reset comes out with no source armed.
TEST_F(BlockGraph, MidiPortIdleForManyBlocksPullsTheSourceWokenLaterAndAPendingReset)
{
    auto a = add<cScriptedMidiSource>("A");
    auto b = add<cScriptedMidiSource>("B");
    fRoot->connect("A.outMidi", "merged");
    fRoot->connect("B.outMidi", "merged");
    Block::cPortData* port = fRootBlock->getPortManager()->getPort(1000);
    constexpr int kWoken = 64 * 600;
    b->add(kWoken, 7, 0x90, 5, 100);
    int count = 0;
    cMidiEvent* events = nullptr;
    int idleEvents = 0;
    {
        NoAllocScope noAlloc;
        for (int stamp = 0; stamp < kWoken; stamp += 64)
        {
            port->processMidi(1000, stamp, 64, &count, &events);
            idleEvents += count;
        }
    }
    EXPECT_EQ(idleEvents, 0);
    EXPECT_EQ(a->fPulls, 1);
    EXPECT_EQ(b->fPulls, 1);
    set("TimeStamp", static_cast<float>(kWoken));
    b->wake(0);
    port->processMidi(1000, kWoken, 64, &count, &events);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(events[0].fData1, 5);
    EXPECT_EQ(events[0].fTime, 7);
    EXPECT_EQ(a->fPulls, 1);
    EXPECT_EQ(b->fPulls, 2);
    port->setPendingReset();
    port->processMidi(1000, kWoken + 64, 64, &count, &events);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(events[0].fData1, 120);
    EXPECT_EQ(b->fPulls, 2);
}

TEST_F(BlockGraph, PendingResetAnswersAllSoundOffFirstEvenWithoutEvents)
{
    auto a = add<cScriptedMidiSource>("A");
    fRoot->connect("A.outMidi", "merged");
    Block::cPortData* port = fRootBlock->getPortManager()->getPort(1000);
    port->setPendingReset();
    int count = 0;
    cMidiEvent* events = nullptr;
    port->processMidi(1000, 0, 64, &count, &events);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(events[0].fTime, 0);
    EXPECT_EQ(events[0].fStatus, 0xB0);
    EXPECT_EQ(events[0].fData1, 120);
    EXPECT_EQ(events[0].fData2, 0);
    port->processMidi(1000, 64, 64, &count, &events);
    EXPECT_EQ(count, 0);
}

TEST_F(BlockGraph, EventsBeyondTheCapacityAreDroppedAndCounted)
{
    auto a = add<cScriptedMidiSource>("A");
    for (int i = 0; i < Block::kMaxMidiEventsPerBlock + 5; ++i)
        a->add(0, i % 64, 0x90, i % 128, 1);
    fRoot->connect("A.outMidi", "merged");
    Block::cPortData* port = fRootBlock->getPortManager()->getPort(1000);
    int count = 0;
    cMidiEvent* events = nullptr;
    {
        NoAllocScope noAlloc;
        port->processMidi(1000, 0, 64, &count, &events);
    }
    EXPECT_EQ(count, Block::kMaxMidiEventsPerBlock);
    EXPECT_GE(Block::kMaxMidiEventsPerBlock, 1024);
}

// The root's output mixes a ramp and Sub's output, whose input pulls the root's output: a cycle.
class PortFeedback : public BlockGraph
{
protected:
    std::shared_ptr<Block::cContainer> addLoop()
    {
        auto sub = std::make_shared<Block::cContainer>(blockSpec("Sub", "cContainer"));
        fRoot->addBlock("Sub", sub);
        add<cCountingSource>("Ramp");
        sub->connect("in", "out");
        fRoot->connect("Ramp.out", "outAudio");
        fRoot->connect("Sub.out", "outAudio");
        sub->getPortManager()->connect(0, Block::cConnection(fRootBlock->getPortManager().get(), 1000),
                                       false);
        return sub;
    }
};

// A loop through ports answers the port's buffers of the previous block: one block of delay.
TEST_F(PortFeedback, FeedbackThroughPortsDelaysByOneBlock)
{
    addLoop();
    auto* root = static_cast<Block::cContainer*>(fRoot);
    root->getConnection("tap", false);
    std::shared_ptr<Block::iPortManager> rootPorts = fRootBlock->getPortManager();
    // "tap" is the output's second destination.
    rootPorts->connect(1001, Block::cConnection(rootPorts.get(), 1000), false);
    prepare();
    Block::cPortData* outAudio = rootPorts->getPort(1000);
    for (int block = 0; block < 2; ++block)
    {
        const int stamp = block * 64;
        set("TimeStamp", static_cast<float>(stamp));
        outAudio->wake(1000);
        cTestBuffers buffers;
        float level = 0.0f;
        outAudio->process(1000, stamp, 64, 2, buffers.get(), &level);
        EXPECT_EQ(level, 1.0f);
        // Block 0: the ramp alone (the loop answers silence); block 1: the ramp (65..128) plus the
        // previous block's output (1..64).
        EXPECT_FLOAT_EQ(buffers.at(0, 0), block == 0 ? 1.0f : 66.0f);
        EXPECT_FLOAT_EQ(buffers.at(1, 63), block == 0 ? 64.0f : 192.0f);
    }
}

// The loop closed at a port of one source: pulled again within its own pull, it answers the level of
// the block before (0 at first), so the mixing port disarms it rather than pulling round again.
TEST_F(PortFeedback, FeedbackClosedAtAOneSourcePortAnswersItsPreviousLevel)
{
    std::shared_ptr<Block::cContainer> sub = addLoop();
    std::shared_ptr<Block::iPortManager> rootPorts = fRootBlock->getPortManager();
    prepare();
    Block::cPortData* subOut =
        sub->getPortManager()->getPort(Block::findPortId(*sub->getPortManager(), "out"));
    cTestBuffers buffers;
    float level = 0.0f;
    subOut->process(0, 0, 64, 2, buffers.get(), &level);
    EXPECT_EQ(level, 1.0f);
    EXPECT_FLOAT_EQ(buffers.at(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(buffers.at(1, 63), 64.0f);
    EXPECT_FALSE(rootPorts->getPort(1000)->fSourceStates[1].fActive);
}

TEST_F(BlockGraph, ConnectionPulledWhileBusyGivesZerosAtLevelOne)
{
    auto source = add<cConstantSource>("S");
    prepare();
    Block::cConnection connection(std::static_pointer_cast<Block::iBlock>(source), "out", true);
    connection.fBusy = true;
    cTestBuffers buffers;
    float level = 0.0f;
    connection.pull(0, 64, 2, buffers.get(), &level);
    EXPECT_EQ(level, 1.0f);
    EXPECT_EQ(buffers.at(1, 63), 0.0f);
    EXPECT_EQ(source->fPulls, 0);
    // A pull that throws still clears the flag.
    connection.fBusy = false;
    source->fThrow = true;
    EXPECT_THROW(connection.pull(64, 64, 2, buffers.get(), &level), std::runtime_error);
    EXPECT_FALSE(connection.fBusy);
}

// A port without sources plays silence at level 0, and MIDI without events but a pending reset, on the
// audio thread; the graph's check names it on the message thread when the graph is connected.
TEST_F(BlockGraph, PullWithoutSourcesIsSilentAndTheCheckNamesThePort)
{
    auto source = add<cConstantSource>("S");
    fRoot->connect("S.out", "outAudio");
    fRoot->connect("inAudio", "S.out"); // makes the own input, wakes nothing
    auto through = add<cConstantSource>("T");
    fRoot->connect("T.out", "outAudio");
    Block::cPortData* own = fRootBlock->getPortManager()->getPort(0);
    prepare();
    cTestBuffers buffers;
    for (float* channel : buffers.fPointers)
        std::fill_n(channel, 64, 7.0f);
    float level = -1.0f;
    int count = -1;
    cMidiEvent* events = nullptr;
    {
        qrvtest::NoAllocScope noAlloc;
        own->process(0, 0, 64, 2, buffers.get(), &level);
        own->processMidi(0, 0, 64, &count, &events);
    }
    EXPECT_EQ(level, 0.0f);
    EXPECT_EQ(buffers.at(0, 0), 0.0f);
    EXPECT_EQ(buffers.at(1, 63), 0.0f);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(events, nullptr);
    own->setPendingReset();
    {
        qrvtest::NoAllocScope noAlloc;
        own->processMidi(0, 64, 64, &count, &events);
    }
    ASSERT_EQ(count, 1);
    EXPECT_EQ(events[0].fStatus, 0xB0);

    // The root's own inputs are the engine's to feed; the blocks' inputs are not.
    EXPECT_EQ(Block::findUnconnectedPorts(*fRootBlock), std::vector<std::string>{});
    auto gain = make("G", "cGain", "Vol");
    fRoot->connect("G.out", "outAudio");
    auto idle = make("H", "cGain", "Vol"); // connected to nothing: no pull reaches it
    EXPECT_EQ(Block::findUnconnectedPorts(*fRootBlock), std::vector<std::string>{"Root/G.in"});
}

TEST_F(BlockGraph, PullOfMoreChannelsThanThePortHasZeroFillsTheRest)
{
    auto source = add<cConstantSource>("S");
    auto other = add<cConstantSource>("T");
    other->fValue = 10.0f;
    fRoot->connect("S.out", "out2");
    fRoot->connect("T.out", "out2");
    prepare();
    Block::cConnection out(std::static_pointer_cast<Block::iBlock>(source), "out", true);
    cTestBuffers wide(6);
    float level = 0.0f;
    out.pull(0, 64, 6, wide.get(), &level);
    EXPECT_EQ(level, 1.0f);
    EXPECT_EQ(source->fLastChannels, 2);
    EXPECT_EQ(wide.at(1, 3), 2.0f);
    for (int c = 2; c < 6; ++c)
        EXPECT_EQ(wide.at(c, 63), 0.0f) << c;
    // A container port of 32 channels mixing 2-channel sources, asked for 2: only 2 are written.
    cTestBuffers narrow(2);
    Block::cConnection root(fRootBlock, "out2", true);
    root.pull(64, 64, 2, narrow.get(), &level);
    EXPECT_FLOAT_EQ(narrow.at(0, 0), 11.0f);
}

TEST_F(BlockGraph, UnregisteredIdGivesSilenceAndSecondPortUnderAnIdIsRefused)
{
    auto source = add<cConstantSource>("S");
    std::shared_ptr<Block::iPortManager> manager = source->getPortManager();
    cTestBuffers buffers;
    float level = 0.5f;
    manager->process(7, 0, 64, 2, buffers.get(), &level);
    EXPECT_EQ(level, 0.0f);
    EXPECT_EQ(source->fPulls, 0);
    int count = 3;
    cMidiEvent* events = nullptr;
    manager->processMidi(7, 0, 64, &count, &events);
    EXPECT_EQ(count, 0);
    manager->wake(7);
    Block::cConnection port;
    EXPECT_THROW(manager->registerPort(port, "other", 1000, 2), cConnectException);
    try
    {
        manager->registerPort(port, "out", 1001, 2);
        FAIL();
    }
    catch (const cConnectException& e)
    {
        EXPECT_STREQ(e.what(), "Port already registred: out");
    }
    // A manager without ports.
    auto empty = Block::createPortManager(source.get());
    empty->process(0, 0, 64, 2, buffers.get(), &level);
    EXPECT_EQ(level, 0.0f);
}

// A port's sources and destinations change while the graph plays (a script connects and disconnects):
// its next pull mixes or keeps its mix as its connections now ask.
TEST_F(BlockGraph, ConnectionsChangedAfterPrepareTakeEffectAtTheNextPull)
{
    auto a = add<cConstantSource>("A");
    auto b = add<cConstantSource>("B");
    b->fValue = 2.0f;
    fRoot->connect("A.out", "outAudio");
    // "outSecond" is made (and prepared) now, used later.
    fRoot->connect("A.out", "outSecond");
    fRoot->disconnect("A.out", "outSecond");
    prepare();
    runBlock();
    EXPECT_EQ(fOutputBuffers.at(0, 10), 1.0f);
    fRoot->connect("B.out", "outAudio");
    runBlock();
    EXPECT_EQ(fOutputBuffers.at(0, 10), 3.0f);
    fRoot->disconnect("B.out", "outAudio");
    runBlock();
    EXPECT_EQ(fOutputBuffers.at(0, 10), 1.0f);
    EXPECT_EQ(b->fPulls, 1);
    // A's port now has two destinations: the second pull of a stamp gets the kept samples.
    fRoot->connect("A.out", "outSecond");
    a->fValue = 5.0f;
    runBlock();
    cTestBuffers again;
    float level = 0.0f;
    Block::cConnection(fRootBlock, "outSecond", true)
        .pull((fStamp - 64) & (Block::kFrameStampModulo - 1), 64, 2, again.get(), &level);
    EXPECT_EQ(level, 1.0f);
    EXPECT_EQ(again.at(0, 10), 5.0f);
    EXPECT_EQ(a->fPulls, 4);
}

// A puller that comes after the port passed a stamp's mix on without keeping it (a monitor chosen once
// the block's pulls had begun) finds no mix of that stamp: zeros at level 1, which keep it pulling, and
// not the mix the port kept last. From the next block on it gets the kept mix, also when the stamps
// come round to that one again.
TEST_F(BlockGraph, PullerArrivingAfterAnUnkeptMixGetsZerosNotAnOlderMix)
{
    auto a = add<cConstantSource>("A");
    fRoot->connect("A.out", "outAudio");
    fRoot->connect("A.out", "outSecond");
    prepare();
    a->fValue = 5.0f;
    runBlock(); // two destinations: the mix of 5 is kept
    fRoot->disconnect("A.out", "outSecond");
    a->fValue = 7.0f;
    runBlock(); // one: passed straight on, nothing kept
    const int stamp = (fStamp - 64) & (Block::kFrameStampModulo - 1);
    Block::cPortData* aOut = a->getPortManager()->getPort(1000);
    Block::cConnection monitor(aOut, 1000);
    cTestBuffers late;
    float lateLevel = 0.0f;
    cTestBuffers next;
    float nextLevel = 0.0f;
    {
        NoAllocScope noAlloc;
        aOut->countOutsidePull(1);
        monitor.pull(stamp, 64, 2, late.get(), &lateLevel);
        a->fValue = 9.0f;
        runBlock();
        monitor.pull(stamp + 64, 64, 2, next.get(), &nextLevel);
    }
    fStamp = stamp;
    a->fValue = 3.0f;
    runBlock();
    cTestBuffers round;
    float roundLevel = 0.0f;
    monitor.pull(stamp, 64, 2, round.get(), &roundLevel);
    aOut->countOutsidePull(-1);
    EXPECT_EQ(lateLevel, 1.0f);
    EXPECT_EQ(late.fData, std::vector<std::vector<float>>(2, std::vector<float>(64, 0.0f)));
    EXPECT_EQ(nextLevel, 1.0f);
    EXPECT_EQ(next.at(0, 10), 9.0f);
    EXPECT_EQ(next.at(1, 63), 10.0f);
    EXPECT_EQ(roundLevel, 1.0f);
    EXPECT_EQ(round.at(0, 10), 3.0f);
    EXPECT_EQ(a->fPulls, 4);
}

TEST_F(BlockGraph, DisconnectUndoesConnectOnBothSides)
{
    auto a = add<cConstantSource>("A");
    fRoot->connect("A.out", "outAudio");
    Block::cPortData* aOut = a->getPortManager()->getPort(1000);
    EXPECT_EQ(aOut->fDestinations.size(), 1u);
    fRoot->disconnect("A.out", "outAudio");
    EXPECT_TRUE(aOut->fDestinations.empty());
    EXPECT_TRUE(fRootBlock->getPortManager()->getSources(1000).empty());
    fRoot->disconnect("A.out", "outAudio"); // not there: ignored
}

// A source that runs a step of the test inside its pull.
class cHookedSource : public cConstantSource
{
public:
    using cConstantSource::cConstantSource;
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override
    {
        if (fHook)
            fHook();
        cConstantSource::process(iPortId, iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel);
    }
    std::function<void()> fHook;
};

// A run of ports that each pass one source on (longer than a pull takes in one step) to a source block.
struct cChainCase
{
    const char* fName;
    float fSourceLevel;
    std::function<void(std::vector<std::unique_ptr<Block::cPortData>>&, cHookedSource&)> fSetUp;
    float fExpectedLevel;
    float fExpectedLeft; // channel 0, frame 5; the source plays 1 (left) and 2 (right)
    int fExpectedPulls;
    size_t fArmedFrom; // the ports before it end disarmed, those from it armed
};

// The source pulls iBack within its own pull, into buffers whose left frame 5 holds 7, and plays on 10
// times the level it got plus that sample plus a half.
void pullDuringThePull(cHookedSource& ioSource, Block::cConnection* iBack)
{
    cHookedSource* source = &ioSource;
    ioSource.fHook = [iBack, source]
    {
        static float left[64];
        static float right[64];
        float* buffers[2] = {left, right};
        left[5] = 7.0f;
        float level = -1.0f;
        iBack->pull(0, 64, 2, buffers, &level);
        source->fValue = 10.0f * level + left[5] + 0.5f;
    };
}

void PrintTo(const cChainCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class PortChain : public BlockGraph, public ::testing::WithParamInterface<std::tuple<cChainCase, bool>>
{
};

// Whether the run is entered through a port's own call or through pullThrough, every port on the way
// answers as its own call would: the samples and level, the disarmed sources, the busy flags.
TEST_P(PortChain, PortsOnTheWayAnswerAsTheirOwnCalls)
{
    const auto& [chainCase, throughCall] = GetParam();
    auto source = add<cHookedSource>("S");
    source->fLevel = chainCase.fSourceLevel;
    prepare();
    Block::cPortData* sourcePort = source->getPortManager()->getPort(Block::kFirstOutputPortId);
    std::vector<std::unique_ptr<Block::cPortData>> ports;
    for (int i = 0; i < 6; ++i)
        ports.push_back(
            std::make_unique<Block::cPortData>("p" + std::to_string(i), "Root", 2, nullptr, nullptr));
    for (size_t i = 0; i < ports.size(); ++i)
    {
        Block::cPortData* next = i + 1 < ports.size() ? ports[i + 1].get() : sourcePort;
        ports[i]->fSources.emplace_back(next, 0);
        ports[i]->fSourceStates.push_back({});
        next->fDestinations.emplace_back(ports[i].get(), 0);
        next->refreshShape();
        ports[i]->prepare(44100.0, 64);
    }
    if (chainCase.fSetUp)
        chainCase.fSetUp(ports, *source);
    Block::cConnection into(ports[0].get(), 0);
    cTestBuffers buffers;
    float level = -1.0f;
    auto pull = [&, throughCall = throughCall]
    {
        if (throughCall)
            into.pull(0, 64, 2, buffers.get(), &level);
        else
            ports[0]->pullThrough<false>(into, 0, 64, 2, buffers.get(), &level, nullptr);
    };
    // Throwing allocates its exception: outside the no-allocation scope.
    if (source->fThrow)
    {
        EXPECT_THROW(pull(), std::runtime_error);
        EXPECT_FALSE(into.fBusy);
        for (auto& port : ports)
            EXPECT_FALSE(port->fSources[0].fBusy) << port->fName;
        return;
    }
    {
        NoAllocScope noAlloc;
        pull();
    }
    EXPECT_EQ(level, chainCase.fExpectedLevel);
    if (level != 0.0f)
    {
        EXPECT_FLOAT_EQ(buffers.at(0, 5), chainCase.fExpectedLeft);
    }
    EXPECT_EQ(source->fPulls, chainCase.fExpectedPulls);
    EXPECT_FALSE(into.fBusy);
    for (size_t i = 0; i < ports.size(); ++i)
    {
        // A silent answer disarms every port up from where it was made; the busy case's flag stays the
        // test's.
        EXPECT_EQ(ports[i]->fSourceStates[0].fActive, i >= chainCase.fArmedFrom) << i;
        if (i != 3)
        {
            EXPECT_FALSE(ports[i]->fSources[0].fBusy) << i;
        }
    }
    // A port that keeps its mix answers its other destinations the same samples at the stamp.
    if (ports[2]->keepsMix() && level != 0.0f)
    {
        cTestBuffers kept;
        float keptLevel = -1.0f;
        ports[2]->process(0, 0, 64, 2, kept.get(), &keptLevel);
        EXPECT_EQ(keptLevel, 1.0f);
        EXPECT_EQ(kept.at(0, 5), chainCase.fExpectedLeft);
    }
    // Pulled again at the stamp: the kept level, the source not pulled again.
    float again = -1.0f;
    into.pull(0, 64, 2, buffers.get(), &again);
    EXPECT_EQ(again, chainCase.fExpectedLevel);
    EXPECT_EQ(source->fPulls, chainCase.fExpectedPulls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortChain,
    ::testing::Combine(
        ::testing::Values(
            cChainCase{"PlaysThrough", 1.0f, nullptr, 1.0f, 1.0f, 1, 0},
            cChainCase{"SilentDisarmsEveryPort", 0.0f, nullptr, 0.0f, 0.0f, 1, 6},
            cChainCase{"LevelScaledAtTheSource", 0.25f, nullptr, 1.0f, 0.25f, 1, 0},
            cChainCase{"GainOnTheWay", 1.0f,
                       [](auto& iPorts, cHookedSource&) { iPorts[2]->fSourceStates[0].fGain = 0.5f; }, 1.0f,
                       0.5f, 1, 0},
            cChainCase{"GainSetDuringThePull", 1.0f,
                       [](auto& iPorts, cHookedSource& ioSource)
                       {
                           Block::cPortData* port = iPorts[1].get();
                           ioSource.fHook = [port] { port->fSourceStates[0].fGain = 0.25f; };
                       },
                       1.0f, 0.25f, 1, 0},
            cChainCase{"AsleepOnTheWay", 1.0f,
                       [](auto& iPorts, cHookedSource&) { iPorts[2]->fSourceStates[0].fActive = false; },
                       0.0f, 0.0f, 0, 3},
            cChainCase{"MixKeptOnTheWay", 1.0f,
                       [](auto& iPorts, cHookedSource&) { iPorts[2]->setKeepMix(true); }, 1.0f, 1.0f, 1, 0},
            cChainCase{"MixKeptSilent", 0.0f,
                       [](auto& iPorts, cHookedSource&) { iPorts[2]->setKeepMix(true); }, 0.0f, 0.0f, 1, 6},
            cChainCase{"MixKeptLevelScaled", 0.25f,
                       [](auto& iPorts, cHookedSource&) { iPorts[2]->setKeepMix(true); }, 1.0f, 0.25f, 1, 0},
            cChainCase{"MixKeptAtAGain", 1.0f,
                       [](auto& iPorts, cHookedSource&)
                       {
                           iPorts[2]->setKeepMix(true);
                           iPorts[2]->fSourceStates[0].fGain = 0.5f;
                       },
                       1.0f, 0.5f, 1, 0},
            cChainCase{"MixKeptAsleep", 1.0f,
                       [](auto& iPorts, cHookedSource&)
                       {
                           iPorts[2]->setKeepMix(true);
                           iPorts[2]->fSourceStates[0].fActive = false;
                       },
                       0.0f, 0.0f, 0, 3},
            // The source pulls the port that keeps its mix again at the stamp: the mix of the block
            // before (none: level 0, the buffers untouched), not a second pull of the source.
            cChainCase{"MixKeptPulledAgainInThePull", 1.0f,
                       [](auto& iPorts, cHookedSource& ioSource)
                       {
                           Block::cPortData* kept = iPorts[2].get();
                           kept->setKeepMix(true);
                           static Block::cConnection again;
                           again = Block::cConnection(kept, 0);
                           pullDuringThePull(ioSource, &again);
                       },
                       1.0f, 7.5f, 1, 0},
            // The source pulls the connection into a port on the way again: zeros at level 1, which it
            // plays on (10 times the level plus the sample, plus a half).
            cChainCase{"LoopBackInThePull", 1.0f,
                       [](auto& iPorts, cHookedSource& ioSource)
                       {
                           Block::cConnection* back = &iPorts[2]->fSources[0];
                           pullDuringThePull(ioSource, back);
                       },
                       1.0f, 10.5f, 1, 0},
            cChainCase{"BusyConnectionOnTheWay", 1.0f,
                       [](auto& iPorts, cHookedSource&) { iPorts[3]->fSources[0].fBusy = true; }, 1.0f, 0.0f,
                       0, 0},
            cChainCase{"SourceThrows", 1.0f, [](auto&, cHookedSource& ioSource) { ioSource.fThrow = true; },
                       0.0f, 0.0f, 0, 0}),
        ::testing::Bool()));

TEST_F(BlockGraph, SteadyStatePullAllocatesNothing)
{
    auto a = add<cConstantSource>("A");
    auto b = add<cConstantSource>("B");
    auto m = add<cScriptedMidiSource>("M");
    fRoot->connect("A.out", "outAudio");
    fRoot->connect("B.out", "outAudio");
    fRoot->connect("M.outMidi", "outMidi");
    prepare();
    runBlock();
    cTestBuffers buffers;
    Block::cConnection out(fRootBlock, "outAudio", true);
    Block::cPortData* midi = fRootBlock->getPortManager()->getPort(1001);
    NoAllocScope noAlloc;
    for (int stamp = 64; stamp < 64 * 200; stamp += 64)
    {
        float level = 0.0f;
        out.pull(stamp, 64, 2, buffers.get(), &level);
        m->wake(0);
        int count = 0;
        cMidiEvent* events = nullptr;
        midi->processMidi(1001, stamp, 64, &count, &events);
    }
    noAlloc.end();
    EXPECT_FLOAT_EQ(buffers.at(0, 0), 2.0f);
}

} // namespace
