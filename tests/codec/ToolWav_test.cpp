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
// Streamed in blocks of several sizes, a file has the bytes of the same frames written whole, and reads
// back as those frames: a pair's interleaving runs its vector steps and its tail.
class ToolWavStreamed : public ::testing::TestWithParam<int>
{
};

TEST_P(ToolWavStreamed, AStreamedFileEqualsTheWholeOne)
{
    const int numChannels = GetParam();
    const int frames = 20011;
    qrvtest::TempRoot root;
    cToolWav whole;
    whole.fSampleRate = 44100.0f;
    for (int c = 0; c < numChannels; ++c)
        whole.fChannels.push_back(omactest::DrumHit(frames, 300.0 + 70 * c, uint32_t(c + 5), 0.5));
    std::string error;
    ASSERT_TRUE(WriteToolWav(root.sub("whole.wav"), whole, error)) << error;
    cToolWavWriter writer;
    ASSERT_TRUE(writer.open(root.sub("streamed.wav"), 44100.0f, numChannels, error)) << error;
    const int sizes[] = {300, 64, 7, 1, 17000, 512};
    for (int start = 0, step = 0; start < frames; ++step)
    {
        const int count = std::min(sizes[step % 6], frames - start);
        const float* block[3];
        for (int c = 0; c < numChannels; ++c)
            block[c] = whole.fChannels[size_t(c)].data() + start;
        ASSERT_TRUE(writer.write(block, count));
        start += count;
    }
    ASSERT_TRUE(writer.close(error)) << error;
    EXPECT_EQ(writer.getFrames(), frames);
    EXPECT_TRUE(qrvtest::TempRoot::readFile(root.sub("streamed.wav")) ==
                qrvtest::TempRoot::readFile(root.sub("whole.wav")));
    if (numChannels > 2)
        return;
    cToolWav read;
    ASSERT_TRUE(ReadToolWav(root.sub("streamed.wav"), read, error)) << error;
    EXPECT_EQ(read.fChannels, whole.fChannels);
}

INSTANTIATE_TEST_SUITE_P(OneToThreeChannels, ToolWavStreamed, ::testing::Values(1, 2, 3));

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
