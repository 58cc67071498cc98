#include "tools/omac_common/ToolWav.h"

#include "tests/codec/OMACTestSignals.h"
#include "platform/common/DspPeak.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <iterator>
#include <limits>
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
// back as those frames: a pair's interleaving runs its vector steps and its tail, and the writes cross the
// writer's chunk.
class ToolWavStreamed : public ::testing::TestWithParam<int>
{
};

TEST_P(ToolWavStreamed, AStreamedFileEqualsTheWholeOne)
{
    const int numChannels = GetParam();
    const int frames = 70001;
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
    // Every other block with its peak folded in, as a peak scan of the same blocks makes it.
    float peak = 0.0f, scanned = 0.0f;
    for (int start = 0, step = 0; start < frames; ++step)
    {
        const int count = std::min(sizes[step % 6], frames - start);
        const float* block[3];
        for (int c = 0; c < numChannels; ++c)
            block[c] = whole.fChannels[size_t(c)].data() + start;
        if (step % 2 == 0)
        {
            ASSERT_TRUE(writer.write(block, count));
        }
        else
        {
            ASSERT_TRUE(writer.write(block, count, peak));
            for (int c = 0; c < numChannels; ++c)
                scanned = OmxDsp::PeakMagnitude(block[c], count, 1.0f, scanned);
        }
        start += count;
    }
    ASSERT_TRUE(writer.close(error)) << error;
    EXPECT_EQ(writer.getFrames(), frames);
    EXPECT_GT(scanned, 0.0f);
    EXPECT_EQ(peak, scanned);
    EXPECT_TRUE(qrvtest::TempRoot::readFile(root.sub("streamed.wav")) ==
                qrvtest::TempRoot::readFile(root.sub("whole.wav")));
    if (numChannels > 2)
        return;
    cToolWav read;
    ASSERT_TRUE(ReadToolWav(root.sub("streamed.wav"), read, error)) << error;
    EXPECT_EQ(read.fChannels, whole.fChannels);
}

INSTANTIATE_TEST_SUITE_P(OneToThreeChannels, ToolWavStreamed, ::testing::Values(1, 2, 3));

// The peak a write folds in is a peak scan's, wherever the loudest sample lies in a block (the vector
// steps or the tail), and a NaN never becomes it.
struct cPeakCase
{
    int fChannels;
    int fFrames;
    int fLoudFrame;
    int fLoudChannel;
};

class ToolWavPeak : public ::testing::TestWithParam<cPeakCase>
{
};

TEST_P(ToolWavPeak, APeakFoldedIntoTheWriteIsTheScansPeak)
{
    const cPeakCase c = GetParam();
    std::vector<std::vector<float>> channels(size_t(c.fChannels), std::vector<float>(size_t(c.fFrames)));
    for (int ch = 0; ch < c.fChannels; ++ch)
        for (int f = 0; f < c.fFrames; ++f)
            channels[size_t(ch)][size_t(f)] = 0.001f * float((f * 7 + ch * 3) % 11) - 0.005f;
    channels[size_t(c.fLoudChannel)][size_t(c.fLoudFrame)] = -0.75f;
    channels[0][0] = std::numeric_limits<float>::quiet_NaN();
    const float* block[3];
    for (int ch = 0; ch < c.fChannels; ++ch)
        block[ch] = channels[size_t(ch)].data();
    qrvtest::TempRoot root;
    cToolWavWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(root.sub("peak.wav"), 48000.0f, c.fChannels, error)) << error;
    float peak = 0.125f;
    ASSERT_TRUE(writer.write(block, c.fFrames, peak));
    EXPECT_EQ(peak, 0.75f);
    peak = 1.0f;
    ASSERT_TRUE(writer.write(block, c.fFrames, peak));
    EXPECT_EQ(peak, 1.0f) << "a running peak above the block's stays";
    ASSERT_TRUE(writer.close(error)) << error;
}

