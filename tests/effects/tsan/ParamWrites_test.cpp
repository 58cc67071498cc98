#include "tests/effects/EffectTestSupport.h"
#include "tests/effects/tsan/ScriptWriter.h"

#include <cmath>
#include <vector>

namespace
{

using namespace qrvtest;

class EffectBlockThreads : public EffectFixture
{
protected:
    // Noise through each filter in turn for iBlocks blocks, every seventh at input level 0: whether every
    // output sample stayed finite.
    bool processNoise(const std::vector<Block::abcFilter*>& iFilters, int iBlocks)
    {
        cNoise noise;
        bool finite = true;
        for (int b = 0; b < iBlocks && finite; ++b)
            for (Block::abcFilter* block : iFilters)
            {
                cEffectBuffers buffers;
                noise.fill(buffers);
                run(*block, buffers, b % 7 == 6 ? 0.0f : 1.0f);
                for (int i = 0; i < kFrames; ++i)
                    finite = finite && std::isfinite(buffers.fLeft[i]) && std::isfinite(buffers.fRight[i]);
            }
        return finite;
    }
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
    const bool finite = processNoise({chorus.get(), delay.get()}, 2000);
    script.stop();
    EXPECT_TRUE(finite);
}

// The same for the phaser, the two resonators and the tremolo, with the host transport moving.
TEST_F(EffectBlockThreads, ModulationAndResonatorParametersWrittenWhileTheBlocksProcess)
{
    std::vector<std::shared_ptr<Block::abcFilter>> blocks = {make("cPhaser", "P_"), make("cTremolo", "T_"),
                                                             make("cReso12", "R_"), make("cResoX", "X_")};
    for (const char* name :
         {"P_Enable", "T_Enable", "R_Enable", "R_HiddenEnable", "X_Enable", "T_FilterEnable"})
        set(name, 1.0f);
    std::vector<int> ids;
    for (const char* name :
         {"P_Stages",        "P_Phase",       "P_Feedback",     "P_ModShape",    "P_ModRate",
          "P_ModDepth",      "P_ModStereo",   "P_TempoSync",    "P_Level",       "T_Rate",
          "T_Shape",         "T_Depth",       "T_FilterCutoff", "T_FilterDepth", "T_PannerDepth",
          "T_TempoSync",     "R_Decay",       "R_Dampen",       "R_Soften",      "R_Transpose",
          "R_Level",         "Tuning_Master", "X_StringCount",  "X_Tuning_00",   "X_Tuning_05",
          "X_Decay",         "X_Level",       "XMod",           "HostTempo",     "HostPositionBeat",
          "HostPositionFrac"})
        ids.push_back(fStore->lookupId(name));
    cScriptWriter script(fStore, ids);
    std::vector<Block::abcFilter*> raw;
    for (const auto& block : blocks)
        raw.push_back(block.get());
    const bool finite = processNoise(raw, 1000);
    script.stop();
    EXPECT_TRUE(finite);
}

} // namespace
