#include "engine/Quillo/cPlugWrapRebootProxy.h"

#include "tests/plugwrap/PlugWrapTestSupport.h"
#include "tests/plugwrap/RebootProxyFakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
using qrvtest::liveInstances;

// The audio thread's way through the first instance: once armed, it passes one process call and holds
// the next inside the instance until released. Statics, since the instance may be gone when it leaves.
std::atomic<bool> sArmed{false};
std::atomic<int> sEntries{0};
std::atomic<bool> sHolding{false};
std::atomic<bool> sRelease{false};
std::atomic<bool> sFreedWhileInside{false};

struct cGatedInstance : qrvtest::cFakeInstance
{
    using cFakeInstance::cFakeInstance;
    ~cGatedInstance() override
    {
        if (fNumber == 1 && sHolding.load())
            sFreedWhileInside.store(true);
    }
    void process(int, int, float**, int, float**, int, cMidiEvent*, const PlugWrap::cTransport*) override
    {
        if (fNumber != 1 || !sArmed.load() || sEntries.fetch_add(1) < 1)
            return;
        sHolding.store(true);
        while (!sRelease.load())
            std::this_thread::yield();
        sHolding.store(false);
    }
};

// A host window whose repaint, the new instance's last call out of the proxy before the swap, runs a step.
struct cHookedHostGUI : qrvtest::cRecordingHostGUI
{
    void repaint(int, int, int, int) override
    {
        if (auto step = std::exchange(fOnRepaint, nullptr))
            step();
    }
    std::function<void()> fOnRepaint;
};

bool waitFor(const std::function<bool()>& iCondition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!iCondition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return iCondition();
}
} // namespace

// A process call that completes while a reboot sets up the new instance is a call into the old one: it
// must not count as the completed call that frees the old instance, or the next call, already inside the
// old instance when the swap comes, runs in freed memory.
TEST(RebootProxyRaces, AProcessCompletedBeforeTheSwapDoesNotFreeTheInstanceTheNextCallIsIn)
{
    qrvtest::journal().clear();
    qrvtest::cFakeInstance::sCount = 0;
    sArmed = false;
    sEntries = 0;
    sRelease = false;
    sFreedWhileInside = false;
    qrvtest::RecordingHost host;
    auto proxy = std::make_unique<cPlugWrapRebootProxy<cGatedInstance>>(&host);
    cHookedHostGUI hostGUI;
    std::unique_ptr<PlugWrap::iGUI> editor(proxy->createGUI(&hostGUI));
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    std::thread audio(
        [&]
        {
            while (!done.load())
            {
                proxy->process(0, 0, nullptr, 0, nullptr, 0, nullptr);
                calls.fetch_add(1);
            }
        });
    ASSERT_TRUE(waitFor([&] { return calls.load() > 0; }));

    bool held = false;
    hostGUI.fOnRepaint = [&]
    {
        sArmed.store(true);
        held = waitFor([] { return sHolding.load(); });
    };
    static_cast<PlugWrap::iHost&>(*proxy).requestReboot(1);
    proxy->idle(); // the reboot, then the check for instances to free
    EXPECT_TRUE(held) << "the audio thread never came back into the old instance";
    EXPECT_FALSE(sFreedWhileInside.load());
    EXPECT_EQ(liveInstances(), 2);

    sRelease.store(true);
    const int after = calls.load();
    EXPECT_TRUE(waitFor([&] { return calls.load() > after + 1; }));
    proxy->idle();
    EXPECT_EQ(liveInstances(), 1) << "the old instance goes once a call into the new one completed";
    done.store(true);
    audio.join();
    editor.reset();
    proxy.reset();
    EXPECT_EQ(liveInstances(), 0);
}

namespace
{
// The instance number a block is in (0: none), and whether an instance went while a block was in it.
std::atomic<int> sBlockIn{0};
std::atomic<bool> sFreedUnderBlock{false};

struct cWatchedInstance : qrvtest::cFakeInstance
{
    using cFakeInstance::cFakeInstance;
    ~cWatchedInstance() override
    {
        if (sBlockIn.load() == fNumber)
            sFreedUnderBlock.store(true);
    }
    // Off the message thread: nothing journalled.
    void prepare(int, int, double, int) override {}
    void process(int, int, float**, int, float**, int, cMidiEvent*, const PlugWrap::cTransport*) override
    {
        sBlockIn.store(fNumber);
        std::this_thread::yield();
        sBlockIn.store(0);
    }
};
} // namespace

// A host thread suspends and resumes between blocks (under the host's callback lock, as the adapters do)
// while the message thread reboots and ticks: replaced instances go while the host is suspended too, and
// never while a block is in them.
TEST(RebootProxyRaces, ASuspendingHostLetsReplacedInstancesGoButNeverUnderABlock)
{
    qrvtest::journal().clear();
    qrvtest::cFakeInstance::sCount = 0;
    sFreedUnderBlock = false;
    qrvtest::RecordingHost host;
    auto proxy = std::make_unique<cPlugWrapRebootProxy<cWatchedInstance>>(&host);
    proxy->prepare(2, 2, 48000, 64);
    std::mutex callbackLock;
    bool resumed = true; // under callbackLock
    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            while (!done.load())
            {
                std::lock_guard<std::mutex> lock(callbackLock);
                if (resumed)
                    proxy->process(0, 0, nullptr, 0, nullptr, 0, nullptr);
            }
        });
    std::thread hostThread(
        [&]
        {
            while (!done.load())
            {
                {
                    std::lock_guard<std::mutex> lock(callbackLock);
                    if (resumed)
                        proxy->suspend();
                    else
                        proxy->prepare(2, 2, 48000, 64);
                    resumed = !resumed;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    for (int round = 0; round < 100; ++round)
    {
        static_cast<PlugWrap::iHost&>(*proxy).requestReboot(1);
        proxy->idle();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    done.store(true);
    audio.join();
    hostThread.join();
    EXPECT_FALSE(sFreedUnderBlock.load());
    proxy->suspend();
    proxy->idle();
    EXPECT_EQ(liveInstances(), 1);
    proxy.reset();
    EXPECT_EQ(liveInstances(), 0);
}
