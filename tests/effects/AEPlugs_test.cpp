// The plug factory and the gain, delay, pan-width, limiter and filter plugs.
#include "effects/ModernCompPlugIn.h"
#include "effects/OvexVerbPlugIn.h"
#include "effects/cAEDelayPlug.h"
#include "effects/cAEExtendedVSTPlug.h"
#include "effects/cAEFilterPlugs.h"
#include "effects/cAEGainPlug.h"
#include "effects/cAEPanWidthPlug.h"
#include "effects/cAEMagicDistortion.h"
#include "effects/cAESaturatingLimiter.h"
#include "effects/cAESingleBandDistortion.h"
#include "tests/effects/PlugTestSupport.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{

using namespace qrvtest;

// Every type name the factory is expected to build; the bypass, idle-skip and rested-silence tests
// each loop over all of them.
const char* const kBuiltTypes[] = {
    "gain",     "zrgain",    "delay",        "panWidth",       "lp6",     "hp6",
    "lp12",     "bp12",      "hp12",         "notch12",        "lpShelf", "hpShelf",
    "bpPeak",   "satLimit",  "distort",      "modernSoftComp", "tapeSat", "roomVerb",
    "hallVerb", "plateVerb", "ambienceVerb", "magicDistort"};

TEST(CreateAEPlug, MakesEveryTypeAndNothingForUnknownNames)
{
    for (const char* name : kBuiltTypes)
        EXPECT_NE(CreateAEPlug(name, nullptr), nullptr) << name;
    // Names match exactly and case-sensitively: a capital, all-lowercase or trailing-space variant
    // yields null, as does the empty name.
    for (const char* name : {"", "Gain", "LP6", "bppeak", "gain ", "nope"})
        EXPECT_EQ(CreateAEPlug(name, nullptr), nullptr) << name;
    // Each name maps to its concrete class, checked by downcasting the created plug.
    EXPECT_NE(dynamic_cast<cAEZRGainPlug*>(CreateAEPlug("zrgain", nullptr).get()), nullptr);
    EXPECT_NE(dynamic_cast<cAELHP6Plug*>(CreateAEPlug("lp6", nullptr).get()), nullptr);
    EXPECT_NE(dynamic_cast<cAEBiQuadPlug*>(CreateAEPlug("bpPeak", nullptr).get()), nullptr);
    EXPECT_NE(dynamic_cast<cAESingleBandDistortion*>(CreateAEPlug("distort", nullptr).get()), nullptr);
    EXPECT_NE(dynamic_cast<cAEMagicDistortion*>(CreateAEPlug("magicDistort", nullptr).get()), nullptr);
    EXPECT_NE(dynamic_cast<ModernCompPlugIn*>(CreateAEPlug("modernSoftComp", nullptr).get()), nullptr);
    EXPECT_NE(dynamic_cast<cAEExtendedVSTPlug*>(CreateAEPlug("tapeSat", nullptr).get()), nullptr);
    const struct
    {
        const char* fName;
        int fAlgorithm;
    } kReverbs[] = {{"ambienceVerb", 0}, {"roomVerb", 1}, {"hallVerb", 2}, {"plateVerb", 3}};
    for (const auto& reverb : kReverbs)
    {
        const std::shared_ptr<iAEPlug> made = CreateAEPlug(reverb.fName, nullptr);
        auto* plug = dynamic_cast<OvexVerbPlugIn*>(made.get());
        ASSERT_NE(plug, nullptr) << reverb.fName;
        EXPECT_EQ(plug->GetAlgorithm(), reverb.fAlgorithm) << reverb.fName;
    }
}

TEST(CreateAEPlug, InterfaceAnswersOfTheFilters)
{
    // hp6 is mono with one parameter, while lp12 is stereo with three parameters and no "db";
    // lpShelf has "db" at index 2.
    auto hp6 = CreateAEPlug("hp6", nullptr);
    EXPECT_FALSE(hp6->IsStereo());
    EXPECT_EQ(hp6->GetNumParams(), 1);
    auto lp12 = CreateAEPlug("lp12", nullptr);
    EXPECT_TRUE(lp12->IsStereo());
    EXPECT_EQ(lp12->GetNumParams(), 3);
    EXPECT_EQ(lp12->GetParamIndex("db"), -1);
    EXPECT_EQ(CreateAEPlug("lpShelf", nullptr)->GetParamIndex("db"), 2);
    // Sentinels 7 and 8 show that asking for a range past the last parameter (index 3 of three)
    // writes nothing.
    float lo = 7.0f, hi = 8.0f;
    lp12->GetParamRange(3, lo, hi);
    EXPECT_EQ(lo, 7.0f);
    EXPECT_EQ(hi, 8.0f);
    // Likewise text for an out-of-range index returns false and leaves the string as it was.
    std::string text = "keep";
    EXPECT_FALSE(lp12->ParamValueToText(3, 1.0f, text));
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(CreateAEPlug("satLimit", nullptr)->GetNumFeedbacks(), 1);
    // The extension hook answers 0 for a filter whatever its arguments.
    EXPECT_EQ(lp12->Extension(1, 2, 3, nullptr, 4.0f), 0);
}