INSTANTIATE_TEST_SUITE_P(Table, ToolWavPeak,
                         ::testing::Values(cPeakCase{2, 512, 300, 1}, cPeakCase{2, 37, 35, 1},
                                           cPeakCase{2, 37, 20, 0}, cPeakCase{2, 5, 4, 0},
                                           cPeakCase{3, 100, 97, 2}, cPeakCase{1, 40, 33, 0}));

// A write split where it crosses the writer's chunk folds in the whole write's peak under each flush mode a
// host may leave on: flushing alone turns a denormal times 1 into 0, so the kernels' frames taken bare must
// stay those of the whole write.
TEST(ToolWav, AWriteAcrossTheChunkFoldsInTheWholeWritesPeakUnderEachFlushMode)
{
    const int frames = 70001;
    // Denormals growing frame by frame: the peak is the last frame taken bare.
    std::vector<float> samples(frames);
    for (int f = 0; f < frames; ++f)
        samples[size_t(f)] = std::bit_cast<float>(uint32_t(f + 1));
    const float* block[3] = {samples.data(), samples.data(), samples.data()};
    qrvtest::TempRoot root;
    for (const unsigned mode : {0x8000u /* flush to zero */, 0x0040u /* denormals are zero */})
        for (const int channels : {1, 3}) // scanned channel by channel
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << channels << " channels");
            cToolWavWriter writer;
            std::string error;
            ASSERT_TRUE(writer.open(root.sub("denormals.wav"), 48000.0f, channels, error)) << error;
            const unsigned saved = _mm_getcsr();
            _mm_setcsr(saved | mode);
            float peak = 0.0f, scanned = 0.0f;
            const bool written = writer.write(block, frames, peak);
            for (int c = 0; c < channels; ++c)
                scanned = OmxDsp::PeakMagnitude(block[c], frames, 1.0f, scanned);
            _mm_setcsr(saved);
            EXPECT_TRUE(written);
            EXPECT_EQ(std::bit_cast<uint32_t>(peak), std::bit_cast<uint32_t>(scanned));
            EXPECT_TRUE(writer.close(error)) << error;
        }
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
// A write the system refuses (here past a file-size limit) fails the stream for good and close reports it
// with the system's reason, whether it comes while the stream is written or only when close hands the file
// the rest; the path is left without a file.
TEST(ToolWav, AWriteTheSystemRefusesIsReportedByClose)
{
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit oldLimit = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    qrvtest::TempRoot root;
    std::vector<float> samples(512, 0.25f);
    const float* block[2] = {samples.data(), samples.data()};
    // 4 MB of pairs, then 60 KB: the limit passed in the stream, then only at close.
    for (const int blocks : {1024, 15})
    {
        const std::string path = root.sub("limited-" + std::to_string(blocks) + ".wav");
        cToolWavWriter writer;
        std::string error;
        ASSERT_TRUE(writer.open(path, 48000.0f, 2, error)) << error;
        rlimit limit = oldLimit;
        limit.rlim_cur = 50000;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        int firstRefused = -1, refused = 0;
        for (int b = 0; b < blocks; ++b)
            if (!writer.write(block, 512))
            {
                firstRefused = firstRefused < 0 ? b : firstRefused;
                ++refused;
            }
        const bool closed = writer.close(error);
        ::setrlimit(RLIMIT_FSIZE, &oldLimit);
        if (blocks > 15)
        {
            EXPECT_GT(firstRefused, 0);
            EXPECT_EQ(refused, blocks - firstRefused) << "failed for good";
        }
        else
            EXPECT_EQ(refused, 0);
        EXPECT_FALSE(closed);
        EXPECT_EQ(error, "cannot write " + path + ": File too large");
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    ::sigaction(SIGXFSZ, &previous, nullptr);
    for (const auto& entry : std::filesystem::directory_iterator(root.path()))
        EXPECT_EQ(entry.path().filename().string().find("limited"), std::string::npos) << entry.path();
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
