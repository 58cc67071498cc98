// Hosts built on two threads at once: each effect constructor reaches its own host, never the other's.
#include "effects/cAEExtendedVSTPlug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{

// Asks the host's block size from its constructor, after waiting for the other thread to be inside its own.
class cAskingEffect : public VstExtended
{
public:
    cAskingEffect(vst24::tHostCallback iHost, std::atomic<int>& ioInside) : VstExtended(iHost, 1, 0)
    {
        ++ioInside;
        while (ioInside.load() < 2)
            std::this_thread::yield();
        fAnswer = callHost(vst24::eHost_GetBlockSize);
    }
    void processReplacing(float**, float**, int32_t) override {}

    intptr_t fAnswer = -1;
};

TEST(HostUnderConstruction, TwoThreadsEachReachTheirOwnHost)
{
    std::atomic<int> inside{0};
    intptr_t answers[2] = {};
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread(
            [&, t]
            {
                cAEExtendedVSTPlug plug("plug" + std::to_string(t));
                plug.Prepare(48000.0f, 32 + t, true);
                plug.attach(
                    [&](vst24::tHostCallback iHost)
                    {
                        auto effect = std::make_unique<cAskingEffect>(iHost, inside);
                        answers[t] = effect->fAnswer;
                        return effect;
                    });
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(answers[0], 32);
    EXPECT_EQ(answers[1], 33);
}

// A host that takes its time to answer, noting when it started and when it was done.
class cSlowHost : public vst24::iHostCallbacks
{
public:
    intptr_t hostCallback(vst24::AEffect*, int32_t, int32_t, intptr_t, void*, float) override
    {
        fEntered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fReturned = true;
        return 7;
    }

    std::atomic<bool> fEntered{false};
    std::atomic<bool> fReturned{false};
};

// A library that makes its effect on a thread of its own calls back from there: the host under
// construction answers, and its construction cannot end (and the host go) while that answer runs.
TEST(HostUnderConstruction, ACallbackFromTheLibrarysThreadEndsBeforeTheConstruction)
{
    auto host = std::make_unique<cSlowHost>();
    vst24::AEffect record{};
    intptr_t answer = 0;
    std::thread library;
    {
        vst24::cHostUnderConstruction underConstruction(*host);
        library = std::thread(
            [&] { answer = vst24::HostCallback(&record, vst24::eHost_GetBlockSize, 0, 0, nullptr, 0.0f); });
        while (!host->fEntered.load())
            std::this_thread::yield();
    }
    EXPECT_TRUE(host->fReturned.load());
    library.join();
    host.reset();
    EXPECT_EQ(answer, 7);
}

// A call without a record from another thread belongs to no construction: a running library's stray call
// is answered 0 whether or not a host is under construction meanwhile, never by that host.
TEST(HostUnderConstruction, ACallWithoutARecordFromAnotherThreadReachesNoHost)
{
    cSlowHost host;
    vst24::cHostUnderConstruction underConstruction(host);
    intptr_t answer = -1;
    std::thread([&] { answer = vst24::HostCallback(nullptr, vst24::eHost_GetTime, 0, 0, nullptr, 0.0f); })
        .join();
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(host.fEntered.load());
}

// Chains with "tapeSat" made and run on several threads at once.
TEST(HostUnderConstruction, TapeSatFromManyThreads)
{
    std::atomic<int> finite{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 20; ++i)
                {
                    auto plug = CreateAEPlug("tapeSat", nullptr);
                    plug->Prepare(48000.0f, 64, true);
                    std::vector<float> left(64, 0.5f), right(64, -0.5f);
                    bool silent = false;
                    plug->Process(64, false, &silent, left.data(), right.data());
                    finite += std::isfinite(left[63]) && std::isfinite(plug->GetFeedback(0));
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(finite.load(), 80);
}

} // namespace
