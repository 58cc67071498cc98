#include "platform/common/Model/cInternalDataPerObserver.h"
#include "platform/common/Model/cStore.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/OmxThreads.h"
#include "tests/common/LockFreeTestSupport.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/resource.h>

namespace
{

using tCalls = std::vector<std::pair<int, int>>;

const char* const kNoMoreItems = "c.fNotificationItemsFree.empty()  (you need to set a higher MaxListeners)";

// Runs fOnce the first time a dispatch pauses between taking its queue and its carried items.
struct cDispatchWindow
{
    std::function<void()> fOnce;
    static void pause(void* iContext)
    {
        if (auto once = std::exchange(static_cast<cDispatchWindow*>(iContext)->fOnce, nullptr))
            once();
    }
};

// A store with a few float parameters a, b, c and a deferred handle whose default target records.
class Listeners : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : {"a", "b", "c"})
            fIds.push_back(fStore->createObject(name, Model::eObjectKind_Float));
        fHandle = fStore->createObserverHandle(&fObserver, false);
    }

    std::shared_ptr<Model::iStore> fStore = Model::createStore(20000);
    std::vector<int> fIds;
    qrvtest::cRecordingObserver fObserver;
    std::shared_ptr<Model::iObserverHandle> fHandle;

    // What a pusher held half-way commits: a change of c under a user id of its own, 99.
    Model::cNotificationItem* heldItemFor(Model::cInternalDataPerObserver& iHandle)
    {
        fHeldItem.fQueued = Model::cNotificationItem::kQueued;
        fHeldItem.fId = fIds[2];
        fHeldItem.fUserId = 99;
        fHeldItem.fTarget = &fObserver;
        fHeldItem.fHandle = &iHandle;
        return &fHeldItem;
    }
    Model::cNotificationItem fHeldItem;
};

TEST_F(Listeners, DeliveryFollowsTheOrderOfFirstChange)
{
    const int a = fIds[0], b = fIds[1];
    fStore->addListener(fHandle, a, 10, nullptr);
    fStore->addListener(fHandle, b, 20, nullptr);
    fStore->setFloat(b, 1.0f);
    fStore->setFloat(a, 1.0f);
    fStore->setFloat(b, 2.0f);
    EXPECT_TRUE(fObserver.fCalls.empty());
    EXPECT_TRUE(fStore->hasPendingNotifications(fHandle));
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 2);
    EXPECT_EQ(fObserver.fCalls, (tCalls{{b, 20}, {a, 10}}));
    EXPECT_FALSE(fStore->hasPendingNotifications(fHandle));
}

TEST_F(Listeners, ChangesCoalesceAndTheObserverReadsTheLastValue)
{
    const int a = fIds[0];
    std::vector<float> seen;
    fObserver.fOnChange = [&](int iId, int) { seen.push_back(fStore->getFloat(iId)); };
    fStore->addListener(fHandle, a, 0, nullptr);
    fStore->setFloat(a, 1.0f);
    fStore->setFloat(a, 2.0f);
    fStore->setFloat(a, 3.0f);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 1);
    EXPECT_EQ(seen, (std::vector<float>{3.0f}));
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 0);
}

TEST_F(Listeners, EqualValueQueuesNothing)
{
    const int a = fIds[0];
    fStore->addListener(fHandle, a, 0, nullptr);
    fStore->setFloat(a, 0.0f);
    EXPECT_FALSE(fStore->hasPendingNotifications(fHandle));
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 0);
    EXPECT_TRUE(fObserver.fCalls.empty());
}

TEST_F(Listeners, OwnChangeDuringDispatchWaitsForTheNextDispatch)
{
    const int a = fIds[0];
    fObserver.fOnChange = [&](int iId, int) { fStore->setFloat(iId, fStore->getFloat(iId) + 1.0f); };
    fStore->addListener(fHandle, a, 0, nullptr);
    fStore->setFloat(a, 1.0f);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 1);
    EXPECT_EQ(fStore->getFloat(a), 2.0f);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 1);
    EXPECT_EQ(fStore->getFloat(a), 3.0f);
}

TEST_F(Listeners, RemovedWhileQueuedIsSkippedUncountedAndFreed)
{
    const int a = fIds[0], b = fIds[1];
    for (int i = 0; i < 8191; ++i)
        fStore->addListener(fHandle, b, i, nullptr);
    fStore->addListener(fHandle, a, 99, nullptr);
    EXPECT_THROW(fStore->addListener(fHandle, a, 100, nullptr), std::runtime_error);
    fStore->setFloat(a, 1.0f);
    fStore->removeListener(fHandle, a);
    // Still queued: its item comes back only with the dispatch.
    EXPECT_THROW(fStore->addListener(fHandle, a, 100, nullptr), std::runtime_error);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 0);
    EXPECT_TRUE(fObserver.fCalls.empty());
    fStore->addListener(fHandle, a, 100, nullptr);
    fStore->setFloat(a, 2.0f);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 1);
    EXPECT_EQ(fObserver.fCalls, (tCalls{{a, 100}}));
}

