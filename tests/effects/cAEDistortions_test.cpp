// The two distortion plugs: dry mix, harmonics of each curve, the rest and bypass rules, the band
// edges and the texts.
#include "effects/cAEMagicDistortion.h"
#include "effects/cAESingleBandDistortion.h"
#include "tests/effects/PlugTestSupport.h"

#include <cstdint>

namespace
{

using namespace qrvtest;

// Each frame count below is read at this rate: 4800 frames are 100 ms, and a 1 kHz tone runs
// exactly 100 whole cycles in that window.
constexpr double kDistortionRate = 48000.0;

// Harmonic levels in dBc of a 1 kHz sine of amplitude 0.5 through the plug, measured over 100 ms
// after 100 ms of settling.
struct cHarmonics
{
    // Level at 2 kHz relative to the fundamental, in dB: an amplitude ratio of 0.01 reads as -40.
    double fSecond;
    double fThird;
};

// Processes 9600 frames in place, then measures only frames 4800 to 9599 of the left channel, so
// start-up transients are left out of both the fundamental and the harmonics.
cHarmonics harmonics(iAEPlug& ioPlug)
{
    cStereo signal = sine(9600, 1000.0, kDistortionRate, 0.5f);
    runBlocks(ioPlug, signal);
    const double fundamental = toneAmplitude(signal.fLeft, 4800, 4800, 1000.0, kDistortionRate);
    auto dbc = [&](double iFrequency)
    {
        // Example: a 2 kHz amplitude of 0.005 against a fundamental of 0.5 gives a ratio of 0.01,
        // which is -40 dBc. The 1e-30 keeps log10 finite when a harmonic measures exactly zero,
        // putting the floor near -600 dB.
        return 20.0 *
               std::log10(toneAmplitude(signal.fLeft, 4800, 4800, iFrequency, kDistortionRate) / fundamental +
                          1e-30);
    };
    return {dbc(2000.0), dbc(3000.0)};
}

// The plug is created by factory type name. The tests use shape values 0 to 4 and give amount on a
// 0 to 100 scale.
std::shared_ptr<iAEPlug> distortion(const char* iType, float iShape, float iAmount)
{
    auto plug = makePlug(iType);
    setParam(*plug, "shape", iShape);
    setParam(*plug, "amount", iAmount);
    return plug;
}

// The parameter pairs a plug type name with a shape index; the Combine below gives 2 types by 4
// shapes, 8 cases.
class DistortionMix : public ::testing::TestWithParam<std::tuple<const char*, int>>
{
};

TEST_P(DistortionMix, MixZeroReturnsTheInputBitForBit)
{
    // Amount 100 drives the curve hardest, so any wet signal leaking through at mix 0 would change
    // the output.
    auto plug = distortion(std::get<0>(GetParam()), static_cast<float>(std::get<1>(GetParam())), 100.0f);
    setParam(*plug, "mix", 0.0f);
    cStereo in = sine(1024, 1000.0, kDistortionRate, 0.5f);
    // Every third right sample is overwritten so the two channels differ; this catches one
    // channel's input being written to both outputs.
    for (int i = 0; i < in.frames(); i += 3)
        in.fRight[static_cast<size_t>(i)] = -0.3f;
    cStereo out = in;
    runBlocks(*plug, out);
    // Vector equality is exact, so the dry path at mix 0 may not apply even a rounding-level gain.
    EXPECT_EQ(out.fLeft, in.fLeft);
    EXPECT_EQ(out.fRight, in.fRight);
}

INSTANTIATE_TEST_SUITE_P(cAESingleBandDistortion, DistortionMix,
                         ::testing::Combine(::testing::Values("distort", "magicDistort"),
                                            ::testing::Range(0, 4)));

TEST(cAESingleBandDistortion, SoftClipperMakesOddHarmonicsOnly)
{
    // An odd-symmetric curve makes only odd harmonics: the third must be above -40 dBc while the
    // second stays below -90, near the measurement floor.
    auto plug = distortion("distort", 0.0f, 100.0f);
    const cHarmonics h = harmonics(*plug);
    EXPECT_GT(h.fThird, -40.0);
    EXPECT_LT(h.fSecond, -90.0);
}

TEST(cAESingleBandDistortion, BiasedLimiterMakesASecondHarmonic)
{
    // Shape 1 is asymmetric, so an even harmonic appears even at amount 0.
    auto plug = distortion("distort", 1.0f, 0.0f);
    EXPECT_GT(harmonics(*plug).fSecond, -40.0);
}

TEST(cAESingleBandDistortion, BiasedLimiterAtAmountZeroNearlyPassesASmallSignal)
{
    auto plug = distortion("distort", 1.0f, 0.0f);
    // At amplitude 0.01 the biased curve is close to linear. The check runs over frames 2400 to
    // 4799 and needs an RMS error below 5 % of the input's RMS.
    cStereo in = sine(4800, 1000.0, kDistortionRate, 0.01f);
    cStereo out = in;
    runBlocks(*plug, out);
    double error = 0.0;
    double energy = 0.0;
    for (size_t i = 2400; i < 4800; ++i)
    {
        error += (out.fLeft[i] - in.fLeft[i]) * (out.fLeft[i] - in.fLeft[i]);
        energy += in.fLeft[i] * in.fLeft[i];
    }
    EXPECT_LT(std::sqrt(error / energy), 0.05);
}

// Silence with rested states leaves the buffers alone; bypass leaves them and clears the states, so
// that the next silent block rests at once.
TEST(cAESingleBandDistortion, SilenceAndBypassKeepTheBuffers)
{
    for (const char* type : {"distort", "magicDistort"})
    {
        auto plug = distortion(type, 0.0f, 50.0f);
        // 7.0 marks the buffer, so any write by the plug shows. A fresh plug given silent input
        // must report silence and leave the buffer as it is.
        cStereo marked(64, 7.0f);
        EXPECT_TRUE(runPlug(*plug, marked, true));
        EXPECT_EQ(marked.fLeft, std::vector<float>(64, 7.0f)) << type;

        cStereo signal = sine(64, 1000.0, kDistortionRate, 0.5f);
        // After a real tone the internal states hold energy, so the next silent block is not
        // reported silent and its output differs from the marker.
        EXPECT_FALSE(runPlug(*plug, signal));
        cStereo marked2(64, 7.0f);
        EXPECT_FALSE(runPlug(*plug, marked2, true));
        EXPECT_NE(marked2.fLeft, std::vector<float>(64, 7.0f)) << type << ": states still ring";

        cStereo bypassed(64, 7.0f);
        // Bypass leaves the buffer untouched but clears the states, so the silent block after it
        // is reported silent at once and left alone.
        runPlug(*plug, bypassed, false, true);
        EXPECT_EQ(bypassed.fLeft, std::vector<float>(64, 7.0f)) << type;
        cStereo marked3(64, 7.0f);
        EXPECT_TRUE(runPlug(*plug, marked3, true));
        EXPECT_EQ(marked3.fLeft, std::vector<float>(64, 7.0f)) << type;
    }
}

TEST(cAESingleBandDistortion, StaircaseAtAmountZeroStepsBy1Over64)
{
    auto plug = distortion("distort", 3.0f, 0.0f);
    // A short block is processed first so the plug has run with the set parameters before Shape is
    // called directly. The cast holds only because the "distort" factory type builds a
    // cAESingleBandDistortion.
    cStereo block(4);
    runPlug(*plug, block);
    auto* single = static_cast<cAESingleBandDistortion*>(plug.get());
    const float step = single->Shape(0.5f / 64.0f);
    EXPECT_GT(step, 0.0f);
    EXPECT_EQ(single->Shape(0.0f), 0.0f);
    // Input (m + 0.5) / 64 lies inside step m and must give exactly (m + 1) times the first step.
    // For example, m = 2 takes input 2.5/64 and expects 3 * step. Negative inputs mirror this, and
    // 0 maps to 0.
    for (int m = 0; m < 64; ++m)
    {
        EXPECT_EQ(single->Shape((static_cast<float>(m) + 0.5f) / 64.0f), static_cast<float>(m + 1) * step)
            << m;
        EXPECT_EQ(single->Shape(-(static_cast<float>(m) + 0.5f) / 64.0f), -static_cast<float>(m + 1) * step)
            << m;
    }
}

TEST(cAESingleBandDistortion, SoftClipperNeverExceedsItsCeiling)
{
    for (float amount : {0.0f, 30.0f, 100.0f})
    {
        auto plug = distortion("distort", 0.0f, amount);
        cStereo block(4);
        runPlug(*plug, block);
        auto* single = static_cast<cAESingleBandDistortion*>(plug.get());
        // The output for a huge input is taken as the ceiling. The sweep covers about 4000 points
        // in steps of 0.01, and ASSERT stops at the first breach instead of reporting thousands.
        const float ceiling = single->Shape(1000.0f);
        for (float band = -20.0f; band <= 20.0f; band += 0.01f)
            ASSERT_LE(std::fabs(single->Shape(band)), ceiling) << amount << " " << band;
    }
}

TEST(cAESingleBandDistortion, ShapeFourPassesTheInputAndClearsTheSilentFlag)
{
    for (const char* type : {"distort", "magicDistort"})
    {
        auto plug = distortion(type, 0.0f, 100.0f);
        // Warming at shape 0 first means a clean pass at shape 4 cannot come from empty states.
        // The silent flag is passed as true with a non-silent tone; the plug must clear it and
        // copy the tone exactly.
        cStereo warm = sine(64, 1000.0, kDistortionRate, 0.5f);
        runPlug(*plug, warm);
        setParam(*plug, "shape", 4.0f);
        const cStereo in = sine(64, 700.0, kDistortionRate, 0.5f);
        cStereo out = in;
        EXPECT_FALSE(runPlug(*plug, out, true));
        EXPECT_EQ(out.fLeft, in.fLeft) << type;
        EXPECT_EQ(out.fRight, in.fRight) << type;
    }
}

TEST(cAESingleBandDistortion, LowFreqAboveHighFreqSplitsBothAtLowFreq)
{
    for (const char* type : {"distort", "magicDistort"})
    {
        // Both runs start from the same 3 kHz tone. One run has its high edge set below the low
        // edge, and it must match bit for bit the run with both edges at 5000.
        cStereo outputs[2] = {sine(2048, 3000.0, kDistortionRate, 0.5f),
                              sine(2048, 3000.0, kDistortionRate, 0.5f)};
        for (int k = 0; k < 2; ++k)
        {
            auto plug = distortion(type, 0.0f, 80.0f);
            setParam(*plug, "lowFreq", 5000.0f);
            setParam(*plug, "highFreq", k == 0 ? 1000.0f : 5000.0f);
            runBlocks(*plug, outputs[k]);
        }
        EXPECT_EQ(outputs[0].fLeft, outputs[1].fLeft) << type;
    }
}

TEST(cAESingleBandDistortion, TextsRangesAndNames)
{
    // Parameter lookup is case-sensitive: "Shape" with a capital letter is not found.
    auto plug = CreateAEPlug("distort", nullptr);
    EXPECT_EQ(plug->GetNumParams(), 9);
    EXPECT_EQ(plug->GetParamIndex("refLevel"), 7);
    EXPECT_EQ(plug->GetParamIndex("Shape"), -1);
    std::string text = "unchanged";
    // Index 1 is shown with two decimals, so -3.456 becomes "-3.46". Index 2 is shown as a whole
    // number, so 1234.5 becomes "1234".
    EXPECT_TRUE(plug->ParamValueToText(1, -3.456f, text));
    EXPECT_EQ(text, "-3.46");
    EXPECT_TRUE(plug->ParamValueToText(2, 1234.5f, text));
    EXPECT_EQ(text, "1234");
    text = "unchanged";
    // Index 8 has no text form, and 9 is one past the last parameter; both return false and leave
    // the string unchanged.
    EXPECT_FALSE(plug->ParamValueToText(8, 1.0f, text));
    EXPECT_FALSE(plug->ParamValueToText(9, 1.0f, text));
    EXPECT_EQ(text, "unchanged");
    float lo = -1.0f, hi = -1.0f;
    // An out-of-range index leaves the range outputs unchanged, as the -1 sentinel shows.
    plug->GetParamRange(9, lo, hi);
    EXPECT_EQ(lo, -1.0f);
    plug->GetParamRange(4, lo, hi);
    EXPECT_EQ(lo, 20.0f);
    EXPECT_EQ(hi, 20000.0f);
}

TEST(cAEMagicDistortion, RefLevelChangesNothing)
{
    // Two fresh plugs that differ only in refLevel (0 versus 50) must give bit-identical output on
    // both channels.
    cStereo outputs[2] = {sine(4096, 1000.0, kDistortionRate, 0.5f),
                          sine(4096, 1000.0, kDistortionRate, 0.5f)};
    for (int k = 0; k < 2; ++k)
    {
        auto plug = distortion("magicDistort", 3.0f, 70.0f);
        setParam(*plug, "refLevel", k == 0 ? 0.0f : 50.0f);
        runBlocks(*plug, outputs[k]);
    }
    EXPECT_EQ(outputs[0].fLeft, outputs[1].fLeft);
    EXPECT_EQ(outputs[0].fRight, outputs[1].fRight);
}

TEST(cAEMagicDistortion, BlendAtFullAmountMakesHarmonics)
{
    auto plug = distortion("magicDistort", 3.0f, 100.0f);
    const cHarmonics h = harmonics(*plug);
    EXPECT_GT(std::max(h.fSecond, h.fThird), -60.0);
}

// Each section shape makes some distortion and stays bounded.
TEST(cAEMagicDistortion, EverySectionShapes)
{
    for (int shape = 0; shape < 4; ++shape)
    {
        auto plug = distortion("magicDistort", static_cast<float>(shape), 100.0f);
        const cHarmonics h = harmonics(*plug);
        // -80 dBc is a loose bar: it only shows that each shape does distort.
        EXPECT_GT(std::max(h.fSecond, h.fThird), -80.0) << shape;
    }
}

// Rates a filter cannot be designed for (none yet, or absurd) still give finite output.
TEST(cAEMagicDistortion, OddRatesKeepTheOutputFinite)
{
    for (const char* type : {"distort", "magicDistort"})
        for (float rate : {0.0f, 1.0f, 8000.0f, 1e9f})
            for (int shape = 0; shape < 4; ++shape)
            {
                // The plug's rate varies, including 0 and 1e9, while the test signal is always
                // built at 48 kHz. Only the left channel is checked for finiteness.
                auto plug = makePlug(type, rate);
                setParam(*plug, "shape", static_cast<float>(shape));
                setParam(*plug, "amount", 50.0f);
                cStereo signal = sine(2048, 100.0, kDistortionRate, 0.5f);
                runBlocks(*plug, signal);
                for (float x : signal.fLeft)
                    ASSERT_TRUE(std::isfinite(x)) << type << " shape " << shape << " at " << rate;
            }
}

// Noise at -6 dBFS and a burst at +20 dB, different on each channel.
cStereo stereoNoise(int iFrames)
{
    // A linear congruential generator with a fixed seed gives the same noise on every run. Reading
    // the state as int32 and dividing by 2^31 gives values in [-1, 1).
    cStereo signal(iFrames);
    uint32_t state = 7;
    auto next = [&]
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(state)) / 2147483648.0f;
    };
    for (int i = 0; i < iFrames; ++i)
    {
        // Frames 400–499 and 900–999 get gain 10; the rest get 0.5.
        const float gain = i / 100 % 5 == 4 ? 10.0f : 0.5f;
        signal.fLeft[static_cast<size_t>(i)] = gain * next();
        // Left and right take alternate draws, so the two channels are never equal.
        signal.fRight[static_cast<size_t>(i)] = gain * next();
    }
    return signal;
}

