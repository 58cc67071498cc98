// The tape saturation effect on its own (texts, values, rate and tail rules) and through a plug chain at
// 48 kHz as graphrun renders it.
#include "effects/TapeSatPlugIn.h"
#include "tests/common/CommaLocale.h"
#include "tests/effects/EffectTestSupport.h"
#include "tools/graphrun/cGraphRun.h"

#include <cmath>
#include <complex>
#include <cstring>

namespace
{

using namespace qrvtest;

std::string display(TapeSatPlugIn& ioEffect, int iIndex, float iValue)
{
    char text[64] = "$";
    ioEffect.parameterToText(iIndex, text, iValue);
    return text;
}

TEST(TapeSatPlugIn, DriveGainAndText)
{
    TapeSatPlugIn effect(nullptr);
    effect.setParameter(TapeSatPlugIn::eParam_Drive, 0.125f);
    EXPECT_FLOAT_EQ(effect.driveGain(), 1.0f);
    EXPECT_EQ(display(effect, 0, 0.125f), "0");
    effect.setParameter(TapeSatPlugIn::eParam_Drive, 0.0f);
    EXPECT_FLOAT_EQ(effect.driveGain(), 0.5f);
    EXPECT_EQ(display(effect, 0, 0.0f), "-22");
}

TEST(TapeSatPlugIn, LowSplitAndItsTextUseDifferentConstants)
{
    TapeSatPlugIn effect(nullptr);
    effect.setParameter(TapeSatPlugIn::eParam_LowFreq, 0.0f);
    EXPECT_NEAR(effect.lowSplit(), 62.55005f, 1e-4f);
    EXPECT_EQ(display(effect, TapeSatPlugIn::eParam_LowFreq, 0.0f), "62.50");
}

TEST(TapeSatPlugIn, HighCompSelectsTheTableRow)
{
    TapeSatPlugIn effect(nullptr);
    effect.setParameter(TapeSatPlugIn::eParam_HighComp, 0.999f);
    EXPECT_EQ(effect.tableRow(), 14);
    effect.setParameter(TapeSatPlugIn::eParam_HighComp, 1.0f);
    EXPECT_EQ(effect.tableRow(), 15);
    effect.setParameter(TapeSatPlugIn::eParam_HighComp, 7.0f);
    EXPECT_EQ(effect.tableRow(), 15);
}

TEST(TapeSatPlugIn, NaNReadsAsZeroAndOutOfRangeIsLimited)
{
    TapeSatPlugIn effect(nullptr);
    effect.setParameter(TapeSatPlugIn::eParam_Bias, std::nanf(""));
    EXPECT_EQ(effect.getParameter(TapeSatPlugIn::eParam_Bias), 0.0f);
    effect.setParameter(TapeSatPlugIn::eParam_Bias, 3.0f);
    EXPECT_EQ(effect.getParameter(TapeSatPlugIn::eParam_Bias), 1.0f);
    effect.setParameter(TapeSatPlugIn::eParam_GR, 0.5f);
    EXPECT_EQ(effect.getParameter(TapeSatPlugIn::eParam_GR), 1.0f);
}

struct cTextCase
{
    int fIndex;
    float fValue;
    const char* fText;
    const char* fParsed; // a text that parses back
    float fParsedValue;
};

class TapeSatTexts : public ::testing::TestWithParam<cTextCase>
{
};

// Texts and parsing stay in the "C" locale whatever locale the process has.
TEST_P(TapeSatTexts, TextAndValueUnderADecimalCommaLocale)
{
    CommaLocale comma;
    ASSERT_TRUE(comma.active());
    const cTextCase& c = GetParam();
    TapeSatPlugIn effect(nullptr);
    EXPECT_EQ(display(effect, c.fIndex, c.fValue), c.fText);
    EXPECT_NEAR(effect.textToParameter(c.fIndex, c.fParsed), c.fParsedValue, 1e-5f) << c.fParsed;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TapeSatTexts,
    ::testing::Values(cTextCase{0, 1.0f, "152", "152.1739", 1.0f}, cTextCase{0, 0.5f, "65", "-21.739", 0.0f},
                      cTextCase{1, 0.5f, "In", "On", 1.0f}, cTextCase{1, 0.49f, "Out", "on", 1.0f},
                      cTextCase{1, 0.0f, "Out", "y", 1.0f}, cTextCase{1, 0.0f, "Out", "In", 0.0f},
                      cTextCase{4, 1.0f, "In", "On", 0.0f}, cTextCase{4, 1.0f, "In", "1", 1.0f},
                      cTextCase{4, 1.0f, "In", "In", 0.0f}, cTextCase{2, 1.0f, "100.00", "125", 1.0f},
                      cTextCase{2, 0.5f, "78.13", "78.125", 0.5f}, cTextCase{2, 0.0f, "62.50", "10", 0.0f},
                      cTextCase{3, 0.25f, "25", "25.5", 0.255f}, cTextCase{3, 1.0f, "100", "-3", 0.0f},
                      cTextCase{5, 1.0f, "5000", "6000", 1.0f}, cTextCase{5, 0.5f, "3125", "3125", 0.5f},
                      cTextCase{6, 0.42f, "42%", "150", 1.0f}, cTextCase{7, 0.5f, "0.0", "12.5", 0.625f},
                      cTextCase{7, 0.0f, "-50.0", "-60", 0.0f}, cTextCase{8, 0.5f, "", "1", 0.0f},
                      cTextCase{9, 0.5f, "", "1", 0.0f}));

TEST(TapeSatPlugIn, NamesAndIdentity)
{
    TapeSatPlugIn effect(nullptr);
    const char* names[] = {"Drive",    "LowStatus", "LowFreq", "LowWarmth", "HighStatus",
                           "HighFreq", "HighComp",  "Bias",    "G.R."};
    for (int i = 0; i < 9; ++i)
    {
        char name[64] = "$";
        effect.getParameterName(i, name);
        EXPECT_STREQ(name, names[i]);
    }
    char name[64] = "$";
    effect.getParameterName(9, name);
    EXPECT_STREQ(name, "$");
    vst24::AEffect* record = effect.getAeffect();
    EXPECT_EQ(record->numInputs, 2);
    EXPECT_EQ(record->numOutputs, 2);
    EXPECT_EQ(record->flags, 0x18);
    EXPECT_EQ(record->numParams, 9);
    EXPECT_EQ(record->dispatcher(record, vst24::eEff_GetTailSize, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(record->dispatcher(record, vst24::eEff_CanDo, 0, 0, const_cast<char*>("2in2out"), 0), 1);
    EXPECT_EQ(record->dispatcher(record, vst24::eEff_CanDo, 0, 0, const_cast<char*>("receiveVstEvents"), 0),
              0);
    vst24::VstPinProperties pin{};
    EXPECT_EQ(record->dispatcher(record, vst24::eEff_GetOutputProperties, 1, 0, &pin, 0), 1);
    EXPECT_STREQ(pin.label, "Ovex TapeSim 2 Out");
    EXPECT_EQ(record->dispatcher(record, vst24::eEff_GetOutputProperties, 2, 0, &pin, 0), 0);
    vst24::VstParameterProperties properties{};
    EXPECT_EQ(record->dispatcher(record, vst24::eEff_GetParameterProperties, 4, 0, &properties, 0), 1);
    EXPECT_STREQ(properties.shortLabel, "HighSta");
    EXPECT_EQ(properties.flags, 5);
    char program[64] = {};
    record->dispatcher(record, vst24::eEff_GetProgramName, 0, 0, program, 0);
    EXPECT_STREQ(program, "Current");
}

// A rate outside 20 to 200 kHz is replaced by 44100 when suspending, and only then.
TEST(TapeSatPlugIn, BadRateIsReplacedAtSuspendNotAtResume)
{
    TapeSatPlugIn effect(nullptr);
    effect.setSampleRate(10000.0f);
    effect.resume();
    EXPECT_EQ(effect.workingRate(), 10000.0f);
    EXPECT_EQ(effect.getTailRemaining(), 2500);
    effect.suspend();
    EXPECT_EQ(effect.workingRate(), 44100.0f);
    EXPECT_EQ(effect.getSampleRate(), 44100.0f);
}

// What a chain set survives the next resume, which re-applies the program.
TEST(TapeSatPlugIn, ResumeKeepsWhatWasSet)
{
    TapeSatPlugIn effect(nullptr);
    effect.setParameter(TapeSatPlugIn::eParam_Drive, 0.7f);
    effect.suspend();
    effect.resume();
    EXPECT_EQ(effect.getParameter(TapeSatPlugIn::eParam_Drive), 0.7f);
}

// Zero input flagged silent: a quarter second of the working rate, then zeros and the answer true.
TEST(TapeSatPlugIn, SilentInputRunsTheTailDown)
{
    TapeSatPlugIn effect(nullptr);
    effect.setSampleRate(48000.0f);
    effect.resume();
    effect.setInputSilent(true);
    std::vector<float> left(64, 0.0f), right(64, 0.0f);
    float* in[2] = {left.data(), right.data()};
    int frames = 0;
    while (!effect.getZerosOnOutput() && frames < 48000)
    {
        effect.processReplacing(in, in, 64);
        frames += 64;
    }
    EXPECT_EQ(frames, 12032); // the block holding frame 12000
    effect.processReplacing(in, in, 64);
    for (float x : left)
        EXPECT_EQ(x, 0.0f);
    // Sound that is not flagged silent restarts it.
    effect.setInputSilent(false);
    left[3] = 0.5f;
    effect.processReplacing(in, in, 64);
    EXPECT_FALSE(effect.getZerosOnOutput());
    EXPECT_NE(left[3], 0.0f);
}

// The soft clip's harmonics and peak, and the meter, through a chain as graphrun renders it.
using tPlanar = std::vector<std::vector<float>>;

tPlanar renderTapeSat(const std::string& iRows, const tPlanar& iInput, std::vector<std::string>* oPrints)
{
    const std::string table =
        "plug\tparam\tvalue\tmin\tmax\ntapeSat\tDrive\t0.125\n-\tLowStatus\t0\n-\tHighStatus\t0\n" + iRows;
    cGraphScript script;
    parseGraphScript(
        "create C cPlugChain @table.tsv C_\nrate 48000\nconnect inAudio C.in\nconnect C.out "
        "outAudio\nprint C_Meter\n",
        [&](const std::string&) { return table; }, script);
    cGraphRun run(script, 48000.0, iInput, 2);
    run.build();
    tPlanar output;
    run.render(static_cast<int>(iInput[0].size()) / kFrames, output);
    if (oPrints)
        *oPrints = run.printLines();
    return output;
}

tPlanar sine(double iAmplitude, int iFrames)
{
    tPlanar signal(2);
    for (int i = 0; i < iFrames; ++i)
        signal[0].push_back(static_cast<float>(iAmplitude * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0)));
    signal[1] = signal[0];
    return signal;
}

// The amplitude of harmonic iHarmonic of 1 kHz over whole periods from iStart.
double harmonic(const std::vector<float>& iSignal, int iStart, int iLength, int iHarmonic)
{
    std::complex<double> sum = 0.0;
    for (int i = 0; i < iLength; ++i)
        sum += static_cast<double>(iSignal[static_cast<size_t>(iStart + i)]) *
               std::polar(1.0, -2.0 * M_PI * 1000.0 * iHarmonic * i / 48000.0);
    return 2.0 * std::abs(sum) / iLength;
}

TEST(TapeSatChain, CubicHarmonicsOfASmallSine)
{
    std::vector<std::string> prints;
    const tPlanar out = renderTapeSat("-\t<0\tMeter\t-60\t0\n", sine(0.1, 9600), &prints);
    const double fundamental = harmonic(out[0], 4800, 4800, 1);
    EXPECT_NEAR(fundamental, 0.0998875, 1e-5);
    EXPECT_NEAR(20.0 * std::log10(harmonic(out[0], 4800, 4800, 3) / fundamental), -68.5, 0.5);
    EXPECT_LT(20.0 * std::log10(harmonic(out[0], 4800, 4800, 2) / fundamental), -100.0);
    EXPECT_EQ(out[0], out[1]);
    ASSERT_EQ(prints.size(), 1u);
    // The row maps -60 .. 0 dB to 0 .. 1; at the sine's peak the cubic takes 0.15 * 0.1^2 off.
    const float db = std::stof(prints[0].substr(prints[0].find('=') + 1)) * 60.0f - 60.0f;
    EXPECT_NEAR(db, 20.0 * std::log10(0.0999500 / 0.1001), 0.002);
}

TEST(TapeSatChain, LargeSineClipsAtTheCubicsPeak)
{
    const tPlanar out = renderTapeSat("", sine(2.0, 4800), nullptr);
    float peak = 0.0f;
    for (size_t i = 2400; i < out[0].size(); ++i)
        peak = std::max(peak, std::fabs(out[0][i]));
    EXPECT_NEAR(peak, 0.993808f, 1e-5f);
}

} // namespace