TEST_F(Listeners, RemoveTakesTheFirstOfTwoRegistrationsOnly)
{
    const int a = fIds[0];
    qrvtest::cRecordingObserver first, second;
    fStore->addListener(fHandle, a, 1, &first);
    fStore->addListener(fHandle, a, 2, &second);
    fStore->removeListener(fHandle, a);
    fStore->setFloat(a, 1.0f);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 1);
    EXPECT_TRUE(first.fCalls.empty());
    EXPECT_EQ(second.fCalls, (tCalls{{a, 2}}));
    fStore->removeListener(fHandle, a);
    fStore->removeListener(fHandle, a); // none left: nothing happens
    fStore->setFloat(a, 2.0f);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 0);
}

// Owners sharing one handle remove only their own registration, whichever was made first.
TEST_F(Listeners, RemovalByTargetAndUserIdLeavesOtherOwners)
{
    const int a = fIds[0];
    qrvtest::cRecordingObserver first, second;
    fStore->addListener(fHandle, a, 0, &first);
    fStore->addListener(fHandle, a, 0, &second);
    fStore->addListener(fHandle, a, 5, nullptr);
    EXPECT_FALSE(fStore->removeListenerOf(fHandle, a, 1, &second)); // other user id
    EXPECT_TRUE(fStore->removeListenerOf(fHandle, a, 0, &second));
    EXPECT_FALSE(fStore->removeListenerOf(fHandle, a, 0, &second));
    EXPECT_TRUE(fStore->removeListenerOf(fHandle, a, 5, nullptr)); // null: the default target
    fStore->setFloat(a, 1.0f);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 1);
    EXPECT_EQ(first.fCalls, (tCalls{{a, 0}}));
    EXPECT_TRUE(second.fCalls.empty());
    EXPECT_TRUE(fObserver.fCalls.empty());
}

TEST_F(Listeners, HandleHoldsAtMost8192Registrations)
{
    const int a = fIds[0];
    for (int i = 0; i < 8192; ++i)
        fStore->addListener(fHandle, a, i, nullptr);
    try
    {
        fStore->addListener(fHandle, a, 8192, nullptr);
        FAIL() << "expected an error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), kNoMoreItems);
    }
    fStore->setFloat(a, 1.0f);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 8192);
    fStore->removeListener(fHandle, a);
    fStore->addListener(fHandle, a, 8192, nullptr);
    EXPECT_THROW(fStore->addListener(fHandle, a, 8193, nullptr), std::runtime_error);
}

TEST_F(Listeners, ImmediateHandleCallsInsideTheSetterAndDispatchesNothing)
{
    const int a = fIds[0];
    qrvtest::cRecordingObserver immediate;
    auto handle = fStore->createObserverHandle(&immediate, true);
    fStore->addListener(handle, a, 5, nullptr);
    fStore->setFloat(a, 1.0f);
    EXPECT_EQ(immediate.fCalls, (tCalls{{a, 5}}));
    EXPECT_FALSE(fStore->hasPendingNotifications(handle));
    EXPECT_EQ(fStore->dispatchNotifications(handle), 0);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 0);
}