// Three bypassed blocks must leave the buffers equal to the input to the bit, whichever parameter
// 0 means for the type.
TEST(CreateAEPlug, BypassLeavesEveryPlugsBuffersBitForBit)
{
    for (const char* name : kBuiltTypes)
    {
        auto plug = makePlug(name);
        plug->SetParam(0, 0.3f);
        cStereo buffers(64);
        for (int i = 0; i < 64; ++i)
        {
            buffers.fLeft[i] = std::sin(0.1f * i);
            buffers.fRight[i] = std::cos(0.3f * i);
        }
        const cStereo input = buffers;
        // Three blocks rather than one, so state carried between bypassed calls cannot leak in
        // either.
        for (int b = 0; b < 3; ++b)
            runPlug(*plug, buffers, false, true);
        EXPECT_EQ(buffers.fLeft, input.fLeft) << name;
        EXPECT_EQ(buffers.fRight, input.fRight) << name;
    }
}

// Whenever a plug says a bypassed block would change nothing, skipping that block leaves it the same as a
// twin that ran it: every later block and feedback is the same to the bit, after parameter changes,
// a reset and a new block size while off. The gain and the compressor do say so once at rest.
TEST(CreateAEPlug, SkippingIdleBypassedBlocksChangesNothing)
{
    for (const char* name : kBuiltTypes)
    {
        // Two twins fed identical audio and changes; only the skipping one may omit bypassed
        // blocks, when IdlesBypassed says nothing would change.
        auto skipping = makePlug(name);
        auto running = makePlug(name);
        int skipped = 0;
        int frames = 64;
        // Runs iBlocks bypassed blocks of the current size on both twins, counting each block the
        // skipping twin omits.
        auto off = [&](int iBlocks)
        {
            for (int b = 0; b < iBlocks; ++b)
            {
                cStereo a = sine(frames, 300.0, 48000.0, 0.5f);
                cStereo r = a;
                if (skipping->IdlesBypassed(frames))
                    ++skipped;
                else
                    runPlug(*skipping, a, false, true);
                runPlug(*running, r, false, true);
            }
        };
        // One sounding block on both twins; the returned silence flag, both channels and every
        // feedback value must match bitwise.
        auto on = [&](const char* iStep)
        {
            cStereo a = sine(frames, 300.0, 48000.0, 0.9f);
            cStereo r = a;
            EXPECT_EQ(runPlug(*skipping, a), runPlug(*running, r)) << name << " " << iStep;
            EXPECT_EQ(a.fLeft, r.fLeft) << name << " " << iStep;
            EXPECT_EQ(a.fRight, r.fRight) << name << " " << iStep;
            for (int f = 0; f < skipping->GetNumFeedbacks(); ++f)
                EXPECT_EQ(skipping->GetFeedback(f), running->GetFeedback(f)) << name << " " << iStep;
        };
        // Applies the same change to both twins so that skipping stays the only difference between
        // them.
        auto both = [&](auto iChange)
        {
            iChange(*skipping);
            iChange(*running);
        };
        on("first");
        off(3);
        on("off");
        off(2);
        both([](iAEPlug& ioPlug) { ioPlug.SetParam(0, -20.0f); });
        off(3);
        on("a change while rested");
        off(2);
        both([](iAEPlug& ioPlug) { ioPlug.SetParam(1, 2.0f); });
        off(1);
        on("a change while rested, one block off");
        // Compressing now: a block run leaves the plug unrested.
        off(2);
        on("off after a sounding block");
        both([](iAEPlug& ioPlug) { ioPlug.Reset(); });
        off(2);
        on("a reset");
        // Prepared for 32 frames while the next blocks still have 64, then the block size itself
        // drops to 32.
        both([](iAEPlug& ioPlug) { ioPlug.Prepare(44100.0f, 32, true); });
        off(2);
        on("prepared for 32, blocks of 64");
        frames = 32;
        off(2);
        on("blocks of 32");
        const std::string type = name;
        // Only these two types are required to skip at least once; the others may always run their
        // bypassed blocks.
        if (type == "gain" || type == "modernSoftComp")
        {
            EXPECT_GT(skipped, 0) << name;
        }
    }
}

