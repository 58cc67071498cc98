// The compressor: its static curve at constant levels, the knee, the ratio rows, make-up, the meter,
// the transient ramp and the shared table.
#include "effects/ModernCompPlugIn.h"
#include "tests/effects/PlugTestSupport.h"

namespace
{

using namespace qrvtest;

constexpr float kRate = 48000.0f;

// Sets the four timing and curve parameters and then prepares at 48 kHz with 64-frame blocks;
// tests that change further parameters call Prepare again.
std::shared_ptr<ModernCompPlugIn> compressor(float iThreshold, float iRatio, float iAttack = 1.0f,
                                             float iRelease = 10.0f)
{
    auto plug = std::static_pointer_cast<ModernCompPlugIn>(CreateAEPlug("modernSoftComp", nullptr));
    setParam(*plug, "Threshold", iThreshold);
    setParam(*plug, "Ratio", iRatio);
    setParam(*plug, "Attack", iAttack);
    setParam(*plug, "Release", iRelease);
    plug->Prepare(kRate, 64, true);
    return plug;
}

// For example 0.5 gives about -6.02 dB; a zero level gives minus infinity.
float dbfs(float iLevel)
{
    return 20.0f * std::log10(iLevel);
}

// Constant inputs held 0.25 s each; above 1.5 times the threshold the output is T + (L - T) / R.
TEST(ModernCompPlugIn, StaticGainAtConstantLevels)
{
    // Ratio 8 selects the last curve row, 31.
    auto plug = compressor(-20.0f, 8.0f);
    EXPECT_EQ(plug->GetCurveRow(), 31);
    const struct
    {
        float fInput;
        float fOutput; // NaN: the input itself, bit for bit
    } kCases[] = {{-40.0f, NAN}, {-30.0f, NAN}, {-12.0f, -19.0f}, {-6.0f, -18.25f}, {0.0f, -17.5f}};
    for (const auto& c : kCases)
    {
        const float level = std::pow(10.0f, c.fInput / 20.0f);
        // 12000 frames is 0.25 s at kRate; the same plug runs all five levels in turn, so its
        // envelope carries over from one level to the next.
        cStereo signal(12000, level);
        runBlocks(*plug, signal);
        if (std::isnan(c.fOutput))
        {
            EXPECT_EQ(signal.fLeft, std::vector<float>(12000, level)) << c.fInput;
            EXPECT_EQ(signal.fRight, std::vector<float>(12000, level)) << c.fInput;
        }
        else
        {
            EXPECT_NEAR(dbfs(signal.fLeft.back()), c.fOutput, 0.02f) << c.fInput;
            EXPECT_NEAR(dbfs(signal.fRight.back()), c.fOutput, 0.02f) << c.fInput;
        }
    }
    // After the 0 dB step the meter reports the gain reduction, -17.5 dB, equal to that step's
    // output level.
    EXPECT_NEAR(plug->GetFeedback(0), -17.5f, 0.02f);
}

TEST(ModernCompPlugIn, OutputNeverFallsAsTheInputRisesThroughTheKnee)
{
    auto plug = compressor(-20.0f, 8.0f);
    // A two-second ramp from -36 dB rising toward -6 dB, passing through the knee around the -20
    // dB threshold.
    const int frames = 96000;
    cStereo signal(frames);
    for (int i = 0; i < frames; ++i)
        signal.fLeft[static_cast<size_t>(i)] = signal.fRight[static_cast<size_t>(i)] =
            std::pow(10.0f, (-36.0f + 30.0f * static_cast<float>(i) / frames) / 20.0f);
    runBlocks(*plug, signal);
    for (size_t i = 1; i < signal.fLeft.size(); ++i)
        ASSERT_GE(signal.fLeft[i], signal.fLeft[i - 1] * (1.0f - 1e-6f)) << i;
}

TEST(ModernCompPlugIn, RatioRowsByTruncation)
{
    const struct
    {
        float fRatio;
        int fRow;
    } kCases[] = {{1.0f, 0}, {3.9f, 20}, {8.0f, 31}, {0.5f, 0}, {20.0f, 31}};
    for (const auto& c : kCases)
        EXPECT_EQ(compressor(0.0f, c.fRatio)->GetCurveRow(), c.fRow) << c.fRatio;
}

TEST(ModernCompPlugIn, RatioOneAppliesOnlyTheOutputGain)
{
    auto plug = compressor(-30.0f, 1.0f);
    setParam(*plug, "Output", 6.0f);
    // Prepare is called again after Output is set; with ratio 1 only the gain 10^(6/20) ≈ 1.995
    // remains.
    plug->Prepare(kRate, 64, true);
    cStereo signal = sine(4800, 500.0, kRate, 0.9f);
    const cStereo in = signal;
    runBlocks(*plug, signal);
    const float gain = std::pow(10.0f, 6.0f / 20.0f);
    for (size_t i = 0; i < signal.fLeft.size(); i += 7)
        EXPECT_NEAR(signal.fLeft[i], in.fLeft[i] * gain, 1e-5f) << i;
}

TEST(ModernCompPlugIn, MakeUpIsOnlyTheOutputGainFromThresholdZeroOn)
{
    // From threshold 0 up, make-up adds nothing, so the target is just the Output gain 10^(-3/20)
    // ≈ 0.708; at -24 it exceeds 1.5.
    for (float threshold : {0.0f, 6.0f})
    {
        auto plug = compressor(threshold, 4.0f);
        setParam(*plug, "Make-up", 1.0f);
        setParam(*plug, "Output", -3.0f);
        plug->Prepare(kRate, 64, true);
        EXPECT_FLOAT_EQ(plug->GetMakeUpTarget(), std::pow(10.0f, -3.0f / 20.0f)) << threshold;
    }
    auto below = compressor(-24.0f, 4.0f);
    setParam(*below, "Make-up", 1.0f);
    below->Prepare(kRate, 64, true);
    EXPECT_GT(below->GetMakeUpTarget(), 1.5f);
}

TEST(ModernCompPlugIn, MakeUpMultChangesNothing)
{
    cStereo outputs[2] = {sine(4800, 300.0, kRate, 0.8f), sine(4800, 300.0, kRate, 0.8f)};
    for (int k = 0; k < 2; ++k)
    {
        auto plug = compressor(-24.0f, 4.0f);
        setParam(*plug, "Make-up", 1.0f);
        // Make-upMult at 0 and at 5 must give identical left outputs.
        setParam(*plug, "Make-upMult", k == 0 ? 0.0f : 5.0f);
        runBlocks(*plug, outputs[k]);
    }
    EXPECT_EQ(outputs[0].fLeft, outputs[1].fLeft);
}

// Bypass, and a silent input once the envelope has decayed, leave the buffers and report 0 dB.
TEST(ModernCompPlugIn, BypassAndSilenceRestTheMeter)
{
    auto plug = compressor(-20.0f, 8.0f);
    cStereo loud(4800, 0.9f);
    runBlocks(*plug, loud);
    // The loud run leaves more than 10 dB of gain reduction, so a meter of 0 afterwards comes from
    // the bypass and not from the input.
    EXPECT_LT(plug->GetFeedback(0), -10.0f);
    cStereo marked(64, 0.9f);
    runPlug(*plug, marked, false, true);
    EXPECT_EQ(marked.fLeft, std::vector<float>(64, 0.9f));
    EXPECT_EQ(plug->GetFeedback(0), 0.0f);

    runBlocks(*plug, loud);
    cStereo zeros(48000);
    // One second of zeros lets the envelope decay before the silent call, which reports true and
    // leaves the marked samples as they were.
    runBlocks(*plug, zeros);
    cStereo silent(64, 0.9f);
    EXPECT_TRUE(runPlug(*plug, silent, true));
    EXPECT_EQ(silent.fLeft, std::vector<float>(64, 0.9f));
    EXPECT_EQ(plug->GetFeedback(0), 0.0f);
}

TEST(ModernCompPlugIn, ZeroBlockSizeAndZeroFrames)
{
    auto plug = compressor(-20.0f, 8.0f);
    // A block size of 0 is raised to 1; a zero-frame Process with null buffers leaves the meter at
    // 0 and the curve row unchanged.
    plug->Prepare(kRate, 0, true);
    EXPECT_EQ(plug->GetBlockSize(), 1);
    bool silent = false;
    plug->Process(0, false, &silent, nullptr, nullptr);
    EXPECT_EQ(plug->GetFeedback(0), 0.0f);
    EXPECT_EQ(plug->GetCurveRow(), 31);
}

// With a short attack a loud group after a quiet passage takes its whole gain in the first frame,
// with an attack coefficient of about 0.4 in the third; with the steady weights (an attack
// coefficient below 0.25) the step is spread over the group.
TEST(ModernCompPlugIn, TransientRampAfterAQuietPassage)
{
    for (float attack : {0.01f, 0.49f, 1.0f})
    {
        auto plug = compressor(-20.0f, 8.0f, attack);
        // 4800 frames at -60 dB, then four full-scale frames processed as one block of four; group
        // points at those four output samples.
        cStereo signal(4800 + 4, 0.001f);
        std::fill(signal.fLeft.end() - 4, signal.fLeft.end(), 1.0f);
        std::fill(signal.fRight.end() - 4, signal.fRight.end(), 1.0f);
        runBlocks(*plug, signal, 4);
        const float* group = signal.fLeft.data() + 4800;
        if (attack < 0.1f)
            EXPECT_EQ(group[0], group[3]);
        else if (attack < 0.5f)
        {
            EXPECT_EQ(group[2], group[3]);
            EXPECT_GT(group[1], group[3] * 1.1f);
        }
        else
            EXPECT_GT(group[0], group[3] * 1.5f);
    }
}

// An envelope beyond 255.5 threshold units extends the last segment of the table linearly.
TEST(ModernCompPlugIn, LinearExtensionBeyondTheTable)
{
    // A threshold of -60 dB makes a full-scale input 1000 threshold units, so the lookup index 4 ×
    // 1000 lies far past the table's last entry, 1023.
    auto plug = compressor(-60.0f, 8.0f);
    cStereo signal(24000, 1.0f);
    runBlocks(*plug, signal);
    const float* row = ModernCompPlugIn::CurveTable() + 31 * ModernCompPlugIn::kCurveSize;
    const float envelope = 1000.0f;
    // Extends the line through entries 1022 and 1023 out to index 4000 and divides by the envelope
    // to get the gain; the gain it gives is above that of the pure power law 1000^(1/8) / 1000.
    const float expected = (row[1022] + (row[1023] - row[1022]) * (4.0f * envelope - 1022.0f)) / envelope;
    EXPECT_NEAR(signal.fLeft.back(), expected, expected * 1e-4f);
    EXPECT_GT(expected, std::pow(1000.0f, 0.125f) / 1000.0f);
}

TEST(ModernCompPlugIn, TheSharedTable)
{
    const float* table = ModernCompPlugIn::CurveTable();
    EXPECT_EQ(table, ModernCompPlugIn::CurveTable());
    // Row 0 is the identity: entry j holds j / 4 threshold units.
    for (int j = 0; j < ModernCompPlugIn::kCurveSize; ++j)
        ASSERT_EQ(table[j], static_cast<float>(j) / 4.0f) << j;
    for (int i = 1; i < ModernCompPlugIn::kCurveRows; ++i)
    {
        const float* row = table + i * ModernCompPlugIn::kCurveSize;
        const float f = std::exp(static_cast<float>(i) * (1.0f / 31.0f) * std::log(0.125f));
        // Entries 1 and 2 stay linear below the knee; from entry 6 (1.5 units) each row is the
        // exact float power (j/4)^f.
        EXPECT_EQ(row[1], 0.25f);
        EXPECT_EQ(row[2], 0.5f);
        EXPECT_NEAR(row[6], std::pow(1.5f, f), 1e-6f) << i;
        EXPECT_FLOAT_EQ(row[400], std::pow(100.0f, f)) << i;
        for (int j = 1; j < ModernCompPlugIn::kCurveSize; ++j)
            ASSERT_GT(row[j], row[j - 1]) << i << " " << j;
        // Above the knee, exactly the float power the renders were made with.
        for (int j = 6; j < ModernCompPlugIn::kCurveSize; ++j)
            ASSERT_EQ(row[j], std::exp(std::log(static_cast<float>(j) / 4.0f) * f)) << i << " " << j;
    }
}

TEST(ModernCompPlugIn, TextsRangesAndNames)
{
    auto plug = CreateAEPlug("modernSoftComp", nullptr);
    // Ten parameters and one feedback; name lookup is case-sensitive, so "ratio" is not found.
    EXPECT_EQ(plug->GetNumParams(), 10);
    EXPECT_EQ(plug->GetNumFeedbacks(), 1);
    EXPECT_EQ(plug->GetParamIndex("Make-upRelease"), 9);
    EXPECT_EQ(plug->GetParamIndex("ratio"), -1);
    std::string text;
    // Ratios print with two decimals; parameter 5 reads "In" at 0.5 and "Out" below it, and
    // parameter 0 returns false and leaves the text unchanged.
    EXPECT_TRUE(plug->ParamValueToText(1, 3.9f, text));
    EXPECT_EQ(text, "3.90 : 1");
    EXPECT_TRUE(plug->ParamValueToText(5, 0.5f, text));
    EXPECT_EQ(text, "In");
    EXPECT_TRUE(plug->ParamValueToText(5, 0.4f, text));
    EXPECT_EQ(text, "Out");
    EXPECT_FALSE(plug->ParamValueToText(0, 1.0f, text));
    EXPECT_EQ(text, "Out");
    // Indices without a range, including the out-of-range 10 and -1, leave lo and hi untouched.
    for (int index : {5, 6, 8, 9, 10, -1})
    {
        float lo = 42.0f, hi = 43.0f;
        plug->GetParamRange(index, lo, hi);
        EXPECT_EQ(lo, 42.0f) << index;
        EXPECT_EQ(hi, 43.0f) << index;
    }
    float lo = 0.0f, hi = 0.0f;
    // Parameter 2, the attack, runs from 0.01 to 10000.
    plug->GetParamRange(2, lo, hi);
    EXPECT_EQ(lo, 0.01f);
    EXPECT_EQ(hi, 10000.0f);
    // Allocated on 16-byte boundaries.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(plug.get()) % 16, 0u);
}

} // namespace
