// The tape saturation effect on its own (texts, values, rate and tail rules) and through a plug chain at
// 48 kHz as graphrun renders it.
#include "effects/TapeSatPlugIn.h"
#include "tests/common/CommaLocale.h"
#include "tests/effects/EffectTestSupport.h"
#include "tests/effects/PlugTestSupport.h"
#include "tools/graphrun/cGraphRun.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{

using namespace qrvtest;

// The buffer starts as "$", so a call that writes nothing returns "$". The cases for indices 8 and
// 9 expect "", which shows the call did write there.
std::string display(TapeSatPlugIn& ioEffect, int iIndex, float iValue)
{
    char text[64] = "$";
    ioEffect.parameterToText(iIndex, text, iValue);
    return text;
}

// The gain follows pow(256, p) · 0.5, as in cReference: p = 0.125 gives 2 · 0.5 = 1, and p = 0
// gives 0.5.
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
    // (0 + 1) · 0.167 squared is 0.027889, times 450 is 12.55005, plus 50 gives 62.55005 Hz. The
    // text shows 62.50 instead.
    EXPECT_NEAR(effect.lowSplit(), 62.55005f, 1e-4f);
    EXPECT_EQ(display(effect, TapeSatPlugIn::eParam_LowFreq, 0.0f), "62.50");
}

TEST(TapeSatPlugIn, HighCompSelectsTheTableRow)
{
    TapeSatPlugIn effect(nullptr);
    effect.setParameter(TapeSatPlugIn::eParam_HighComp, 0.999f);
    // The row is the truncated 15 · HighComp: 0.999 gives 14.985 and so row 14. 7.0 is first
    // limited to 1 and gives 15, the same as 1.0.
    EXPECT_EQ(effect.tableRow(), 14);
    effect.setParameter(TapeSatPlugIn::eParam_HighComp, 1.0f);
    EXPECT_EQ(effect.tableRow(), 15);
    effect.setParameter(TapeSatPlugIn::eParam_HighComp, 7.0f);
    EXPECT_EQ(effect.tableRow(), 15);
}

// The table is filled from products of powers; every entry must still be the float of the double pow.
TEST(TapeSatPlugIn, TableIsTheRoundedPowOfEveryEntry)
{
    // 17 rows of 4096 columns. Row r uses the exponent 0.5946^(r/15) and column j the base j/64,
    // so the bases run from 0 to just under 64.
    TapeSatPlugIn effect(nullptr);
    const std::vector<float>& table = effect.table();
    ASSERT_EQ(table.size(), 17u * 4096u);
    int different = 0;
    for (int row = 0; row < 17; ++row)
    {
        const double exponent = std::pow(0.5946, row / 15.0);
        for (int j = 0; j < 4096; ++j)
        {
            const float expected = static_cast<float>(std::pow(j / 64.0, exponent));
            const float actual = table[static_cast<size_t>(row * 4096 + j)];
            // memcmp demands identical bits, not nearly equal floats. Only the first five
            // mismatches are reported, but every mismatch is counted.
            if (std::memcmp(&expected, &actual, sizeof expected) != 0 && ++different <= 5)
                ADD_FAILURE() << "row " << row << " column " << j << ": " << actual << " for " << expected;
        }
    }
    EXPECT_EQ(different, 0);
}

TEST(TapeSatPlugIn, NaNReadsAsZeroAndOutOfRangeIsLimited)
{
    TapeSatPlugIn effect(nullptr);
    effect.setParameter(TapeSatPlugIn::eParam_Bias, std::nanf(""));
    // A NaN parameter reads back as 0, and 3.0 is limited to 1.0. The G.R. line expects 1.0 after
    // setting 0.5.
    EXPECT_EQ(effect.getParameter(TapeSatPlugIn::eParam_Bias), 0.0f);
    effect.setParameter(TapeSatPlugIn::eParam_Bias, 3.0f);
    EXPECT_EQ(effect.getParameter(TapeSatPlugIn::eParam_Bias), 1.0f);
    effect.setParameter(TapeSatPlugIn::eParam_GR, 0.5f);
    EXPECT_EQ(effect.getParameter(TapeSatPlugIn::eParam_GR), 1.0f);
}