// A silent call on a rested plug returns without writing (a marked sample stays) and keeps the flag.
TEST(CreateAEPlug, RestedPlugsReturnAtOnceOnSilence)
{
    for (const char* name : kBuiltTypes)
    {
        // The hosted tape plug counts quiet frames before it rests (its own host-silence tests).
        if (std::string(name) == "tapeSat")
            continue;
        auto plug = makePlug(name);
        cStereo buffers(64);
        buffers.fLeft[3] = buffers.fRight[5] = 5.0f;
        EXPECT_TRUE(runPlug(*plug, buffers, true)) << name;
        EXPECT_EQ(buffers.fLeft[3], 5.0f) << name;
        EXPECT_EQ(buffers.fRight[5], 5.0f) << name;
    }
}

TEST(cAEGainPlug, MinusSixDbGivesTheFactorAfterTheGlideAndZeroGainSilences)
{
    auto gain = makePlug("gain");
    // -6 dB is a factor of 10^(-6/20) = 0.5011872, applied flat once Prepare has set the current
    // gain to the target.
    setParam(*gain, "db", -6.0f);
    gain->Prepare(48000.0f, 64, true); // current = target
    cStereo buffers(64, 1.0f);
    runPlug(*gain, buffers);
    EXPECT_NEAR(buffers.fLeft[5], 0.5011872f, 1e-6f);
    EXPECT_NEAR(buffers.fRight[63], 0.5011872f, 1e-6f);

    setParam(*gain, "gain", 0.0f);
    // 2000 blocks of 64 frames give the glide to zero gain time to finish before the last block is
    // checked.
    for (int b = 0; b < 2000; ++b)
    {
        cStereo noise(64, 0.25f);
        runPlug(*gain, noise);
    }
    cStereo last(64, 0.25f);
    // At zero gain the output is all zeros and the call reports silence.
    EXPECT_TRUE(runPlug(*gain, last));
    EXPECT_EQ(last.fLeft, std::vector<float>(64, 0.0f));
}

TEST(cAEGainPlug, UnityWithinTheSnapTouchesNothingAndSilentInputTakesRestSteps)
{
    auto gain = makePlug("gain");
    setParam(*gain, "gain", 1.0f + 5e-10f);
    gain->Prepare(48000.0f, 64, true);
    cStereo buffers(64, 0.3f);
    runPlug(*gain, buffers);
    EXPECT_EQ(buffers.fLeft, std::vector<float>(64, 0.3f));

    // A change on silent input moves the gain one rest step a call and writes nothing.
    setParam(*gain, "gain", 0.5f);
    cStereo silence(64, 0.0f);
    silence.fLeft[3] = 9.0f; // would change if written
    EXPECT_TRUE(runPlug(*gain, silence, true));
    EXPECT_EQ(silence.fLeft[3], 9.0f);
    float glide = 0, rest = 0;
    // Fills the glide and rest step sizes for 48 kHz and 64-frame blocks; only the rest step is
    // used here.
    CalcGainGlide(48000.0f, 64, glide, rest);
    // After one rest step the next audible call starts from 1 + (0.5 - 1) * rest.
    cStereo ones(4, 1.0f);
    runPlug(*gain, ones);
    // With all-ones input the first output sample equals the gain after one rest step, 1 - 0.5 *
    // rest.
    EXPECT_NEAR(ones.fLeft[0], 1.0f - 0.5f * rest, 1e-6f);
}

TEST(cAEGainPlug, PartialGroupTouchesNoFramePastTheEnd)
{
    auto gain = makePlug("gain");
    setParam(*gain, "gain", 0.5f); // a glide is due
    std::vector<float> buffer(8, 1.0f);
    bool silent = false;
    // Only 6 of the 8 samples are handed over, so samples 6 and 7 act as guards that a grouped
    // loop must not touch.
    gain->Process(6, false, &silent, buffer.data(), buffer.data());
    EXPECT_EQ(buffer[6], 1.0f);
    EXPECT_EQ(buffer[7], 1.0f);
    EXPECT_LT(buffer[5], 1.0f);
}

