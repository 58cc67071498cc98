#include "effects/cChorusBlock.h"
#include "tests/effects/EffectTestSupport.h"

namespace
{

using namespace qrvtest;

class cChorusBlock : public EffectFixture
{
protected:
    std::shared_ptr<Block::cChorusBlock> makeChorus(const std::string& iPrefix = "C_")
    {
        auto block = std::dynamic_pointer_cast<Block::cChorusBlock>(make("cChorus", iPrefix));
        set(iPrefix + "Enable", 1.0f);
        return block;
    }
    void runNoise(Block::cChorusBlock& ioBlock, int iBlocks = 1)
    {
        for (int b = 0; b < iBlocks; ++b)
        {
            cEffectBuffers buffers;
            fNoise.fill(buffers);
            run(ioBlock, buffers);
        }
    }
    // Runs the same noise through both for iBlocks blocks; from block iFrom on they must agree.
    void expectAlike(Block::cChorusBlock& ioBlock, Block::cChorusBlock& ioTwin, int iBlocks, int iFrom)
    {
        for (int b = 0; b < iBlocks; ++b)
        {
            cEffectBuffers a;
            fNoise.fill(a);
            cEffectBuffers copy = a;
            run(ioBlock, a);
            run(ioTwin, copy);
            for (int i = 0; b >= iFrom && i < kFrames; ++i)
                ASSERT_NEAR(a.fLeft[i], copy.fLeft[i], 1e-4f) << "block " << b << " frame " << i;
        }
    }
    cNoise fNoise;
};

TEST_F(cChorusBlock, VoicesRoundToTheNearestCountInOneToEight)
{
    const std::pair<float, int> cases[] = {{0.4f, 1}, {8.6f, 8},  {2.5f, 3},
                                           {5.0f, 5}, {-7.0f, 1}, {1e30f, 8}};
    for (const auto& [voices, count] : cases)
    {
        auto block = makeChorus();
        set("C_Voices", voices);
        runNoise(*block);
        EXPECT_EQ(block->voiceCount(), count) << voices;
    }
}

TEST_F(cChorusBlock, AVoicesChangeClearsTheEchoMemory)
{
    auto block = makeChorus();
    runNoise(*block, 20);
    set("C_Voices", 3.0f);
    cEffectBuffers zeros;
    run(*block, zeros);
    for (int i = 0; i < kFrames; ++i)
    {
        ASSERT_EQ(zeros.fLeft[i], 0.0f) << i;
        ASSERT_EQ(zeros.fRight[i], 0.0f) << i;
    }
}

TEST_F(cChorusBlock, AChangeUndoneBeforeTheNextBlockRecomputesNothing)
{
    auto block = makeChorus();
    runNoise(*block, 20);
    set("C_Voices", 3.0f);
    set("C_Voices", 5.0f);
    cEffectBuffers zeros;
    run(*block, zeros);
    float echo = 0.0f;
    for (int i = 0; i < kFrames; ++i)
        echo = std::max(echo, std::fabs(zeros.fLeft[i]));
    EXPECT_GT(echo, 0.01f) << "the memory was kept";
}

TEST_F(cChorusBlock, MixFollowsTheEqualPowerLawNormalisedForTheVoices)
{
    struct cCase
    {
        float fMix, fVoices, fXMod, fXMod2Mix, fDry, fWet;
    };
    const float third = 0.5f * 3.14159265f / 2.0f;
    const cCase cases[] = {
        {0.0f, 5.0f, 0.0f, 0.0f, 1.0f, 0.0f},
        {1.0f, 5.0f, 0.0f, 0.0f, 0.0f, 1.0f / std::sqrt(5.0f)},
        // "XMod2Mix" at 0 takes the mix toward 0 by (1 - XMod).
        {1.0f, 1.0f, 0.5f, 0.0f, std::cos(third) / std::sqrt(std::sin(third) + std::cos(third)),
         std::sin(third) / std::sqrt(std::sin(third) + std::cos(third))},
        // At 0.5 it leaves the mix as it is, whatever XMod holds.
        {1.0f, 5.0f, 0.9f, 0.5f, 0.0f, 1.0f / std::sqrt(5.0f)},
        // Outside 0 .. 1 the mix is held to it.
        {2.0f, 4.0f, 0.0f, 0.0f, 0.0f, 0.5f},
        {-1.0f, 4.0f, 0.0f, 0.0f, 1.0f, 0.0f},
    };
    for (const cCase& item : cases)
    {
        auto block = makeChorus();
        set("C_Mix", item.fMix);
        set("C_Voices", item.fVoices);
        set("XMod", item.fXMod);
        set("C_XMod2Mix", item.fXMod2Mix);
        runNoise(*block);
        EXPECT_NEAR(block->dryTarget(), item.fDry, 1e-6f) << item.fMix << " " << item.fXMod;
        EXPECT_NEAR(block->wetTarget(), item.fWet, 1e-6f) << item.fMix << " " << item.fXMod;
    }
}

TEST_F(cChorusBlock, WidthZeroOrOneChannelSumsTheVoicesWithoutPans)
{
    auto stereo = makeChorus("S_");
    auto mono = makeChorus("M_");
    set("S_StereoWidth", 0.0f);
    for (int b = 0; b < 20; ++b)
    {
        cEffectBuffers a;
        fNoise.fill(a);
        cEffectBuffers copy = a;
        run(*stereo, a);
        run(*mono, copy, 1.0f, 1);
        ASSERT_EQ(a.fLeft, copy.fLeft) << "block " << b;
    }
}

TEST_F(cChorusBlock, AlternateRunsTheVoicesInPhaseAtHalvingRates)
{
    auto block = makeChorus();
    set("C_Alternate", 1.0f);
    // The rate knob for 2 Hz: t (1 - a) / (a + t (1 - 2a)) with t = 2 / 32 and a = 0.0390625.
    const float t = 2.0f / 32.0f;
    const float a = 0.0390625f;
    set("C_Rate", t * (1.0f - a) / (a + t * (1.0f - 2.0f * a)));
    set("C_Voices", 5.0f);
    cEffectBuffers buffers;
    run(*block, buffers);
    float expected = 2.0f;
    for (int i = 0; i < 5; ++i, expected *= 0.5f)
    {
        EXPECT_NEAR(block->voiceRate(i), expected, 1e-4f) << i;
        EXPECT_NEAR(block->voice(i).fPhase, 64.0f * block->voiceRate(i) / 48000.0f, 1e-6f) << i;
    }
    // Off: the same rate for all, phases spread evenly.
    set("C_Alternate", 0.0f);
    run(*block, buffers);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_NEAR(block->voiceRate(i), 2.0f, 1e-4f) << i;
        EXPECT_NEAR(block->voice(i).fPhase, static_cast<float>(i) / 5.0f + 64.0f * 2.0f / 48000.0f, 1e-5f)
            << i;
    }
}

