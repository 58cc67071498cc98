// The reverb: bypass and the quiet-frame counter, rate modes, algorithm changes, texts, and the decay
// of its impulse responses against the loop lengths and feedback its set-up made.
#include "effects/OvexVerbPlugIn.h"
#include "tests/effects/EffectTestSupport.h"
#include "tests/effects/PlugTestSupport.h"

#include <tuple>

namespace
{

using namespace qrvtest;

std::shared_ptr<OvexVerbPlugIn> reverb(const std::string& iType, float iRate = 48000.0f, float iDecay = 0.5f)
{
    auto plug = std::static_pointer_cast<OvexVerbPlugIn>(CreateAEPlug(iType, nullptr));
    setParam(*plug, "Decay", iDecay);
    setParam(*plug, "Damp", 0.0f);
    setParam(*plug, "Diffusion", 0.5f);
    plug->Prepare(iRate, 64, true);
    return plug;
}

// Left plus right energy per frame of the response to a unit impulse on both channels. Every block is
// marked sounding, or (iFlagSilence) the blocks after the impulse's are marked silent, as a chain marks
// them.
std::vector<double> impulseEnergy(OvexVerbPlugIn& ioPlug, float iRate, double iSeconds,
                                  bool iFlagSilence = false)
{
    const int frames = static_cast<int>(iSeconds * iRate);
    std::vector<double> energy;
    energy.reserve(static_cast<size_t>(frames));
    cStereo block(64);
    for (int start = 0; start < frames; start += 64)
    {
        std::fill(block.fLeft.begin(), block.fLeft.end(), 0.0f);
        std::fill(block.fRight.begin(), block.fRight.end(), 0.0f);
        if (start == 0)
            block.fLeft[0] = block.fRight[0] = 1.0f;
        runPlug(ioPlug, block, iFlagSilence && start > 0);
        for (int i = 0; i < 64; ++i)
            energy.push_back(double(block.fLeft[size_t(i)]) * block.fLeft[size_t(i)] +
                             double(block.fRight[size_t(i)]) * block.fRight[size_t(i)]);
    }
    return energy;
}

// T30 of the backward-integrated energy, doubled.
double rt60(const std::vector<double>& iEnergy, float iRate)
{
    std::vector<double> integrated(iEnergy.size() + 1, 0.0);
    for (size_t i = iEnergy.size(); i-- > 0;)
        integrated[i] = integrated[i + 1] + iEnergy[i];
    auto crossing = [&](double iDb)
    {
        for (size_t i = 0; i < iEnergy.size(); ++i)
            if (10.0 * std::log10(integrated[i] / integrated[0]) <= iDb)
                return static_cast<double>(i) / iRate;
        return double(NAN);
    };
    return 2.0 * (crossing(-35.0) - crossing(-5.0));
}

// Energies of consecutive 100 ms windows.
std::vector<double> windows(const std::vector<double>& iEnergy, float iRate)
{
    const size_t width = static_cast<size_t>(0.1f * iRate);
    std::vector<double> result;
    for (size_t start = 0; start + width <= iEnergy.size(); start += width)
    {
        double sum = 0.0;
        for (size_t i = start; i < start + width; ++i)
            sum += iEnergy[i];
        result.push_back(sum);
    }
    return result;
}

// The shortest and longest feedback loop in seconds: the combs, or the plate's long line plus its
// all-pass line.
std::pair<double, double> loopRange(const OvexVerbPlugIn& iPlug)
{
    double lo = 1e9, hi = 0.0;
    const int loops = iPlug.GetAlgorithm() == 1 ? 16 : iPlug.GetAlgorithm() == 2 ? 20 : 24;
    for (int k = 0; k < loops; ++k)
    {
        const int samples = iPlug.GetAlgorithm() == 3 ? iPlug.GetSegmentLength(6 + 2 * k, 7 + 2 * k) +
                                                            iPlug.GetSegmentLength(7 + 2 * k, 8 + 2 * k)
                                                      : iPlug.GetSegmentLength(k, k + 1);
        lo = std::min(lo, samples / double(iPlug.GetInternalRate()));
        hi = std::max(hi, samples / double(iPlug.GetInternalRate()));
    }
    return {lo, hi};
}

struct cDecayRun
{
    double fRt60;
    double fLow;  // 60 d_min / L less 15 %
    double fHigh; // 60 d_max / L plus 15 %
    std::vector<double> fWindows;
};

cDecayRun decayRun(const std::string& iType, float iRate, float iDecay)
{
    auto plug = reverb(iType, iRate, iDecay);
    cStereo first(64);
    first.fLeft[0] = 1e-3f; // leaves the bypassed state so the set-up runs at the rate
    runPlug(*plug, first);
    plug->Reset();
    const auto [dMin, dMax] = loopRange(*plug);
    const double attenuation = -20.0 * std::log10(plug->GetFeedbackGain());
    const double high = 1.15 * 60.0 * dMax / attenuation;
    const std::vector<double> energy = impulseEnergy(*plug, iRate, high + 0.3);
    return {rt60(energy, iRate), 0.85 * 60.0 * dMin / attenuation, high, windows(energy, iRate)};
}

double decayText(const std::string& iType, float iDecay)
{
    std::string text;
    CreateAEPlug(iType, nullptr)->ParamValueToText(1, iDecay, text);
    return std::stod(text);
}

class OvexVerbDecay : public ::testing::TestWithParam<const char*>
{
};

TEST_P(OvexVerbDecay, ImpulseResponseDecaysAsTheLoopsSay)
{
    double previous = 0.0;
    for (float decay : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
    {
        const cDecayRun run = decayRun(GetParam(), 48000.0f, decay);
        EXPECT_GT(run.fRt60, previous) << decay;
        previous = run.fRt60;
        if (decay == 0.0f || decay == 0.5f)
        {
            EXPECT_GE(run.fRt60, run.fLow) << decay;
            EXPECT_LE(run.fRt60, run.fHigh) << decay;
            EXPECT_GE(run.fRt60, 0.5 * decayText(GetParam(), decay)) << decay;
            EXPECT_LE(run.fRt60, 2.0 * decayText(GetParam(), decay)) << decay;
            // From 100 ms on, until 80 dB down, no window is more than 0.5 dB above the one before.
            const std::vector<double>& w = run.fWindows;
            for (size_t i = 2; i < w.size() && w[i] > w[1] * 1e-8; ++i)
                EXPECT_LE(10.0 * std::log10(w[i] / w[i - 1]), 0.5) << decay << " window " << i;
        }
    }
}

TEST_P(OvexVerbDecay, TheSameDecayAtEveryRate)
{
    const double reference = decayRun(GetParam(), 48000.0f, 0.5f).fRt60;
    for (float rate : {44100.0f, 96000.0f, 192000.0f})
        EXPECT_NEAR(decayRun(GetParam(), rate, 0.5f).fRt60, reference, 0.05 * reference) << rate;
}

INSTANTIATE_TEST_SUITE_P(OvexVerbPlugIn, OvexVerbDecay,
                         ::testing::Values("roomVerb", "hallVerb", "plateVerb"));

class OvexVerbSilentTail : public ::testing::TestWithParam<std::tuple<const char*, float, float>>
{
};

// An impulse followed by blocks marked silent gives the whole tail: the hall's first reflection leaves
// its lines after more than the quiet frames, which once stopped the network before it was heard.
TEST_P(OvexVerbSilentTail, AnImpulseFollowedBySilenceGivesTheWholeTail)
{
    const auto [type, rate, diffusion] = GetParam();
    auto loud = reverb(type, rate);
    auto flagged = reverb(type, rate);
    for (OvexVerbPlugIn* plug : {loud.get(), flagged.get()})
    {
        setParam(*plug, "Damp", 0.3f);
        setParam(*plug, "Diffusion", diffusion);
    }
    const std::vector<double> expected = impulseEnergy(*loud, rate, 5.0);
    const std::vector<double> energy = impulseEnergy(*flagged, rate, 5.0, true);
    // Frame for frame the same until the tail has died away; after that only what the counter skipped,
    // below -100 dB.
    for (size_t i = 0; i < energy.size(); ++i)
    {
        if (energy[i] != expected[i])
        {
            ASSERT_EQ(energy[i], 0.0) << type << " frame " << i;
            ASSERT_LT(expected[i], 1e-10) << type << " frame " << i;
        }
    }
    EXPECT_GT(*std::max_element(energy.begin(), energy.end()), 1e-6) << type;
    if (std::string(type) != "ambienceVerb")
    {
        const auto [dMin, dMax] = loopRange(*flagged);
        const double attenuation = -20.0 * std::log10(flagged->GetFeedbackGain());
        const double measured = rt60(energy, rate);
        EXPECT_GE(measured, 0.85 * 60.0 * dMin / attenuation) << type;
        EXPECT_LE(measured, 1.15 * 60.0 * dMax / attenuation) << type;
    }
}

INSTANTIATE_TEST_SUITE_P(
    OvexVerbPlugIn, OvexVerbSilentTail,
    ::testing::Combine(::testing::Values("ambienceVerb", "roomVerb", "hallVerb", "plateVerb"),
                       ::testing::Values(44100.0f, 48000.0f, 96000.0f), ::testing::Values(0.0f, 0.5f)));

TEST(OvexVerbPlugIn, AmbienceFallsSixtyDecibelsWithinOneAndAHalfSeconds)
{
    for (float decay : {0.0f, 1.0f})
    {
        auto plug = reverb("ambienceVerb", 48000.0f, decay);
        const std::vector<double> w = windows(impulseEnergy(*plug, 48000.0f, 1.5), 48000.0f);
        const double loudest = *std::max_element(w.begin(), w.end());
        EXPECT_GT(loudest, 0.0);
        EXPECT_LT(w.back(), loudest * 1e-6) << decay;
    }
}

TEST(OvexVerbPlugIn, BypassedUntilTheFirstSoundAfterwards)
{
    auto plug = reverb("roomVerb");
    EXPECT_TRUE(plug->IsBypassed());
    cStereo marked(64, 0.25f);
    runPlug(*plug, marked, false, true);
    EXPECT_EQ(marked.fLeft, std::vector<float>(64, 0.25f));
    // Active, but the counter starts full: silent input passes untouched.
    cStereo silent(64, 0.25f);
    EXPECT_TRUE(runPlug(*plug, silent, true));
    EXPECT_FALSE(plug->IsBypassed());
    EXPECT_EQ(silent.fLeft, std::vector<float>(64, 0.25f));
    cStereo sound(64, 0.25f);
    EXPECT_FALSE(runPlug(*plug, sound));
    EXPECT_NE(sound.fLeft, std::vector<float>(64, 0.25f));
}

// After the input falls silent the output is processed until 2048 quiet frames, then left alone;
// a sounding input starts it again.
TEST(OvexVerbPlugIn, QuietFrameCounter)
{
    for (const char* type : {"ambienceVerb", "roomVerb", "hallVerb"})
    {
        auto plug = reverb(type, 48000.0f, 0.0f);
        cStereo impulse(64);
        impulse.fLeft[0] = 1.0f;
        runPlug(*plug, impulse);
        int blocks = 0;
        while (plug->GetQuietFrames() < 2048 && blocks < 10000)
        {
            cStereo zeros(64);
            EXPECT_FALSE(runPlug(*plug, zeros, true));
            ++blocks;
        }
        EXPECT_EQ(plug->GetQuietFrames(), 2048) << type;
        EXPECT_GT(blocks, 32) << type;
        cStereo marked(64, 0.5f);
        EXPECT_TRUE(runPlug(*plug, marked, true));
        EXPECT_EQ(marked.fLeft, std::vector<float>(64, 0.5f)) << type;
        EXPECT_FALSE(runPlug(*plug, marked, false));
        EXPECT_LT(plug->GetQuietFrames(), 2048) << type;
    }
}

TEST(OvexVerbPlugIn, RateModes)
{
    const struct
    {
        float fHostRate;
        int fMode;
        float fInternalRate;
    } kCases[] = {{44100.0f, 0, 44100.0f}, {66150.0f, 0, 66150.0f},  {88200.0f, 1, 44100.0f},
                  {96000.0f, 1, 48000.0f}, {132300.0f, 1, 66150.0f}, {192000.0f, 2, 48000.0f}};
    for (const auto& c : kCases)
    {
        auto plug = reverb("hallVerb", c.fHostRate);
        cStereo block(256, 0.1f);
        runPlug(*plug, block);
        EXPECT_EQ(plug->GetRateMode(), c.fMode) << c.fHostRate;
        EXPECT_EQ(plug->GetInternalRate(), c.fInternalRate) << c.fHostRate;
    }
}

// The same algorithm keeps the tail; another one clears it at once, even while bypassed.
TEST(OvexVerbPlugIn, AlgorithmChanges)
{
    for (bool bypassed : {false, true})
    {
        auto plug = reverb("hallVerb", 48000.0f, 1.0f);
        cStereo impulse(64);
        impulse.fLeft[0] = 1.0f;
        runPlug(*plug, impulse);
        for (int b = 0; b < 60; ++b)
        {
            cStereo zeros(64);
            runPlug(*plug, zeros);
        }
        plug->SetParam(0, 2.7f);
        cStereo tail(64);
        runPlug(*plug, tail);
        EXPECT_NE(tail.fLeft, std::vector<float>(64, 0.0f));
        plug->SetParam(0, 1.0f);
        if (bypassed)
        {
            cStereo block(64);
            runPlug(*plug, block, false, true);
            plug->SetParam(0, 2.0f);
            runPlug(*plug, block, false, true);
        }
        cStereo cleared(64);
        runPlug(*plug, cleared);
        EXPECT_EQ(cleared.fLeft, std::vector<float>(64, 0.0f)) << bypassed;
        EXPECT_EQ(cleared.fRight, std::vector<float>(64, 0.0f)) << bypassed;
    }
}

// An algorithm outside 0 .. 3 runs no network: the input passes in every rate mode.
TEST(OvexVerbPlugIn, UnknownAlgorithmPassesTheInput)
{
    for (float rate : {48000.0f, 96000.0f, 192000.0f})
    {
        auto plug = reverb("plateVerb", rate);
        plug->SetParam(0, 7.0f);
        const cStereo in = sine(256, 440.0, rate, 0.5f);
        cStereo out = in;
        runPlug(*plug, out);
        EXPECT_EQ(out.fLeft, in.fLeft) << rate;
    }
}

TEST(OvexVerbPlugIn, Texts)
{
    const struct
    {
        const char* fType;
        const char* fAtZero;
        const char* fAtOne;
    } kCases[] = {{"ambienceVerb", "0.250", "1.000"},
                  {"roomVerb", "0.500", "10.000"},
                  {"hallVerb", "0.750", "15.000"},
                  {"plateVerb", "0.500", "30.000"}};
    for (const auto& c : kCases)
    {
        auto plug = CreateAEPlug(c.fType, nullptr);
        std::string text;
        EXPECT_TRUE(plug->ParamValueToText(1, 0.0f, text));
        EXPECT_EQ(text, c.fAtZero);
        EXPECT_TRUE(plug->ParamValueToText(1, 1.0f, text));
        EXPECT_EQ(text, c.fAtOne);
        EXPECT_TRUE(plug->ParamValueToText(2, 0.5f, text));
        EXPECT_EQ(text, "50");
        EXPECT_TRUE(plug->ParamValueToText(0, 1.0f, text));
        EXPECT_EQ(text, "");
        EXPECT_EQ(plug->GetParamIndex("Diffusion"), 3);
        EXPECT_EQ(plug->GetParamIndex("decay"), -1);
        float lo = 5.0f, hi = 6.0f;
        plug->GetParamRange(1, lo, hi);
        EXPECT_EQ(lo, 5.0f);
    }
}

// Host rates the network cannot design for (below the all-pass frequencies, zero, absurd) still give
// finite output.
TEST(OvexVerbPlugIn, OddHostRatesStayFinite)
{
    for (float rate : {11025.0f, 8000.0f, 0.0f, 1e9f})
        for (const char* type : {"plateVerb", "roomVerb", "ambienceVerb"})
        {
            auto plug = reverb(type, rate, 1.0f);
            cNoise noise;
            for (int b = 0; b < 200; ++b)
            {
                cStereo block(64);
                for (int i = 0; i < 64; ++i)
                    block.fLeft[size_t(i)] = block.fRight[size_t(i)] = noise.next();
                runPlug(*plug, block);
                for (float x : block.fLeft)
                    ASSERT_TRUE(std::isfinite(x)) << type << " at " << rate;
            }
        }
}

} // namespace
