#include "effects/cPlugChainBlock.h"
#include "tests/effects/EffectTestSupport.h"
#include "tests/effects/tsan/ScriptWriter.h"

#include <atomic>
#include <limits>
#include <thread>

namespace
{

using namespace qrvtest;

// The factory is called by the threads that build graphs, the audio script's among them.
TEST(PlugChainThreads, FactoryFromManyThreadsAtOnce)
{
    const char* const types[] = {"gain", "delay", "lp6", "bpPeak", "satLimit", "panWidth", "nope"};
    std::vector<std::thread> threads;
    std::atomic<int> made{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 700; ++i)
                    made += CreateAEPlug(types[i % 7], nullptr) != nullptr;
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(made.load(), 4 * 600);
}

class PlugChainBlockThreads : public EffectFixture
{
protected:
    // Blocks of noise through the block; false when any output is not finite.
    bool runNoise(Block::abcFilter& ioBlock, int iBlocks)
    {
        bool finite = true;
        for (int b = 0; b < iBlocks; ++b)
        {
            fNoise.fill(fBuffers);
            run(ioBlock, fBuffers);
            for (int i = 0; i < kFrames; ++i)
                finite = finite && std::isfinite(fBuffers.fLeft[i]) && std::isfinite(fBuffers.fRight[i]);
        }
        return finite;
    }
    cNoise fNoise;
    cEffectBuffers fBuffers;
};

// A script thread writes the chain's bound parameters (finite and not) and the reset counter while the
// audio thread processes the block: the output stays finite.
TEST_F(PlugChainBlockThreads, BoundParametersWrittenWhileTheChainProcesses)
{
    Block::cBlockSpec blockSpec = blockRecord("cPlugChain", "P_");
    blockSpec.fArgs = "plug\tparam\tvalue\tmin\tmax\tscale\n"
                      "delay\tmaxTime\tMax\t10\t1000\n-\ttime\tTime\t1\t1000\tplog\n"
                      "lp12\tfreq\tFreq\t20\t20000\tlog\n-\t[enabled]\tOn\n"
                      "satLimit\tthreshold\t0\n-\t<0\tMeter\t-60\t0\n";
    auto block = std::make_shared<Block::cPlugChainBlock>(blockSpec, true);
    block->prepare(48000.0, kFrames);
    std::vector<int> ids;
    for (const char* name : {"P_Max", "P_Time", "P_Freq", "P_On", "FX_ResetCounter"})
        ids.push_back(Model::findOrCreateFloatObject(fStore, name, 0.0f));
    cScriptWriter script(fStore, ids);
    const bool finite = runNoise(*block, 2000);
    script.stop();
    EXPECT_TRUE(finite);
    const float meter = value("P_Meter");
    EXPECT_TRUE(meter >= 0.0f && meter <= 1.0f);
}

// Chains are made, run and destroyed while a script thread keeps writing their bound parameters: the
// store never reaches a destroyed chain.
TEST_F(PlugChainBlockThreads, ChainsDestroyedWhileTheirParametersAreWritten)
{
    Block::cBlockSpec blockSpec = blockRecord("cPlugChain", "Q_");
    blockSpec.fArgs = "plug\tparam\tvalue\tmin\tmax\tscale\n"
                      "gain\tdb\tDb\t-20\t0\n-\tgain\t(Db)\t0\t1\n"
                      "hp6\tfreq\t^GlobalFreq\t20\t2000\tplog\n-\t[enabled]\tOn\n";
    std::vector<int> ids;
    for (const char* name : {"Q_Db", "GlobalFreq", "Q_On"})
        ids.push_back(Model::findOrCreateFloatObject(fStore, name, 0.0f));
    cScriptWriter script(fStore, ids);
    bool finite = true;
    for (int k = 0; k < 200; ++k)
    {
        auto block = std::make_shared<Block::cPlugChainBlock>(blockSpec, true);
        block->prepare(48000.0, kFrames);
        finite = runNoise(*block, 3) && finite;
    }
    script.stop();
    EXPECT_TRUE(finite);
}

} // namespace
