#include "platform/audio/BlockSystem/cInternalBlockStep.h"

#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/OmxThreads.h"
#include "tests/blocks/BlockTestSupport.h"
#include "tests/support/ForwardingStore.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace qrvtest;

// An output that writes iValue into the buffers it is pulled into and reports iLevel: a level of 0 with
// written buffers is what a pull may leave behind.
struct cScribblingOutput : Block::iProcessor
{
    Block::iBlock* asBlock() override { return nullptr; }
    Block::iPortManager* asPortManager() override { return nullptr; }
    void prepare(double, int) override {}
    void wake(int) override { ++fWakes; }
    void process(int, int, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel) override
    {
        for (int c = 0; c < iNumChannels; ++c)
            std::fill(ioBuffers[c], ioBuffers[c] + iNumFrames, fValue);
        *oLevel = fLevel;
    }
    void processMidi(int, int, int, int* oCount, cMidiEvent** oEvents) override
    {
        *oCount = 0;
        *oEvents = nullptr;
    }
    float fValue = 0.5f;
    float fLevel = 1.0f;
    int fWakes = 0;
};

struct cFinishCase
{
    float fLevel;
    float fExpected; // every sample of both outputs: a silent pull's are left as it left them
};

class InternalBlockStep : public BlockGraph, public ::testing::WithParamInterface<cFinishCase>
{
};

TEST_P(InternalBlockStep, FinishBlockAnswersTheLevelAndLeavesTheOutputsToThePull)
{
    const cFinishCase& param = GetParam();
    Block::cInternalBlockStep step(16);
    step.attach(fStore, fHandleA, fHandleB);
    cScribblingOutput source;
    source.fLevel = param.fLevel;
    Block::cConnection output(&source, Block::kFirstOutputPortId);
    cTestBuffers buffers(2, -1.0f);
    float level = -1.0f;
    {
        NoAllocScope noAlloc;
        step.startBlock();
        level = step.finishBlock(&output, nullptr, 0, nullptr, 2, buffers.get());
    }
    EXPECT_EQ(level, param.fLevel);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < Block::kInternalBlockFrames; ++i)
            ASSERT_EQ(buffers.at(c, i), param.fExpected) << c << ", " << i;
    EXPECT_EQ(step.getFrameStamp(), static_cast<uint32_t>(Block::kInternalBlockFrames));
}

INSTANTIATE_TEST_SUITE_P(Table, InternalBlockStep,
                         ::testing::Values(cFinishCase{1.0f, 0.5f}, cFinishCase{0.25f, 0.5f},
                                           cFinishCase{0.0f, 0.5f}));

// The engine's pull of the root's output, given the port it leads to: while the port sleeps (its one
// source silent until a wake) the block is answered without pulling it, sparse or not.
class InternalBlockStepOutputPort : public BlockGraph, public ::testing::WithParamInterface<bool>
{
};

TEST_P(InternalBlockStepOutputPort, AnswersItAsleepWithoutThePullUntilItsSourceWakes)
{
    const bool sparse = GetParam();
    auto source = add<cConstantSource>("S");
    fRoot->connect("S.out", "outAudio");
    prepare();
    Block::setGraphAdopted(*fRootBlock, true);
    Block::cConnection output(fRootBlock, "outAudio", true);
    Block::cPortData* port = fRootBlock->getPortManager()->getPort(output.fPortId);
    output.fProcessor = port;
    port->countOutsidePull(1);
    Block::cInternalBlockStep step(16);
    step.attach(fStore, fHandleA, fHandleB);
    cTestBuffers buffers(2, -1.0f);
    uint64_t silent = 3;
    const auto run = [&]
    {
        step.startBlock();
        return step.finishBlock(&output, nullptr, 0, nullptr, 2, buffers.get(), sparse ? &silent : nullptr,
                                port);
    };
    source->fLevel = 0.0f;
    EXPECT_EQ(run(), 0.0f);
    const int pulls = source->fPulls;
    {
        NoAllocScope noAlloc;
        for (int block = 0; block < 3; ++block)
            EXPECT_EQ(run(), 0.0f) << block;
    }
    EXPECT_EQ(source->fPulls, pulls);
    EXPECT_EQ(silent, sparse ? 0u : 3u);
    source->fLevel = 1.0f;
    source->wake(0);
    {
        NoAllocScope noAlloc;
        EXPECT_EQ(run(), 1.0f);
    }
    EXPECT_EQ(source->fPulls, pulls + 1);
    EXPECT_EQ(source->fLastStamp, 4 * Block::kInternalBlockFrames);
    EXPECT_EQ(buffers.at(0, 0), 1.0f);
    EXPECT_EQ(buffers.at(1, 63), 2.0f);
}