// Float writes on the audio thread, as meters and clocks make them every block: a string replaced, equal
// writes (0 and -0 among them), NaN writes that the store ignores, and changes. An immediate handle hears
// each change inside its setter, a deferred one once per parameter in the order of first change, each
// reading the value of that moment; no setter allocates. setValue, the road of every other value, gives
// the same.
TEST_F(Listeners, FloatWritesOnTheAudioThreadReachEachHandleAsAnyWriteDoes)
{
    using tHeard = std::vector<std::tuple<int, int, float>>;
    struct cRun
    {
        std::shared_ptr<Model::iStore> fStore = Model::createStore(64);
        qrvtest::cRecordingObserver fImmediate, fDeferred, fOther;
        tHeard fHeardImmediately, fHeardDeferred;
    };
    const float nan = std::nanf("");
    const std::vector<std::pair<int, float>> writes = {{0, 1.0f}, {0, 1.0f}, {1, nan},  {1, 2.0f}, {0, -0.0f},
                                                       {0, 0.0f}, {1, 2.0f}, {0, 3.0f}, {1, nan}};
    auto run = [&](bool iThroughSetValue)
    {
        auto result = std::make_unique<cRun>();
        cRun& r = *result;
        const int a = r.fStore->createObject("a", Model::eObjectKind_String);
        const int b = r.fStore->createObject("b", Model::eObjectKind_Float);
        auto immediate = r.fStore->createObserverHandle(&r.fImmediate, true);
        auto deferred = r.fStore->createObserverHandle(&r.fDeferred, false);
        auto other = r.fStore->createObserverHandle(&r.fOther, false);
        r.fStore->addListener(immediate, a, 1, nullptr);
        r.fStore->addListener(immediate, b, 2, nullptr);
        r.fStore->addListener(deferred, b, 3, nullptr);
        r.fStore->addListener(deferred, a, 4, nullptr);
        r.fImmediate.fOnChange = [&](int iId, int iUser)
        { r.fHeardImmediately.emplace_back(iId, iUser, r.fStore->getFloat(iId)); };
        r.fDeferred.fOnChange = [&](int iId, int iUser)
        { r.fHeardDeferred.emplace_back(iId, iUser, r.fStore->getFloat(iId)); };
        r.fHeardImmediately.reserve(16);
        r.fHeardDeferred.reserve(16);
        r.fImmediate.fCalls.reserve(16);
        r.fDeferred.fCalls.reserve(16);
        auto* store = static_cast<Model::cStore*>(r.fStore.get());
        std::thread audio(
            [&]
            {
                OmxThreads::RealtimeThreadScope realtime;
                qrvtest::NoAllocScope noAlloc;
                for (const auto& [index, value] : writes)
                {
                    const int id = index == 0 ? a : b;
                    if (iThroughSetValue)
                        store->setValue(id, Model::cValue(value));
                    else
                        r.fStore->setFloat(id, value);
                }
                EXPECT_EQ(r.fStore->dispatchNotifications(deferred), 2);
                EXPECT_EQ(r.fStore->dispatchNotifications(other), 0);
            });
        audio.join();
        EXPECT_EQ(r.fStore->getNumGivenUpWrites(), 0);
        EXPECT_TRUE(r.fOther.fCalls.empty());
        return result;
    };
    const auto fast = run(false);
    const int a = 0, b = 1;
    EXPECT_EQ(fast->fHeardImmediately, (tHeard{{a, 1, 1.0f}, {b, 2, 2.0f}, {a, 1, -0.0f}, {a, 1, 3.0f}}));
    EXPECT_TRUE(std::signbit(std::get<2>(fast->fHeardImmediately[2])));
    EXPECT_EQ(fast->fHeardDeferred, (tHeard{{a, 4, 3.0f}, {b, 3, 2.0f}}));
    const auto slow = run(true);
    EXPECT_EQ(fast->fImmediate.fCalls, slow->fImmediate.fCalls);
    EXPECT_EQ(fast->fHeardImmediately, slow->fHeardImmediately);
    EXPECT_EQ(fast->fHeardDeferred, slow->fHeardDeferred);
}
// A host that sets parameters on its audio thread: each change pushed anew (a change is pushed once until
// it is delivered, so one dispatch after each), four times round the queue in rounds, and with each a
// registration removed while queued, which the dispatch frees. The thread takes no page fault once its own
// stack is warm, with or without the idle's turns between its rounds (true: with): it carries a change
// past a queue slot whose page is not yet present. The idle's turns keep the pages ahead of what the
// rounds push, so that from the second round on the queue takes every change; without them it takes only
// what the registration made present.
class ListenersOnTheAudioThread : public Listeners, public ::testing::WithParamInterface<bool>
{
};

TEST_P(ListenersOnTheAudioThread, ChangesAndDispatchesTakeNoPageFault)
{
    const bool idleTurns = GetParam();
    struct cCounting : Model::iObserver
    {
        void objectChanged(int, int) override { ++fCalls; }
        int fCalls = 0;
    } counting;
    const int a = fIds[0], b = fIds[1];
    auto handle = fStore->createObserverHandle(&counting, false);
    fStore->addListener(handle, a, 0, nullptr);
    const auto& queue = static_cast<Model::cInternalDataPerObserver&>(*handle).getQueueForTests();
    constexpr int kWarm = 16;
    constexpr int kRounds = 64;
    constexpr int kPerRound = 512;
    static_assert(2 * kRounds * kPerRound == 4 * 16384, "each change pushes two items");
    std::binary_semaphore go(0), done(0);
    long faults = 0;
    int i = 0;
    std::thread audio(
        [&]
        {
            OmxThreads::RealtimeThreadScope realtime;
            const auto minorFaults = []
            {
                rusage usage{};
                getrusage(RUSAGE_THREAD, &usage);
                return usage.ru_minflt;
            };
            const auto changes = [&](int iCount)
            {
                for (const int end = i + iCount; i < end;)
                {
                    ++i;
                    fStore->addListener(handle, b, 1, nullptr);
                    fStore->setFloat(b, static_cast<float>(i));
                    fStore->removeListener(handle, b);
                    fStore->setFloat(a, static_cast<float>(i));
                    fStore->dispatchNotifications(handle);
                }
            };
            changes(kWarm);
            for (int round = 0; round < kRounds; ++round)
            {
                go.acquire();
                const long before = minorFaults();
                changes(kPerRound);
                faults += minorFaults() - before;
                done.release();
            }
        });
    int queueTookAll = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        if (idleTurns)
            fStore->prefaultQueuesAhead();
        const uint32_t published = queue.getPublished();
        go.release();
        done.acquire();
        if (queue.getPublished() - published == uint32_t(2 * kPerRound))
            ++queueTookAll;
    }
    audio.join();
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(counting.fCalls, kWarm + kRounds * kPerRound);
    EXPECT_EQ(queueTookAll, idleTurns ? kRounds - 1 : 0);
}
INSTANTIATE_TEST_SUITE_P(Handles, ListenersOnTheAudioThread, ::testing::Bool(),
                         [](const auto& iInfo) { return iInfo.param ? "IdleTurns" : "NoIdle"; });

