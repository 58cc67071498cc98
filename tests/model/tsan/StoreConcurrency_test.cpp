// One writer and several readers on float and string values, two writers on one parameter, a deferred
// handle dispatched by another thread, and the live-object registry resolving while objects come and
// go. Built with the tsan preset these run under ThreadSanitizer.
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/cInternalDataPerObserver.h"
#include "platform/common/Model/cLiveObjectRegistry.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/OmxThreads.h"
#include "tests/common/LockFreeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace
{

constexpr int kWrites = 20000;
constexpr int kReaders = 3;

// An observer whose removal the test marks once it has returned: a call after that counts as late.
struct cWatched : Model::iObserver
{
    void objectChanged(int, int) override
    {
        if (fRemoved.load())
            fLate.fetch_add(1);
        fCalls.fetch_add(1);
    }
    std::atomic<bool> fRemoved{false};
    std::atomic<int> fCalls{0};
    std::atomic<int> fLate{0};
};

// The text of write i: its length and every byte follow from i, so a torn read shows.
std::string textFor(int i)
{
    return std::string(static_cast<size_t>(1 + i % 37), static_cast<char>('a' + i % 26));
}

bool isWholeText(const std::string& iText)
{
    if (iText.empty())
        return true; // the initial empty text
    for (int i = 0; i < 26 * 37; ++i)
    {
        if (textFor(i) == iText)
            return true;
    }
    return false;
}

TEST(StoreConcurrency, ReadersSeeWholeValuesWhileOneThreadWrites)
{
    auto store = Model::createStore(100);
    const int number = store->createObject("number", Model::eObjectKind_Float);
    const int text = store->createObject("text", Model::eObjectKind_String);
    std::atomic<bool> writing{true};
    std::atomic<int> bad{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
    {
        readers.emplace_back(
            [&]
            {
                float last = 0.0f;
                std::string value;
                while (writing.load())
                {
                    float now = store->getFloat(number);
                    if (now < last) // written in increasing order
                        ++bad;
                    last = now;
                    store->getString(text, value);
                    if (!isWholeText(value) || store->getLength(text) > 38)
                        ++bad;
                }
            });
    }
    for (int i = 1; i <= kWrites; ++i)
    {
        store->setFloat(number, static_cast<float>(i));
        store->setString(text, textFor(i).c_str(), -1);
    }
    writing.store(false);
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(store->getFloat(number), static_cast<float>(kWrites));
}

// Two writers on one parameter: writer 0 counts up from 1, writer 1 down from -1, each also writing
// its texts. A reader sees only whole values, and each writer's values in that writer's order; the
// value left is one writer's last.
TEST(StoreConcurrency, TwoWritersOnOneParameterLeaveOneWholeValue)
{
    auto store = Model::createStore(100);
    const int number = store->createObject("number", Model::eObjectKind_Float);
    const int text = store->createObject("text", Model::eObjectKind_String);
    std::atomic<int> writersLeft{2};
    std::atomic<int> bad{0};
    std::thread reader(
        [&]
        {
            float up = 0.0f;
            float down = 0.0f;
            std::string value;
            while (writersLeft.load() > 0)
            {
                const float now = store->getFloat(number);
                if (now != static_cast<float>(static_cast<int>(now)) || now > kWrites || now < -kWrites)
                    ++bad;
                else if (now > 0.0f && now < up)
                    ++bad;
                else if (now < 0.0f && now > down)
                    ++bad;
                up = now > 0.0f ? now : up;
                down = now < 0.0f ? now : down;
                store->getString(text, value);
                if (!isWholeText(value))
                    ++bad;
            }
        });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back(
            [&, w]
            {
                const float sign = w == 0 ? 1.0f : -1.0f;
                for (int i = 1; i <= kWrites; ++i)
                {
                    store->setFloat(number, sign * static_cast<float>(i));
                    store->setString(text, textFor(i + w).c_str(), -1);
                }
                --writersLeft;
            });
    for (auto& writer : writers)
        writer.join();
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    const float last = store->getFloat(number);
    EXPECT_TRUE(last == static_cast<float>(kWrites) || last == -static_cast<float>(kWrites)) << last;
    std::string lastText;
    store->getString(text, lastText);
    EXPECT_TRUE(lastText == textFor(kWrites) || lastText == textFor(kWrites + 1)) << lastText;
}

// Counts deliveries; runs on the dispatching thread only.
class cCounter : public Model::iObserver
{
public:
    void objectChanged(int, int) override { ++fCalls; }
    int fCalls = 0;
};

// Counts deliveries on any thread.
struct cSharedCounter : Model::iObserver
{
    void objectChanged(int, int) override { ++fCalls; }
    std::atomic<int> fCalls{0};
};

TEST(StoreConcurrency, DeferredChangesReachADispatcherOnAnotherThread)
{
    auto store = Model::createStore(100);
    const int number = store->createObject("number", Model::eObjectKind_Float);
    cCounter counter;
    auto handle = store->createObserverHandle(&counter, false);
    store->addListener(handle, number, 0, nullptr);
    std::atomic<bool> writing{true};
    std::atomic<float> lastSeen{0.0f};
    std::thread dispatcher(
        [&]
        {
            while (writing.load())
            {
                if (store->dispatchNotifications(handle) > 0)
                    lastSeen.store(store->getFloat(number));
            }
        });
    for (int i = 1; i <= kWrites; ++i)
        store->setFloat(number, static_cast<float>(i));
    writing.store(false);
    dispatcher.join();
    // Whatever was still queued arrives with the last dispatch.
    if (store->dispatchNotifications(handle) > 0)
        lastSeen.store(store->getFloat(number));
    EXPECT_EQ(lastSeen.load(), static_cast<float>(kWrites));
    EXPECT_GE(counter.fCalls, 1);
    EXPECT_LE(counter.fCalls, kWrites);
}

// Records the user ids of deliveries that carry one (0 and up), on one dispatching thread at a time.
struct cOrderRecorder : Model::iObserver
{
    void objectChanged(int, int iUserId) override
    {
        if (iUserId >= 0)
            fUserIds.push_back(iUserId);
    }
    std::vector<int> fUserIds;
};

// One thread changes parameters in turn, each once, marked real-time on every other change (a host's
// audio thread between its block and its other calls). First a pusher on another thread is held between
// its reservation and its commit, so the marked changes are carried; then it commits and another thread
// dispatches while a third keeps pushing changes of its own. Every change arrives once, in the order
// the thread made them.
TEST(StoreConcurrency, AThreadsChangesArriveInItsOwnOrderMarkedRealTimeOrNot)
{
    constexpr int kSteps = 400;
    auto store = Model::createStore(kSteps + 10);
    cOrderRecorder recorder;
    auto handle = store->createObserverHandle(&recorder, false);
    std::vector<int> ids;
    for (int i = 0; i < kSteps; ++i)
    {
        ids.push_back(store->createObject(("p" + std::to_string(i)).c_str(), Model::eObjectKind_Float));
        store->addListener(handle, ids.back(), i, nullptr);
    }
    const int noise = store->createObject("noise", Model::eObjectKind_Float);
    store->addListener(handle, noise, -1, nullptr);
    recorder.fUserIds.reserve(kSteps);
    auto& internal = static_cast<Model::cInternalDataPerObserver&>(*handle);
    LockFreeTest::HeldPush<Model::cNotificationItem*> held(internal.getQueueForTests());
    ASSERT_TRUE(held.isHeld());
    Model::cNotificationItem heldItem;
    heldItem.fQueued = Model::cNotificationItem::kQueued;
    heldItem.fId = noise;
    heldItem.fUserId = -1;
    heldItem.fTarget = &recorder;
    heldItem.fHandle = &internal;

    std::atomic<bool> halfDone{false};
    std::atomic<bool> released{false};
    std::atomic<bool> writing{true};
    const auto step = [&](int i)
    {
        if (i % 2 == 0)
        {
            OmxThreads::RealtimeThreadScope realtime;
            store->setFloat(ids[static_cast<size_t>(i)], 1.0f);
        }
        else
            store->setFloat(ids[static_cast<size_t>(i)], 1.0f);
    };
    std::thread writer(
        [&]
        {
            for (int i = 0; i < kSteps / 2; ++i)
                step(i);
            halfDone = true;
            while (!released.load())
                std::this_thread::yield();
            for (int i = kSteps / 2; i < kSteps; ++i)
                step(i);
            writing = false;
        });
    // An unmarked change waits behind the held pusher unless it joins what the thread carries; the
    // order is the test either way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!halfDone.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    held.publish(&heldItem);
    internal.signalForTests();
    released = true;
    std::thread dispatcher(
        [&]
        {
            while (writing.load())
                store->dispatchNotifications(handle);
        });
    std::thread pusher(
        [&]
        {
            for (int r = 1; writing.load(); ++r)
                store->setFloat(noise, static_cast<float>(r));
        });
    writer.join();
    dispatcher.join();
    pusher.join();
    while (store->dispatchNotifications(handle) > 0)
    {
    }
    std::vector<int> expected(kSteps);
    for (int i = 0; i < kSteps; ++i)
        expected[static_cast<size_t>(i)] = i;
    EXPECT_EQ(recorder.fUserIds, expected);
}

// A thread marked real-time changes its parameters in turn, over and over, while another thread
// dispatches, two more keep pushing changes of their own and an idle one keeps the queues' pages ahead
// while a fifth makes and drops handles, so that its pushes now go into the queue, now are carried past a
// pusher half-way through its push or a page not yet present. Every change arrives once, in the order the
// thread made it. A fixed budget of time.
TEST(StoreConcurrency, ARealTimeThreadsChangesArriveInItsOrderWhileOthersPush)
{
    constexpr int kParams = 64;
    constexpr int kMaxChanges = 1 << 20;
    constexpr int kNoisePerPusher = 32;
    const auto budget = std::chrono::milliseconds(2500);
    auto store = Model::createStore(kParams + 2 * kNoisePerPusher + 10);
    // Counts what arrived of each parameter, so the writer changes one again only once its last change
    // arrived (out of order or not): the two never coalesce.
    struct cCountingRecorder : cOrderRecorder
    {
        void objectChanged(int iId, int iUserId) override
        {
            cOrderRecorder::objectChanged(iId, iUserId);
            if (iUserId >= 0)
            {
                fDeliveredOf[size_t(iUserId)].fetch_add(1, std::memory_order_release);
                fDelivered.fetch_add(1, std::memory_order_release);
            }
        }
        std::atomic<int> fDeliveredOf[kParams] = {};
        std::atomic<int> fDelivered{0};
    } recorder;
    recorder.fUserIds.reserve(kMaxChanges);
    auto handle = store->createObserverHandle(&recorder, false);
    std::vector<int> ids;
    for (int i = 0; i < kParams; ++i)
    {
        ids.push_back(store->createObject(("w" + std::to_string(i)).c_str(), Model::eObjectKind_Float));
        store->addListener(handle, ids.back(), i, nullptr);
    }
    std::vector<int> noise;
    for (int i = 0; i < 2 * kNoisePerPusher; ++i)
    {
        noise.push_back(store->createObject(("n" + std::to_string(i)).c_str(), Model::eObjectKind_Float));
        store->addListener(handle, noise.back(), -1, nullptr);
    }

    std::atomic<bool> running{true};
    std::thread dispatcher(
        [&]
        {
            while (running.load(std::memory_order_relaxed))
                store->dispatchNotifications(handle);
        });
    std::vector<std::thread> pushers;
    for (int p = 0; p < 2; ++p)
        pushers.emplace_back(
            [&, p]
            {
                for (int r = 1; running.load(std::memory_order_relaxed); ++r)
                    store->setFloat(noise[size_t(p * kNoisePerPusher + r % kNoisePerPusher)], float(r));
            });
    std::thread idle(
        [&]
        {
            while (running.load(std::memory_order_relaxed))
                store->prefaultQueuesAhead();
        });
    std::thread handles(
        [&]
        {
            while (running.load(std::memory_order_relaxed))
            {
                // Never dispatched: its registration only queues once and goes with it.
                const auto other = store->createObserverHandle(&recorder, false);
                store->addListener(other, noise[0], -1, nullptr);
            }
        });
    int made = 0;
    std::thread writer(
        [&]
        {
            OmxThreads::RealtimeThreadScope realtime;
            const auto end = std::chrono::steady_clock::now() + budget;
            for (; made < kMaxChanges && (made % kParams != 0 || std::chrono::steady_clock::now() < end);
                 ++made)
            {
                while (recorder.fDeliveredOf[size_t(made % kParams)].load(std::memory_order_acquire) <
                       made / kParams)
                    std::this_thread::yield();
                store->setFloat(ids[size_t(made % kParams)], float(made / kParams + 1));
            }
        });
    writer.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (recorder.fDelivered.load(std::memory_order_acquire) < made &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    running = false;
    dispatcher.join();
    idle.join();
    handles.join();
    for (auto& pusher : pushers)
        pusher.join();
    ASSERT_EQ(recorder.fUserIds.size(), size_t(made));
    int firstOutOfOrder = -1;
    for (int i = 0; i < made && firstOutOfOrder < 0; ++i)
    {
        if (recorder.fUserIds[size_t(i)] != i % kParams)
            firstOutOfOrder = i;
    }
    EXPECT_EQ(firstOutOfOrder, -1) << "of " << made << " changes";
    EXPECT_GT(made, 0);
}

// Registrations come and go (the lists growing and filling holes) while another thread keeps setting the
// parameter; every registration alive at the end hears the next change once.
TEST(StoreConcurrency, ListenersRegisterWhileAnotherThreadSets)
{
    constexpr int kHandles = 200;
    cSharedCounter counter; // immediate ones are called on the setting thread
    auto store = Model::createStore(100);
    const int number = store->createObject("number", Model::eObjectKind_Float);
    std::vector<std::shared_ptr<Model::iObserverHandle>> handles;
    for (int i = 0; i < kHandles; ++i)
        handles.push_back(store->createObserverHandle(&counter, (i % 4) == 0)); // some immediate
    std::atomic<bool> registering{true};
    std::thread setter(
        [&]
        {
            for (float value = 1.0f; registering.load(); value += 1.0f)
                store->setFloat(number, value);
        });
    for (int round = 0; round < 20; ++round)
    {
        for (auto& handle : handles)
            store->addListener(handle, number, round, nullptr);
        for (size_t i = round % 2; i < handles.size(); i += 2)
            store->removeListener(handles[i], number);
    }
    registering.store(false);
    setter.join();
    for (auto& handle : handles)
        store->dispatchNotifications(handle);

    // 20 rounds added one registration per handle each; every other handle lost 10 of them.
    const int live = kHandles * 20 - kHandles * 10;
    counter.fCalls = 0;
    store->setFloat(number, -1.0f);
    for (auto& handle : handles)
        store->dispatchNotifications(handle);
    EXPECT_EQ(counter.fCalls.load(), live);
}

// Two setters whose immediate deliveries of one parameter always overlap (each leaves its observer only
// once the other is inside it and it is its turn), so the parameter is never without a walk under way:
// removing other registrations of it still returns, and they are not called afterwards.
TEST(StoreConcurrency, ARemovalReturnsWhileWalksOfOtherThreadsNeverPause)
{
    static thread_local int tSetter = -1;
    struct cBaton : Model::iObserver
    {
        void objectChanged(int, int) override
        {
            const int self = tSetter, other = 1 - tSetter;
            fInside[self].store(true);
            while (fRunning.load() && !(fInside[other].load() && fTurn.load() == self))
                std::this_thread::yield();
            fInside[self].store(false);
            fTurn.store(other);
            fPasses.fetch_add(1);
        }
        std::atomic<bool> fRunning{true};
        std::atomic<bool> fInside[2] = {false, false};
        std::atomic<int> fTurn{0};
        std::atomic<int> fPasses{0};
    } baton;
    cSharedCounter immediate, deferred;
    auto store = Model::createStore(100);
    const int number = store->createObject("number", Model::eObjectKind_Float);
    auto batonHandle = store->createObserverHandle(&baton, true);
    auto immediateHandle = store->createObserverHandle(&immediate, true);
    auto deferredHandle = store->createObserverHandle(&deferred, false);
    store->addListener(batonHandle, number, 0, nullptr);
    store->addListener(immediateHandle, number, 0, nullptr);
    store->addListener(deferredHandle, number, 0, nullptr);
    std::vector<std::thread> setters;
    for (int s = 0; s < 2; ++s)
        setters.emplace_back(
            [&, s]
            {
                tSetter = s;
                for (float value = 1.0f; baton.fRunning.load(); value += 1.0f)
                    store->setFloat(number, value);
            });
    while (baton.fPasses.load() < 10)
        std::this_thread::yield();

    std::atomic<bool> removed{false};
    std::thread remover(
        [&]
        {
            store->removeListener(immediateHandle, number);
            store->removeListener(deferredHandle, number);
            removed.store(true);
        });
    // A removal that waited for a pause would wait until the setters stop.
    for (int i = 0; i < 60000 && !removed.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool removedWhileSetting = removed.load();
    int callsAtRemoval = -1;
    if (removedWhileSetting)
    {
        callsAtRemoval = immediate.fCalls.load();
        const int passes = baton.fPasses.load();
        while (baton.fPasses.load() < passes + 100)
            std::this_thread::yield();
    }
    baton.fRunning.store(false);
    for (auto& setter : setters)
        setter.join();
    remover.join();
    ASSERT_TRUE(removedWhileSetting);
    EXPECT_EQ(immediate.fCalls.load(), callsAtRemoval);
    // Queued before its removal or not, the deferred registration is never delivered.
    EXPECT_EQ(store->dispatchNotifications(deferredHandle), 0);
    EXPECT_EQ(deferred.fCalls.load(), 0);
}

// Immediate delivery on two setting threads at once while a third adds and removes immediate
// registrations of the same parameter: no observer is called once its removal has returned, and an
// observer that removes its own registration from inside its call does not wait for itself.
TEST(StoreConcurrency, ImmediateDeliveryWhileListenersComeAndGo)
{
    struct cSelfRemoving : Model::iObserver
    {
        void objectChanged(int iId, int) override
        {
            if (!fGone.exchange(true))
            {
                fStore->removeListener(fHandle, iId);
                fDone.store(true);
            }
        }
        Model::iStore* fStore = nullptr;
        std::shared_ptr<Model::iObserverHandle> fHandle;
        std::atomic<bool> fGone{false};
        std::atomic<bool> fDone{false};
    };
    constexpr int kRounds = 300;
    auto store = Model::createStore(100);
    const int number = store->createObject("number", Model::eObjectKind_Float);
    std::atomic<bool> running{true};
    auto setting = [&](float iSign)
    {
        for (int i = 1; running.load(); ++i)
            store->setFloat(number, iSign * static_cast<float>(i));
    };
    std::thread first(setting, 1.0f), second(setting, -1.0f);
    std::vector<std::unique_ptr<cWatched>> watched;
    int late = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        auto observer = std::make_unique<cWatched>();
        auto handle = store->createObserverHandle(observer.get(), true);
        store->addListener(handle, number, round, nullptr);
        cSelfRemoving self;
        self.fStore = store.get();
        self.fHandle = store->createObserverHandle(&self, true);
        store->addListener(self.fHandle, number, 0, nullptr);
        while (observer->fCalls.load() == 0 || !self.fDone.load())
            std::this_thread::yield();
        store->removeListener(handle, number);
        observer->fRemoved.store(true);
        self.fHandle.reset();
        watched.push_back(std::move(observer));
    }
    running.store(false);
    first.join();
    second.join();
    for (auto& observer : watched)
        late += observer->fLate.load();
    EXPECT_EQ(late, 0);
}

// A removal that waits for a visit under way while registrations are made: none takes the removed place
// before the removal has finished, a list that grows meanwhile leaves that place empty, and every
// registration made meanwhile is still heard afterwards while the removed one is not.
TEST(StoreConcurrency, ARemovalWaitingForAVisitKeepsTheRegistrationsMadeMeanwhile)
{
    struct cHeld : Model::iObserver
    {
        void objectChanged(int, int) override
        {
            fCalls.fetch_add(1);
            fInside.store(true);
            while (!fRelease.load())
                std::this_thread::yield();
        }
        std::atomic<int> fCalls{0};
        std::atomic<bool> fInside{false};
        std::atomic<bool> fRelease{false};
    };
    // Within the first block, and enough for it to grow three times.
    for (const int added : {5, 40})
    {
        SCOPED_TRACE(added);
        cHeld held;
        auto store = Model::createStore(100);
        const int number = store->createObject("number", Model::eObjectKind_Float);
        auto heldHandle = store->createObserverHandle(&held, true);
        store->addListener(heldHandle, number, 0, nullptr);
        std::thread setter([&] { store->setFloat(number, 1.0f); });
        while (!held.fInside.load())
            std::this_thread::yield();
        std::atomic<bool> removed{false};
        std::thread remover(
            [&]
            {
                store->removeListener(heldHandle, number);
                removed.store(true);
            });
        // Time for the removal to take the registration out and begin to wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<std::unique_ptr<cSharedCounter>> counters;
        std::vector<std::shared_ptr<Model::iObserverHandle>> handles;
        for (int i = 0; i < added; ++i)
        {
            counters.push_back(std::make_unique<cSharedCounter>());
            handles.push_back(store->createObserverHandle(counters.back().get(), true));
            store->addListener(handles.back(), number, i, nullptr);
        }
        const bool removedDuringTheVisit = removed.load();
        held.fRelease.store(true);
        setter.join();
        remover.join();
        EXPECT_FALSE(removedDuringTheVisit);
        // The removed registration's item serves the handle's next one, on another parameter.
        const int other = store->createObject("other", Model::eObjectKind_Float);
        store->addListener(heldHandle, other, 0, nullptr);
        // The walk under way may have reached some of them already.
        std::vector<int> before;
        for (auto& counter : counters)
            before.push_back(counter->fCalls.load());
        store->setFloat(number, 2.0f);
        EXPECT_EQ(held.fCalls.load(), 1);
        for (int i = 0; i < added; ++i)
            EXPECT_EQ(counters[i]->fCalls.load() - before[i], 1) << "registration " << i;
    }
}

// Two setters; an observer removes, from inside its own call, a victim registration of the same parameter
// that the main thread hands it, and each victim sets the parameter again from inside its call (a nested
// walk of the same list). Victims take the places earlier removals left while the list grows under the
// walks. No victim is called once its removal has returned, and no registration is lost.
TEST(StoreConcurrency, RemovalsFromInsideAnotherObserverWhileObserversSetTheParameter)
{
    constexpr int kRounds = 300;
    static thread_local int tDepth = 0;
    static std::atomic<int> sNested{0};
    struct cVictim : Model::iObserver
    {
        void objectChanged(int iId, int) override
        {
            if (fRemoved.load())
                fLate.fetch_add(1);
            fCalls.fetch_add(1);
            if (tDepth == 0)
            {
                ++tDepth;
                fStore->setFloat(iId, static_cast<float>(sNested.fetch_add(1) + 1) * 0.5f);
                --tDepth;
            }
        }
        Model::iStore* fStore = nullptr;
        std::shared_ptr<Model::iObserverHandle> fHandle;
        std::atomic<bool> fRemoved{false};
        std::atomic<int> fCalls{0};
        std::atomic<int> fLate{0};
    };
    struct cRemover : Model::iObserver
    {
        void objectChanged(int iId, int) override
        {
            if (cVictim* victim = fArmed.exchange(nullptr))
            {
                fStore->removeListener(victim->fHandle, iId);
                victim->fRemoved.store(true);
                fDone.store(true);
            }
        }
        Model::iStore* fStore = nullptr;
        std::atomic<cVictim*> fArmed{nullptr};
        std::atomic<bool> fDone{false};
    } remover;
    cSharedCounter filler;
    auto store = Model::createStore(100);
    const int number = store->createObject("number", Model::eObjectKind_Float);
    remover.fStore = store.get();
    auto removerHandle = store->createObserverHandle(&remover, true);
    store->addListener(removerHandle, number, 0, nullptr);
    auto fillerHandle = store->createObserverHandle(&filler, true);
    std::atomic<bool> running{true};
    auto setting = [&](float iSign)
    {
        for (int i = 1; running.load(); ++i)
            store->setFloat(number, iSign * static_cast<float>(i));
    };
    std::thread first(setting, 1.0f), second(setting, -1.0f);
    std::vector<std::unique_ptr<cVictim>> victims;
    for (int round = 0; round < kRounds; ++round)
    {
        auto victim = std::make_unique<cVictim>();
        victim->fStore = store.get();
        victim->fHandle = store->createObserverHandle(victim.get(), true);
        store->addListener(victim->fHandle, number, round, nullptr);
        if (round % 3 == 0)
            store->addListener(fillerHandle, number, round, nullptr);
        while (victim->fCalls.load() == 0)
            std::this_thread::yield();
        remover.fDone.store(false);
        remover.fArmed.store(victim.get());
        while (!remover.fDone.load())
            std::this_thread::yield();
        victims.push_back(std::move(victim));
    }
    running.store(false);
    first.join();
    second.join();
    int late = 0;
    for (auto& victim : victims)
        late += victim->fLate.load();
    EXPECT_EQ(late, 0);
    const int before = filler.fCalls.load();
    store->setFloat(number, 0.25f);
    EXPECT_EQ(filler.fCalls.load() - before, kRounds / 3);
}

// A deferred handle dispatched on one thread while another sets its parameter and a third adds and
// removes registrations on it: no observer is called once its removal has returned, and every item comes
// back to the handle exactly once (all 8192 registrations fit again, and no more).
TEST(StoreConcurrency, DeferredRemovalWhileAnotherThreadDispatches)
{
    constexpr int kRounds = 2000;
    auto store = Model::createStore(100);
    const int number = store->createObject("number", Model::eObjectKind_Float);
    auto handle = store->createObserverHandle(nullptr, false);
    std::atomic<bool> running{true};
    std::thread setter(
        [&]
        {
            for (int i = 1; running.load(); ++i)
                store->setFloat(number, static_cast<float>(i));
        });
    std::thread dispatcher(
        [&]
        {
            while (running.load())
                store->dispatchNotifications(handle);
        });
    std::vector<std::unique_ptr<cWatched>> watched;
    for (int round = 0; round < kRounds; ++round)
    {
        auto observer = std::make_unique<cWatched>();
        store->addListener(handle, number, round, observer.get());
        // Half are removed before their first call, some of those while queued.
        if (round % 2 == 0)
            while (observer->fCalls.load() == 0)
                std::this_thread::yield();
        store->removeListener(handle, number);
        observer->fRemoved.store(true);
        watched.push_back(std::move(observer));
    }
    running.store(false);
    setter.join();
    dispatcher.join();
    store->dispatchNotifications(handle); // what was removed while queued comes back
    int late = 0;
    for (auto& observer : watched)
        late += observer->fLate.load();
    EXPECT_EQ(late, 0);
    for (int i = 0; i < 8192; ++i)
        store->addListener(handle, number, i, watched.front().get());
    EXPECT_THROW(store->addListener(handle, number, -1, watched.front().get()), std::runtime_error);
}

// Two threads dispatch one deferred handle while a third sets its parameter: one dispatch runs at a time
// (a second, or one from inside a delivery, delivers nothing), and the last change still arrives.
TEST(StoreConcurrency, TwoDispatchersOfOneHandleNeverDeliverAtOnce)
{
    struct cExclusive : Model::iObserver
    {
        void objectChanged(int iId, int) override
        {
            if (fInside.fetch_add(1) != 0)
                fOverlaps.fetch_add(1);
            if (fStore->dispatchNotifications(*fHandle) != 0)
                fNested.fetch_add(1);
            fLastSeen.store(fStore->getFloat(iId));
            fInside.fetch_sub(1);
        }
        Model::iStore* fStore = nullptr;
        const std::shared_ptr<Model::iObserverHandle>* fHandle = nullptr;
        std::atomic<int> fInside{0}, fOverlaps{0}, fNested{0};
        std::atomic<float> fLastSeen{0.0f};
    };
    constexpr int kChanges = 5000;
    auto store = Model::createStore(100);
    const int number = store->createObject("number", Model::eObjectKind_Float);
    cExclusive observer;
    auto handle = store->createObserverHandle(&observer, false);
    observer.fStore = store.get();
    observer.fHandle = &handle;
    store->addListener(handle, number, 0, nullptr);
    std::atomic<bool> running{true};
    auto dispatch = [&]
    {
        while (running.load())
            store->dispatchNotifications(handle);
    };
    std::thread first(dispatch), second(dispatch);
    for (int i = 1; i <= kChanges; ++i)
        store->setFloat(number, static_cast<float>(i));
    running.store(false);
    first.join();
    second.join();
    store->dispatchNotifications(handle);
    EXPECT_EQ(observer.fOverlaps.load(), 0);
    EXPECT_EQ(observer.fNested.load(), 0);
    EXPECT_EQ(observer.fLastSeen.load(), static_cast<float>(kChanges));
}

// Names looked up while another thread creates parameters: a lookup finds nothing or the right id.
TEST(StoreConcurrency, NameLookupsWhileParametersAreCreated)
{
    constexpr int kNames = 3000;
    auto store = Model::createStore(kNames + 10);
    std::vector<int> ids(kNames, -1);
    std::atomic<int> created{0};
    const int first = store->getNumObjects();
    std::thread creator(
        [&]
        {
            for (int i = 0; i < kNames; ++i)
            {
                ids[static_cast<size_t>(i)] =
                    store->createObject(("p" + std::to_string(i)).c_str(), Model::eObjectKind_Float);
                created.store(i + 1);
            }
        });
    int wrong = 0;
    while (created.load() < kNames)
    {
        const int known = created.load();
        for (int i = known > 64 ? known - 64 : 0; i < known + 64 && i < kNames; ++i)
        {
            const int id = store->lookupId(("p" + std::to_string(i)).c_str());
            // Parameters are made in order, so name i has the id first + i once it exists.
            wrong += (id != -1 && id != first + i) || (i < known && id != first + i) ? 1 : 0;
        }
    }
    creator.join();
    EXPECT_EQ(wrong, 0);
    for (int i = 0; i < kNames; ++i)
        EXPECT_EQ(store->lookupId(("p" + std::to_string(i)).c_str()), ids[static_cast<size_t>(i)]);
}

// Two threads creating the same names at once: each name is made once, and both get its id.
TEST(StoreConcurrency, TwoCreatorsOfTheSameNamesGetOneIdEach)
{
    constexpr int kNames = 2000;
    auto store = Model::createStore(kNames + 10);
    const int first = store->getNumObjects();
    std::vector<int> ids[2] = {std::vector<int>(kNames, -1), std::vector<int>(kNames, -1)};
    auto create = [&](std::vector<int>& oIds)
    {
        for (int i = 0; i < kNames; ++i)
            oIds[static_cast<size_t>(i)] =
                store->createObject(("p" + std::to_string(i)).c_str(), Model::eObjectKind_Float);
    };
    std::thread other(create, std::ref(ids[1]));
    create(ids[0]);
    other.join();
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(store->getNumObjects(), first + kNames);
    std::vector<bool> seen(static_cast<size_t>(first + kNames), false);
    for (int i = 0; i < kNames; ++i)
    {
        const int id = ids[0][static_cast<size_t>(i)];
        ASSERT_TRUE(id >= first && id < first + kNames && !seen[static_cast<size_t>(id)]) << i;
        seen[static_cast<size_t>(id)] = true;
        EXPECT_STREQ(store->idToName(id), ("p" + std::to_string(i)).c_str());
    }
}

TEST(StoreConcurrency, RegistryNeverResolvesARemovedObject)
{
    Model::cLiveObjectRegistry registry(8);
    constexpr uint32_t kKind = 0x524F4F54; // 'ROOT'
    std::vector<int> objects(kWrites);
    std::atomic<uint64_t> published{0};
    std::atomic<bool> running{true};
    std::atomic<int> bad{0};
    std::thread reader(
        [&]
        {
            while (running.load())
            {
                uint64_t handle = published.load();
                if (int* object = registry.resolveAs<int>(handle, kKind))
                {
                    // A resolved object is one of ours and was live when resolved.
                    if (object < objects.data() || object >= objects.data() + objects.size())
                        ++bad;
                }
            }
        });
    for (int i = 0; i < kWrites; ++i)
    {
        uint64_t handle = registry.add(&objects[static_cast<size_t>(i)], kKind);
        published.store(handle);
        registry.remove(handle);
    }
    running.store(false);
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(registry.getNumLive(), 0);
}

} // namespace

// Tick listeners come and go on one thread while another ticks the handle every "block", alternately
// with the dispatch that calls them itself and through a plain write's one queued item: none is called
// once its removal has returned, and one listener kept all along hears every tick.
TEST(StoreConcurrency, TickListenersComeAndGoWhileAnotherThreadTicks)
{
    constexpr int kRounds = 2000;
    auto store = Model::createStore(100);
    const int clock = store->createObject("clock", Model::eObjectKind_Float);
    auto handle = store->createObserverHandle(nullptr, false);
    cWatched kept;
    store->addTickListener(handle, clock, -1, &kept);
    std::atomic<bool> running{true};
    std::atomic<int> ticks{0};
    std::thread ticker(
        [&]
        {
            for (int i = 1; running.load(); ++i)
            {
                if (i % 2 == 0)
                {
                    const uint32_t mark = store->getNotificationMark(handle);
                    store->setTick(clock, static_cast<float>(i));
                    store->dispatchNotificationsWithTicks(handle, mark);
                }
                else
                {
                    store->setFloat(clock, static_cast<float>(i));
                    store->dispatchNotifications(handle);
                }
                ticks.fetch_add(1);
            }
        });
    std::vector<std::unique_ptr<cWatched>> watched;
    for (int round = 0; round < kRounds; ++round)
    {
        auto observer = std::make_unique<cWatched>();
        store->addTickListener(handle, clock, round, observer.get());
        // Half are removed after their first tick, the others at once.
        if (round % 2 == 0)
            while (observer->fCalls.load() == 0)
                std::this_thread::yield();
        EXPECT_TRUE(store->removeTickListenerOf(handle, clock, round, observer.get()));
        observer->fRemoved.store(true);
        watched.push_back(std::move(observer));
    }
    running.store(false);
    ticker.join();
    int late = 0;
    for (auto& observer : watched)
        late += observer->fLate.load();
    EXPECT_EQ(late, 0);
    EXPECT_EQ(kept.fCalls.load(), ticks.load());
}

// A block with a tick listener is built and dropped (its handle's one fan-out registration made and
// removed) on one thread while another makes changed tick writes of the same clock: each write still
// queues the clock's ordinary deferred listener. The two run on different processors where there are
// two, so that they run at once. Stops at the first write that misses the listener, else after a fixed
// budget of time.
TEST(StoreConcurrency, TickWritesQueueTheOtherListenersWhileFanOutsComeAndGo)
{
    const auto budget = std::chrono::seconds(5);
    auto store = Model::createStore(10);
    const int clock = store->createObject("clock", Model::eObjectKind_Float);
    cWatched ordinary;
    auto handle = store->createObserverHandle(&ordinary, false);
    store->addListener(handle, clock, 0, nullptr);
    std::vector<int> cpus;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                cpus.push_back(cpu);
    const auto runOn = [&](size_t iWhich)
    {
        if (cpus.size() < 2)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpus[iWhich], &one);
        pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
    };
    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::thread builder(
        [&]
        {
            runOn(0);
            cWatched ticked;
            while (running.load(std::memory_order_relaxed))
            {
                auto block = store->createObserverHandle(&ticked, false);
                store->addTickListener(block, clock, 1, nullptr);
                block.reset();
                blocks.fetch_add(1, std::memory_order_relaxed);
            }
        });
    int writes = 0;
    int missed = 0;
    std::thread writer(
        [&]
        {
            runOn(1);
            OmxThreads::RealtimeThreadScope audio;
            const auto end = std::chrono::steady_clock::now() + budget;
            while (missed == 0 && (writes % 1024 != 0 || std::chrono::steady_clock::now() < end))
            {
                ++writes;
                // Nothing else writes the clock, so each write publishes.
                if (!store->setTick(clock, static_cast<float>(writes)) ||
                    store->dispatchNotifications(handle) != 1)
                    ++missed;
            }
            running.store(false);
        });
    writer.join();
    builder.join();
    EXPECT_EQ(missed, 0) << "in " << writes << " tick writes while " << blocks.load() << " blocks were built";
    EXPECT_GT(blocks.load(), 0);
    EXPECT_EQ(ordinary.fCalls.load(), writes - missed);
}