// The high band's term with its envelope at 0: 0, where the ratio alone would be 0 / 0 and keep a NaN in
// the filters for ever.
TEST(TapeSatPlugIn, HighBandTermIsZeroWithItsEnvelopeAtZero)
{
    // With the last argument 0, both calls must give exactly 0, even with a nonzero first
    // argument.
    EXPECT_EQ(TapeSatPlugIn::highBandTerm(0.0f, 0.0f, 4.0f, 0.0f), 0.0f);
    EXPECT_EQ(TapeSatPlugIn::highBandTerm(0.25f, 0.0f, 4.0f, 0.0f), 0.0f);
    // 0.2 · 0.03125 = 0.00625, times 4 is 0.025, divided by 0.4 is 0.0625, and halved gives
    // 0.03125.
    EXPECT_FLOAT_EQ(TapeSatPlugIn::highBandTerm(0.5f, 0.2f, 4.0f, 0.4f),
                    0.5f * (0.2f * 0.03125f * 4.0f / 0.4f));
}

// The largest finite input drives the envelope so high that the table position is no longer finite: it
// is held inside the row, and the output stays finite.
TEST(TapeSatPlugIn, LargestInputStaysInsideTheTable)
{
    TapeSatPlugIn effect(nullptr);
    effect.setSampleRate(48000.0f);
    effect.resume();
    // The channels get opposite extremes, and the same pointers serve as input and output, so
    // processing is in place.
    std::vector<float> left(64, std::numeric_limits<float>::max()),
        right(64, -std::numeric_limits<float>::max());
    float* io[2] = {left.data(), right.data()};
    effect.processReplacing(io, io, 64);
    for (size_t i = 0; i < left.size(); ++i)
    {
        EXPECT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << i;
        // 0.993808 is the soft clip's ceiling (see cReference::frame). Only the left channel is
        // checked against it, while both are checked for being finite.
        EXPECT_LE(std::fabs(left[i]), 0.993808f) << i;
    }
    EXPECT_TRUE(std::isfinite(effect.getMeterValue()));
}

// One text case: the parameter index, a value with the text it must display, and a text with the
// value it must parse to.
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
    // Unless the comma locale is active the case proves nothing, so the ASSERT stops it there.
    CommaLocale comma;
    ASSERT_TRUE(comma.active());
    const cTextCase& c = GetParam();
    TapeSatPlugIn effect(nullptr);
    EXPECT_EQ(display(effect, c.fIndex, c.fValue), c.fText);
    // The parse is checked to 1e-5.
    EXPECT_NEAR(effect.textToParameter(c.fIndex, c.fParsed), c.fParsedValue, 1e-5f) << c.fParsed;
}

// Index 7 is linear: 0.5 shows "0.0" and 0 shows "-50.0", so "12.5" parses to 0.625. Index 3 is a
// percentage ("25.5" gives 0.255), and out-of-range texts such as "-3", "6000" or "150" are
// limited to 0 or 1.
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
    // There are nine names, and index 9 is one past the last.
    for (int i = 0; i < 9; ++i)
    {
        char name[64] = "$";
        effect.getParameterName(i, name);
        EXPECT_STREQ(name, names[i]);
    }
    char name[64] = "$";
    effect.getParameterName(9, name);
    // Index 9 leaves the buffer's "$" untouched.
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
    // Output properties are given for pin 1 but not pin 2.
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
    // The rate stays 10000 through resume, and the tail is a quarter second of it: 2500 frames.
    effect.resume();
    EXPECT_EQ(effect.workingRate(), 10000.0f);
    EXPECT_EQ(effect.getTailRemaining(), 2500);
    effect.suspend();
    // Suspend replaces both the working rate and the reported rate.
    EXPECT_EQ(effect.workingRate(), 44100.0f);
    EXPECT_EQ(effect.getSampleRate(), 44100.0f);
}

