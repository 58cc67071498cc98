// A plug chain at rest in a graph: a road closed at rest is cut (not pulled, left out of its
// neighbours' wakes and kept mixes) and comes back gliding, to the same samples as a chain that never
// stopped; a chain resting at one gain hands it on as its level, to the same bits as its own multiply.
#include "effects/cPlugChainBlock.h"
#include "platform/audio/BlockSystem/cPortData.h"
#include "tests/blocks/BlockTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <algorithm>
#include <vector>

namespace
{

using namespace qrvtest;

class PlugChainAtRest : public BlockGraph
{
protected:
    std::shared_ptr<Block::cPlugChainBlock> chain(const std::string& iName, const std::string& iRows,
                                                  const std::string& iPrefix)
    {
        auto block = std::make_shared<Block::cPlugChainBlock>(
            blockSpec(iName, "cPlugChain", "plug\tparam\tvalue\tmin\tmax\n" + iRows, iPrefix), true);
        fRoot->addBlock(iName, block);
        return block;
    }
    Block::cPortData* port(const std::shared_ptr<Block::iBlock>& iBlock, int iId)
    {
        return static_cast<Block::cPortData*>(iBlock->getPortManager()->getPort(iId));
    }
    // runBlock (after a first one), with iId set to iValue after "TimeStamp": the change reaches its
    // listeners after those that pull at the tick (a gain block's pre-pull). Returns the level.
    float runBlockChangedLate(int iId, float iValue)
    {
        fStore->setFloat(fTimeStampId, static_cast<float>(fStamp));
        fStore->setFloat(iId, iValue);
        fStore->dispatchNotifications(fHandleB);
        fStore->dispatchNotifications(fHandleA);
        float level = 0.0f;
        fOutput.pull(fStamp, Block::kInternalBlockFrames, 2, fOutputBuffers.get(), &level);
        fStamp = (fStamp + Block::kInternalBlockFrames) & (Block::kFrameStampModulo - 1);
        return level;
    }
};

// The content's shape: a dry road and an effect's road from one source, the effect's closed by a gain
// of 0 ahead of a plug that rests on its silence.
TEST_F(PlugChainAtRest, ARoadClosedAtRestIsCutAndComesBackGlidingAsOneThatNeverStopped)
{
    const std::string rows = "gain\tgain\tWet\t0\t1\ngain\tdb\t-6\n";
    // The switch: on at block 3, off again at block 43.
    constexpr int kOn = 3;
    constexpr int kOff = 43;
    constexpr int kBlocks = 300;
    const auto wetAt = [](int iBlock) { return iBlock >= kOn && iBlock < kOff ? 1.0f : 0.0f; };
    constexpr size_t kFrames = Block::kInternalBlockFrames;

    // The reference: the same rows run block by block on the same input, never cut; the expected mix is
    // the dry road's 0.5 plus what it answers.
    const int referenceWet = Model::findOrCreateFloatObject(fStore, "R_Wet", 0.0f);
    Block::cPlugChainBlock reference(
        blockSpec("Ref", "cPlugChain", "plug\tparam\tvalue\tmin\tmax\n" + rows, "R_"), true);
    reference.prepare(44100.0, Block::kInternalBlockFrames);
    reference.setAdopted(true);
    std::vector<std::vector<float>> expected(kBlocks, std::vector<float>(kFrames, 0.5f));
    for (int b = 0; b < kBlocks; ++b)
    {
        fStore->setFloat(referenceWet, wetAt(b));
        fStore->dispatchNotifications(fHandleA);
        cTestBuffers buffers(2, 0.5f);
        float level = 1.0f;
        reference.processAudio(Block::kInternalBlockFrames, 2, buffers.get(), &level);
        if (level != 0.0f)
            for (size_t i = 0; i < kFrames; ++i)
                expected[static_cast<size_t>(b)][i] = 0.5f + buffers.fData[0][i];
    }

    const int wetId = Model::findOrCreateFloatObject(fStore, "W_Wet", 0.0f);
    auto source = add<cConstantSource>("Src");
    source->fValue = 0.5f;
    source->fChannelStep = 0.0f;
    auto wet = chain("Wet", rows, "W_");
    fRoot->connect("Src.out", "outAudio");
    fRoot->connect("Src.out", "Wet.in");
    fRoot->connect("Wet.out", "outAudio");
    prepare();
    Block::cPortData* sourceOut = port(source, Block::kFirstOutputPortId);
    Block::cPortData* rootOut =
        port(fRootBlock, Block::findPortId(*fRootBlock->getPortManager(), "outAudio"));
    std::vector<std::vector<float>> output(kBlocks, std::vector<float>(kFrames, 0.0f));
    const auto run = [&](int iBlock)
    {
        fStore->setFloat(wetId, wetAt(iBlock));
        source->wake(0);
        runBlock();
        std::copy(fOutputBuffers.fData[0].begin(), fOutputBuffers.fData[0].end(),
                  output[static_cast<size_t>(iBlock)].begin());
    };
    run(0);
    NoAllocScope noAlloc;
    for (int b = 1; b < kOn; ++b)
        run(b);
    // Cut: the source's one puller takes it straight, and a wake of the mix leaves the road disarmed.
    const bool cutBeforeTheSwitch = wet->isCut();
    const bool keptBeforeTheSwitch = sourceOut->keepsMixForOthers();
    const bool armedBeforeTheSwitch = rootOut->fSourceStates[1].fActive;
    // Switched on while the source sounds: the road glides in from that block.
    for (int b = kOn; b < kOff; ++b)
        run(b);
    const bool cutWhileOn = wet->isCut();
    const bool keptWhileOn = sourceOut->keepsMixForOthers();
    // And off again: once the glide is over the road is cut, the output the dry road alone.
    for (int b = kOff; b < kBlocks; ++b)
        run(b);
    const bool cutAtTheEnd = wet->isCut();
    // A monitor pulling the cut chain's input gets the source's mix: the source keeps it again.
    port(wet, 0)->countOutsidePull(1);
    const bool keptForAMonitor = sourceOut->keepsMixForOthers();
    noAlloc.end();
    port(wet, 0)->countOutsidePull(-1);

    EXPECT_TRUE(cutBeforeTheSwitch);
    EXPECT_FALSE(keptBeforeTheSwitch);
    EXPECT_FALSE(armedBeforeTheSwitch);
    EXPECT_FALSE(cutWhileOn);
    EXPECT_TRUE(keptWhileOn);
    EXPECT_TRUE(cutAtTheEnd);
    EXPECT_TRUE(keptForAMonitor);
    for (int b = 0; b < kBlocks; ++b)
        ASSERT_EQ(output[static_cast<size_t>(b)], expected[static_cast<size_t>(b)]) << b;
    EXPECT_GT(output[kOff - 1][0], 0.74f);
    EXPECT_EQ(output[kBlocks - 1], std::vector<float>(kFrames, 0.5f));
}

// A road opened by a change that comes once the block's pulls have begun, after the source it shares
// with a gain block was passed on to that gain without its mix kept: it opens from the next block, as
// one switched then, and never takes an older block's samples for this one's.
TEST_F(PlugChainAtRest, ARoadOpenedAfterItsSourceWasPulledOpensFromTheNextBlock)
{
    const std::string rows = "gain\tgain\tWet\t0\t1\ngain\tdb\t-6\n";
    constexpr int kOn = 5; // the switch comes late in this block
    constexpr int kBlocks = 40;
    constexpr size_t kFrames = Block::kInternalBlockFrames;
    // The source's samples: a ramp on both channels, sample n of its life n + 1.
    const auto input = [](int iBlock, size_t iFrame)
    { return static_cast<float>(static_cast<size_t>(iBlock) * kFrames + iFrame + 1); };

    // The reference: the same rows on the same input, switched on at the block after.
    const int referenceWet = Model::findOrCreateFloatObject(fStore, "R_Wet", 0.0f);
    Block::cPlugChainBlock reference(
        blockSpec("Ref", "cPlugChain", "plug\tparam\tvalue\tmin\tmax\n" + rows, "R_"), true);
    reference.prepare(44100.0, Block::kInternalBlockFrames);
    reference.setAdopted(true);
    std::vector<std::vector<float>> expected(kBlocks, std::vector<float>(kFrames));
    for (int b = 0; b < kBlocks; ++b)
    {
        fStore->setFloat(referenceWet, b > kOn ? 1.0f : 0.0f);
        fStore->dispatchNotifications(fHandleA);
        cTestBuffers buffers(2);
        for (auto& channel : buffers.fData)
            for (size_t i = 0; i < kFrames; ++i)
                channel[i] = input(b, i);
        float level = 1.0f;
        reference.processAudio(Block::kInternalBlockFrames, 2, buffers.get(), &level);
        for (size_t i = 0; i < kFrames; ++i)
            expected[static_cast<size_t>(b)][i] = input(b, i) + (level != 0.0f ? buffers.fData[0][i] : 0.0f);
    }

    const int wetId = Model::findOrCreateFloatObject(fStore, "W_Wet", 0.0f);
    add<cCountingSource>("Src");
    set("P_Gain", 1.0f);
    make("Pre", "cGain", "", "P_");
    auto wet = chain("Wet", rows, "W_");
    fRoot->connect("Src.out", "Pre.in");
    fRoot->connect("Src.out", "Wet.in");
    fRoot->connect("Pre.out", "outAudio");
    fRoot->connect("Wet.out", "outAudio");
    prepare();
    std::vector<std::vector<float>> output(kBlocks, std::vector<float>(kFrames, 0.0f));
    const auto keep = [&](int iBlock)
    {
        std::copy(fOutputBuffers.fData[0].begin(), fOutputBuffers.fData[0].end(),
                  output[static_cast<size_t>(iBlock)].begin());
    };
    runBlock();
    keep(0);
    NoAllocScope noAlloc;
    for (int b = 1; b < kOn; ++b)
    {
        runBlock();
        keep(b);
    }
    const bool cutBeforeTheSwitch = wet->isCut();
    runBlockChangedLate(wetId, 1.0f);
    keep(kOn);
    for (int b = kOn + 1; b < kBlocks; ++b)
    {
        runBlock();
        keep(b);
    }
    noAlloc.end();

    EXPECT_TRUE(cutBeforeTheSwitch);
    EXPECT_FALSE(wet->isCut());
    for (int b = 0; b < kBlocks; ++b)
        ASSERT_EQ(output[static_cast<size_t>(b)], expected[static_cast<size_t>(b)]) << b;
}

// A chain whose input another port pulls as well (a tap on it) is not cut, and one cut before the tap
// was made leaves its input to the tap: the tap hears its source's samples of each block, never those
// of a block the source's port kept earlier.
TEST_F(PlugChainAtRest, AChainWhoseInputIsTappedLeavesItToTheTap)
{
    constexpr size_t kFrames = Block::kInternalBlockFrames;
    const int wetId = Model::findOrCreateFloatObject(fStore, "W_Wet", 0.0f);
    add<cCountingSource>("Src");
    auto wet = chain("Wet", "gain\tgain\tWet\t0\t1\n", "W_");
    fRoot->connect("Src.out", "outAudio");
    fRoot->connect("Src.out", "Wet.in");
    fRoot->connect("Wet.out", "outAudio");
    prepare();
    std::vector<int> wrongBlocks;
    const auto run = [&](int iBlock)
    {
        fStore->setFloat(wetId, iBlock >= 10 && iBlock < 20 ? 1.0f : 0.0f);
        runBlock();
        if (iBlock < 2)
            return;
        cTestBuffers tapped;
        float level = 0.0f;
        Block::cConnection(fRootBlock, "outSecond", true)
            .pull((fStamp - 64) & (Block::kFrameStampModulo - 1), 64, 2, tapped.get(), &level);
        const float first = static_cast<float>(static_cast<size_t>(iBlock) * kFrames + 1);
        if (level != 1.0f || tapped.at(0, 0) != first || tapped.at(1, 63) != first + 63.0f)
            wrongBlocks.push_back(iBlock);
    };
    run(0);
    run(1);
    const bool cutBeforeTheTap = wet->isCut();
    // The tap, made while the chain is cut; the chain opened at block 10 and closed again at 20.
    fRoot->connect("Wet.in", "outSecond");
    for (int b = 2; b < 250; ++b)
        run(b);

    EXPECT_TRUE(cutBeforeTheTap);
    EXPECT_FALSE(wet->isCut());
    EXPECT_EQ(wrongBlocks, std::vector<int>{});
}

// A chain resting at one gain that is not 1 (a stem's level) hands its block on untouched at that level:
// the port that takes it scales it to the bits of the chain's own multiply.
TEST_F(PlugChainAtRest, AChainRestingAtOneGainHandsItOnAsItsLevel)
{
    auto source = add<cConstantSource>("Src");
    source->fValue = 0.3f;
    source->fSquare = true;
    auto stem = chain("Stem", "gain\tdb\t-7.5\n", "S_");
    fRoot->connect("Src.out", "Stem.in");
    fRoot->connect("Stem.out", "outAudio");
    prepare();
    source->wake(0);
    runBlock();
    const std::vector<std::vector<float>> multiplied = fOutputBuffers.fData;
    float factor = 0.0f;
    ASSERT_TRUE(stem->passesAtRest(factor));
    EXPECT_NE(factor, 1.0f);
    EXPECT_EQ(multiplied[0][0], 0.3f * factor);
    std::vector<std::vector<float>> passed = multiplied;
    float level = 0.0f;
    {
        NoAllocScope noAlloc;
        for (int b = 0; b < 3; ++b)
        {
            source->wake(0);
            level = runBlock();
        }
        passed = fOutputBuffers.fData;
    }
    EXPECT_EQ(level, 1.0f);
    EXPECT_EQ(passed, multiplied);
}

} // namespace