TEST_F(Listeners, ReleasingAHandleRemovesItsRegistrations)
{
    const int a = fIds[0], b = fIds[1];
    qrvtest::cRecordingObserver immediate;
    auto handle = fStore->createObserverHandle(&immediate, true);
    fStore->addListener(handle, a, 0, nullptr);
    fStore->addListener(fHandle, b, 0, nullptr);
    fStore->setFloat(b, 1.0f); // queued when the handle goes
    handle.reset();
    fHandle.reset();
    fStore->setFloat(a, 1.0f);
    fStore->setFloat(b, 2.0f);
    EXPECT_TRUE(immediate.fCalls.empty());
    EXPECT_TRUE(fObserver.fCalls.empty());
}

// Two registrations of one handle on one parameter: both must go, whichever item holds which.
TEST_F(Listeners, ReleasingAHandleRemovesEveryRegistrationOfAParameter)
{
    const int a = fIds[0];
    for (bool immediate : {true, false})
    {
        SCOPED_TRACE(immediate ? "immediate" : "deferred");
        qrvtest::cRecordingObserver observer;
        auto handle = fStore->createObserverHandle(&observer, immediate);
        fStore->addListener(handle, a, 1, nullptr);
        fStore->addListener(handle, a, 2, nullptr);
        handle.reset();
        fStore->setFloat(a, fStore->getFloat(a) + 1.0f); // reaches a freed item if one was left
        EXPECT_TRUE(observer.fCalls.empty());
    }
}

// Registrations are made a chunk at a time: releasing the handle must reach those of every chunk.
TEST_F(Listeners, ReleasingAHandleRemovesHundredsOfRegistrations)
{
    for (bool immediate : {true, false})
    {
        SCOPED_TRACE(immediate ? "immediate" : "deferred");
        qrvtest::cRecordingObserver observer;
        auto handle = fStore->createObserverHandle(&observer, immediate);
        for (int i = 0; i < 1000; ++i)
            fStore->addListener(handle, fIds[size_t(i) % fIds.size()], i, nullptr);
        fStore->setFloat(fIds[2], fStore->getFloat(fIds[2]) + 1.0f);
        EXPECT_EQ(fStore->dispatchNotifications(handle), immediate ? 0 : 333);
        EXPECT_EQ(observer.fCalls.size(), 333u);
        observer.fCalls.clear();
        handle.reset();
        for (int id : fIds)
            fStore->setFloat(id, fStore->getFloat(id) + 1.0f); // reaches a freed item if one was left
        EXPECT_TRUE(observer.fCalls.empty());
    }
}

TEST_F(Listeners, ImmediateObserverErrorLeavesThroughTheSetterWithTheValuePublished)
{
    const int a = fIds[0];
    qrvtest::cRecordingObserver throwing, later;
    throwing.fOnChange = [](int, int) { throw std::runtime_error("observer failed"); };
    auto handle = fStore->createObserverHandle(&throwing, true);
    auto laterHandle = fStore->createObserverHandle(&later, true);
    fStore->addListener(handle, a, 0, nullptr);
    fStore->addListener(laterHandle, a, 0, nullptr);
    EXPECT_THROW(fStore->setFloat(a, 1.0f), std::runtime_error);
    EXPECT_EQ(fStore->getFloat(a), 1.0f);
    EXPECT_TRUE(later.fCalls.empty());
    // The throw ended the walk: a removal would not wait for it, and another thread can set the parameter.
    throwing.fOnChange = nullptr;
    std::thread([&] { fStore->setFloat(a, 2.0f); }).join();
    EXPECT_EQ(later.fCalls.size(), 1u);
    fStore->removeListener(laterHandle, a);
    fStore->setFloat(a, 3.0f);
    EXPECT_EQ(later.fCalls.size(), 1u);
}