// What a chain set survives the next resume, which re-applies the program.
TEST(TapeSatPlugIn, ResumeKeepsWhatWasSet)
{
    TapeSatPlugIn effect(nullptr);
    effect.setParameter(TapeSatPlugIn::eParam_Drive, 0.7f);
    effect.suspend();
    // suspend then resume, where resume re-applies the program, so Drive must have been stored
    // where that program reads it.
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
    // At 48 kHz the tail is 12000 frames. 12000 / 64 = 187.5, so the flag first shows after 188
    // blocks, 12032 frames. The 48000-frame limit only stops a run-away loop.
    while (!effect.getZerosOnOutput() && frames < 48000)
    {
        effect.processReplacing(in, in, 64);
        frames += 64;
    }
    EXPECT_EQ(frames, 12032); // the block holding frame 12000
    // One more block after the tail must leave every sample zero.
    effect.processReplacing(in, in, 64);
    for (float x : left)
        EXPECT_EQ(x, 0.0f);
    // Sound that is not flagged silent restarts it.
    effect.setInputSilent(false);
    // Only frame 3 is nonzero, so a nonzero output there shows processing restarted.
    left[3] = 0.5f;
    effect.processReplacing(in, in, 64);
    EXPECT_FALSE(effect.getZerosOnOutput());
    EXPECT_NE(left[3], 0.0f);
}

// The processing written out once more, in double precision, from its description: noise, smoothing,
// both bands with their filters, envelopes and table, the soft clip and the meter.
class cReference
{
public:
    // The targets are set first and the smoothed gains then start at them, as after resume. The
    // meter starts at 1.
    cReference(double iRate, const float (&iParams)[8]) : fRate(iRate)
    {
        set(iParams);
        // Resumed: the smoothed gains start at their targets.
        fMixGain = fLowMix;
        fSatGain = fLowSat;
        fDriveGain = fDrive;
    }

    // New values: targets and coefficients change, filter states and smoothed gains go on.
    void set(const float (&iParams)[8])
    {
        // Drive p gives pow(256, p) / 2, i.e. 0.5 at p = 0, 1 at p = 0.125 and 128 at p = 1.
        fDrive = std::pow(256.0, iParams[0]) * 0.5;
        fLowOn = iParams[1] >= 0.5f;
        fHighOn = iParams[4] >= 0.5f;
        fComp = std::pow(0.595, iParams[6]);
        // The row is truncated the same way as tableRow: 15 · 0.55 = 8.25 gives row 8.
        fRow = static_cast<int>(15.0 * iParams[6]);
        fBias = std::pow(16.0, iParams[7]) * 0.25;
        const double lowSplit = std::pow((iParams[2] + 1.0) * 0.167, 2.0) * 450.0 + 50.0;
        // (p² + 1) · 2500 runs from 2500 Hz at p = 0 to 5000 Hz at p = 1, and 0.5 gives 3125, as
        // the index 5 text cases show.
        const double highSplit = (iParams[5] * static_cast<double>(iParams[5]) + 1.0) * 2500.0;
        const double m = (iParams[3] * static_cast<double>(iParams[3]) * 36.9 + 0.1) * 0.65;
        fLowSat = 6.0 * m;
        fLowMix = 10.0 / (std::pow(m, 0.65) * std::pow(10.0, 0.65)) * std::pow(10.0, -0.3 * iParams[3]);
        // Runs from 0.5 at warmth 0 down to 0.07 at warmth 1.
        fLowRelease = (1.0 - iParams[3]) * (1.0 - iParams[3]) * 0.43 + 0.07;
        // The envelope coefficients scale with highSplit over the rate. The release uses a
        // fiftieth of the attack's exponent, so it is far slower.
        fAttack = 1.0 - std::pow(0.29290000000000005, highSplit / fRate);
        fRelease = 1.0 - std::pow(0.29290000000000005, highSplit / (50.0 * fRate));
        // At 44100 Hz this is 1 − 0.9999 = 1e-4 per frame. Scaling the exponent by 44100 / rate
        // keeps the same rise per second at other rates.
        fMeterRelease = 1.0 - std::pow(0.9999, 44100.0 / fRate);
        // low and high rewrite only the coefficients, so fX1 and fY1 carry over a set().
        for (cChannel& c : fChannels)
        {
            c.fLP1.low(lowSplit, fRate);
            c.fLP2.low(lowSplit, fRate);
            c.fLP3.low(1.9 * lowSplit, fRate);
            c.fHP1.high(highSplit, fRate);
            c.fHP2.high(highSplit, fRate);
        }
    }

