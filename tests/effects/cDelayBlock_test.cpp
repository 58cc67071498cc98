#include "effects/cDelayBlock.h"
#include "tests/effects/EffectTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <algorithm>
#include <map>

namespace
{

using namespace qrvtest;

class cDelayBlock : public EffectFixture
{
protected:
    std::shared_ptr<Block::cDelayBlock> makeDelay(double iRate = 48000.0)
    {
        auto block = std::dynamic_pointer_cast<Block::cDelayBlock>(make("cDelay", "D_", iRate));
        set("D_Enable", 1.0f);
        return block;
    }
    // Level 0.5 with echoes every 960 frames, fed 800 blocks of noise; fTimeId is its "D_Time".
    std::shared_ptr<Block::cDelayBlock> noiseFedDelay(cEffectBuffers& ioBuffers)
    {
        auto block = makeDelay();
        set("D_Level", 0.5f);
        set("D_Time", 0.1f);
        fTimeId = fStore->lookupId("D_Time");
        cNoise noise;
        qrvtest::NoAllocScope noAlloc;
        for (int b = 0; b < 800; ++b)
        {
            noise.fill(ioBuffers);
            run(*block, ioBuffers);
        }
        return block;
    }
    static void silence(cEffectBuffers& oBuffers)
    {
        std::fill(oBuffers.fLeft.begin(), oBuffers.fLeft.end(), 0.0f);
        std::fill(oBuffers.fRight.begin(), oBuffers.fRight.end(), 0.0f);
    }
    // Every sample of the channel above 1e-4, by frame.
    static std::map<int, float> peaks(const std::vector<float>& iChannel, int iFrames)
    {
        std::map<int, float> found;
        for (int i = 0; i < iFrames; ++i)
            if (std::fabs(iChannel[static_cast<size_t>(i)]) > 1e-4f)
                found[i] = iChannel[static_cast<size_t>(i)];
        return found;
    }

