#include "platform/common/Model/cInternalDataPerObserver.h"
#include "platform/common/Model/cStore.h"
#include "platform/common/Model/cStoreCalls.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/OmxThreads.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/ForwardingStore.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace
{

using tCalls = std::vector<std::pair<int, int>>;

// A clock parameter with two tick listeners (user ids 1 and 2), and b and c heard on the same handle
// (user ids 20 and 30); one recording observer hears them all.
class TickListeners : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fClock = fStore->createObject("clock", Model::eObjectKind_Float);
        fB = fStore->createObject("b", Model::eObjectKind_Float);
        fC = fStore->createObject("c", Model::eObjectKind_Float);
        fHandle = fStore->createObserverHandle(&fObserver, false);
        fStore->addListener(fHandle, fB, 20, nullptr);
        fStore->addTickListener(fHandle, fClock, 1, nullptr);
        fStore->addListener(fHandle, fC, 30, nullptr);
        fStore->addTickListener(fHandle, fClock, 2, nullptr);
    }

    tCalls takeCalls() { return std::exchange(fObserver.fCalls, {}); }

    std::shared_ptr<Model::iStore> fStore = Model::createStore(100);
    int fClock = -1, fB = -1, fC = -1;
    qrvtest::cRecordingObserver fObserver;
    std::shared_ptr<Model::iObserverHandle> fHandle;
};

TEST_F(TickListeners, APlainWriteQueuesOneItemThatCallsThemAllInItsPlace)
{
    fStore->setFloat(fB, 1.0f);
    fStore->setFloat(fClock, 64.0f);
    fStore->setFloat(fC, 1.0f);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 3); // b, the clock's one item, c
    EXPECT_EQ(takeCalls(), (tCalls{{fB, 20}, {fClock, 1}, {fClock, 2}, {fC, 30}}));
}

TEST_F(TickListeners, ADispatchWithTicksCallsThemAtTheMarkWithoutTheQueue)
{
    // Queued before the tick, then after it.
    fStore->setFloat(fB, 1.0f);
    uint32_t mark = fStore->getNotificationMark(fHandle);
    ASSERT_TRUE(fStore->setTick(fClock, 64.0f));
    fStore->setFloat(fC, 1.0f);
    fStore->dispatchNotificationsWithTicks(fHandle, mark);
    EXPECT_EQ(takeCalls(), (tCalls{{fB, 20}, {fClock, 1}, {fClock, 2}, {fC, 30}}));

    // A block that queues nothing else: nothing is queued for the ticks, and nothing allocates.
    fObserver.fCalls.reserve(8);
    {
        qrvtest::NoAllocScope noAlloc;
        mark = fStore->getNotificationMark(fHandle);
        ASSERT_TRUE(fStore->setTick(fClock, 128.0f));
        EXPECT_FALSE(fStore->hasPendingNotifications(fHandle));
        fStore->dispatchNotificationsWithTicks(fHandle, mark);
    }
    EXPECT_EQ(takeCalls(), (tCalls{{fClock, 1}, {fClock, 2}}));
    EXPECT_FALSE(fStore->setTick(fClock, 128.0f)); // equal: no tick
    EXPECT_EQ(fStore->getFloat(fClock), 128.0f);

    // A plain write of the clock queued its item as well: the ticks still come once, at the mark.
    fStore->setFloat(fClock, 150.0f);
    fStore->setFloat(fB, 2.0f);
    mark = fStore->getNotificationMark(fHandle);
    ASSERT_TRUE(fStore->setTick(fClock, 192.0f));
    fStore->dispatchNotificationsWithTicks(fHandle, mark);
    EXPECT_EQ(takeCalls(), (tCalls{{fB, 20}, {fClock, 1}, {fClock, 2}}));
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 0);
}

// A tick write on the audio thread publishes the clock and reaches its other listeners (a plain deferred
// one queued, an immediate one called at once: either alone, then both) but never queues the fan-out.
TEST_F(TickListeners, ATickWriteOnTheAudioThreadStillReachesTheClocksOtherListeners)
{
    qrvtest::cRecordingObserver immediateObserver, deferredObserver;
    auto immediate = fStore->createObserverHandle(&immediateObserver, true);
    auto deferred = fStore->createObserverHandle(&deferredObserver, false);
    fStore->addListener(deferred, fClock, 6, nullptr);
    for (float value : {64.0f, 128.0f, 192.0f})
    {
        if (value == 128.0f)
            fStore->addListener(immediate, fClock, 5, nullptr);
        if (value == 192.0f)
            fStore->removeListener(deferred, fClock);
        const uint32_t mark = fStore->getNotificationMark(fHandle);
        {
            OmxThreads::RealtimeThreadScope audio;
            ASSERT_TRUE(fStore->setTick(fClock, value));
        }
        EXPECT_EQ(fStore->getFloat(fClock), value);
        EXPECT_FALSE(fStore->hasPendingNotifications(fHandle));
        EXPECT_EQ(fStore->dispatchNotifications(deferred), value == 192.0f ? 0 : 1) << value;
        fStore->dispatchNotificationsWithTicks(fHandle, mark);
    }
    EXPECT_EQ(immediateObserver.fCalls, (tCalls{{fClock, 5}, {fClock, 5}}));
    EXPECT_EQ(deferredObserver.fCalls, (tCalls{{fClock, 6}, {fClock, 6}}));
    EXPECT_EQ(takeCalls(),
              (tCalls{{fClock, 1}, {fClock, 2}, {fClock, 1}, {fClock, 2}, {fClock, 1}, {fClock, 2}}));
    EXPECT_EQ(fStore->getNumGivenUpWrites(), 0);
}