TEST(cAEZRGainPlug, CurveTargetsAndTexts)
{
    cAEZRGainPlug plug;
    std::string text;
    // Parameter 0 at zero reads as "-oo" and gives a target of exactly 0.
    EXPECT_TRUE(plug.ParamValueToText(0, 0.0f, text));
    EXPECT_EQ(text, "-oo");
    EXPECT_EQ(plug.GetTarget(), 0.0f);
    plug.SetParam(0, 1.0f);
    plug.SetParam(1, 40.0f);
    plug.SetParam(2, -29.0f);
    // These three settings together give a target of 10^0.5, about 3.162.
    EXPECT_NEAR(plug.GetTarget(), std::pow(10.0f, 0.5f), 1e-5f);
    EXPECT_TRUE(plug.ParamValueToText(0, 1.0f, text));
    EXPECT_EQ(text, "10.00");
    // Parameter 1 has no text form, so the call reports false.
    EXPECT_FALSE(plug.ParamValueToText(1, 1.0f, text));
}

// Frame of the first sample above 0.5 in the left channel over iBlocks blocks after an impulse.
int echoFrame(iAEPlug& ioPlug, int iBlocks)
{
    for (int b = 0; b < iBlocks; ++b)
    {
        cStereo buffers(64);
        if (b == 0)
            buffers.fLeft[0] = buffers.fRight[0] = 1.0f;
        runPlug(ioPlug, buffers, b != 0);
        for (int i = 0; i < 64; ++i)
            if (buffers.fLeft[i] > 0.5f)
            {
                // The impulse is in both channels, so the echo must match in both.
                EXPECT_EQ(buffers.fRight[i], buffers.fLeft[i]);
                return b * 64 + i;
            }
    }
    return -1;
}

TEST(cAEDelayPlug, TimeInMillisecondsAndTheMaximumAsLimit)
{
    struct cCase
    {
        float fTime, fMax;
        int fFrame;
    };
    // At 48 kHz 10 ms is 480 frames; 300 ms capped at a 100 ms maximum gives 4800; 20000 ms with
    // no practical maximum expects 480000 frames, so a 10 s ceiling applies; a negative time gives
    // an echo at frame 0.
    for (const cCase& c : {cCase{10.0f, 500.0f, 480}, cCase{300.0f, 100.0f, 4800},
                           cCase{20000.0f, 1e30f, 480000}, cCase{-5.0f, 500.0f, 0}})
    {
        auto delay = makePlug("delay");
        setParam(*delay, "maxTime", c.fMax);
        setParam(*delay, "time", c.fTime);
        delay->Prepare(48000.0f, 64, true);
        // fFrame / 64 + 2 blocks always reach past the expected frame, for example 480 / 64 + 2 =
        // 9 blocks.
        EXPECT_EQ(echoFrame(*delay, c.fFrame / 64 + 2), c.fFrame) << c.fTime << " " << c.fMax;
    }
}

TEST(cAEDelayPlug, ASilentLineAnswersZerosAndSetsTheFlag)
{
    auto delay = makePlug("delay");
    setParam(*delay, "time", 1.0f);
    cStereo buffers(64, 0.0f);
    buffers.fLeft[0] = 1.0f;
    // The impulse block is not silent.
    EXPECT_FALSE(runPlug(*delay, buffers));
    // 400 silent blocks of 64 frames give the 1 ms line time to empty before the flag is checked.
    for (int b = 0; b < 400; ++b)
    {
        cStereo silence(64, 0.0f);
        runPlug(*delay, silence, true);
    }
    cStereo marked(64, 0.0f);
    marked.fLeft[7] = 3.0f; // a silent line with the flag set does not write
    EXPECT_TRUE(runPlug(*delay, marked, true));
    EXPECT_EQ(marked.fLeft[7], 3.0f);
}

