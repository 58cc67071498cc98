#include "tools/make_kit/KitSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kKitRate = 44100.0;

// A mono sample: iLead frames alternating at iLeadLevel, then a hit at 0.8 decaying over iHit frames.
tKitChannels LeadAndHit(size_t iLead, float iLeadLevel, size_t iHit)
{
    std::vector<float> samples;
    for (size_t i = 0; i < iLead; ++i)
        samples.push_back(i % 2 ? -iLeadLevel : iLeadLevel);
    for (size_t i = 0; i < iHit; ++i)
        samples.push_back(0.8f * std::pow(0.999f, float(i)) * (i % 2 ? -1.0f : 1.0f));
    return {samples};
}

float LargestStep(const std::vector<float>& iSamples, size_t iFrom, size_t iEnd)
{
    float step = 0.0f;
    for (size_t i = std::max<size_t>(iFrom, 1); i < iEnd; ++i)
        step = std::max(step, std::fabs(iSamples[i] - iSamples[i - 1]));
    return step;
}
} // namespace

// The lead-in goes: a near-silent one up to half a millisecond (22 frames) before the sound starts, a
// louder one up to 6 ms (265 frames) before the hit comes within 8 dB of its peak. What is kept fades in
// from zero, and a sample that starts with its hit stays as it was.
TEST(KitSamples, TheLeadInIsTrimmedAndTheCutFadedIn)
{
    struct Case
    {
        size_t fLead;
        float fLevel;
        size_t fTrimmed;
    };
    for (const Case& c : {Case{0, 0.0f, 0}, Case{1000, 0.002f, 978}, Case{1000, 0.08f, 735}})
    {
        SCOPED_TRACE(c.fLead);
        tKitChannels sample = LeadAndHit(c.fLead, c.fLevel, 5000);
        const tKitChannels source = sample;
        EXPECT_EQ(TrimKitLeadIn(sample, kKitRate), c.fTrimmed);
        const std::vector<float>& out = sample[0];
        ASSERT_EQ(out.size(), source[0].size() - c.fTrimmed);
        if (c.fTrimmed == 0)
        {
            EXPECT_EQ(sample, source);
            continue;
        }
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_LE(LargestStep(out, 0, 22), 2.0f * c.fLevel);
        EXPECT_TRUE(std::equal(out.begin() + 22, out.end(), source[0].begin() + long(c.fTrimmed + 22)));
    }
}

// A sample still sounding in its last 5 ms fades out over 5 ms, closing where it was last louder than 60 dB
// under its peak (what followed is dropped): its last frame is silent and the fade takes no step larger than
// the sound's own. One that decayed before its end stays as it was.
TEST(KitSamples, ASoundCutWhileAudibleFadesOut)
{
    struct Case
    {
        size_t fQuietTail; // frames at -70 dB after the tone
        float fToneLevel;  // the tone's level after the hit, under the hit's 0.8
        bool fFaded;
    };
    for (const Case& c : {Case{0, 0.08f, true}, Case{88, 0.02f, true}, Case{2000, 0.0f, false}})
    {
        SCOPED_TRACE(c.fQuietTail);
        tKitChannels sample = LeadAndHit(0, 0.0f, 1000);
        for (size_t i = 0; i < 4000; ++i)
            sample[0].push_back(c.fToneLevel * float(std::sin(0.3 * double(i))));
        sample[0].resize(sample[0].size() + c.fQuietTail, 0.8f * 0.0003f);
        const tKitChannels source = sample;
        EXPECT_EQ(FadeOutKitEnd(sample, kKitRate), c.fFaded);
        if (!c.fFaded)
        {
            EXPECT_EQ(sample, source);
            continue;
        }
        const std::vector<float>& out = sample[0];
        const size_t closed = source[0].size() - c.fQuietTail, fade = 221;
        ASSERT_EQ(out.size(), closed);
        EXPECT_LE(std::fabs(out.back()), 0.8f * 0.001f);
        EXPECT_TRUE(std::equal(out.begin(), out.end() - long(fade), source[0].begin()));
        EXPECT_LE(LargestStep(out, closed - fade, closed), LargestStep(source[0], 1001, closed - fade));
    }
}

// Loudness is the RMS of the first 150 ms; frames the sample does not have count as silence.
TEST(KitSamples, LoudnessIsTheRmsOfTheFirst150Ms)
{
    EXPECT_NEAR(KitLoudnessDb({std::vector<float>(6615, 0.5f)}, kKitRate), -6.02, 0.01);
    EXPECT_NEAR(KitLoudnessDb({std::vector<float>(20000, 0.5f), std::vector<float>(20000, 0.5f)}, kKitRate),
                -6.02, 0.01);
    EXPECT_NEAR(KitLoudnessDb({std::vector<float>(3308, 0.5f)}, kKitRate), -9.03, 0.01);
    EXPECT_EQ(KitLoudnessDb({std::vector<float>(100, 0.0f)}, kKitRate), -999.0);
}

// The layers of a stroke share the range evenly, the mean step from the softest to the loudest (at least
// 1 dB); each layer's gain brings it to the loudest one's loudness less the ranges above it, so the sampler,
// which lifts a layer by those ranges, plays every layer as loud as the loudest.
TEST(KitSamples, LayersShareTheRangeAndPlayAsLoudAsTheLoudest)
{
    struct Case
    {
        std::vector<double> fLoudness; // softest first
        double fRange;
        std::vector<double> fGain;
    };
    const Case cases[] = {
        {{-12.0}, 6.0, {0.0}},
        {{-20.0, -17.0, -14.0}, 3.0, {0.0, 0.0, 0.0}},
        {{-20.0, -12.0, -14.0}, 3.0, {0.0, -5.0, 0.0}},
        {{-10.0, -10.5}, 1.0, {-1.5, 0.0}},
        {{-30.0, -21.0, -20.0, -19.0}, 3.67, {-0.01, -5.34, -2.67, 0.0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fLoudness.size());
        const cKitLayerLevels levels = MatchKitLayers(c.fLoudness);
        ASSERT_EQ(levels.fRangeDb, std::vector<double>(c.fLoudness.size(), c.fRange));
        ASSERT_EQ(levels.fGainDb.size(), c.fGain.size());
        for (size_t k = 0; k < c.fGain.size(); ++k)
        {
            EXPECT_NEAR(levels.fGainDb[k], c.fGain[k], 0.01) << k;
            const double above = double(c.fGain.size() - 1 - k) * c.fRange;
            EXPECT_NEAR(c.fLoudness[k] + levels.fGainDb[k] + above, c.fLoudness.back(), 1e-9) << k;
        }
    }
}
