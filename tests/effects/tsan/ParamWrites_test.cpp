#include "tests/effects/EffectTestSupport.h"

#include <atomic>
#include <limits>
#include <thread>

namespace
{

using namespace qrvtest;

class EffectBlockThreads : public EffectFixture
{
};

// A script thread writes every parameter of the chorus and the delay (finite and not), and raises the
// reset counter, while the audio thread processes them: the output stays finite.
TEST_F(EffectBlockThreads, ParametersWrittenWhileTheBlocksProcess)
{
    auto chorus = make("cChorus", "C_");
    auto delay = make("cDelay", "D_");
    set("C_Enable", 1.0f);
    set("D_Enable", 1.0f);
    std::vector<int> ids;
    for (const char* name : {"C_Voices",    "C_Rate",      "C_Depth",     "C_Mix",           "C_XMod2Mix",
                             "C_FilterLo",  "C_FilterHi",  "C_Alternate", "C_StereoWidth",   "XMod",
                             "D_Time",      "D_Level",     "D_Swing",     "D_PingPong",      "D_TempoSync",
                             "D_Filter_Hi", "D_Filter_Lo", "HostTempo",   "FX_ResetCounter", "D_Enable"})
        ids.push_back(fStore->lookupId(name));
    const float values[] = {0.0f,
                            0.3f,
                            1.0f,
                            2.0f,
                            -1.0f,
                            1e30f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            0.7f};
    std::atomic<bool> done{false};
    std::thread script(
        [&]
        {
            size_t n = 0;
            while (!done.load())
            {
                fStore->setFloat(ids[n % ids.size()], values[(n / ids.size()) % std::size(values)]);
                ++n;
                std::this_thread::yield();
            }
        });
    cNoise noise;
    bool finite = true;
    for (int b = 0; b < 2000 && finite; ++b)
        for (Block::abcFilter* block : {chorus.get(), delay.get()})
        {
            cEffectBuffers buffers;
            noise.fill(buffers);
            run(*block, buffers, b % 7 == 6 ? 0.0f : 1.0f);
            for (int i = 0; i < kFrames; ++i)
                finite = finite && std::isfinite(buffers.fLeft[i]) && std::isfinite(buffers.fRight[i]);
        }
    done.store(true);
    script.join();
    EXPECT_TRUE(finite);
}

} // namespace
