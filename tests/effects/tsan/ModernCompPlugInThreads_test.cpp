// The compressor's shared transfer-curve table: the first constructions race with each other and
// with processing on other threads, and every instance reads the same finished table.
#include "effects/ModernCompPlugIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

TEST(ModernCompPlugInThreads, FirstConstructionsRaceWithProcessing)
{
    constexpr int kThreads = 4;
    // Start barrier: each thread counts itself in and spins until all four have arrived, so the
    // first constructions, which set up the shared curve table, run as nearly at once as the
    // scheduler allows.
    std::atomic<int> ready{0};
    std::vector<std::vector<float>> outputs(kThreads);
    std::vector<const float*> tables(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                ++ready;
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                std::shared_ptr<iAEPlug> plug = CreateAEPlug("modernSoftComp", nullptr);
                plug->SetParam(plug->GetParamIndex("Threshold"), -20.0f);
                plug->SetParam(plug->GetParamIndex("Ratio"), 8.0f);
                plug->Prepare(48000.0f, 64, true);
                // Each thread records the table pointer it sees; equal pointers below show every
                // instance reads one table.
                tables[size_t(t)] = ModernCompPlugIn::CurveTable();
                std::vector<float> left(64), right(64);
                // Two hundred blocks of constant 1.0 (0 dB) give the compressor time to settle
                // before the last block is kept.
                for (int b = 0; b < 200; ++b)
                {
                    std::fill(left.begin(), left.end(), 1.0f);
                    std::fill(right.begin(), right.end(), 1.0f);
                    bool silent = false;
                    plug->Process(64, false, &silent, left.data(), right.data());
                }
                outputs[size_t(t)] = left;
            });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 1; t < kThreads; ++t)
    {
        EXPECT_EQ(tables[size_t(t)], tables[0]);
        // Compared exactly: the same settings and input must give bit-identical output whichever
        // thread built the table.
        EXPECT_EQ(outputs[size_t(t)], outputs[0]);
    }
    // An input at 0 dB is 20 dB over the -20 threshold; at ratio 8 it rises only 20 / 8 = 2.5 dB
    // above it, so -20 + 2.5 = -17.5 dB.
    EXPECT_NEAR(20.0f * std::log10(outputs[0].back()), -17.5f, 0.05f);
}

} // namespace