TEST_F(Listeners, ThrowingObserverLeavesTheRestQueued)
{
    const int a = fIds[0], b = fIds[1], c = fIds[2];
    fObserver.fOnChange = [&](int iId, int)
    {
        if (iId == b)
            throw std::runtime_error("observer failed");
    };
    for (int id : fIds)
        fStore->addListener(fHandle, id, id, nullptr);
    fStore->setFloat(a, 1.0f);
    fStore->setFloat(b, 1.0f);
    fStore->setFloat(c, 1.0f);
    EXPECT_THROW(fStore->dispatchNotifications(fHandle), std::runtime_error);
    EXPECT_EQ(fObserver.fCalls, (tCalls{{a, a}, {b, b}}));
    fObserver.fCalls.clear();
    // c was taken but not delivered: it is still queued, and queued once.
    fStore->setFloat(c, 2.0f);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 1);
    EXPECT_EQ(fObserver.fCalls, (tCalls{{c, c}}));
    // The failed registration hears later changes again.
    fObserver.fOnChange = nullptr;
    fStore->setFloat(b, 2.0f);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 1);
}

// The thread makes a, b and c, and a's observer makes d during the dispatch; b's observer throws. What b's
// throw left uncalled comes first in the next dispatch, ahead of d: the thread's order holds. The same
// when the owed delivery throws in its turn (c, the first time), ahead of a later change e.
TEST_F(Listeners, ThrowingObserverLeavesTheRestAheadOfNewerChanges)
{
    const int a = fIds[0], b = fIds[1], c = fIds[2];
    const int d = fStore->createObject("d", Model::eObjectKind_Float);
    const int e = fStore->createObject("e", Model::eObjectKind_Float);
    std::vector<int> throwOn = {b, c};
    fObserver.fOnChange = [&](int iId, int)
    {
        if (iId == a)
            fStore->setFloat(d, 1.0f);
        if (!throwOn.empty() && iId == throwOn.front())
        {
            throwOn.erase(throwOn.begin());
            throw std::runtime_error("observer failed");
        }
    };
    for (int id : {a, b, c, d, e})
        fStore->addListener(fHandle, id, id, nullptr);
    fStore->setFloat(a, 1.0f);
    fStore->setFloat(b, 1.0f);
    fStore->setFloat(c, 1.0f);
    EXPECT_THROW(fStore->dispatchNotifications(fHandle), std::runtime_error);
    EXPECT_TRUE(fStore->hasPendingNotifications(fHandle));
    EXPECT_THROW(fStore->dispatchNotifications(fHandle), std::runtime_error);
    fStore->setFloat(e, 1.0f);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 2);
    EXPECT_EQ(fObserver.fCalls, (tCalls{{a, a}, {b, b}, {c, c}, {d, d}, {e, e}}));
    EXPECT_FALSE(fStore->hasPendingNotifications(fHandle));
}