// A tick listener added with a flag hears the ticks only while it is raised, through the dispatch with
// ticks and the plain write's one item alike; the others hear every tick.
TEST_F(TickListeners, OneAddedWithAFlagIsCalledOnlyWhileItIsRaised)
{
    std::atomic<bool> raised{false};
    fStore->addTickListener(fHandle, fClock, 3, nullptr, &raised);
    const auto tick = [&](float iValue, bool iPlain)
    {
        if (iPlain)
        {
            fStore->setFloat(fClock, iValue);
            fStore->dispatchNotifications(fHandle);
            return;
        }
        const uint32_t mark = fStore->getNotificationMark(fHandle);
        OmxThreads::RealtimeThreadScope audio;
        ASSERT_TRUE(fStore->setTick(fClock, iValue));
        fStore->dispatchNotificationsWithTicks(fHandle, mark);
    };
    for (const bool plain : {false, true})
    {
        raised = false;
        tick(plain ? 64.0f : 128.0f, plain);
        EXPECT_EQ(takeCalls(), (tCalls{{fClock, 1}, {fClock, 2}})) << plain;
        raised = true;
        tick(plain ? 192.0f : 256.0f, plain);
        EXPECT_EQ(takeCalls(), (tCalls{{fClock, 1}, {fClock, 2}, {fClock, 3}})) << plain;
    }
    EXPECT_TRUE(fStore->removeTickListenerOf(fHandle, fClock, 3, nullptr));
    tick(320.0f, false);
    EXPECT_EQ(takeCalls(), (tCalls{{fClock, 1}, {fClock, 2}}));
}

TEST_F(TickListeners, ARemovedOneIsNotCalledAndTheNextTakesItsPlace)
{
    qrvtest::cRecordingObserver other;
    EXPECT_TRUE(fStore->removeTickListenerOf(fHandle, fClock, 1, nullptr));
    EXPECT_FALSE(fStore->removeTickListenerOf(fHandle, fClock, 1, nullptr));
    EXPECT_FALSE(fStore->removeTickListenerOf(fHandle, fClock, 2, &other)); // another target
    fStore->addTickListener(fHandle, fClock, 3, nullptr);
    fStore->setFloat(fClock, 64.0f);
    fStore->dispatchNotifications(fHandle);
    EXPECT_EQ(takeCalls(), (tCalls{{fClock, 3}, {fClock, 2}}));

    EXPECT_THROW(fStore->addTickListener(fHandle, fB, 4, nullptr), std::invalid_argument);
    EXPECT_THROW(fStore->addTickListener(fHandle, 99, 4, nullptr), std::runtime_error);
    auto immediate = fStore->createObserverHandle(&other, true);
    EXPECT_THROW(fStore->addTickListener(immediate, fClock, 4, nullptr), std::invalid_argument);
}

// A block's tick written by the engine's step (mark, setTick, dispatch with ticks) or by a plain write and
// dispatch, as tests and tools do: a caller sees the same calls either way.
class TickPaths : public TickListeners, public ::testing::WithParamInterface<bool>
{
protected:
    void startTick(float iValue)
    {
        if (GetParam())
        {
            fMark = fStore->getNotificationMark(fHandle);
            ASSERT_TRUE(fStore->setTick(fClock, iValue));
        }
        else
            fStore->setFloat(fClock, iValue);
    }
    int finishTick()
    {
        return GetParam() ? fStore->dispatchNotificationsWithTicks(fHandle, fMark)
                          : fStore->dispatchNotifications(fHandle);
    }

    uint32_t fMark = 0;
};

