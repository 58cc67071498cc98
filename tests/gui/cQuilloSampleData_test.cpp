/*
 * Checks the sample buffers made by createQuilloSampleData and createQuilloSampleDataFromWav.
 * Channels are stored one after another, each described by a start and end index, and followed by
 * one spare zero sample. A buffer past the limits, or a wav that cannot be read, becomes one empty
 * channel holding only that zero. Wav samples are scaled so that the largest signed value reaches
 * 0.758.
 */
#include "engine/Gui/cQuilloSampleData.h"

#include "tests/gui/DrawingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// The creators' results, kept for the whole test.
std::vector<std::shared_ptr<iUserResourceBase>> gMade;

// Keeps the object alive in gMade before returning a reference into it. Without that, a temporary
// made in the caller's expression would be freed while the reference is still in use.
cQuilloSampleData& asData(std::shared_ptr<iUserResourceBase> iObject)
{
    gMade.push_back(iObject);
    auto* data = dynamic_cast<cQuilloSampleData*>(iObject.get());
    EXPECT_NE(data, nullptr);
    return *data;
}

void expectEmpty(const cQuilloSampleData& iData)
{
    EXPECT_EQ(iData.fNumChannels, 1);
    ASSERT_EQ(iData.fChannels.size(), 1u);
    EXPECT_EQ(iData.fChannels[0].fStart, 0);
    EXPECT_EQ(iData.fChannels[0].fEnd, 0);
    EXPECT_EQ(iData.fSamples, std::vector<float>{0.0f});
}

TEST(QuilloSampleData, ASilentBufferHasOneSpareZero)
{
    const cQuilloSampleDataCreation creation{1000, 2};
    auto object = createQuilloSampleData(0, nullptr, "createSampleBufferDummy", &creation);
    const cQuilloSampleData& data = asData(object);
    EXPECT_EQ(data.fSamples.size(), 2001u);
    EXPECT_EQ(data.fNumChannels, 2);
    ASSERT_EQ(data.fChannels.size(), 2u);
    EXPECT_EQ(data.fChannels[0].fStart, 0);
    EXPECT_EQ(data.fChannels[0].fEnd, 1000);
    EXPECT_EQ(data.fChannels[1].fStart, 1000);
    EXPECT_EQ(data.fChannels[1].fEnd, 2000);
}

TEST(QuilloSampleData, BuffersBeyondTheLimitsAreOneEmptyChannel)
{
    // Refused cases: negative frames, 0 or 65 channels, more than 2^27 frames, and 2^26 frames x 3
    // channels, which passes the frame limit but not the total.
    for (const cQuilloSampleDataCreation creation :
         {cQuilloSampleDataCreation{-1, 1}, cQuilloSampleDataCreation{10, 0},
          cQuilloSampleDataCreation{10, 65}, cQuilloSampleDataCreation{(1 << 27) + 1, 1},
          cQuilloSampleDataCreation{1 << 26, 3}})
    {
        SCOPED_TRACE(std::to_string(creation.fFrames) + " x " + std::to_string(creation.fChannels));
        expectEmpty(asData(createQuilloSampleData(0, nullptr, "b", &creation)));
    }
    const cQuilloSampleDataCreation none{0, 1};
    // Zero frames is allowed and leaves only the spare sample.
    EXPECT_EQ(asData(createQuilloSampleData(0, nullptr, "b", &none)).fSamples.size(), 1u);
}

TEST(QuilloSampleData, AWavIsCopiedChannelByChannelAndScaledToItsPeak)
{
    // The input is interleaved; the stored layout is channel 0 (0.5, -0.75, 0.25) followed by
    // channel 1 (0.1, 0.25, -0.2).
    const std::string wav = qrvtest::floatWav(2, {0.5f, 0.1f, -0.75f, 0.25f, 0.25f, -0.2f});
    const cQuilloSampleData& data =
        asData(createQuilloSampleDataFromWav(int(wav.size()), wav.data(), "s.wav", nullptr));
    EXPECT_EQ(data.fNumChannels, 2);
    ASSERT_EQ(data.fChannels.size(), 2u);
    EXPECT_EQ(data.fChannels[1].fStart, 3);
    EXPECT_EQ(data.fChannels[1].fEnd, 6);
    // The peak 0.5 (the largest signed value) scales by 1.516; -0.75 goes beyond -0.758.
    const float scale = 0.758f / 0.5f;
    EXPECT_NEAR(scale, 1.516f, 1e-6f);
    const std::vector<float> expected{0.5f, -0.75f, 0.25f, 0.1f, 0.25f, -0.2f};
    ASSERT_EQ(data.fSamples.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(data.fSamples[i], expected[i] * scale, 1e-6f) << i;
}

TEST(QuilloSampleData, NoPositiveSampleScalesByOneAndNonFiniteSamplesReadZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Infinity is read as zero before the peak is found, so no positive sample remains and the
    // scale is 1.
    const std::string wav = qrvtest::floatWav(1, {-0.5f, nan, inf, -0.25f});
    const cQuilloSampleData& data =
        asData(createQuilloSampleDataFromWav(int(wav.size()), wav.data(), "n.wav", nullptr));
    EXPECT_EQ(data.fSamples, (std::vector<float>{-0.5f, 0.0f, 0.0f, -0.25f}));
}

TEST(QuilloSampleData, AnUnreadableWavIsOneEmptyChannel)
{
    const std::string junk = "RIFF....WAVEjunk";
    expectEmpty(asData(createQuilloSampleDataFromWav(int(junk.size()), junk.data(), "j.wav", nullptr)));
    // A null, zero-length input is treated like a damaged file.
    expectEmpty(asData(createQuilloSampleDataFromWav(0, nullptr, "missing.wav", nullptr)));
}
} // namespace
