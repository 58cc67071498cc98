#include "tests/effects/EffectTestSupport.h"
#include "tests/effects/tsan/ScriptWriter.h"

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
    cScriptWriter script(fStore, ids);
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
    script.stop();
    EXPECT_TRUE(finite);
}

} // namespace
