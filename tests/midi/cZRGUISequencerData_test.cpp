/*
 * Checks the sequencer pattern transform and the curve helpers behind it. The transform helper
 * fills a cTransformSettings by setting name, turns tuples into MIDI events, runs ResizeEvents
 * with a 4/4 signature and turns the result back into tuples together with the new length. The
 * cases are table driven: deleted events stay in the list with all three bytes set to the deletion
 * marker, and cases with equal times are compared after sorting. Further tests cover the bar count
 * limit, repeatable humanize, setting names and defaults, pattern flattening, and golden values
 * for the curve and hash functions.
 */
#include "midi/MidiCurves.h"
#include "midi/MidiEventUtils.h"
#include "midi/cZRGUISequencerData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace
{

using tSeqEvent = std::tuple<int, int, int, int>; // time, status, data1, data2
using tSeqEvents = std::vector<tSeqEvent>;

// Events after the transform together with the length ResizeEvents wrote back.
struct cResult
{
    tSeqEvents fEvents;
    float fLength;
};

cResult transform(const tSeqEvents& iEvents, float iLength, const std::map<std::string, float>& iSettings)
{
    cTransformSettings settings;
    for (const auto& [name, value] : iSettings)
    {
        // Names are matched exactly, and a name that find does not know fails the test here.
        const int index = cTransformSettings::find(name.c_str());
        EXPECT_GE(index, 0) << name;
        settings.fValues[index] = value;
    }
    std::vector<cMidiEvent> events;
    for (const auto& [time, status, data1, data2] : iEvents)
        events.push_back(makeMidiEvent(time, status, data1, data2));
    // The length starts as iLength, and ResizeEvents changes it in place alongside the events.
    cResult result{{}, iLength};
    // The trailing 4, 4 is the time signature, so one bar is 7680 ticks and one sixteenth 480.
    cZRGUISequencerData::ResizeEvents(result.fLength, events, settings, 4, 4);
    for (const cMidiEvent& event : events)
        result.fEvents.emplace_back(event.fTime, event.fStatus, event.fData1, event.fData2);
    return result;
}

constexpr int kDel = kDeletedMidiEventByte;
const float kSeqInf = std::numeric_limits<float>::infinity();

struct cTransformCase
{
    const char* fName;
    std::map<std::string, float> fSettings;
    tSeqEvents fIn;
    float fLength;
    tSeqEvents fOut;
    float fOutLength;
    bool fSorted = false; // compare in time, then byte order (equal times have no kept order)
};

// Prints only the name, so a failing parameterized case is identified by it.
std::ostream& operator<<(std::ostream& ioOut, const cTransformCase& iCase)
{
    return ioOut << iCase.fName;
}

class Transform : public ::testing::TestWithParam<cTransformCase>
{
};

} // namespace