    // One stereo frame in place; the meter follows.
    void frame(float& ioLeft, float& ioRight)
    {
        // Three shift-and-xor generators, each advanced once per frame in 32-bit unsigned
        // arithmetic, where bits shifted past the top are lost.
        fR1 = (((fR1 >> 6) ^ (fR1 >> 15)) & 0x1fffu) ^ (fR1 << 13);
        fR2 = (((fR2 >> 7) ^ (fR2 >> 9)) & 0xfffffu) ^ (fR2 << 20);
        fR3 = (((fR3 >> 8) ^ (fR3 >> 14)) & 0x1ffffu) ^ (fR3 << 17);
        // 2.3283064365e-10 is about 2^-32, so the xor maps to [0, 1). Doubling and subtracting 1
        // gives [-1, 1), scaled to ±1e-17 and rounded through float.
        const double n = static_cast<float>(((fR1 ^ fR2 ^ fR3) * 2.3283064365e-10 * 2.0 - 1.0) * 1e-17);
        // Each gain closes 1/64 of its gap per frame (drive 1/32). A gap of 1 shrinks to
        // (63/64)^64, about 0.37, after one 64-frame block.
        fMixGain += (fLowMix - fMixGain) / 64.0 + n;
        fSatGain += (fLowSat - fSatGain) / 64.0 + n;
        fDriveGain += (fDrive - fDriveGain) / 32.0 + n;
        // q ends as the smaller output-to-input ratio of the two channels. The 0.0001 added to
        // both sides makes a silent frame give 1 instead of 0 / 0.
        double q = 1e30;
        for (int ch = 0; ch < 2; ++ch)
        {
            float& io = ch == 0 ? ioLeft : ioRight;
            const double x = sample(fChannels[ch], (io + n) * fDriveGain, n);
            // x − 0.15x³ peaks at x = √(1/0.45) ≈ 1.4907, where it is 1.4907 − 0.15 · 3.3127 ≈
            // 0.9938. Holding ±0.993808 beyond that keeps the curve continuous and never falling.
            const double y = x >= 1.4907119751    ? 0.993808
                             : x <= -1.4907119751 ? -0.993808
                                                  : x - 0.15 * x * x * x;
            q = std::min(q, (std::fabs(y) + 0.0001) / (std::fabs(x) + 0.0001));
            io = static_cast<float>(y);
        }
        // The meter drops at once to a smaller q and rises toward a larger one by fMeterRelease
        // per frame, so it holds the deepest reduction.
        fMeter = q >= fMeter ? fMeter + (q - fMeter) * fMeterRelease : q;
    }
    double meter() const { return fMeter; }

private:
    // A one-pole section from tan(π f / rate). Its state starts at 1e-6, not 0.
    struct cFilter
    {
        double fX1 = 0.000001, fY1 = 0.000001, fA = 0.0, fB = 0.0;
        bool fHigh = false;
        void low(double iF, double iRate)
        {
            const double k = std::tan(M_PI * iF / iRate);
            fA = k / (1.0 + k);
            fB = (k - 1.0) / (k + 1.0);
        }
        void high(double iF, double iRate)
        {
            const double k = std::tan(M_PI * iF / iRate);
            fA = 1.0 / (1.0 + k);
            fB = (1.0 - k) / (1.0 + k);
            fHigh = true;
        }
        double run(double iX)
        {
            // Low-pass: a(x + x1) − b·y1. High-pass: a(x − x1) + b·y1.
            const double y = fHigh ? fA * (iX - fX1) + fB * fY1 : fA * (iX + fX1) - fB * fY1;
            fX1 = iX;
            fY1 = y;
            return y;
        }
    };
    struct cChannel
    {
        double fLowEnvelope = 0.0, fHighEnvelope = 0.0;
        cFilter fLP1, fLP2, fLP3, fHP1, fHP2;
    };