TEST_P(TickPaths, WhatTheCallsQueueWaitsForTheNextDispatch)
{
    // b's observer writes c, the second tick's writes b: one pass, as every dispatch is.
    fObserver.fOnChange = [this](int iId, int iUserId)
    {
        if (iId == fB && fStore->getFloat(fC) == 0.0f)
            fStore->setFloat(fC, 1.0f);
        if (iId == fClock && iUserId == 2)
            fStore->setFloat(fB, fStore->getFloat(fB) + 1.0f);
    };
    fStore->setFloat(fB, 1.0f);
    startTick(64.0f);
    finishTick();
    EXPECT_EQ(takeCalls(), (tCalls{{fB, 20}, {fClock, 1}, {fClock, 2}}));
    EXPECT_TRUE(fStore->hasPendingNotifications(fHandle));
    fObserver.fOnChange = nullptr;
    fStore->dispatchNotifications(fHandle);
    EXPECT_EQ(takeCalls(), (tCalls{{fC, 30}, {fB, 20}}));
}

TEST_P(TickPaths, AThrowingTickLeavesTheTicksAndWhatCameAfterItQueued)
{
    fObserver.fOnChange = [this](int iId, int)
    {
        if (iId == fClock)
            throw std::runtime_error("tick");
    };
    startTick(64.0f);
    fStore->setFloat(fC, 1.0f);
    EXPECT_THROW(finishTick(), std::runtime_error);
    fObserver.fOnChange = nullptr;
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 2);
    EXPECT_EQ(takeCalls(), (tCalls{{fClock, 1}, {fClock, 2}, {fC, 30}}));
}

TEST_P(TickPaths, AThrowingChangeBeforeTheTickLeavesTheTicksQueued)
{
    fObserver.fOnChange = [this](int iId, int)
    {
        if (iId == fB)
            throw std::runtime_error("b");
    };
    fStore->setFloat(fB, 1.0f);
    startTick(64.0f);
    fStore->setFloat(fC, 1.0f);
    EXPECT_THROW(finishTick(), std::runtime_error);
    fObserver.fOnChange = nullptr;
    fStore->dispatchNotifications(fHandle);
    EXPECT_EQ(takeCalls(), (tCalls{{fB, 20}, {fClock, 1}, {fClock, 2}, {fC, 30}}));
}

// b throws: c, queued before the tick as well, still goes before the ticks, and the change made after
// them stays behind them.
TEST_P(TickPaths, AThrowingChangeLeavesTheRestBeforeTheTicksInPlace)
{
    fObserver.fOnChange = [this](int iId, int)
    {
        if (iId == fB)
            throw std::runtime_error("b");
    };
    fStore->setFloat(fB, 1.0f);
    fStore->setFloat(fC, 1.0f);
    startTick(64.0f);
    EXPECT_THROW(finishTick(), std::runtime_error);
    fObserver.fOnChange = nullptr;
    fStore->setFloat(fB, 2.0f);
    // The plain write's one item counts as one call.
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), GetParam() ? 4 : 3);
    EXPECT_EQ(takeCalls(), (tCalls{{fB, 20}, {fC, 30}, {fClock, 1}, {fClock, 2}, {fB, 20}}));
}

INSTANTIATE_TEST_SUITE_P(Paths, TickPaths, ::testing::Bool(),
                         [](const auto& iInfo) { return iInfo.param ? "SetTick" : "PlainWrite"; });

// The block step's two handles through cStoreCalls: the first's changes before its mark, its ticks and its
// later changes, then the second's; with our own store (in one call) and with another (the interface's).
class TwoHandleTicks : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (!GetParam())
            fStore = std::make_shared<qrvtest::ForwardingStore>(100);
        fCalls = Model::cStoreCalls(fStore.get());
        fClock = fStore->createObject("clock", Model::eObjectKind_Float);
        fB = fStore->createObject("b", Model::eObjectKind_Float);
        fC = fStore->createObject("c", Model::eObjectKind_Float);
        fD = fStore->createObject("d", Model::eObjectKind_Float);
        fFirst = fStore->createObserverHandle(&fObserver, false);
        fSecond = fStore->createObserverHandle(&fObserver, false);
        fStore->addTickListener(fSecond, fClock, 2, nullptr);
        fStore->addListener(fSecond, fC, 30, nullptr);
        fStore->addListener(fFirst, fB, 20, nullptr);
        fStore->addListener(fFirst, fD, 40, nullptr);
        fStore->addTickListener(fFirst, fClock, 1, nullptr);
        fObserver.fCalls.reserve(8);
    }

    // One block: c and b written, the marks, the tick and d, then both dispatches (in the no-allocation
    // scope unless a listener throws or removes a registration).
    void block(float iTick, bool iNoAlloc = true)
    {
        fStore->setFloat(fC, iTick);
        fStore->setFloat(fB, iTick);
        const uint32_t firstMark = fCalls.getNotificationMark(fFirst);
        const uint32_t secondMark = fCalls.getNotificationMark(fSecond);
        std::optional<qrvtest::NoAllocScope> noAlloc;
        if (iNoAlloc)
            noAlloc.emplace();
        OmxThreads::RealtimeThreadScope audio;
        ASSERT_TRUE(fCalls.setTick(fClock, iTick));
        fCalls.setChangingFloat(fD, iTick);
        fCalls.dispatchBothWithTicks(fFirst, firstMark, fSecond, secondMark);
    }

    tCalls takeCalls()
    {
        tCalls calls = std::exchange(fObserver.fCalls, {});
        fObserver.fCalls.reserve(8);
        return calls;
    }

    std::shared_ptr<Model::iStore> fStore = Model::createStore(100);
    Model::cStoreCalls fCalls;
    int fClock = -1, fB = -1, fC = -1, fD = -1;
    qrvtest::cRecordingObserver fObserver;
    std::shared_ptr<Model::iObserverHandle> fFirst;
    std::shared_ptr<Model::iObserverHandle> fSecond;
};