// A pusher on another thread held between its reservation and its commit: the audio thread's changes
// pass it without waiting or allocating, carried in the thread's own order (behind what it carries already,
// even once the queue is free again) to the next dispatch, which delivers them after the queue's items.
TEST_F(Listeners, OnTheAudioThreadAPushHeldHalfWayIsPassedInTheThreadsOwnOrder)
{
    const int a = fIds[0], b = fIds[1], c = fIds[2];
    for (int id : fIds)
        fStore->addListener(fHandle, id, id, nullptr);
    auto& handle = static_cast<Model::cInternalDataPerObserver&>(*fHandle);
    LockFreeTest::HeldPush<Model::cNotificationItem*> held(handle.getQueueForTests());
    ASSERT_TRUE(held.isHeld());
    fObserver.fCalls.reserve(16);

    std::atomic<bool> passed{false};
    std::atomic<bool> released{false};
    std::thread audio(
        [&]
        {
            OmxThreads::RealtimeThreadScope realtime;
            qrvtest::NoAllocScope noAlloc;
            fStore->setFloat(b, 1.0f);
            fStore->setFloat(a, 1.0f);
            fStore->setFloat(b, 2.0f);
            passed = true;
            while (!released)
                std::this_thread::yield();
            fStore->setFloat(c, 1.0f);
            EXPECT_EQ(fStore->dispatchNotifications(fHandle), 4);
            // Nothing carried: the queue takes the next change at once.
            fStore->setFloat(a, 2.0f);
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!passed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(passed.load()) << "the audio thread waited for the held pusher";
    held.publish(heldItemFor(handle));
    handle.signalForTests();
    released = true;
    audio.join();
    EXPECT_EQ(fObserver.fCalls, (tCalls{{c, 99}, {b, b}, {a, a}, {c, c}}));
    EXPECT_EQ(handle.getQueueForTests().getCount(), 1);
    fObserver.fCalls.clear();
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 1);
    EXPECT_EQ(fObserver.fCalls, (tCalls{{a, a}}));
}

// A dispatch on another thread between popping the queue and taking what is carried: the audio thread
// commits one change into the queue, then carries the next past a pusher held half-way. The dispatch
// delivers them in the order the thread made them.
TEST_F(Listeners, ADispatchBetweenQueueAndCarriedItemsKeepsTheAudioThreadsOrder)
{
    const int a = fIds[0], b = fIds[1], c = fIds[2];
    for (int id : fIds)
        fStore->addListener(fHandle, id, id, nullptr);
    auto& handle = static_cast<Model::cInternalDataPerObserver&>(*fHandle);
    std::optional<LockFreeTest::HeldPush<Model::cNotificationItem*>> held;
    cDispatchWindow window;
    window.fOnce = [&]
    {
        std::thread audio(
            [&]
            {
                OmxThreads::RealtimeThreadScope realtime;
                qrvtest::NoAllocScope noAlloc;
                fStore->setFloat(a, 1.0f);
                held.emplace(handle.getQueueForTests());
                fStore->setFloat(b, 1.0f);
            });
        audio.join();
    };
    handle.setDispatchPauseForTests(&cDispatchWindow::pause, &window);
    fObserver.fCalls.reserve(16);
    fStore->setFloat(c, 1.0f); // gives the dispatch something to pop
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 3);
    EXPECT_EQ(fObserver.fCalls, (tCalls{{c, c}, {a, a}, {b, b}}));
    ASSERT_TRUE(held && held->isHeld());
    EXPECT_EQ(handle.getQueueForTests().getCount(), 0);
    // The held pusher's item follows once it commits.
    held->publish(heldItemFor(handle));
    handle.signalForTests();
    fObserver.fCalls.clear();
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 1);
    EXPECT_EQ(fObserver.fCalls, (tCalls{{c, 99}}));
}

// Changes made on another thread while a dispatch runs, after it took the queue: one of a registration
// the dispatch holds reaches its delivery; one that queues a registration afresh is pending afterwards
// and reaches a later dispatch, never lost between the two.
TEST_F(Listeners, ChangesMadeWhileADispatchRunsReachItOrTheNext)
{
    const int a = fIds[0], c = fIds[2];
    fStore->addListener(fHandle, a, a, nullptr);
    fStore->addListener(fHandle, c, c, nullptr);
    auto& handle = static_cast<Model::cInternalDataPerObserver&>(*fHandle);
    cDispatchWindow window;
    window.fOnce = [&]
    {
        std::thread other(
            [&]
            {
                fStore->setFloat(c, 2.0f);
                fStore->setFloat(a, 1.0f);
            });
        other.join();
    };
    handle.setDispatchPauseForTests(&cDispatchWindow::pause, &window);
    std::vector<std::pair<int, float>> seen;
    fObserver.fOnChange = [&](int iId, int) { seen.emplace_back(iId, fStore->getFloat(iId)); };
    fStore->setFloat(c, 1.0f);
    const int first = fStore->dispatchNotifications(fHandle);
    ASSERT_GE(first, 1);
    EXPECT_EQ(seen.front(), std::make_pair(c, 2.0f));
    EXPECT_EQ(fStore->hasPendingNotifications(fHandle), first == 1);
    const int second = fStore->dispatchNotifications(fHandle);
    EXPECT_EQ(first + second, 2);
    EXPECT_EQ(seen, (std::vector<std::pair<int, float>>{{c, 2.0f}, {a, 1.0f}}));
    EXPECT_FALSE(fStore->hasPendingNotifications(fHandle));
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 0);
}

TEST_F(Listeners, DispatchFromInsideItsOwnDeliveryDoesNothing)
{
    const int a = fIds[0], b = fIds[1];
    int inner = -1;
    fObserver.fOnChange = [&](int iId, int)
    {
        if (iId == a)
            inner = fStore->dispatchNotifications(fHandle);
    };
    fStore->addListener(fHandle, a, 0, nullptr);
    fStore->addListener(fHandle, b, 0, nullptr);
    fStore->setFloat(a, 1.0f);
    fStore->setFloat(b, 1.0f);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 2);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(fObserver.fCalls, (tCalls{{a, 0}, {b, 0}}));
}