    int fTimeId = -1;
};

TEST_F(cDelayBlock, DefaultsGiveEchoesEveryEchoTimeEachLevelTimesThePrevious)
{
    auto block = makeDelay();
    const auto out = render(*block, impulse(64, 0), 40000 / 64 + 1);
    for (int c = 0; c < 2; ++c)
    {
        const std::map<int, float> found = peaks(out[static_cast<size_t>(c)], 40000);
        ASSERT_EQ(found.size(), 4u) << "channel " << c;
        const std::pair<int, float> expected[] = {
            {8874, 1.0f}, {17750, 0.67f}, {26624, 0.4489f}, {35500, 0.3008f}};
        for (const auto& [frame, gain] : expected)
        {
            ASSERT_EQ(found.count(frame), 1u) << frame;
            EXPECT_NEAR(found.at(frame), gain, 0.001f) << frame;
        }
    }
}

TEST_F(cDelayBlock, PingPongPutsTheSeriesOnTheirSidesAndLevelZeroLeavesOneEcho)
{
    struct cCase
    {
        float fPingPong;
        float fLevel;
        std::map<int, float> fLeft;
        std::map<int, float> fRight;
    };
    const cCase cases[] = {
        {0.0f, 0.67f, {{8874, 2.0f}, {26624, 0.8978f}}, {{17750, 1.34f}, {35500, 0.6015f}}},
        {1.0f, 0.67f, {{17750, 1.34f}, {35500, 0.6015f}}, {{8874, 2.0f}, {26624, 0.8978f}}},
        {0.25f, 0.0f, {{8874, 1.5f}}, {{8874, 0.5f}}},
    };
    for (const cCase& item : cases)
    {
        auto block = makeDelay();
        set("D_PingPong", item.fPingPong);
        set("D_Level", item.fLevel);
        const auto out = render(*block, impulse(64, 0), 40000 / 64 + 1);
        for (int c = 0; c < 2; ++c)
        {
            const std::map<int, float> found = peaks(out[static_cast<size_t>(c)], 40000);
            const std::map<int, float>& expected = c == 0 ? item.fLeft : item.fRight;
            ASSERT_EQ(found.size(), expected.size()) << "PingPong " << item.fPingPong << " channel " << c;
            for (const auto& [frame, gain] : expected)
            {
                ASSERT_EQ(found.count(frame), 1u) << frame;
                EXPECT_NEAR(found.at(frame), gain, 0.001f) << frame;
            }
        }
    }
}

TEST_F(cDelayBlock, EchoTimeIsTimeSquaredOrBarsAtTheHostTempo)
{
    auto block = makeDelay();
    EXPECT_NEAR(block->echoTime(), 0.1849, 1e-6);
    set("D_TempoSync", 1.0f);
    set("D_Time", 0.25f);
    EXPECT_NEAR(block->echoTime(), 0.5, 1e-9);
    // A tempo of 0 or below, or none, never gives an infinite or negative length.
    const double longest = 192000.0 / 48000.0;
    set("HostTempo", 0.0f);
    EXPECT_EQ(block->echoTime(), longest);
    set("D_Time", 0.0f);
    EXPECT_EQ(block->echoTime(), longest);
    set("HostTempo", -120.0f);
    set("D_Time", 0.25f);
    EXPECT_NEAR(block->echoTime(), 0.00005, 1e-9);
    set("D_TempoSync", 0.0f);
    set("D_Time", 1e30f);
    EXPECT_EQ(block->echoTime(), longest);
}

TEST_F(cDelayBlock, TempoSyncAtTempoZeroUsesTheLongestLinesAndTheTailSaturates)
{
    auto block = makeDelay();
    set("D_TempoSync", 1.0f);
    set("HostTempo", 0.0f);
    set("D_Level", 0.998f);
    auto out = render(*block, impulse(64, 0), 2);
    EXPECT_EQ(block->channel(0).fOnBeat.fLength, 2 * 192000 - 1);
    EXPECT_EQ(block->channel(0).fSwing.fLength, 192000 - 1);
    // The tail runs on (its counter far beyond what a silent block takes away).
    cEffectBuffers buffers;
    for (int b = 0; b < 10; ++b)
        EXPECT_EQ(run(*block, buffers, 0.0f), 1.0f);
}

TEST_F(cDelayBlock, LevelOneKeepsTheTailRunningWhileTheInputIsSilent)
{
    for (const float level : {1.0f, 0.5f})
    {
        auto block = makeDelay();
        set("D_Level", level);
        set("D_Time", 0.125f); // 750 frames
        cEffectBuffers buffers;
        buffers.fLeft[0] = 1.0f;
        EXPECT_EQ(run(*block, buffers, 1.0f), 1.0f);
        int silentLevelOne = 0;
        for (int b = 0; b < 2000; ++b)
        {
            cEffectBuffers zeros;
            if (run(*block, zeros, 0.0f) == 1.0f)
                ++silentLevelOne;
        }
        if (level == 1.0f)
            EXPECT_EQ(silentLevelOne, 2000);
        else
        {
            // ln(1e-6) / ln(Level) echo times of 750 frames, plus the swing echo's delay, then level 0.
            const int counter = static_cast<int>(std::log(0.000001) * 750.0 / std::log(0.5)) + 750;
            EXPECT_EQ(silentLevelOne, (counter + 63) / 64);
        }
    }
}

TEST_F(cDelayBlock, AResetCounterChangeSilencesTheEchoesAtTheNextBlock)
{
    auto block = makeDelay();
    set("D_Time", 0.1f);
    cEffectBuffers buffers;
    buffers.fLeft[0] = 1.0f;
    run(*block, buffers, 1.0f);
    cEffectBuffers zeros;
    run(*block, zeros, 0.0f);
    run(*block, zeros, 0.0f);
    set("FX_ResetCounter", 1.0f);
    double energy = 0.0;
    for (int b = 0; b < 200; ++b)
    {
        cEffectBuffers silence;
        run(*block, silence, 0.0f);
        for (int i = 0; i < kFrames; ++i)
            energy += std::fabs(silence.fLeft[i]) + std::fabs(silence.fRight[i]);
    }
    EXPECT_EQ(energy, 0.0);
}

TEST_F(cDelayBlock, SwitchedOnAgainItStartsFromClearedLines)
{
    auto block = makeDelay();
    set("D_Time", 0.1f);
    cNoise noise;
    cEffectBuffers buffers;
    for (int b = 0; b < 20; ++b)
    {
        noise.fill(buffers);
        run(*block, buffers);
    }
    // Off for a block (the dry pass is the framework's, tested there).
    set("D_Enable", 0.0f);
    run(*block, buffers);
    // Re-enabled: no dry signal and no echo of what came before.
    set("D_Enable", 1.0f);
    cEffectBuffers quiet;
    quiet.fLeft[0] = 1.0f;
    EXPECT_EQ(run(*block, quiet), 1.0f);
    for (int i = 0; i < kFrames; ++i)
        EXPECT_EQ(quiet.fLeft[i], 0.0f) << i;
}

// A new time moves the read positions by a 20 ms cross-fade: the echo in flight comes at the old time,
// weighed by the old position's share, and again at the new time, where the lines still hold it.
TEST_F(cDelayBlock, ATimeChangeCrossFadesFromTheOldEchoTimeToTheNew)
{
    auto block = makeDelay();
    set("D_Time", 0.2f); // 40 ms: the swing echo of frame 0 at 1919
    render(*block, impulse(64, 0), 29);
    set("D_Time", 0.3f); // 90 ms: at 4319
    const auto out = render(*block, std::vector<std::vector<float>>(2), 4320 / 64 + 1 - 29);
    for (int c = 0; c < 2; ++c)
    {
        const std::vector<float>& channel = out[static_cast<size_t>(c)];
        for (int i = 0; i < static_cast<int>(channel.size()); ++i)
        {
            const int frame = 29 * 64 + i;
            // The 64th frame of the 960-frame fade.
            const float expected = frame == 1919 ? 1.0f - 64.0f / 960.0f : frame == 4319 ? 1.0f : 0.0f;
            ASSERT_NEAR(channel[static_cast<size_t>(i)], expected, 1e-5f)
                << "channel " << c << " frame " << frame;
        }
    }
}

// While the tail is over the block is skipped and its lines stand still. A time lengthened then must
// not read what they held from before the silence: run on, it would have written silence there.
TEST_F(cDelayBlock, ALongerTimeAfterTheTailIsOverReadsNothingFromBeforeTheSilence)
{
    cEffectBuffers buffers;
    auto block = noiseFedDelay(buffers);
    qrvtest::NoAllocScope noAlloc;
    int tailBlocks = 0;
    for (int b = 0; b < 400; ++b)
    {
        silence(buffers);
        if (run(*block, buffers, 0.0f) != 0.0f)
            ++tailBlocks;
    }
    ASSERT_LT(tailBlocks, 400);
    // 34560 frames on the loops and 17280 on the swing line reach far into the noise.
    fStore->setFloat(fTimeId, 0.6f);
    for (int b = 0; b < 34560 / 64 + 2; ++b)
    {
        silence(buffers);
        ASSERT_EQ(run(*block, buffers, 1.0f), 1.0f);
        for (int i = 0; i < kFrames; ++i)
            ASSERT_TRUE(buffers.fLeft[i] == 0.0f && buffers.fRight[i] == 0.0f)
                << "block " << b << " frame " << i;
    }
}

// The tail is counted at the time it starts with; a time lengthened while it runs carries the echoes in
// flight further, and the tail is counted again so that they are heard.
TEST_F(cDelayBlock, ATimeLengthenedDuringTheTailKeepsItRunningForTheLaterEchoes)
{
    cEffectBuffers buffers;
    auto block = noiseFedDelay(buffers);
    qrvtest::NoAllocScope noAlloc;
    int latest = -1;
    for (int b = 0; b < 34560 / 64 + 100; ++b)
    {
        if (b == 10)
            fStore->setFloat(fTimeId, 0.6f);
        silence(buffers);
        if (run(*block, buffers, 0.0f) == 0.0f)
            continue;
        for (int i = 0; i < kFrames; ++i)
            if (std::fabs(buffers.fLeft[i]) > 0.01f)
                latest = b;
    }
    // The old count (about 157 blocks) ended before the first echo at the new time.
    EXPECT_GT(latest, 34560 / 64);
}

TEST_F(cDelayBlock, TheLoopFiltersShapeTheEchoesOnlyWhenMovedFromTheirEnds)
{
    struct cCase
    {
        float fHi, fLo, fLow, fHigh; // the first echo's sample lies in fLow .. fHigh
    };
    // A one-pole low-pass at 159 Hz passes 1 - c of an impulse; a high-pass at 10 kHz (1 + c) / 2.
    const float lowPass = 1.0f - std::exp(-2.0f * 3.14159265f * Block::KnobToFrequency(0.3f) / 48000.0f);
    const float highPass =
        (1.0f + std::exp(-2.0f * 3.14159265f * Block::KnobToFrequency(0.9f) / 48000.0f)) / 2.0f;
    for (const cCase& item :
         {cCase{1.0f, 0.0f, 0.9999f, 1.0001f}, cCase{0.3f, 0.0f, lowPass * 0.999f, lowPass * 1.001f},
          cCase{1.0f, 0.9f, highPass * 0.999f, highPass * 1.001f}, cCase{2.0f, -1.0f, 0.9999f, 1.0001f}})
    {
        auto block = makeDelay();
        set("D_Filter_Hi", item.fHi);
        set("D_Filter_Lo", item.fLo);
        const auto out = render(*block, impulse(64, 0), 8874 / 64 + 1);
        EXPECT_GE(out[0][8874], item.fLow) << item.fHi << " " << item.fLo;
        EXPECT_LE(out[0][8874], item.fHigh) << item.fHi << " " << item.fLo;
    }
}

// The swing gain G = m^s is divided out of the output weights: a Swing far outside its range once filled
// the lines with G x at a huge G, and a later opposite extreme then multiplied that memory by 2 / G.
TEST_F(cDelayBlock, ASwingFarOutsideItsRangeKeepsTheEchoesBounded)
{
    auto block = makeDelay();
    set("D_Time", 0.01f);
    set("D_Level", 0.999f);
    set("D_Filter_Hi", 0.9f);
    cNoise noise;
    float loudest = 0.0f;
    for (const float swing : {-1e30f, 1e30f, -3.4e38f, 3.4e38f, -1.0f, 2.0f, 0.5f})
    {
        set("D_Swing", swing);
        for (int b = 0; b < 20; ++b)
        {
            cEffectBuffers buffers;
            noise.fill(buffers);
            run(*block, buffers);
            for (int i = 0; i < kFrames; ++i)
            {
                ASSERT_TRUE(std::isfinite(buffers.fLeft[i]) && std::isfinite(buffers.fRight[i]))
                    << "Swing " << swing << " block " << b;
                loudest = std::max({loudest, std::fabs(buffers.fLeft[i]), std::fabs(buffers.fRight[i])});
            }
        }
    }
    // Unit noise fed back at 0.999 stays within a few hundred.
    EXPECT_LT(loudest, 1e4f);
}

// The swing echo is scaled by G = m^s before the loop filters and by 2 / G after them: lowering Level
// (G) must not scale what the filters still hold from the old G by the new 2 / G.
TEST_F(cDelayBlock, LoweringTheLevelWithTheLoopFiltersOnGivesNoBurst)
{
    for (const float lowered : {0.001f, 1e-20f})
    {
        auto block = makeDelay();
        set("D_Level", 0.67f);
        set("D_Filter_Hi", 0.3f);
        set("D_Filter_Lo", 0.1f);
        set("D_Time", 0.05f);
        cNoise noise;
        float before = 0.0f;
        float after = 0.0f;
        for (int b = 0; b < 80; ++b)
        {
            if (b == 40)
                set("D_Level", lowered);
            cEffectBuffers buffers;
            noise.fill(buffers);
            run(*block, buffers);
            for (int i = 0; i < kFrames; ++i)
            {
                float& loudest = b < 40 ? before : after;
                loudest = std::max({loudest, std::fabs(buffers.fLeft[i]), std::fabs(buffers.fRight[i])});
            }
        }
        // Without feedback only the swing echo is left: no louder than the echoes were.
        EXPECT_LT(after, 2.0f * before) << "Level " << lowered;
    }
}

} // namespace
