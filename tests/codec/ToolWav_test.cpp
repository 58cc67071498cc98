#include "tools/omac_common/ToolWav.h"

#include "tests/codec/OMACTestSignals.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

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
        written.fChannels.push_back(omactest::DrumHit(3003, 200.0 + 50 * c, uint32_t(c + 1), 0.4));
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
    EXPECT_NE(error.find("missing.wav: No such file or directory"), std::string::npos) << error;
}
// Streamed in blocks, a file has the bytes of the same frames written whole.
TEST(ToolWav, AStreamedFileEqualsTheWholeOne)
{
    qrvtest::TempRoot root;
    cToolWav whole;
    whole.fSampleRate = 44100.0f;
    for (int c = 0; c < 3; ++c)
        whole.fChannels.push_back(omactest::DrumHit(1000, 300.0 + 70 * c, uint32_t(c + 5), 0.5));
    std::string error;
    ASSERT_TRUE(WriteToolWav(root.sub("whole.wav"), whole, error)) << error;
    cToolWavWriter writer;
    ASSERT_TRUE(writer.open(root.sub("streamed.wav"), 44100.0f, 3, error)) << error;
    for (int start = 0; start < 1000; start += 300)
    {
        const float* block[3];
        for (int c = 0; c < 3; ++c)
            block[c] = whole.fChannels[size_t(c)].data() + start;
        ASSERT_TRUE(writer.write(block, std::min(300, 1000 - start)));
    }
    ASSERT_TRUE(writer.close(error)) << error;
    EXPECT_EQ(writer.getFrames(), 1000);
    EXPECT_TRUE(qrvtest::TempRoot::readFile(root.sub("streamed.wav")) ==
                qrvtest::TempRoot::readFile(root.sub("whole.wav")));
}

// The header holds 32-bit sizes: a stream that would pass 4 GiB of samples is refused before any of
// the block is read, and its close reports it instead of writing sizes that wrapped.
TEST(ToolWav, AStreamPastTheSizeTheHeaderHoldsIsAnError)
{
    qrvtest::TempRoot root;
    std::vector<float> samples(64, 0.25f);
    const float* block[16];
    std::fill(std::begin(block), std::end(block), samples.data());
    cToolWavWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(root.sub("long.wav"), 48000.0f, 16, error)) << error;
    ASSERT_TRUE(writer.write(block, 64));
    EXPECT_FALSE(writer.write(block, 1 << 26)) << "2^26 frames of 16 channels: 4 GiB";
    EXPECT_FALSE(writer.write(block, 64)) << "failed for good";
    EXPECT_FALSE(writer.close(error));
    EXPECT_NE(error.find("cannot write " + root.sub("long.wav") + ": more than 4 GiB"), std::string::npos)
        << error;
}
// A file that cannot be made is reported with the system's reason.
TEST(ToolWav, AnOutputThatCannotBeMadeIsReportedWithTheReason)
{
    qrvtest::TempRoot root;
    cToolWavWriter writer;
    std::string error;
    EXPECT_FALSE(writer.open(root.sub("no/out.wav"), 48000.0f, 2, error));
    EXPECT_EQ(error, "cannot write " + root.sub("no/out.wav") + ": No such file or directory");
}
} // namespace