TEST_P(TwoHandleTicks, TheFirstHandleIsDispatchedWholeBeforeTheSecond)
{
    for (const float tick : {64.0f, 128.0f})
    {
        block(tick);
        EXPECT_EQ(takeCalls(), (tCalls{{fB, 20}, {fClock, 1}, {fD, 40}, {fC, 30}, {fClock, 2}}));
        EXPECT_EQ(fCalls.getFloat(fClock), tick);
    }
}

// As two separate dispatches: a throw in the first leaves the second undispatched, and the next block
// delivers what it queued.
TEST_P(TwoHandleTicks, AThrowInTheFirstLeavesTheSecondToTheNextBlock)
{
    fObserver.fOnChange = [this](int iId, int)
    {
        if (iId == fB)
            throw std::runtime_error("b");
    };
    EXPECT_THROW(block(64.0f, false), std::runtime_error);
    EXPECT_EQ(takeCalls(), (tCalls{{fB, 20}}));
    EXPECT_TRUE(fStore->hasPendingNotifications(fSecond));
    fObserver.fOnChange = nullptr;
    block(128.0f);
    // The first's owed tick and what followed it, then its new block; the second's change and this tick.
    EXPECT_EQ(takeCalls(), (tCalls{{fClock, 1}, {fD, 40}, {fB, 20}, {fClock, 1}, {fC, 30}, {fClock, 2}}));
}

// A listener that removes registrations of its own handle from inside its dispatch does not wait for that
// dispatch (its own thread's): the removed change and tick are not called, the rest of the block is.
TEST_P(TwoHandleTicks, AListenerRemovingItsHandlesRegistrationsInItsDispatchGoesOn)
{
    fObserver.fOnChange = [this](int iId, int)
    {
        if (iId != fB)
            return;
        fStore->removeListener(fFirst, fD);
        EXPECT_TRUE(fStore->removeTickListenerOf(fFirst, fClock, 1, nullptr));
    };
    block(64.0f, false);
    EXPECT_EQ(takeCalls(), (tCalls{{fB, 20}, {fC, 30}, {fClock, 2}}));
}

INSTANTIATE_TEST_SUITE_P(Stores, TwoHandleTicks, ::testing::Bool(),
                         [](const auto& iInfo) { return iInfo.param ? "OwnStore" : "OtherStore"; });

// A tick listener whose handle has no room left for its one registration is not registered at all:
// nothing calls it, and the next one gets the registration.
TEST(TickListenersOfAFullHandle, AFailedFirstOneLeavesNothingBehind)
{
    auto store = Model::createStore(10);
    const int clock = store->createObject("clock", Model::eObjectKind_Float);
    const int other = store->createObject("other", Model::eObjectKind_Float);
    qrvtest::cRecordingObserver observer;
    auto handle = store->createObserverHandle(&observer, false);
    for (int i = 0; i < Model::cInternalDataPerObserver::kMaxListeners; ++i)
        store->addListener(handle, other, i, nullptr);
    EXPECT_THROW(store->addTickListener(handle, clock, 1, nullptr), std::runtime_error);
    uint32_t mark = store->getNotificationMark(handle);
    ASSERT_TRUE(store->setTick(clock, 64.0f));
    store->dispatchNotificationsWithTicks(handle, mark);
    EXPECT_TRUE(observer.fCalls.empty());

    ASSERT_TRUE(store->removeListenerOf(handle, other, 0, nullptr));
    store->addTickListener(handle, clock, 2, nullptr);
    store->setFloat(clock, 128.0f);
    store->dispatchNotifications(handle);
    EXPECT_EQ(observer.fCalls, (tCalls{{clock, 2}}));
}

} // namespace