    // Low band: two low-passes split off l2, which is removed from x. A peak-holding envelope of
    // l2, shaped by e · sat / (|e| + 5) and a third low-pass at 1.9 times the split, is mixed back
    // in. High band: h2 is replaced by a table-shaped version of itself.
    double sample(cChannel& c, double x, double n)
    {
        if (fLowOn)
        {
            const double l2 = c.fLP2.run(c.fLP1.run(x) + n);
            x -= l2;
            double& e = c.fLowEnvelope;
            e = l2 > e ? l2 : e + (l2 - e) * fLowRelease;
            x += fMixGain * (c.fLP3.run(e * fSatGain / (std::fabs(e) + 5.0)) + n);
        }
        if (fHighOn)
        {
            const double h2 = c.fHP2.run(c.fHP1.run(x) + n);
            const double level = h2 * fComp;
            double& g = c.fHighEnvelope;
            // The envelope takes the attack coefficient while the level is above it and the
            // release coefficient otherwise.
            g += (std::fabs(level) - g) * (g < std::fabs(level) ? fAttack : fRelease);
            const double r = g * 0.5 * fBias;
            // For r ≥ 0, p stays below 4094, so i + 1 is at most 4094, inside a 4096-column row.
            // For example, r = 1 gives p = 2047.
            const double p = 4094.0 * r / (r + 1.0);
            const int i = static_cast<int>(p);
            // Recomputes an entry as the table test does (double pow rounded to float), so the
            // reference reads the same values as the plug's table.
            const auto table = [this](int j) {
                return static_cast<double>(
                    static_cast<float>(std::pow(j / 64.0, std::pow(0.5946, fRow / 15.0))));
            };
            // Linear interpolation between columns i and i + 1 by the fraction p − i.
            const double t = table(i) + (table(i + 1) - table(i)) * (p - i);
            x = x - h2 + t * (level * 0.03125 / fBias / g);
        }
        return x;
    }

    double fRate, fDrive = 0.0, fLowSat = 0.0, fLowMix = 0.0, fLowRelease = 0.0, fAttack = 0.0,
                  fRelease = 0.0;
    double fMeterRelease = 0.0;
    bool fLowOn = false, fHighOn = false;
    double fComp = 1.0;
    int fRow = 0;
    double fBias = 1.0;
    double fMixGain = 0.0, fSatGain = 0.0, fDriveGain = 0.0, fMeter = 1.0;
    cChannel fChannels[2];
    // Fixed seeds make the reference's noise the same on every run.
    uint32_t fR1 = 592, fR2 = 153768, fR3 = 1526;
};

// Stereo, and mono (one buffer for both pins), which processes one channel as stereo processes each.
TEST(TapeSatPlugIn, ProcessingFollowsItsDescription)
{
    // Drive, LowStatus, LowFreq, LowWarmth, HighStatus, HighFreq, HighComp, Bias; changed halfway.
    const float params[8] = {0.3f, 1.0f, 0.7f, 0.6f, 1.0f, 0.3f, 0.55f, 0.7f};
    // Applied from block 16, i.e. frame 1024, to both the plug and the reference.
    const float later[8] = {0.5f, 1.0f, 0.2f, 0.1f, 1.0f, 0.9f, 1.0f, 0.2f};
    // In mono the right input equals the left and both pins share one buffer, so the plug sees
    // identical channels.
    for (bool mono : {false, true})
    {
        TapeSatPlugIn effect(nullptr);
        for (int i = 0; i < 8; ++i)
            effect.setParameter(i, params[i]);
        // Parameters are set before resume, matching the reference's start with its gains at their
        // targets.
        effect.setSampleRate(48000.0f);
        effect.resume();
        cReference reference(48000.0, params);
        uint32_t seed = 7;
        double worst = 0.0;
        for (int block = 0; block < 32; ++block)
        {
            if (block == 16)
            {
                for (int i = 0; i < 8; ++i)
                    effect.setParameter(i, later[i]);
                reference.set(later);
            }
            std::vector<float> left(64), right(64);
            for (int i = 0; i < 64; ++i)
            {
                // A linear congruential generator. seed >> 8 keeps 24 bits, and dividing by 2^24
                // and subtracting 0.5 gives ±0.1 of noise on a 0.8 sine.
                seed = seed * 1664525u + 1013904223u;
                left[i] = std::sin(0.05f * (block * 64 + i)) * 0.8f +
                          (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.2f;
                right[i] = mono ? left[i] : left[i] * -0.6f;
            }
            // The reference runs on copies taken before processing, since the plug overwrites left
            // and right.
            std::vector<float> expectedLeft = left, expectedRight = right;
            float* io[2] = {left.data(), mono ? left.data() : right.data()};
            effect.processReplacing(io, io, 64);
            for (int i = 0; i < 64; ++i)
            {
                reference.frame(expectedLeft[i], expectedRight[i]);
                worst = std::max({worst, std::fabs(static_cast<double>(io[0][i]) - expectedLeft[i]),
                                  std::fabs(static_cast<double>(io[1][i]) - expectedRight[i])});
            }
        }
        // The largest difference over both channels and all 2048 frames must stay below 1e-4.
        EXPECT_LT(worst, 1e-4) << worst << (mono ? " mono" : " stereo");
        EXPECT_NEAR(effect.getMeterValue(), reference.meter(), 1e-4) << (mono ? "mono" : "stereo");
    }
}

// The soft clip's harmonics and peak, and the meter, through a chain as graphrun renders it.
using tPlanar = std::vector<std::vector<float>>;

// Drive 0.125 gives gain 1 and both bands are off, so only the soft clip and the meter act. iRows
// adds further rows. The loader lambda returns this table for any name asked. The frame count is
// divided by kFrames, so the input length should be a multiple of it.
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

tPlanar tapeSine(double iAmplitude, int iFrames)
{
    // 1 kHz at 48 kHz is 48 samples per period, and both channels are identical.
    tPlanar signal(2);
    for (int i = 0; i < iFrames; ++i)
        signal[0].push_back(static_cast<float>(iAmplitude * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0)));
    signal[1] = signal[0];
    return signal;
}