INSTANTIATE_TEST_SUITE_P(Table, InternalBlockStepOutputPort, ::testing::Bool());

TEST_F(BlockGraph, FinishBlockWithoutAGraphIsSilent)
{
    Block::cInternalBlockStep step(16);
    step.attach(fStore, fHandleA, fHandleB);
    cTestBuffers buffers(2, -1.0f);
    step.startBlock();
    EXPECT_EQ(step.finishBlock(nullptr, nullptr, 0, nullptr, 2, buffers.get()), 0.0f);
    EXPECT_EQ(buffers.at(1, 63), -1.0f); // silence: nothing written
    EXPECT_EQ(step.getFrameStamp(), 0u);
}

// Blocks with nothing queued pass the queue by: what is queued after many of them (behind events taken
// before) is due in its own block, timed from its start, and wakes the MIDI input once.
TEST_F(BlockGraph, EventsQueuedAfterManyIdleBlocksAreDueInTheirBlocks)
{
    Block::cInternalBlockStep step(16);
    step.attach(fStore, fHandleA, fHandleB);
    cScribblingOutput midiIn;
    step.setInputBlocks(&midiIn, nullptr);
    cTestBuffers buffers(2, 0.0f);
    auto block = [&]
    {
        step.startBlock();
        step.finishBlock(nullptr, nullptr, 0, nullptr, 2, buffers.get());
        return *step.getDueEvents();
    };
    constexpr int kBlock = Block::kInternalBlockFrames;
    step.queueMidi(cMidiEvent{3, 0x99, 36, 100, 0});
    ASSERT_EQ(block().size(), 1u);
    int busy = 0;
    std::vector<cMidiEvent> late, next;
    late.reserve(4);
    next.reserve(4);
    {
        NoAllocScope noAlloc;
        for (int b = 1; b < 500; ++b)
        {
            step.startBlock();
            step.finishBlock(nullptr, nullptr, 0, nullptr, 2, buffers.get());
            busy += !step.getDueEvents()->empty();
        }
        step.queueMidi(cMidiEvent{501 * kBlock + 9, 0x99, 38, 100, 0});
        step.queueMidi(cMidiEvent{500 * kBlock + 63, 0x99, 40, 100, 0});
        for (std::vector<cMidiEvent>* out : {&late, &next})
        {
            step.startBlock();
            step.finishBlock(nullptr, nullptr, 0, nullptr, 2, buffers.get());
            out->assign(step.getDueEvents()->begin(), step.getDueEvents()->end());
        }
    }
    EXPECT_EQ(busy, 0);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].fTime, 63);
    EXPECT_EQ(late[0].fData1, 40);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].fTime, 9);
    EXPECT_EQ(next[0].fData1, 38);
    EXPECT_TRUE(block().empty());
    EXPECT_EQ(step.getQueuedMidiCount(), 0);
    EXPECT_EQ(midiIn.fWakes, 3);
}

// A store that is not our own: the step's calls on the block handles reach it through the interface, and
// it records them in order.
class cRecordingStore final : public ForwardingStore
{
public:
    cRecordingStore() : ForwardingStore(64) { fCalls.reserve(1024); }
    uint32_t getNotificationMark(const std::shared_ptr<Model::iObserverHandle>& iHandle) const override
    {
        record("mark", iHandle);
        return ForwardingStore::getNotificationMark(iHandle);
    }
    bool setTick(int iId, float iValue) override
    {
        const bool ticked = ForwardingStore::setTick(iId, iValue);
        fCalls.append(ticked ? "tick " : "kept ");
        return ticked;
    }
    int dispatchNotificationsWithTicks(const std::shared_ptr<Model::iObserverHandle>& iHandle,
                                       uint32_t iMark) override
    {
        record("ticks", iHandle);
        return ForwardingStore::dispatchNotificationsWithTicks(iHandle, iMark);
    }
    int dispatchNotifications(const std::shared_ptr<Model::iObserverHandle>& iHandle) override
    {
        record("dispatch", iHandle);
        return ForwardingStore::dispatchNotifications(iHandle);
    }