TEST(cAEPanWidthPlug, ReversedSwapsWithThePanLawAndCrossMixPassesStereo)
{
    auto pan = makePlug("panWidth");
    // Signal is only in the left channel; with type 2 the left output becomes 0 and the right gets
    // 0.75 of it.
    setParam(*pan, "type", 2.0f);
    pan->Prepare(48000.0f, 64, true);
    cStereo buffers(64);
    buffers.fLeft.assign(64, 1.0f);
    runPlug(*pan, buffers);
    EXPECT_FLOAT_EQ(buffers.fLeft[10], 0.0f);
    EXPECT_FLOAT_EQ(buffers.fRight[10], 0.75f);

    setParam(*pan, "type", 0.0f);
    setParam(*pan, "width", 1.0f);
    // 200 blocks let the glide to the new type and width finish before the pass-through is
    // checked.
    for (int b = 0; b < 200; ++b)
    {
        cStereo noise(64, 0.1f);
        runPlug(*pan, noise);
    }
    cStereo stereo(64);
    stereo.fLeft.assign(64, 0.5f);
    stereo.fRight.assign(64, -0.25f);
    runPlug(*pan, stereo);
    EXPECT_NEAR(stereo.fLeft[9], 0.5f, 1e-5f);
    EXPECT_NEAR(stereo.fRight[9], -0.25f, 1e-5f);

    // One channel is left alone.
    std::vector<float> mono(64, 0.5f);
    bool silent = false;
    // Passing the same pointer for left and right makes it one channel, which must come back
    // untouched.
    pan->Process(64, false, &silent, mono.data(), mono.data());
    EXPECT_EQ(mono, std::vector<float>(64, 0.5f));
}

TEST(cAEPanWidthPlug, PhaseInversionGlidesToTheNegatedMatrixAndBack)
{
    cAEPanWidthPlug pan;
    // Set before Prepare, parameter 1 starts at its value; parameter 3 set after Prepare must
    // glide instead.
    pan.SetParam(1, 1.0f);
    pan.Prepare(48000.0f, 64, true);
    pan.SetParam(3, 1.0f);
    cStereo buffers(64, 0.1f);
    runPlug(pan, buffers);
    EXPECT_GT(pan.GetCurrentMatrix()[0], 0.0f); // gliding, not jumping
    // 300 blocks finish the glide to the inverted matrix, whose first entry is then exactly -1.
    for (int b = 0; b < 300; ++b)
        runPlug(pan, buffers);
    EXPECT_FLOAT_EQ(pan.GetCurrentMatrix()[0], -1.0f);
    pan.SetParam(3, 0.0f);
    for (int b = 0; b < 300; ++b)
        runPlug(pan, buffers);
    EXPECT_FLOAT_EQ(pan.GetCurrentMatrix()[0], 1.0f);
    std::string text;
    EXPECT_TRUE(pan.ParamValueToText(0, -0.5f, text));
    EXPECT_EQ(text, "<50");
    EXPECT_TRUE(pan.ParamValueToText(2, 3.0f, text));
    EXPECT_EQ(text, "Only Left Source");
}

TEST(cAESaturatingLimiter, CurveMeterAndUnsetThreshold)
{
    // A fresh limiter whose threshold was never set outputs zeros.
    auto unset = makePlug("satLimit");
    cStereo buffers(64, 0.5f);
    runPlug(*unset, buffers);
    EXPECT_EQ(buffers.fLeft, std::vector<float>(64, 0.0f));

    auto limiter = makePlug("satLimit");
    // -250 is the meter's reading at rest, before any audio.
    EXPECT_EQ(limiter->GetFeedback(0), -250.0f);
    setParam(*limiter, "threshold", 0.0f);
    cStereo half(64, 0.5f);
    half.fLeft[1] = 2.0f;
    runPlug(*limiter, half);
    // At threshold 0 an input of 0.5 comes out near 0.5328, and 2.0 is held at exactly 1.0.
    EXPECT_NEAR(half.fLeft[0], 0.5328f, 1e-4f);
    EXPECT_FLOAT_EQ(half.fLeft[1], 1.0f);
    EXPECT_GT(limiter->GetFeedback(0), -250.0f);
    runPlug(*limiter, half, false, true); // bypass resets the meter
    EXPECT_EQ(limiter->GetFeedback(0), -250.0f);
}

TEST(cAESaturatingLimiter, MeterDecayPerCall)
{
    cAESaturatingLimiter limiter;
    limiter.SetParam(1, 1000.0f);
    limiter.Prepare(44100.0f, 64, false);
    // Per-sample decay b = 10^(-2.4 / 44100); over a 64-frame call that is b^64 = 10^(-0.003483),
    // about 0.99201.
    const double b = std::pow(10.0, -2.4 / 44100.0);
    EXPECT_NEAR(limiter.GetMeterDecay(), std::pow(b, 64.0), 1e-5);
}

