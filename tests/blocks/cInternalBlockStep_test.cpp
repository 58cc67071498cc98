#include "platform/audio/BlockSystem/cInternalBlockStep.h"

#include "platform/common/Model/iStore.h"
#include "tests/blocks/BlockTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

using namespace qrvtest;

// An output that writes iValue into the buffers it is pulled into and reports iLevel: a level of 0 with
// written buffers is what a pull may leave behind.
struct cScribblingOutput : Block::iProcessor
{
    Block::iBlock* asBlock() override { return nullptr; }
    Block::iPortManager* asPortManager() override { return nullptr; }
    void prepare(double, int) override {}
    void wake(int) override {}
    void process(int, int, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel) override
    {
        for (int c = 0; c < iNumChannels; ++c)
            std::fill(ioBuffers[c], ioBuffers[c] + iNumFrames, fValue);
        *oLevel = fLevel;
    }
    void processMidi(int, int, int, int* oCount, cMidiEvent** oEvents) override
    {
        *oCount = 0;
        *oEvents = nullptr;
    }
    float fValue = 0.5f;
    float fLevel = 1.0f;
};

struct cFinishCase
{
    float fLevel;
    float fExpected; // every sample of both outputs: a silent pull's are left as it left them
};

class InternalBlockStep : public BlockGraph, public ::testing::WithParamInterface<cFinishCase>
{
};

TEST_P(InternalBlockStep, FinishBlockAnswersTheLevelAndLeavesTheOutputsToThePull)
{
    const cFinishCase& param = GetParam();
    Block::cInternalBlockStep step(16);
    step.attach(fStore, fHandleA, fHandleB);
    cScribblingOutput source;
    source.fLevel = param.fLevel;
    Block::cConnection output(&source, Block::kFirstOutputPortId);
    cTestBuffers buffers(2, -1.0f);
    float level = -1.0f;
    {
        NoAllocScope noAlloc;
        step.startBlock();
        level = step.finishBlock(&output, nullptr, 0, nullptr, 2, buffers.get());
    }
    EXPECT_EQ(level, param.fLevel);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < Block::kInternalBlockFrames; ++i)
            ASSERT_EQ(buffers.at(c, i), param.fExpected) << c << ", " << i;
    EXPECT_EQ(step.getFrameStamp(), static_cast<uint32_t>(Block::kInternalBlockFrames));
}

INSTANTIATE_TEST_SUITE_P(Table, InternalBlockStep,
                         ::testing::Values(cFinishCase{1.0f, 0.5f}, cFinishCase{0.25f, 0.5f},
                                           cFinishCase{0.0f, 0.5f}));

TEST_F(BlockGraph, FinishBlockWithoutAGraphIsSilent)
{
    Block::cInternalBlockStep step(16);
    step.attach(fStore, fHandleA, fHandleB);
    cTestBuffers buffers(2, -1.0f);
    step.startBlock();
    EXPECT_EQ(step.finishBlock(nullptr, nullptr, 0, nullptr, 2, buffers.get()), 0.0f);
    EXPECT_EQ(buffers.at(1, 63), -1.0f); // silence: nothing written
    EXPECT_EQ(step.getFrameStamp(), 0u);
}

} // namespace