TEST_F(Listeners, HandlesOfAnotherStoreAreRefused)
{
    auto other = Model::createStore(10);
    auto foreign = other->createObserverHandle(&fObserver, false);
    EXPECT_THROW(fStore->addListener(foreign, fIds[0], 0, nullptr), std::runtime_error);
    EXPECT_THROW(fStore->dispatchNotifications(nullptr), std::runtime_error);
    // A handle the store did not make at all.
    struct cOtherHandle : Model::iObserverHandle
    {
    };
    EXPECT_THROW(fStore->dispatchNotifications(std::make_shared<cOtherHandle>()), std::runtime_error);
    // Nor one that copies a real handle's tag; only the store's own handle class can set one.
    static_assert(!std::is_copy_constructible_v<Model::iObserverHandle>);
    static_assert(!std::is_copy_assignable_v<Model::iObserverHandle>);
}

// Copies one parameter into another on every change, counting its calls; called from several threads.
class cCopyObserver : public Model::iObserver
{
public:
    cCopyObserver(Model::iStore& iStore, int iFrom, int iTo) : fStore(iStore), fFrom(iFrom), fTo(iTo) {}
    void objectChanged(int, int) override
    {
        fCalls.fetch_add(1);
        fStore.setFloat(fTo, fStore.getFloat(fFrom));
    }
    Model::iStore& fStore;
    int fFrom, fTo;
    std::atomic<int> fCalls{0};
};

// Immediate observers that set each other's parameters from two threads never wait on each other.
TEST(ListenersLockOrder, CrossingImmediateCascadesOnTwoThreadsFinish)
{
    auto store = Model::createStore(10);
    const int a = store->createObject("a", Model::eObjectKind_Float);
    const int b = store->createObject("b", Model::eObjectKind_Float);
    // Each copies its parameter into the other; the copy back is equal and stops the cascade.
    cCopyObserver onA(*store, a, b), onB(*store, b, a);
    auto handleA = store->createObserverHandle(&onA, true);
    auto handleB = store->createObserverHandle(&onB, true);
    store->addListener(handleA, a, 0, nullptr);
    store->addListener(handleB, b, 0, nullptr);

    constexpr int kRounds = 20000;
    auto run = [&](int iId, float iSign)
    {
        for (int i = 1; i <= kRounds; ++i)
            store->setFloat(iId, iSign * static_cast<float>(i));
    };
    auto done = std::async(std::launch::async,
                           [&]
                           {
                               std::thread first(run, a, 1.0f);
                               std::thread second(run, b, -1.0f);
                               first.join();
                               second.join();
                           });
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    {
        std::fprintf(stderr, "immediate cascades on two threads deadlocked\n");
        std::_Exit(1);
    }
    // Every cascade ran to its end (with both threads' cascades running at once, which values cross
    // last is open). A change made now runs one cascade on this thread alone.
    EXPECT_GE(onA.fCalls.load(), kRounds);
    store->setFloat(a, 0.5f);
    EXPECT_EQ(store->getFloat(b), 0.5f);
}

// An immediate observer whose first call holds its thread until released.
struct cHeldObserver : qrvtest::cRecordingObserver
{
    cHeldObserver()
    {
        fOnChange = [this](int, int)
        {
            if (fInside.exchange(true))
                return; // later calls pass
            while (!fRelease.load())
                std::this_thread::yield();
            fEnded.store(true);
        };
    }
    void waitInside() const
    {
        while (!fInside.load())
            std::this_thread::yield();
    }
    std::atomic<bool> fInside{false}, fRelease{false}, fEnded{false};
};

// While one thread runs an immediate observer, another thread's value reads and writes, and its
// deferred queuing, go on: none of them waits for that observer.
TEST(ListenersLockOrder, ValuePathDoesNotWaitForARunningImmediateObserver)
{
    auto store = Model::createStore(10);
    const int x = store->createObject("x", Model::eObjectKind_Float);
    const int y = store->createObject("y", Model::eObjectKind_Float);
    const int z = store->createObject("z", Model::eObjectKind_Float);
    cHeldObserver blocking;
    auto immediate = store->createObserverHandle(&blocking, true);
    store->addListener(immediate, x, 0, nullptr);
    qrvtest::cRecordingObserver deferredObserver;
    auto deferred = store->createObserverHandle(&deferredObserver, false);
    store->addListener(deferred, x, 1, nullptr);
    store->addListener(deferred, z, 2, nullptr);

    std::thread setter([&] { store->setFloat(x, 1.0f); });
    blocking.waitInside();
    auto work = std::async(std::launch::async,
                           [&]
                           {
                               float seen = store->getFloat(x);
                               store->setFloat(y, 2.0f);
                               store->setFloat(z, 3.0f);
                               return seen + store->getFloat(y) + store->getFloat(z);
                           });
    const bool finished = work.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    blocking.fRelease.store(true);
    setter.join();
    EXPECT_TRUE(finished) << "the value path waited for the immediate observer";
    EXPECT_EQ(work.get(), 6.0f);
    EXPECT_EQ(store->dispatchNotifications(deferred), 2);
}