TEST(cAELHP6Plug, CoefficientsAndTheHighPassDecay)
{
    cAELHP6Plug lp(0);
    lp.Prepare(44100.0f, 64, false);
    // 0.0628319 is 2π · 0.01, so the default frequency sits at a hundredth of the rate.
    EXPECT_NEAR(lp.GetCoefficient(), 1.0 - std::exp(-0.0628319), 1e-7);
    lp.SetParam(5, 30000.0f); // every index is the frequency
    // 30000 Hz is past half of 44.1 kHz, so the normalized frequency is held at 0.49999.
    EXPECT_FLOAT_EQ(lp.GetCoefficient(), static_cast<float>(1.0 - std::exp(-2.0 * M_PI * 0.49999)));

    auto hp = makePlug("hp6");
    cStereo buffers(64, 1.0f);
    // A constant input through the high-pass decays to zero, and the right channel passes through
    // since the plug is mono.
    for (int b = 0; b < 100; ++b)
    {
        buffers.fLeft.assign(64, 1.0f);
        runPlug(*hp, buffers);
    }
    EXPECT_NEAR(buffers.fLeft[63], 0.0f, 1e-6f);
    EXPECT_EQ(buffers.fRight, std::vector<float>(64, 1.0f)); // one channel only
}

// The biquad in double precision, as designed from the same formulas.
void doubleDesign(int iType, double iFrequency, double iQ, double iDb, double oCoefficients[5])
{
    // Normalized frequency is held at 0.49 here, as the plug is expected to do.
    const double w = 2.0 * M_PI * std::min(iFrequency, 0.49);
    const double s = std::sin(w), c = std::cos(w), alpha = s * 0.5 / iQ, a = std::pow(10.0, iDb / 40.0);
    const double q2 = 2.0 * std::sqrt(a) * alpha;
    double a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha, b0 = 0, b1 = 0, b2 = 0;
    switch (iType)
    {
    case 0:
        b1 = 1 - c;
        b0 = b2 = b1 / 2;
        break;
    case 1:
        b0 = iQ * alpha;
        b2 = -iQ * alpha;
        break;
    case 2:
        b1 = -1 - c;
        b0 = b2 = (1 + c) / 2;
        break;
    case 3:
        b0 = b2 = 1;
        b1 = -2 * c;
        break;
    case 4:
        b0 = 1 + alpha * a;
        b1 = -2 * c;
        b2 = 1 - alpha * a;
        a0 = 1 + alpha / a;
        a2 = 1 - alpha / a;
        break;
    case 5:
        b0 = a * ((a + 1) - (a - 1) * c + q2);
        b1 = 2 * a * ((a - 1) - (a + 1) * c);
        b2 = a * ((a + 1) - (a - 1) * c - q2);
        a0 = (a + 1) + (a - 1) * c + q2;
        a1 = -2 * ((a - 1) + (a + 1) * c);
        a2 = (a + 1) + (a - 1) * c - q2;
        break;
    default:
        b0 = a * ((a + 1) + (a - 1) * c + q2);
        b1 = -2 * a * ((a - 1) + (a + 1) * c);
        b2 = a * ((a + 1) + (a - 1) * c - q2);
        a0 = (a + 1) - (a - 1) * c + q2;
        a1 = 2 * ((a - 1) - (a + 1) * c);
        a2 = (a + 1) - (a - 1) * c - q2;
        break;
    }
    const double result[5] = {a1 / a0, a2 / a0, b0 / a0, b1 / a0, b2 / a0};
    std::copy(result, result + 5, oCoefficients);
}

TEST(cAEBiQuadPlug, CoefficientsMatchADoubleDesign)
{
    struct cCase
    {
        const char* fName;
        int fType;
        float fFrequency, fQ, fDb;
    };
    // The last case, 30000 Hz at 44.1 kHz (0.68 normalized), checks that the plug limits high
    // frequencies the same way.
    for (const cCase& c : {cCase{"lp12", 0, 1000, 0.707f, 0}, cCase{"bp12", 1, 2500, 2, 0},
                           cCase{"hp12", 2, 80, 0.5f, 0}, cCase{"notch12", 3, 5000, 4, 0},
                           cCase{"bpPeak", 4, 1200, 1.5f, 6}, cCase{"lpShelf", 5, 200, 0.7f, -9},
                           cCase{"hpShelf", 6, 8000, 0.7f, 12}, cCase{"lp12", 0, 30000, 1, 0}})
    {
        auto plug = makePlug(c.fName, 44100.0f);
        plug->SetParam(0, c.fFrequency);
        plug->SetParam(1, c.fQ);
        plug->SetParam(2, c.fDb);
        plug->Prepare(44100.0f, 64, true);
        double expected[5];
        doubleDesign(c.fType, c.fFrequency / 44100.0, c.fQ, c.fDb, expected);
        // The downcast relies on every name in the table building a cAEBiQuadPlug, as the factory
        // test checks for bpPeak.
        const cAEBiQuadCoefficients& k = static_cast<cAEBiQuadPlug&>(*plug).GetCurrent();
        const float got[5] = {k.fA1, k.fA2, k.fB0, k.fB1, k.fB2};
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(got[i], expected[i], 1e-6) << c.fName << " " << i;
    }
}