std::shared_ptr<iAEPlug> shapedPlug(const std::tuple<const char*, int>& iParam)
{
    // Mix 80 keeps both the dry and the wet paths in the output, so a fault in either would show.
    auto plug = distortion(std::get<0>(iParam), static_cast<float>(std::get<1>(iParam)), 60.0f);
    setParam(*plug, "distDB", 3.0f);
    setParam(*plug, "mix", 80.0f);
    setParam(*plug, "lowFreq", 300.0f);
    return plug;
}

using DistortionFrames = DistortionMix;

// Both channels run side by side: each comes out as it does alone, in a plug given one buffer for
// both, bit for bit, in calls of one block and in calls longer than the parts a call is worked in.
TEST_P(DistortionFrames, EachChannelOfAStereoRunIsItsOwnMonoRun)
{
    const cStereo in = stereoNoise(1000);
    // The 1000 frames make 15 calls of 64 plus one of 40, or 3 calls of 300 plus one of 100.
    for (int block : {64, 300})
    {
        cStereo stereo = in;
        runBlocks(*shapedPlug(GetParam()), stereo, block);
        for (int channel = 0; channel < 2; ++channel)
        {
            std::vector<float> mono = channel == 0 ? in.fLeft : in.fRight;
            auto plug = shapedPlug(GetParam());
            for (size_t start = 0; start < mono.size(); start += static_cast<size_t>(block))
            {
                bool silent = false;
                // The last call takes what remains, for example 1000 - 960 = 40 frames at block
                // 64.
                const int count =
                    static_cast<int>(std::min<size_t>(static_cast<size_t>(block), mono.size() - start));
                // The same pointer is passed for both channels, so the plug works in place on a
                // single buffer.
                plug->Process(count, false, &silent, mono.data() + start, mono.data() + start);
            }
            EXPECT_EQ(mono, channel == 0 ? stereo.fLeft : stereo.fRight) << channel << " " << block;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Distortions, DistortionFrames,
                         ::testing::Combine(::testing::Values("distort", "magicDistort"),
                                            ::testing::Range(0, 4)));

} // namespace