// The amplitude of harmonic iHarmonic of 1 kHz over whole periods from iStart.
double harmonic(const std::vector<float>& iSignal, int iStart, int iLength, int iHarmonic)
{
    // iLength must span whole periods of the harmonic: 4800 frames hold 100 periods at 1 kHz and
    // 300 at 3 kHz.
    return toneAmplitude(iSignal, static_cast<size_t>(iStart), static_cast<size_t>(iLength),
                         1000.0 * iHarmonic, 48000.0);
}

TEST(TapeSatChain, CubicHarmonicsOfASmallSine)
{
    std::vector<std::string> prints;
    const tPlanar out = renderTapeSat("-\t<0\tMeter\t-60\t0\n", tapeSine(0.1, 9600), &prints);
    const double fundamental = harmonic(out[0], 4800, 4800, 1);
    // Only the second half is analysed. For A sin through x − 0.15x³, the fundamental is A −
    // 0.1125A³ = 0.1 − 0.0001125 = 0.0998875.
    EXPECT_NEAR(fundamental, 0.0998875, 1e-5);
    // The third harmonic is 0.15A³/4 = 3.75e-5, which against 0.0998875 is about -68.5 dB.
    EXPECT_NEAR(20.0 * std::log10(harmonic(out[0], 4800, 4800, 3) / fundamental), -68.5, 0.5);
    // An odd curve makes no even harmonics, so the second must be below -100 dB.
    EXPECT_LT(20.0 * std::log10(harmonic(out[0], 4800, 4800, 2) / fundamental), -100.0);
    EXPECT_EQ(out[0], out[1]);
    ASSERT_EQ(prints.size(), 1u);
    // The row maps -60 .. 0 dB to 0 .. 1; at the sine's peak the cubic takes 0.15 * 0.1^2 off.
    const float db = std::stof(prints[0].substr(prints[0].find('=') + 1)) * 60.0f - 60.0f;
    // At the peak y = 0.1 − 0.00015 = 0.09985, so q = (0.09985 + 0.0001) / (0.1 + 0.0001) =
    // 0.09995 / 0.1001, about -0.013 dB.
    EXPECT_NEAR(db, 20.0 * std::log10(0.0999500 / 0.1001), 0.002);
}

TEST(TapeSatChain, LargeSineClipsAtTheCubicsPeak)
{
    // Amplitude 2 passes 1.4907, so the peaks are held at the ceiling. Only frames from 2400 on
    // are searched.
    const tPlanar out = renderTapeSat("", tapeSine(2.0, 4800), nullptr);
    float peak = 0.0f;
    for (size_t i = 2400; i < out[0].size(); ++i)
        peak = std::max(peak, std::fabs(out[0][i]));
    EXPECT_NEAR(peak, 0.993808f, 1e-5f);
}

} // namespace