TEST(cAEBiQuadPlug, FrequencyChangeGlidesOverTheFrequencyDependentLength)
{
    cAEBiQuadPlug plug(0);
    plug.SetParam(0, 1000.0f);
    plug.Prepare(48000.0f, 64, true);
    // 3600 frames is the glide length at 1 kHz and 48 kHz.
    EXPECT_EQ(plug.GetGlideLength(), 3600);
    const cAEBiQuadCoefficients start = plug.GetCurrent();
    plug.SetParam(0, 4000.0f);
    // For 4 kHz: (8000 / 48000)^0.1771 * 3600 = 0.7281 * 3600, truncated to 2621 frames.
    const int frames = static_cast<int>(std::pow(2.0f * 4000.0f / 48000.0f, 0.1771f) * 3600.0f);
    EXPECT_EQ(plug.GetGlideRemaining(), frames);
    const cAEBiQuadCoefficients target = plug.GetTarget();
    cStereo buffers(64, 0.1f);
    runPlug(plug, buffers);
    // After one 64-frame block the glide is 64 / frames of the way, a linear step between the
    // start and target coefficients.
    const float t = 1.0f - float(frames - 64) / float(frames);
    EXPECT_NEAR(plug.GetCurrent().fB0, start.fB0 + (target.fB0 - start.fB0) * t, 1e-7f);
    // frames / 64 + 1 blocks pass the glide's end, after which the coefficient must equal the
    // target exactly.
    for (int b = 0; b < frames / 64 + 1; ++b)
        runPlug(plug, buffers);
    EXPECT_EQ(plug.GetCurrent().fB0, target.fB0);
}

TEST(cAEBiQuadPlug, BypassDuringAGlideClearsTheStateAndLandsOnTheTarget)
{
    cAEBiQuadPlug plug(0);
    plug.Prepare(48000.0f, 64, true);
    cStereo buffers(64, 0.7f);
    runPlug(plug, buffers);
    plug.SetParam(0, 3000.0f);
    cStereo marked(64, 0.7f);
    // A bypassed block during a glide must end the glide on its target, leave the audio alone and
    // clear the state.
    runPlug(plug, marked, false, true);
    EXPECT_EQ(plug.GetGlideRemaining(), 0);
    EXPECT_EQ(plug.GetCurrent().fB0, plug.GetTarget().fB0);
    EXPECT_EQ(marked.fLeft, std::vector<float>(64, 0.7f));
    // From rest: a silent input now returns without writing.
    cStereo silence(64, 0.0f);
    silence.fLeft[0] = 5.0f;
    EXPECT_TRUE(runPlug(plug, silence, true));
    EXPECT_EQ(silence.fLeft[0], 5.0f);
}

// "plog" at its low end gives 0 Hz: the low-pass then puts both poles at 1, where its memory ramps
// without bound instead of dying away.
TEST(cAEBiQuadPlug, ZeroFrequencyStillDecays)
{
    for (int type : {cAEBiQuadPlug::eType_LowPass, cAEBiQuadPlug::eType_HighPass, cAEBiQuadPlug::eType_Notch})
    {
        cAEBiQuadPlug plug(type);
        plug.SetParam(0, 1000.0f);
        plug.Prepare(48000.0f, 64, true);
        cStereo ramp(64);
        for (int i = 0; i < 64; ++i)
            ramp.fLeft[i] = ramp.fRight[i] = 0.01f * static_cast<float>(i);
        // A rising ramp leaves the filter memory nonzero before the frequency drops to 0.
        runPlug(plug, ramp);
        plug.SetParam(0, 0.0f);
        float peak = 0.0f;
        for (int b = 0; b < 2000; ++b)
        {
            cStereo zeros(64);
            runPlug(plug, zeros);
            // Only the last 100 of 2000 silent blocks are measured, so the memory has had time to
            // die away.
            if (b >= 1900)
                for (float sample : zeros.fLeft)
                    peak = std::max(peak, std::fabs(sample));
        }
        EXPECT_LT(peak, 0.01f) << type;
    }
}

