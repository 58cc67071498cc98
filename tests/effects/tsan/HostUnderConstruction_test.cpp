// Hosts built on two threads at once: each effect constructor reaches its own host, never the other's.
#include "effects/cAEExtendedVSTPlug.h"

#include <gtest/gtest.h>

#include <atomic>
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