    std::shared_ptr<Model::iObserverHandle> fA, fB;
    mutable std::string fCalls;

private:
    void record(const char* iCall, const std::shared_ptr<Model::iObserverHandle>& iHandle) const
    {
        fCalls.append(iCall).append(iHandle == fA ? "A " : iHandle == fB ? "B " : "? ");
    }
};

// Through the interface every block takes both marks (B first) and the tick, and a running graph then
// dispatches B before A: with the ticks when the tick changed "TimeStamp", plainly when it did not.
TEST(InternalBlockStepThroughTheInterface, MakesEveryCallOnTheHandlesInOrder)
{
    auto store = std::make_shared<cRecordingStore>();
    store->fA = store->createObserverHandle(nullptr, false);
    store->fB = store->createObserverHandle(nullptr, false);
    Block::cInternalBlockStep step(16);
    step.attach(store, store->fA, store->fB);
    cScribblingOutput source;
    Block::cConnection output(&source, Block::kFirstOutputPortId);
    cTestBuffers buffers(2, 0.0f);
    store->fCalls.clear();
    {
        NoAllocScope noAlloc;
        for (Block::cConnection* pulled : {static_cast<Block::cConnection*>(nullptr), &output, &output})
        {
            step.startBlock();
            step.finishBlock(pulled, nullptr, 0, nullptr, 2, buffers.get());
            store->fCalls.append("| ");
        }
    }
    EXPECT_EQ(store->fCalls, "markB markA kept | "
                             "markB markA kept dispatchB dispatchA | "
                             "markB markA tick ticksB ticksA | ");
}

// With our own store the order is the same: a running graph's block has B's listeners called whole before
// A's, its ticks among them when the tick changed "TimeStamp", and none when it did not.
TEST_F(BlockGraph, OwnHandlesAreDispatchedBBeforeAWithTheirTicks)
{
    struct cLogger : Model::iObserver
    {
        cLogger(std::string& ioLog, const char* iName) : fLog(ioLog), fName(iName) {}
        void objectChanged(int, int iUserId) override
        {
            fLog.append(fName).append(iUserId == 0 ? "tick " : "x ");
        }
        std::string& fLog;
        const char* fName;
    };
    std::string log;
    log.reserve(256);
    cLogger inA(log, "A:"), inB(log, "B:");
    const int x = Model::findOrCreateFloatObject(fStore, "x", 0.0f);
    fStore->addListener(fHandleA, x, 1, &inA);
    fStore->addListener(fHandleB, x, 1, &inB);
    fStore->addTickListener(fHandleA, fTimeStampId, 0, &inA);
    fStore->addTickListener(fHandleB, fTimeStampId, 0, &inB);
    Block::cInternalBlockStep step(16);
    step.attach(fStore, fHandleA, fHandleB);
    cScribblingOutput source;
    Block::cConnection output(&source, Block::kFirstOutputPortId);
    cTestBuffers buffers(2, 0.0f);
    OmxThreads::RealtimeThreadScope audio;
    for (float value : {1.0f, 2.0f})
    {
        fStore->setFloat(x, value);
        step.startBlock();
        step.finishBlock(&output, nullptr, 0, nullptr, 2, buffers.get());
        log.append("| ");
    }
    EXPECT_EQ(log, "B:x A:x | B:x B:tick A:x A:tick | ");
}

// A block handle that is not the store's own (another store's, or none) is refused at the block's start,
// whichever of the two it is.
struct cForeignCase
{
    bool fForeignA;
    bool fForeignB;
    bool fNone; // null instead of another store's
};

class InternalBlockStepForeignHandle : public BlockGraph, public ::testing::WithParamInterface<cForeignCase>
{
};

TEST_P(InternalBlockStepForeignHandle, IsRefusedAtTheBlocksStart)
{
    const cForeignCase& param = GetParam();
    std::shared_ptr<Model::iStore> other = Model::createStore(16);
    const std::shared_ptr<Model::iObserverHandle> foreign =
        param.fNone ? nullptr : other->createObserverHandle(nullptr, false);
    Block::cInternalBlockStep step(16);
    step.attach(fStore, param.fForeignA ? foreign : fHandleA, param.fForeignB ? foreign : fHandleB);
    EXPECT_THROW(step.startBlock(), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Table, InternalBlockStepForeignHandle,
                         ::testing::Values(cForeignCase{true, false, false}, cForeignCase{false, true, false},
                                           cForeignCase{true, true, false}, cForeignCase{true, false, true},
                                           cForeignCase{false, true, true}));

} // namespace