TEST(cAEBiQuadPlug, FlatPeakPassesAndRingsOutItsState)
{
    cAEBiQuadPlug plug(cAEBiQuadPlug::eType_Peak);
    plug.SetParam(0, 1000.0f);
    plug.SetParam(2, 6.0f);
    plug.Prepare(48000.0f, 64, true);
    cStereo buffers(64, 0.5f);
    runPlug(plug, buffers);
    // At 0 dB the peak filter is flat, so the input passes unchanged while the call still reports
    // sound from the earlier boosted block.
    plug.SetParam(2, 0.0f);
    cStereo input(64, 0.25f);
    const bool silent = runPlug(plug, input);
    EXPECT_EQ(input.fLeft, std::vector<float>(64, 0.25f));
    EXPECT_FALSE(silent);
}

// Every plug with a glide or a state that silence ends settles: set to new values while it sounds, then
// given a silent block and settled, its next block sounds as the same plug prepared with those values
// from the start; without the settle it still glides toward them (the case can fail).
struct cSettleCase
{
    const char* fType;
    const char* fParam;
    float fFrom, fTo;
    const char* fFixed = nullptr; // a parameter set alike in both
    float fFixedValue = 0.0f;
};

class PlugSettle : public ::testing::TestWithParam<cSettleCase>
{
};

TEST_P(PlugSettle, ASettledPlugSoundsAsOnePreparedWithItsValues)
{
    const cSettleCase& c = GetParam();
    cStereo noise(64);
    for (int i = 0; i < 64; ++i)
    {
        noise.fLeft[size_t(i)] = 0.8f * float(std::sin(0.37 * i));
        noise.fRight[size_t(i)] = 0.6f * float(std::sin(0.23 * i + 1.0));
    }
    auto make = [&]
    {
        auto plug = CreateAEPlug(c.fType, nullptr);
        if (c.fFixed)
            setParam(*plug, c.fFixed, c.fFixedValue);
        return plug;
    };
    // The reference plug is prepared with fTo from the start, and its first block is what the
    // settled plug must reproduce.
    auto fromStart = make();
    setParam(*fromStart, c.fParam, c.fTo);
    fromStart->Prepare(48000.0f, 64, true);
    cStereo expected = noise;
    runPlug(*fromStart, expected);

    // Plays one block at fFrom, one after the change to fTo, then a silent block; settling is
    // optional; the returned value is the largest sample difference from the reference in the next
    // block.
    auto played = [&](bool iSettle)
    {
        auto plug = make();
        setParam(*plug, c.fParam, c.fFrom);
        plug->Prepare(48000.0f, 64, true);
        cStereo sound = noise;
        runPlug(*plug, sound);
        setParam(*plug, c.fParam, c.fTo);
        sound = noise;
        runPlug(*plug, sound);
        cStereo silence(64);
        runPlug(*plug, silence, true);
        if (iSettle)
            plug->Settle();
        sound = noise;
        runPlug(*plug, sound);
        float off = 0.0f;
        for (size_t i = 0; i < 64; ++i)
            off = std::max({off, std::fabs(sound.fLeft[i] - expected.fLeft[i]),
                            std::fabs(sound.fRight[i] - expected.fRight[i])});
        return off;
    };
    // Settled plugs must match within 1e-5, and unsettled ones must still be off by more than
    // 1e-3, so each case shows that Settle did something.
    EXPECT_LT(played(true), 1.0e-5f);
    EXPECT_GT(played(false), 1.0e-3f);
}

// Test names come from fType, so each type may appear only once in this list.
INSTANTIATE_TEST_SUITE_P(
    Types, PlugSettle,
    ::testing::Values(cSettleCase{"gain", "db", 0.0f, -12.0f}, cSettleCase{"zrgain", "x", 0.3f, 0.9f},
                      cSettleCase{"panWidth", "pan", 0.0f, 0.8f},
                      cSettleCase{"bpPeak", "db", 0.0f, 12.0f, "freq", 3000.0f},
                      cSettleCase{"modernSoftComp", "Threshold", 48.0f, -30.0f, "Ratio", 4.0f},
                      cSettleCase{"tapeSat", "Drive", 0.125f, 0.375f}),
    [](const ::testing::TestParamInfo<cSettleCase>& iInfo) { return iInfo.param.fType; });

} // namespace
