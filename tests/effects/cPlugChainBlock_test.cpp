// The plug-chain block: levels, channels, the mono type, the FX reset and the feedback write-back.
#include "effects/cPlugChainBlock.h"
#include "platform/common/ZRExceptions.h"
#include "tests/effects/EffectTestSupport.h"

#include <cmath>
#include <limits>

namespace
{

using namespace qrvtest;

class cPlugChainBlockTest : public EffectFixture
{
protected:
    std::shared_ptr<Block::cPlugChainBlock> chainBlock(const std::string& iRows, bool iStereo = true)
    {
        Block::cBlockSpec blockSpec = blockRecord(iStereo ? "cPlugChain" : "cPlugChainMono", "C_");
        blockSpec.fArgs = "plug\tparam\tvalue\n" + iRows;
        std::shared_ptr<Block::iBlock> block;
        fFactory->create(block, blockSpec);
        auto chain = std::dynamic_pointer_cast<Block::cPlugChainBlock>(block);
        EXPECT_NE(chain, nullptr);
        chain->prepare(48000.0, kFrames);
        return chain;
    }
    static void fill(cEffectBuffers& oBuffers, float iValue)
    {
        oBuffers.fLeft.assign(kFrames, iValue);
        oBuffers.fRight.assign(kFrames, iValue);
    }
};

TEST_F(cPlugChainBlockTest, RestedSilenceStaysLevelZeroAndRingingDelayMakesSound)
{
    auto filter = chainBlock("lp6\tfreq\t1000\n");
    cEffectBuffers buffers;
    EXPECT_EQ(run(*filter, buffers, 0.0f), 0.0f);
    EXPECT_EQ(buffers.fLeft, std::vector<float>(kFrames, 0.0f));

    auto delay = chainBlock("delay\tmaxTime\t500\n-\ttime\t1\n");
    fill(buffers, 0.5f);
    EXPECT_EQ(run(*delay, buffers), 1.0f);
    // A silent input's buffers were not written: what they hold never reaches the plugs.
    fill(buffers, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(run(*delay, buffers, 0.0f), 1.0f);
    EXPECT_EQ(buffers.fLeft[10], 0.5f);
    for (int i = 0; i < kFrames; ++i)
        ASSERT_TRUE(std::isfinite(buffers.fLeft[i]) && std::isfinite(buffers.fRight[i])) << i;

    // A filter still ringing reads its silent input at once: it decays on zeros.
    fill(buffers, 0.5f);
    EXPECT_EQ(run(*filter, buffers), 1.0f);
    fill(buffers, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(run(*filter, buffers, 0.0f), 1.0f);
    EXPECT_GT(buffers.fLeft[0], 0.0f);
    for (int i = 1; i < kFrames; ++i)
        ASSERT_LT(buffers.fLeft[i], buffers.fLeft[i - 1]) << i;
}

TEST_F(cPlugChainBlockTest, InputLevelIsAppliedBeforeTheChain)
{
    auto block = chainBlock("gain\tdb\t0\n");
    cEffectBuffers buffers;
    fill(buffers, 1.0f);
    EXPECT_EQ(run(*block, buffers, 0.5f), 1.0f);
    EXPECT_EQ(buffers.fLeft[3], 0.5f);
    EXPECT_EQ(buffers.fRight[63], 0.5f);
}

TEST_F(cPlugChainBlockTest, OneChannelAndTheMonoTypesRightChannel)
{
    // One channel: the mono plug runs once, on that channel.
    auto stereo = chainBlock("lp6\tfreq\t1000\n");
    cEffectBuffers one;
    fill(one, 1.0f);
    run(*stereo, one, 1.0f, 1);
    EXPECT_LT(one.fLeft[0], 0.2f);
    EXPECT_EQ(one.fRight, std::vector<float>(kFrames, 1.0f));

    // Two channels: the right one through the mono plug's twin (a fresh block, both at rest).
    cEffectBuffers two;
    fill(two, 1.0f);
    run(*chainBlock("lp6\tfreq\t1000\n"), two);
    EXPECT_EQ(two.fLeft, two.fRight);

    auto mono = chainBlock("lp6\tfreq\t1000\n", false);
    fill(two, 1.0f);
    run(*mono, two);
    EXPECT_LT(two.fLeft[0], 0.2f);
    EXPECT_EQ(two.fRight, std::vector<float>(kFrames, 1.0f));

    // No channels: nothing happens.
    float level = 1.0f;
    mono->processAudio(kFrames, 0, two.get(), &level);
    EXPECT_EQ(level, 1.0f);
}

TEST_F(cPlugChainBlockTest, ResetCounterClearsThePlugsAtTheNextBlock)
{
    EXPECT_EQ(fStore->lookupId("FX_ResetCounter"), -1);
    auto block = chainBlock("delay\tmaxTime\t500\n-\ttime\t10\n");
    EXPECT_EQ(value("FX_ResetCounter"), 0.0f);
    cEffectBuffers buffers;
    fill(buffers, 1.0f);
    run(*block, buffers);
    set("FX_ResetCounter", 1.0f);
    float peak = 0.0f;
    for (int b = 0; b < 20; ++b)
    {
        fill(buffers, 0.0f);
        run(*block, buffers, 0.0f);
        for (float x : buffers.fLeft)
            peak = std::max(peak, std::fabs(x));
    }
    EXPECT_EQ(peak, 0.0f);
    // Processing goes on with the same time.
    fill(buffers, 1.0f);
    run(*block, buffers);
    EXPECT_EQ(buffers.fLeft[0], 0.0f);
    for (int b = 0; b < 7; ++b)
        run(*block, buffers);
    EXPECT_EQ(buffers.fLeft[63], 1.0f);
}

TEST_F(cPlugChainBlockTest, RestedMeterIsWrittenAsZero)
{
    auto block = chainBlock("satLimit\tthreshold\t0\n-\t<0\tMeter\n");
    set("C_Meter", 0.7f);
    cEffectBuffers buffers;
    run(*block, buffers, 0.0f);
    EXPECT_EQ(value("C_Meter"), 0.0f);
}

TEST_F(cPlugChainBlockTest, TableErrorMakesNoBlock)
{
    Block::cBlockSpec blockSpec = blockRecord("cPlugChain", "C_");
    blockSpec.fArgs = "h\nnope\tx\t1\n";
    try
    {
        Block::createPlugChainBlock(blockSpec);
        FAIL() << "made";
    }
    catch (const xZRFormatException& e)
    {
        EXPECT_EQ(std::string(e.what()),
                  "Invalid plug-chain file: proc (cannot find plug: nope) (row 2, column 1)");
    }
}

// A chain whose plugs rest at unity passes sound as it came, and takes a change of a parameter its rows
// bind at the next block.
TEST_F(cPlugChainBlockTest, AChainAtUnityPassesSoundUntilABoundParameterChanges)
{
    Model::findOrCreateFloatObject(fStore, "C_G", 0.5f);
    auto block = chainBlock("gain\tdb\tG\t-12\t12\n");
    cEffectBuffers buffers;
    for (int b = 0; b < 3; ++b)
    {
        fill(buffers, 0.3f);
        EXPECT_EQ(run(*block, buffers), 1.0f);
        EXPECT_EQ(buffers.fLeft, std::vector<float>(kFrames, 0.3f));
    }
    set("C_G", 0.0f);
    fill(buffers, 0.3f);
    run(*block, buffers);
    EXPECT_LT(buffers.fLeft[kFrames - 1], 0.3f);
    for (int b = 0; b < 300; ++b)
        run(*block, buffers);
    fill(buffers, 0.3f);
    run(*block, buffers);
    EXPECT_NEAR(buffers.fLeft[0], 0.3f * std::pow(10.0f, -0.6f), 1e-5f);
}

// A value set at some point of a run of blocks, and whether the block watched at the end (the last
// step) meets it in place: a glide that no sound heard (the chain just prepared, or silent in and out
// in its last block) is complete when the next sound arrives; one over sound, the chain's input or a
// tail of its own, stays a glide.
struct cSettleCase
{
    const char* fName;
    const char* fRows;  // after the header
    const char* fSteps; // 'S' a block of sound, 'Q' a silent block, 'C' the level set from 1 to 0.25
    bool fInPlace;
};

class cPlugChainSettle : public cPlugChainBlockTest, public ::testing::WithParamInterface<cSettleCase>
{
};

TEST_P(cPlugChainSettle, AGlideNoSoundHeardIsCompleteAtTheNextSound)
{
    const cSettleCase& c = GetParam();
    Model::findOrCreateFloatObject(fStore, "C_Level", 1.0f);
    auto block = chainBlock(c.fRows);
    cEffectBuffers buffers;
    for (const char* step = c.fSteps; *step; ++step)
    {
        if (*step == 'C')
        {
            set("C_Level", 0.25f);
            continue;
        }
        fill(buffers, *step == 'S' ? 0.5f : 0.0f);
        run(*block, buffers, *step == 'S' ? 1.0f : 0.0f);
    }
    // A frame of the watched block: the sound (or the tail) of 0.5 at the level it meets.
    const float watched = buffers.fLeft[40];
    if (c.fInPlace)
        EXPECT_EQ(watched, 0.125f);
    else
    {
        EXPECT_GT(watched, 0.125f);
        EXPECT_LT(watched, 0.5f);
    }
}

const char* const kLevelRow = "gain\tgain\tLevel\t0\t1\n";
const char* const kTailAndLevelRows = "delay\tmaxTime\t500\n-\ttime\t1\ngain\tgain\tLevel\t0\t1\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, cPlugChainSettle,
    ::testing::Values(cSettleCase{"SetBeforeTheFirstSoundAfterAPrepare", kLevelRow, "CS", true},
                      cSettleCase{"SetWhileSilent", kLevelRow, "SQCS", true},
                      cSettleCase{"SetWhileSilentAndRunInSilence", kLevelRow, "SQCQQS", true},
                      cSettleCase{"SetJustBeforeTheSilence", kLevelRow, "SCSQS", true},
                      cSettleCase{"SetWhileSounding", kLevelRow, "SCS", false},
                      cSettleCase{"SetWhileATailSounds", kTailAndLevelRows, "SCQ", false}),
    [](const ::testing::TestParamInfo<cSettleCase>& iInfo) { return iInfo.param.fName; });

} // namespace
