#include "tools/omac_common/ToolWav.h"

#include "tests/codec/OMACTestSignals.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

namespace
{
class ToolWavChannels : public ::testing::TestWithParam<int>
{
};

TEST_P(ToolWavChannels, FloatFilesComeBackBitForBit)
{
    qrvtest::TempRoot root;
    cToolWav written;
    written.fSampleRate = 48000.0f;
    for (int c = 0; c < GetParam(); ++c)
        written.fChannels.push_back(omactest::DrumHit(3000, 200.0 + 50 * c, uint32_t(c + 1), 0.4));
    std::string error;
    const std::string path = root.sub("hit.wav");
    ASSERT_TRUE(WriteToolWav(path, written, error)) << error;
    cToolWav read;
    ASSERT_TRUE(ReadToolWav(path, read, error)) << error;
    EXPECT_EQ(read.fSampleRate, 48000.0f);
    EXPECT_EQ(read.fChannels, written.fChannels);
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, ToolWavChannels, ::testing::Values(1, 2));

TEST(ToolWav, RefusesMoreThanTwoChannelsAndMissingFiles)
{
    qrvtest::TempRoot root;
    cToolWav three;
    three.fSampleRate = 44100.0f;
    three.fChannels.assign(3, std::vector<float>(10, 0.25f));
    std::string error;
    ASSERT_TRUE(WriteToolWav(root.sub("three.wav"), three, error)) << error;
    cToolWav read;
    EXPECT_FALSE(ReadToolWav(root.sub("three.wav"), read, error));
    EXPECT_NE(error.find("only mono and stereo files, not 3 channels"), std::string::npos) << error;
    EXPECT_FALSE(ReadToolWav(root.sub("missing.wav"), read, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}
} // namespace