TEST_P(Transform, GivesTheEventsAndLength)
{
    const cTransformCase& c = GetParam();
    cResult result = transform(c.fIn, c.fLength, c.fSettings);
    tSeqEvents expected = c.fOut;
    if (c.fSorted)
    {
        std::sort(result.fEvents.begin(), result.fEvents.end());
        std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(result.fEvents, expected);
    // Lengths are compared with exact float equality, so truncation to whole ticks shows in the
    // expected values, for example 7680.7 becoming 7680.
    EXPECT_EQ(result.fLength, c.fOutLength);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Transform,
    ::testing::Values(
        cTransformCase{"DefaultsTurnVelocityZeroIntoNoteOff",
                       {},
                       {{0, 0x99, 36, 0}, {100, 0x99, 38, 90}, {200, 0xB0, 4, 20}},
                       7680.7f,
                       {{0, 0x89, 36, 64}, {100, 0x99, 38, 90}, {200, 0xB0, 4, 20}},
                       7680.0f},
        cTransformCase{"QuantizeToSixteenths",
                       {{"Quantize_Enable", 1}},
                       {{250, 0x99, 0x3C, 0x64}, {700, 0x89, 0x3C, 0x40}, {960, 0x89, 0x3D, 0x40}},
                       7680,
                       {{479, 0x89, 0x3C, 0x40}, {480, 0x99, 0x3C, 0x64}, {960, 0x89, 0x3D, 0x40}},
                       7680},
        cTransformCase{"NonFiniteBaseTimeCountsAsItsDefault",
                       {{"Quantize_Enable", 1}, {"BaseTime", kSeqInf}},
                       {{250, 0x99, 0x3C, 0x64}},
                       7680,
                       {{480, 0x99, 0x3C, 0x64}},
                       7680},
        cTransformCase{"BaseTimeZeroIsHeldAtOne",
                       {{"Swing_Enable", 1}, {"Swing_Amount", 1}, {"BaseTime", 0}},
                       {{7680, 0x99, 0x3C, 0x64}},
                       15360,
                       {{15360, 0x99, 0x3C, 0x64}},
                       15360},
        cTransformCase{"FullSwingMovesTheMiddleOfACell",
                       {{"Swing_Enable", 1}, {"Swing_Amount", 1}},
                       {{0, 0x99, 36, 100}, {480, 0x99, 38, 100}, {960, 0x99, 42, 100}},
                       7680,
                       {{0, 0x99, 36, 100}, {960, 0x99, 38, 100}, {960, 0x99, 42, 100}},
                       7680,
                       true},
        cTransformCase{"SpeedOneDoubles",
                       {{"Speed", 1}},
                       {{0, 0x99, 36, 100}, {480, 0x99, 38, 100}},
                       7680,
                       {{0, 0x99, 36, 100}, {960, 0x99, 38, 100}},
                       15360},
        cTransformCase{"SpeedZeroHalves",
                       {{"Speed", 0}},
                       {{0, 0x99, 36, 100}, {480, 0x99, 38, 100}},
                       7680,
                       {{0, 0x99, 36, 100}, {240, 0x99, 38, 100}},
                       3840},
        cTransformCase{"SpeedIsHeldToItsRange",
                       {{"Speed", 9}},
                       {{480, 0x99, 38, 100}},
                       7680,
                       {{960, 0x99, 38, 100}},
                       15360},
        cTransformCase{
            "AnInvertedVelocityWindowDeletesBetween",
            {{"FilterByVel_Enable", 1}, {"FilterByVel_Low", 0.5f}, {"FilterByVel_High", 0.2f}},
            {{0, 0x99, 36, 26}, {10, 0x99, 36, 27}, {20, 0x99, 36, 63}, {30, 0x99, 36, 64}},
            7680,
            {{0, 0x99, 36, 26}, {10, kDel, kDel, kDel}, {20, kDel, kDel, kDel}, {30, 0x99, 36, 64}},
            7680},
        cTransformCase{"CleanUpDeletesTheWeakerDouble",
                       {{"Quantize_Enable", 1}},
                       {{0, 0x99, 36, 90}, {0, 0x99, 36, 100}, {0, 0x99, 38, 80}},
                       7680,
                       {{0, 0x99, 36, 100}, {0, 0x99, 38, 80}},
                       7680,
                       true},
        cTransformCase{
            "FourBarsFromOne",
            {{"Bar_Count", 0.125f}},
            {{0, 0x99, 36, 100}},
            7680,
            {{0, 0x99, 36, 100}, {7680, 0x99, 36, 100}, {15360, 0x99, 36, 100}, {23040, 0x99, 36, 100}},
            30720},
        cTransformCase{
            "OneBarFromTwo",
            {{"Bar_Count", 0.03125f}},
            {{0, 0x99, 36, 100}, {7000, 0x99, 38, 100}, {7680, 0x99, 36, 100}, {9000, 0x99, 38, 100}},
            15360,
            {{0, 0x99, 36, 100}, {7000, 0x99, 38, 100}},
            7680},
        cTransformCase{
            "AHalfBarFillsTheBar",
            {{"Bar_Count", 0.03125f}},
            {{0, 0x99, 36, 100}, {1920, 0x99, 38, 100}},
            3840,
            {{0, 0x99, 36, 100}, {1920, 0x99, 38, 100}, {3840, 0x99, 36, 100}, {5760, 0x99, 38, 100}},
            7680,
            true},
        cTransformCase{"SnareLaneSubstitution",
                       {{"Mixer_Enable", 1}, {"Mixer_SnTrans", 1}},
                       {{0, 0x99, 40, 100}, {0, 0x89, 40, 64}, {10, 0x99, 36, 100}},
                       7680,
                       {{0, 0x99, 38, 100}, {0, 0x89, 40, 64}, {10, 0x99, 36, 100}},
                       7680},
        cTransformCase{"SnareAmountZeroDeletesTheLane",
                       {{"Mixer_Enable", 1}, {"Mixer_SnAmt", 0}},
                       {{0, 0x99, 40, 100}, {10, 0x99, 36, 100}},
                       7680,
                       {{0, kDel, kDel, kDel}, {10, 0x99, 36, 100}},
                       7680},
        cTransformCase{"VelocityRange",
                       {{"Velocity_Enable", 1}, {"Velocity_Min", 0.5f}},
                       {{0, 0x99, 36, 1}, {10, 0x99, 36, 127}},
                       7680,
                       {{0, 0x99, 36, 64}, {10, 0x99, 36, 127}},
                       7680},
        cTransformCase{"VelocityIntensityPullsToTheEnds",
                       {{"Velocity_Intensity", 1}},
                       {{0, 0x99, 36, 30}, {10, 0x89, 36, 30}},
                       7680,
                       {{0, 0x99, 36, 127}, {10, 0x89, 36, 30}},
                       7680},
        cTransformCase{"AccentsRaiseTheGridAndLowerBetween",
                       {{"Accentuate_Enable", 1}, {"Accentuate_Small", 1}},
                       {{0, 0x99, 36, 100}, {480, 0x99, 38, 100}},
                       7680,
                       {{0, 0x99, 36, 127}, {480, 0x99, 38, 36}},
                       7680},
        cTransformCase{
            "RideHiHatAndTomSubstitutions",
            {{"Mixer_Enable", 1}, {"Mixer_RiTrans", 8}, {"Mixer_HiTrans", 7}, {"Mixer_ToTrans", 1}},
            {{0, 0x99, 60, 100},
             {1, 0x99, 63, 100},
             {2, 0x99, 55, 100},
             {3, 0x99, 49, 100},
             {4, 0x99, 72, 100}},
            7680,
            {{0, 0x99, 54, 100},
             {1, 0x99, 48, 100},
             {2, 0x99, 58, 100},
             {3, 0x99, 53, 100},
             {4, 0x99, 71, 100}},
            7680},
        cTransformCase{"KickCopiesJoinWithoutCleanUp",
                       {{"Mixer_Enable", 1}, {"Mixer_KiTrans", 2}},
                       {{0, 0x99, 36, 100}, {10, 0x99, 40, 100}},
                       7680,
                       {{0, 0x99, 36, 100}, {0, 0x99, 47, 100}, {10, 0x99, 40, 100}},
                       7680,
                       true},
        cTransformCase{"KickCopiesMoveWithTheKick",
                       {{"Mixer_Enable", 1}, {"Mixer_KiTrans", 1}, {"Speed", 1}, {"Mixer_KiAmt", 0}},
                       {{480, 0x99, 36, 100}, {500, 0x89, 36, 64}},
                       7680,
                       {{960, 0x99, 65, 100}, {1000, 0x89, 36, 64}},
                       15360,
                       true},
        cTransformCase{"TimeWrapShiftsBySixteenthsAroundTheLength",
                       {{"TimeWrap_Enable", 1}, {"TimeWrap", 0.53125f}},
                       {{0, 0x99, 36, 100}, {7200, 0x99, 38, 100}},
                       7680,
                       {{0, 0x99, 38, 100}, {480, 0x99, 36, 100}},
                       7680},
        cTransformCase{"TimeWrapNeedsALength",
                       {{"TimeWrap_Enable", 1}, {"TimeWrap", 0.53125f}},
                       {{0, 0x99, 36, 100}},
                       0,
                       {{0, 0x99, 36, 100}},
                       0},
        cTransformCase{"DisabledGivesBackEventsAndLengthUnscaled",
                       {{"Enable", 0}, {"Speed", 1}},
                       {{0, 0x99, 36, 0}, {480, 0x99, 38, 100}},
                       7680.5f,
                       {{0, 0x99, 36, 0}, {480, 0x99, 38, 100}},
                       7680},
        cTransformCase{"NoEventsLeavesTheLength", {{"Speed", 1}}, {}, 1234.5f, {}, 1234.5f}),
    [](const ::testing::TestParamInfo<cTransformCase>& iInfo) { return std::string(iInfo.param.fName); });

TEST(TransformBarCount, IsHeldToOneHundredTwentyEightBars)
{
    const cResult result = transform({{0, 0x99, 36, 100}}, 7680, {{"Bar_Count", 1e9f}});
    // 1e9 bars is held at 128, so the length is 128 * 7680 = 983040 and the last copy starts at
    // 127 * 7680.
    EXPECT_EQ(result.fLength, 983040.0f);
    ASSERT_EQ(result.fEvents.size(), 128u);
    EXPECT_EQ(std::get<0>(result.fEvents.back()), 127 * 7680);

    // A time signature without a sensible bar skips the count.
    cTransformSettings settings;
    settings.fValues[eTransformSetting_Bar_Count] = 1.0f;
    std::vector<cMidiEvent> events = {makeMidiEvent(0, 0x99, 36, 100)};
    float length = 7680.0f;
    // A denominator of 0 gives no bar, so the events and the length stay as they were.
    cZRGUISequencerData::ResizeEvents(length, events, settings, 4, 0);
    EXPECT_EQ(length, 7680.0f);
    EXPECT_EQ(events.size(), 1u);
}

TEST(TransformHumanize, IsTheSameEveryTimeAndStaysInsideThePattern)
{
    tSeqEvents in;
    for (int i = 0; i < 32; ++i)
        in.emplace_back(i * 240, 0x99, 36 + i % 8, 100);
    const std::map<std::string, float> settings = {{"Humanize_Vel_Enable", 1},
                                                   {"Humanize_Vel", 0.3f},
                                                   {"Humanize_Pos_Enable", 1},
                                                   {"Humanize_Pos", 0.5f}};
    const cResult first = transform(in, 7680, settings);
    const cResult second = transform(in, 7680, settings);
    // Humanize is repeatable: two runs on the same input give the same events.
    EXPECT_EQ(first.fEvents, second.fEvents);
    ASSERT_EQ(first.fEvents.size(), in.size());
    int moved = 0;
    for (size_t i = 0; i < in.size(); ++i)
    {
        const auto& [time, status, note, velocity] = first.fEvents[i];
        // Positions stay inside 0..7680 and velocities inside 1..127, however far they are pushed.
        EXPECT_GE(time, 0);
        EXPECT_LE(time, 7680);
        EXPECT_GE(velocity, 1);
        EXPECT_LE(velocity, 127);
        moved += first.fEvents[i] != in[i];
    }
    // More than half of the 32 events must have changed in time or velocity.
    EXPECT_GT(moved, 16);
}

TEST(TransformHumanize, ThePositionAmountIsSquaredSoItsSignDoesNotCount)
{
    tSeqEvents in;
    for (int i = 0; i < 16; ++i)
        in.emplace_back(i * 480, 0x99, 36, 100);
    const cResult positive = transform(in, 7680, {{"Humanize_Pos_Enable", 1}, {"Humanize_Pos", 0.5f}});
    const cResult negative = transform(in, 7680, {{"Humanize_Pos_Enable", 1}, {"Humanize_Pos", -0.5f}});
    EXPECT_NE(positive.fEvents, in);
    // -0.5 and 0.5 give the same output, so only the size of the position amount matters.
    EXPECT_EQ(negative.fEvents, positive.fEvents);
}

TEST(TransformSettings, NamesAndDefaultsInOrder)
{
    // The indexes are fixed: Enable 0, BaseTime 1, Accentuate_Medium 19, Speed 20 and
    // Mixer_KiTrans 37, and find is case-sensitive.
    EXPECT_EQ(eTransformSetting_Count, 38);
    EXPECT_STREQ(cTransformSettings::name(0), "Enable");
    EXPECT_STREQ(cTransformSettings::name(19), "Accentuate_Medium");
    EXPECT_STREQ(cTransformSettings::name(37), "Mixer_KiTrans");
    EXPECT_EQ(cTransformSettings::find("BaseTime"), 1);
    EXPECT_EQ(cTransformSettings::find("Speed"), 20);
    EXPECT_EQ(cTransformSettings::find("speed"), -1);
    // A default-constructed settings object already carries the defaults, such as BaseTime 16.
    const cTransformSettings settings;
    EXPECT_EQ(settings.fValues[eTransformSetting_BaseTime], 16.0f);
    EXPECT_EQ(settings.fValues[eTransformSetting_Velocity_Max], 1.0f);
    EXPECT_EQ(settings.fValues[eTransformSetting_Mixer_KiAmt], 0.5f);
}

TEST(SequencerPattern, FlattenDropsDeletedEventsAndLimitsTimes)
{
    cZRGUISequencerData pattern;
    pattern.lengthPPQ = 100;
    // The event at 60 is marked deleted; events added with AddEvent wait in pending until merged.
    pattern.setEvents({makeMidiEvent(50, 0x99, 36, 100), makeMidiEvent(60, kDel, kDel, kDel)});
    pattern.AddEvent(500, 0x99, 38, 90);
    pattern.AddEvent(10, 0x99, 42, 80);
    // Flatten merges the pending events, drops the deleted one, sorts by time and holds 500 at the
    // pattern length of 100.
    pattern.Flatten(true, true);
    ASSERT_EQ(pattern.numEvents, 3);
    EXPECT_EQ(pattern.events[0].fTime, 10);
    EXPECT_EQ(pattern.events[1].fTime, 50);
    EXPECT_EQ(pattern.events[2].fTime, 100);
    EXPECT_TRUE(pattern.pending.empty());
    pattern.AddEvent(5, 0xB0, 4, 1);
    pattern.AddEvent(5, 0xB0, 4, 9);
    // The two controller events at time 5 on the same controller merge into one that keeps data2 9
    // and sorts first, so 5 events become 4.
    pattern.DeleteDoubles();
    ASSERT_EQ(pattern.numEvents, 4);
    EXPECT_EQ(pattern.events[0].fData2, 9);
}

// Golden values, computed once in single precision.
TEST(MidiCurves, RangeFunctions)
{
    // ScaleIntoRange127 maps 0..127 onto the window, so with 0.25..0.75 the value 0 gives 32 and
    // 127 gives 95; a window above 1 saturates at 127.
    EXPECT_EQ(ScaleIntoRange127(0, 0.25f, 0.75f), 32);
    EXPECT_EQ(ScaleIntoRange127(127, 0.25f, 0.75f), 95);
    EXPECT_EQ(ScaleIntoRange127(127, 0.0f, 1.0f), 127);
    EXPECT_EQ(ScaleIntoRange127(64, 2.0f, 3.0f), 127);
    // ExpandFromRange127 is the inverse (32 gives 1, 95 gives 127), and a zero-width window at 0.5
    // acts as a step, 10 going to 0 and 64 to 127.
    EXPECT_EQ(ExpandFromRange127(32, 0.25f, 0.75f), 1);
    EXPECT_EQ(ExpandFromRange127(95, 0.25f, 0.75f), 127);
    EXPECT_EQ(ExpandFromRange127(10, 0.5f, 0.5f), 0);
    EXPECT_EQ(ExpandFromRange127(64, 0.5f, 0.5f), 127);
    // The velocity forms keep results inside 1..127: with a floor of 0.5 the value 1 becomes 64,
    // and expanding 64 gives 1 back.
    EXPECT_EQ(ScaleVelocityIntoRange(1, 0.5f, 1.0f), 64);
    EXPECT_EQ(ScaleVelocityIntoRange(127, 0.5f, 1.0f), 127);
    EXPECT_EQ(ScaleVelocityIntoRange(100, 0.0f, 1.0f), 100);
    EXPECT_EQ(ExpandVelocityFromRange(64, 0.5f, 1.0f), 1);
    EXPECT_EQ(ExpandVelocityFromRange(127, 0.5f, 1.0f), 127);
    // At a zero-width window of 0.2, 20 falls to 1 and 40 rises to 127.
    EXPECT_EQ(ExpandVelocityFromRange(20, 0.2f, 0.2f), 1);
    EXPECT_EQ(ExpandVelocityFromRange(40, 0.2f, 0.2f), 127);
}

TEST(MidiCurves, CurvesAndHashes)
{
    // ScaleTowardAmount moves 63 to 0 at amount 0 and to the target 126 at amount 1, leaves it at
    // 0.5 and gives 95 at 0.75.
    EXPECT_EQ(ScaleTowardAmount(63, 1.0f, 126), 126);
    EXPECT_EQ(ScaleTowardAmount(63, 0.0f, 126), 0);
    EXPECT_EQ(ScaleTowardAmount(63, 0.5f, 126), 63);
    EXPECT_EQ(ScaleTowardAmount(63, 0.75f, 126), 95);
    // With amount 1 the swing curve maps 0.5 to 1, 0.25 to 0.5 and 0 to 0.
    EXPECT_FLOAT_EQ(SwingCurve(0.5f, 1.0f), 1.0f);
    EXPECT_NEAR(SwingCurve(0.25f, 1.0f), 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(SwingCurve(0.0f, 1.0f), 0.0f);
    // With these arguments the pulse is -1 at 0 and 0.05, +1 at 0.5, and crosses 0 at 0.25 and
    // 0.75.
    EXPECT_FLOAT_EQ(PulseWave(0.0f, 0.5f, 0.1f), -1.0f);
    EXPECT_FLOAT_EQ(PulseWave(0.05f, 0.5f, 0.1f), -1.0f);
    EXPECT_NEAR(PulseWave(0.25f, 0.5f, 0.1f), 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(PulseWave(0.5f, 0.5f, 0.1f), 1.0f);
    EXPECT_NEAR(PulseWave(0.75f, 0.5f, 0.1f), 0.0f, 1e-6f);
    // The accent curve gives 1 at position 0 and -1 at 0.5 with a second argument of 1, and 0 at
    // 0.5 when that argument is 0.5.
    EXPECT_FLOAT_EQ(AccentCurve(0.0f, 1.0f, 0.5f), 1.0f);
    EXPECT_FLOAT_EQ(AccentCurve(0.5f, 1.0f, 0.5f), -1.0f);
    EXPECT_FLOAT_EQ(AccentCurve(0.5f, 0.5f, 0.5f), 0.0f);
    // The exact hash values are fixed here, so any change to the hash would alter the humanize
    // output.
    EXPECT_EQ(JenkinsHash(0), 0x6B4ED927u);
    EXPECT_EQ(JenkinsHash(1), 0xB48681B6u);
    EXPECT_EQ(JenkinsHash(480), 0x094B1CE6u);
    EXPECT_EQ(JenkinsHash(123456789), 0xD9AB9E21u);
    // HashNoise gives a signed float for each integer input, and these four values pin its exact
    // output.
    EXPECT_FLOAT_EQ(HashNoise(0), 0.020922521f);
    EXPECT_FLOAT_EQ(HashNoise(1), 0.085532486f);
    EXPECT_FLOAT_EQ(HashNoise(480), -0.029410126f);
    EXPECT_FLOAT_EQ(HashNoise(123456789), -0.45015851f);
}
