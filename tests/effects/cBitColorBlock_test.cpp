/*
 * Tests the block built by the fixture as "cBitColor" with prefix "B_". Its output takes only the
 * values -0.1, 0 and 0.1, whatever its parameters hold, and it reports level 1. It binds its
 * eleven prefixed parameters plus "XMod" in order, with fixed initial values. Silent input, the
 * channel count and short frame counts are each handled as checked below.
 */
#include "tests/effects/EffectTestSupport.h"

namespace
{

using namespace qrvtest;

class cBitColorBlock : public EffectFixture
{
};

TEST_F(cBitColorBlock, QuantisesToThreeLevelsWhateverItsParametersHold)
{
    auto block = make("cBitColor", "B_");
    // Pairs by position: 0.00011 maps to 0.1, but 0.0001 and -0.0001 map to 0, and -0.0002 maps to
    // -0.1. So the cut lies between 0.0001 and 0.00011 in magnitude.
    const float in[] = {0.5f, -0.00005f, 0.0001f, -0.0002f, -0.0001f, 0.00011f, -7.0f, 0.0f};
    const float out[] = {0.1f, 0.0f, 0.0f, -0.1f, 0.0f, 0.1f, -0.1f, 0.0f};
    // Settings accumulate from one name to the next; the empty name sets nothing and reruns with
    // all of them at 0.9.
    for (const char* name : {"Enable", "Mix", "DegradeSR", "BitDepth", "DegradeModRate", "DegradeModDepth",
                             "Alias", "Feedback", "XMod2Feedback", "XMod2SR", "XMod2Mix", ""})
    {
        if (*name)
            set(std::string("B_") + name, 0.9f);
        cEffectBuffers buffers;
        for (int i = 0; i < kFrames; ++i)
            buffers.fLeft[i] = buffers.fRight[i] = in[i % 8];
        EXPECT_EQ(run(*block, buffers), 1.0f);
        for (int i = 0; i < kFrames; ++i)
        {
            ASSERT_EQ(buffers.fLeft[i], out[i % 8]) << name << " frame " << i;
            ASSERT_EQ(buffers.fRight[i], out[i % 8]) << name << " frame " << i;
        }
    }
}

TEST_F(cBitColorBlock, BindsItsElevenParametersAndCreatesXMod)
{
    make("cBitColor", "B_");
    const std::pair<const char*, float> params[] = {{"B_Enable", 0.0f},         {"B_Mix", 1.0f},
                                                    {"B_DegradeSR", 0.5f},      {"B_BitDepth", 1.0f},
                                                    {"B_DegradeModRate", 0.1f}, {"B_DegradeModDepth", 0.1f},
                                                    {"B_Alias", 0.2f},          {"B_Feedback", 0.5f},
                                                    {"B_XMod2Feedback", 0.5f},  {"B_XMod2SR", 0.5f},
                                                    {"B_XMod2Mix", 0.5f},       {"XMod", 0.0f}};
    int previous = -1;
    for (const auto& [name, initial] : params)
    {
        const int id = fStore->lookupId(name);
        ASSERT_NE(id, -1) << name;
        // Ids must rise in the listed order, and each parameter must hold its listed initial
        // value.
        EXPECT_GT(id, previous) << name << " bound out of order";
        previous = id;
        EXPECT_EQ(fStore->getFloat(id), initial) << name;
    }
    EXPECT_NE(fStore->lookupId("B_Mix.Default"), -1);
}

TEST_F(cBitColorBlock, SilenceReportsLevelOneAndChannelCountsAreRespected)
{
    auto block = make("cBitColor", "B_");
    cEffectBuffers buffers;
    // A silent input's buffers hold whatever they held: silence gives zeros all the same.
    for (int i = 0; i < kFrames; ++i)
        buffers.fLeft[i] = buffers.fRight[i] = 0.5f;
    // A level of 0 marks the input as silent: the stale 0.5 values come back as zeros.
    EXPECT_EQ(run(*block, buffers, 0.0f), 1.0f);
    for (int i = 0; i < kFrames; ++i)
    {
        ASSERT_EQ(buffers.fLeft[i], 0.0f) << i;
        ASSERT_EQ(buffers.fRight[i], 0.0f) << i;
    }

    for (int i = 0; i < kFrames; ++i)
        buffers.fLeft[i] = buffers.fRight[i] = 0.5f;
    // With one channel only the left is processed (0.5 becomes 0.1) and the right keeps 0.5. With
    // zero channels the right stays as it is.
    EXPECT_EQ(run(*block, buffers, 1.0f, 1), 1.0f);
    EXPECT_EQ(buffers.fLeft[63], 0.1f);
    EXPECT_EQ(buffers.fRight[0], 0.5f);
    EXPECT_EQ(run(*block, buffers, 0.0f, 0), 1.0f);
    EXPECT_EQ(buffers.fRight[0], 0.5f);

    // Fewer frames than the block: only those are touched.
    float level = 1.0f;
    // A 16-frame call touches frames 0–15 only, so frame 16 keeps 0.5.
    block->processAudio(16, 2, buffers.get(), &level);
    EXPECT_EQ(buffers.fRight[15], 0.1f);
    EXPECT_EQ(buffers.fRight[16], 0.5f);
}

} // namespace