// Immediate observers of different threads run side by side: a setter whose parameter has immediate
// observers does not wait for another thread's observer, nor for a registration on its parameter.
TEST(ListenersLockOrder, ImmediateDeliveryDoesNotWaitForAnotherThreadsObserver)
{
    auto store = Model::createStore(10);
    const int x = store->createObject("x", Model::eObjectKind_Float);
    const int y = store->createObject("y", Model::eObjectKind_Float);
    cHeldObserver blocking; // only its first call, the setter thread's, holds
    qrvtest::cRecordingObserver other;
    auto blockingHandle = store->createObserverHandle(&blocking, true);
    auto otherHandle = store->createObserverHandle(&other, true);
    store->addListener(blockingHandle, x, 0, nullptr);
    store->addListener(otherHandle, x, 1, nullptr);
    store->addListener(otherHandle, y, 2, nullptr);

    std::thread setter([&] { store->setFloat(x, 1.0f); });
    blocking.waitInside();
    auto work = std::async(std::launch::async,
                           [&]
                           {
                               store->setFloat(y, 2.0f);
                               auto late = store->createObserverHandle(&other, true);
                               store->addListener(late, x, 3, nullptr);
                               store->setFloat(x, 3.0f);
                               return late;
                           });
    const bool finished = work.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    blocking.fRelease.store(true);
    setter.join();
    EXPECT_TRUE(finished) << "an immediate delivery waited for another thread's observer";
    auto late = work.get();
    // y, then x twice (the running walk may or may not reach the late registration).
    ASSERT_GE(other.fCalls.size(), 3u);
    EXPECT_EQ(other.fCalls[0], (std::pair<int, int>{y, 2}));
}

// A removal returns only once a running call of the removed observer on another thread has ended: an
// immediate one inside a setter, a deferred one inside a dispatch. The registration's item is then free
// once, not twice: the handle takes 8192 registrations again, and no more.
class RemovalDuringACall : public ::testing::TestWithParam<bool>
{
};

TEST_P(RemovalDuringACall, WaitsForTheRunningCallOfTheRemovedObserver)
{
    const bool immediate = GetParam();
    auto store = Model::createStore(10);
    const int x = store->createObject("x", Model::eObjectKind_Float);
    cHeldObserver blocking;
    auto handle = store->createObserverHandle(&blocking, immediate);
    store->addListener(handle, x, 0, nullptr);
    if (!immediate)
        store->setFloat(x, 1.0f);
    std::thread caller(
        [&]
        {
            if (immediate)
                store->setFloat(x, 1.0f);
            else
                store->dispatchNotifications(handle);
        });
    blocking.waitInside();
    auto removal = std::async(std::launch::async,
                              [&]
                              {
                                  store->removeListener(handle, x);
                                  return blocking.fEnded.load();
                              });
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    blocking.fRelease.store(true);
    EXPECT_TRUE(removal.get());
    caller.join();
    store->setFloat(x, 2.0f);
    EXPECT_EQ(store->dispatchNotifications(handle), 0);
    EXPECT_EQ(blocking.fCalls.size(), 1u);
    for (int i = 0; i < 8192; ++i)
        store->addListener(handle, x, i, nullptr);
    EXPECT_THROW(store->addListener(handle, x, -1, nullptr), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Handles, RemovalDuringACall, ::testing::Bool(),
                         [](const auto& iInfo) { return iInfo.param ? "immediate" : "deferred"; });

TEST_F(Listeners, HandleMissingOrOfAnotherStoreIsRefused)
{
    class cOtherHandle : public Model::iObserverHandle
    {
    };
    std::shared_ptr<Model::iStore> other = Model::createStore(100);
    const std::shared_ptr<Model::iObserverHandle> foreign = other->createObserverHandle(&fObserver, false);
    for (const std::shared_ptr<Model::iObserverHandle>& handle :
         {std::shared_ptr<Model::iObserverHandle>(), foreign,
          std::shared_ptr<Model::iObserverHandle>(std::make_shared<cOtherHandle>())})
    {
        EXPECT_THROW(fStore->dispatchNotifications(handle), std::runtime_error);
        EXPECT_THROW(fStore->hasPendingNotifications(handle), std::runtime_error);
    }
    fStore->addListener(fHandle, fIds[0], 0, nullptr);
    fStore->setFloat(fIds[0], 3.0f);
    EXPECT_TRUE(fStore->hasPendingNotifications(fHandle));
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 1);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 0);
}

} // namespace