TEST_F(cChorusBlock, ASilentInputRunsTheTailForDepthPlusThirteenMilliseconds)
{
    auto block = makeChorus();
    runNoise(*block, 4);
    // Depth 0.5: 1 ms (48 frames) + 624 frames.
    int levelOne = 0;
    for (int b = 0; b < 30; ++b)
    {
        cEffectBuffers zeros;
        const float level = run(*block, zeros, 0.0f);
        if (level == 1.0f)
        {
            EXPECT_EQ(b, levelOne) << "no sound after the tail ended";
            ++levelOne;
        }
        else
            EXPECT_EQ(level, 0.0f);
    }
    EXPECT_EQ(levelOne, (48 + 624 + 63) / 64);
    // Depth knob at the taper's pole: the depth is held to the line.
    set("C_Depth", 1.125f);
    runNoise(*block, 2);
    EXPECT_LE(block->depthFrames(), 624.0f);
    EXPECT_GE(block->depthFrames(), -624.0f);
}

// A new rate changes the depth in frames and the filters' cutoffs: a block prepared again sounds as one
// prepared at that rate from the start.
TEST_F(cChorusBlock, PreparedAgainAtAnotherRateItUsesTheNewRate)
{
    auto moved = makeChorus("A_");
    auto fresh = makeChorus("B_");
    moved->prepare(96000.0, kFrames);
    for (const char* prefix : {"A_", "B_"})
    {
        set(std::string(prefix) + "Depth", 0.0f);
        set(std::string(prefix) + "Voices", 1.0f);
        set(std::string(prefix) + "FilterHi", 0.3f);
        set(std::string(prefix) + "FilterLo", 0.2f);
    }
    runNoise(*moved, 4);
    moved->prepare(48000.0, kFrames);
    expectAlike(*moved, *fresh, 300, 250);
    // The depth knob, unchanged, is turned into frames at the new rate too.
    auto other = makeChorus("D_");
    other->prepare(96000.0, kFrames);
    runNoise(*other, 2);
    EXPECT_FLOAT_EQ(other->depthFrames(), 96.0f);
    other->prepare(48000.0, kFrames);
    runNoise(*other, 1);
    EXPECT_FLOAT_EQ(other->depthFrames(), 48.0f);
}

TEST_F(cChorusBlock, PreparedAgainAtALowerRateItsTapsStartAtTheNewDepth)
{
    auto moved = makeChorus("A_");
    moved->prepare(384000.0, kFrames);
    runNoise(*moved, 4); // 384 frames of depth
    moved->prepare(8000.0, kFrames);
    auto fresh = makeChorus("B_");
    fresh->prepare(8000.0, kFrames);
    // Voices in phase from a voice set-up on both.
    for (const char* prefix : {"A_", "B_"})
    {
        set(std::string(prefix) + "Alternate", 1.0f);
        set(std::string(prefix) + "Voices", 2.0f);
    }
    expectAlike(*moved, *fresh, 100, 50);
}

} // namespace
