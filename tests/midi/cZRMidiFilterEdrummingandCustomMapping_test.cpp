/*
 * Exercises the e-drum mapping filter through the cEdrumFilter wrapper. Its fFilter member is the
 * filter itself, and its set and block apply named parameters and run a list of events. Tables
 * load from comma-separated text, and parameters are checked by index, name and value conversion.
 * Events are mapped forward onto channel 16 and back to pads by inverse processing. Hi-hat pedal
 * values feed a motion window whose rising and falling sums yield chick and splash notes, and
 * forward-mapped events are written to a monitor ring that readOutput drains.
 */
#include "midi/cZRMidiFilterEdrummingandCustomMapping.h"
#include "tests/midi/EdrumTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using namespace qrvtest;

// D fills every byte of an event the filter has deleted; kDeleted is such an event at time 0, and
// kFilterNaN checks how each parameter converts a NaN.
constexpr int D = kDeletedMidiEventByte;
const tEvent kDeleted = {0, D, D, D};
const float kFilterNaN = std::numeric_limits<float>::quiet_NaN();

// The header names the columns in any order, the second line is skipped, and rows load until a
// kit-piece slot name is unknown; fLoadResult is 1 when all rows loaded and 0 when loading
// stopped.
TEST(EdrumTable, LoadsRowsFromTheThirdOnAndStopsAtAnUnknownKitPiece)
{
    cEdrumFilter three("MasterMapNoteNr,KitPieceSlot,ChokeNoteNr\nskipped\n36,KPS_Snare,5\n-1,KPS_None,x\n"
                       "200,KPS_Ride, 7\n");
    EXPECT_EQ(three.fLoadResult, 1);
    ASSERT_EQ(three.fFilter.getEntries().size(), 3u);
    // 227 fixed parameters plus one velocity modifier per loaded entry: 227 + 3 = 230.
    EXPECT_EQ(three.fFilter.getNumParams(), 230);
    EXPECT_EQ(three.fFilter.getEntries()[0].kitPieceSlot, 1);
    EXPECT_EQ(three.fFilter.getEntries()[0].chokeNote, 5);
    EXPECT_EQ(three.fFilter.getEntries()[1].masterNote, 255); // blocks its pads
    EXPECT_EQ(three.fFilter.getEntries()[1].kitPieceSlot, 2); // "KPS_None" shares the hi-hat's curve
    EXPECT_EQ(three.fFilter.getEntries()[2].masterNote, 200);
    EXPECT_EQ(three.fFilter.getEntries()[2].chokeNote, 7);
    // Entry 2's modifier sits at 227 + 2; a value with a leading space, " 7", still reads as 7.
    EXPECT_EQ(edrumParamIndex(three.fFilter, "MAP_ST002_Vel_Modifier"), 229);
    three.fFilter.setParam(229, 0.25f);
    EXPECT_EQ(three.fFilter.getEntries()[2].velModifier, 0.25f);
    three.fFilter.setParam(230, 0.75f); // no entry 3: ignored

    // "Snare" lacks the KPS_ prefix, so loading stops at that row and keeps only the kick row
    // before it.
    cEdrumFilter stopped(
        "ChokeNoteNr,KitPieceSlot,MasterMapNoteNr\n-\n1,KPS_Kick,36\n1,Snare,38\n1,KPS_Tom1,40\n");
    EXPECT_EQ(stopped.fLoadResult, 0);
    ASSERT_EQ(stopped.fFilter.getEntries().size(), 1u);
    EXPECT_EQ(stopped.fFilter.getEntries()[0].masterNote, 36);

    // Without a KitPieceSlot column no entry loads, so only the 227 fixed parameters remain.
    cEdrumFilter noSlots("MasterMapNoteNr\n-\n36\n");
    EXPECT_EQ(noSlots.fLoadResult, 0);
    EXPECT_EQ(noSlots.fFilter.getNumParams(), 227);
}

// Indexes 0–127 are the key map and 128–191 hold four curve values per kit-piece slot 1–16, so
// slot 16 ends at 128 + 16 × 4 − 1 = 191. Indexes 192–206 are the hi-hat controller with five
// curve points, followed by the positional snare and ride, the choke styles and the internal
// values up to 226. From 227 on there is one velocity modifier per entry.
TEST(EdrumParams, NamesFollowTheIndexesAndStopAt354)
{
    const std::vector<std::pair<int, const char*>> names = {
        {0, "MAP_KeyMap_000"},
        {5, "MAP_KeyMap_005"},
        {128, "MAP_KPS01_TransformX1"},
        {129, "MAP_KPS01_TransformY1"},
        {130, "MAP_KPS01_TransformX2"},
        {131, "MAP_KPS01_TransformY2"},
        {191, "MAP_KPS16_TransformY2"},
        {192, "MAP_CCHihat_ReverseInput"},
        {194, "MAP_CCHihat_PedalControllerNumber2"},
        {197, "MAP_CCHihat_TransformX1"},
        {206, "MAP_CCHihat_TransformY5"},
        {207, "MAP_PosSnare_ReverseInput"},
        {216, "MAP_PosRide_VelComp"},
        {220, "MAP_ChokeStyle_Ride"},
        {226, "MAP_Internal_BPM"},
        {227, "MAP_ST000_Vel_Modifier"},
        {354, "MAP_ST127_Vel_Modifier"},
    };
    // 130 entries give 227 + 130 = 357 parameters, yet names stop at entry 127, index 354.
    cEdrumFilter filter(edrumTable(130));
    EXPECT_EQ(filter.fFilter.getNumParams(), 357);
    for (const auto& [index, expected] : names)
    {
        char name[kZRParamNameBytes] = {};
        filter.fFilter.getParamName(index, name);
        EXPECT_STREQ(name, expected) << index;
    }
    // An index with no name leaves the buffer as it was.
    for (int index : {-1, 355, 356})
    {
        char name[kZRParamNameBytes] = "untouched";
        filter.fFilter.getParamName(index, name);
        EXPECT_STREQ(name, "untouched") << index;
    }
    // Entries from 128 on have no parameter, so no index reaches them.
    filter.fFilter.setParam(354, 0.25f);
    filter.fFilter.setParam(355, 0.75f);
    filter.fFilter.setParam(356, 0.75f);
    // Entries 128 and 129 keep their default modifier of 0.5, since no index reaches them.
    EXPECT_EQ(filter.fFilter.getEntries()[127].velModifier, 0.25f);
    EXPECT_EQ(filter.fFilter.getEntries()[128].velModifier, 0.5f);
    EXPECT_EQ(filter.fFilter.getEntries()[129].velModifier, 0.5f);
}

TEST(EdrumParams, ValuesAreConvertedAsEachParameterSays)
{
    cEdrumFilter filter;
    filter.fFilter.setParam(5, 12.7f);
    EXPECT_EQ(filter.fFilter.getKeyMapEntry(5), 12);
    filter.fFilter.setParam(6, 300.0f); // the low byte
    EXPECT_EQ(filter.fFilter.getKeyMapEntry(6), 44);
    filter.fFilter.setParam(7, kFilterNaN);
    EXPECT_EQ(filter.fFilter.getKeyMapEntry(7), 0);
    filter.fFilter.setParam(128, 0.5f);
    EXPECT_EQ(filter.fFilter.getCurve(0).fPoints[0].x, 63);
    filter.fFilter.setParam(191, 1.0f);
    EXPECT_EQ(filter.fFilter.getCurve(15).fPoints[1].y, 126);
    filter.fFilter.setParam(197, 1.0f);
    EXPECT_EQ(filter.fFilter.getCurve(16).fPoints[0].x, 127);
    filter.fFilter.setParam(206, 0.5f);
    EXPECT_EQ(filter.fFilter.getCurve(16).fPoints[4].y, 63);
    filter.fFilter.setParam(192, 1.0f);
    EXPECT_EQ(filter.fFilter.getCurve(16).fReverse, 1);
    // The pedal window lasts 0.13 s: 48000 × 0.13 = 6240 and 44100 × 0.13 = 5733 frames, a
    // negative rate gives 0 and a huge one is clamped.
    filter.fFilter.setParam(225, 48000.0f);
    EXPECT_EQ(filter.fFilter.getPedalWindow().getWindowLength(), 6240);
    filter.fFilter.setParam(225, 44100.0f);
    EXPECT_EQ(filter.fFilter.getPedalWindow().getWindowLength(), 5733);
    filter.fFilter.setParam(225, -44100.0f);
    EXPECT_EQ(filter.fFilter.getPedalWindow().getWindowLength(), 0);
    filter.fFilter.setParam(225, 1e9f);
    EXPECT_EQ(filter.fFilter.getPedalWindow().getWindowLength(), cPedalMotionWindow::kMaxPedalWindowFrames);
    // Each choke-style index applies to fixed entries: 217 to entry 34 and 220 to entries 21, 22,
    // 23 and 44. The value 2.9 truncates to 2.
    filter.fFilter.setParam(217, 1.0f);
    EXPECT_EQ(filter.fFilter.getEntries()[34].chokeStyle, 1);
    filter.fFilter.setParam(220, 2.9f);
    for (int entry : {21, 22, 23, 44})
        EXPECT_EQ(filter.fFilter.getEntries()[entry].chokeStyle, 2) << entry;
    // Indexes outside the parameter range are ignored.
    filter.fFilter.setParam(-1, 1.0f);
    filter.fFilter.setParam(100000, 1.0f);

    cEdrumFilter small(edrumTable(3)); // no entry 34 or 44: the choke styles go nowhere
    for (int index = 217; index <= 220; ++index)
        small.fFilter.setParam(index, 1.0f);
    for (const cMapEntry& entry : small.fFilter.getEntries())
        EXPECT_EQ(entry.chokeStyle, 0);
}

// A fresh curve returns x unchanged over 0–126. The two-point curve runs linearly through (0, 0),
// (63, 31) and (126, 126). So 99 gives 31 + 36 × 95 / 63 ≈ 85, 49 gives 49 × 31 / 63 ≈ 24, and the
// reversed call maps 31 back to 63.
TEST(EdrumCurve, FreshCurvesAreTheIdentityAndPointsBendThem)
{
    cEdrumFilter filter;
    for (int curve = 0; curve < 17; ++curve)
        for (int x = 0; x <= 126; ++x)
            ASSERT_EQ(filter.fFilter.getCurve(curve).Evaluate(x, 126, false), x) << curve;
    cTransformCurve curve(2);
    curve.fPoints[0] = {63, 31};
    curve.fPoints[1] = {126, 126};
    EXPECT_EQ(curve.Evaluate(99, 126, false), 85);
    EXPECT_EQ(curve.Evaluate(49, 126, false), 24);
    EXPECT_EQ(curve.Evaluate(31, 126, true), 63);
    EXPECT_EQ(curve.Evaluate(126, 126, false), 126);
}

// One forward-mapping case: its name becomes the test name, fParams are set after the base key
// map, and fIn must turn into fOut.
struct cForwardCase
{
    const char* fName;
    tParams fParams;
    std::vector<tEvent> fIn;
    std::vector<tEvent> fOut;
};

class EdrumForward : public ::testing::TestWithParam<cForwardCase>
{
};

// MAP_Internal_NoProcessing passes every event unchanged even at 0.001, while
// MAP_Internal_IgnoreAllMidi deletes every event, channel 16 included.
TEST_P(EdrumForward, MapsEachEventInPlace)
{
    cEdrumFilter filter;
    filter.set("MAP_KeyMap_036", 1.0f); // entry 1: master note 38
    filter.set(GetParam().fParams);
    // Each output keeps its input's position and time, so deleted events still hold their slot.
    EXPECT_EQ(filter.block(GetParam().fIn), GetParam().fOut);
}

// Slot 1's curve becomes (63, 31), (126, 126), the curve of EdrumCurve, because 0.5 and 0.25 scale
// by 126 to 63 and 31. In KitCurve, velocity shifts down one before the curve and up one after:
// 100 goes 99 → 85 → 86, and 50 goes 49 → 24 → 25.
const tParams kCurve = {{"MAP_KPS01_TransformX1", 0.5f},
                        {"MAP_KPS01_TransformY1", 0.25f},
                        {"MAP_KPS01_TransformX2", 1.0f},
                        {"MAP_KPS01_TransformY2", 1.0f}};

// Mapped notes go to channel 16, and a note-on of velocity 0 or a note-off becomes note-off 0x8F.
// A modifier of 0.5 keeps velocity; 1 or more pushes it to 127, and 0, less or NaN push it to 1.
// The global range 0.5–1 lifts velocity 1 to 64. Unmapped notes, controller 7 and data bytes of
// 0x80 or more are deleted but keep their time. Aftertouch on a choking entry becomes a note-on,
// with pressure 0 giving velocity 1. Position controllers map the transition range onto 1–127 and
// keep 0, and channel-16 events pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, EdrumForward,
    ::testing::Values(
        cForwardCase{"KeyMapToChannel16", {}, {{3, 0x90, 36, 100}}, {{3, 0x9F, 38, 100}}},
        cForwardCase{
            "NoteOffs", {}, {{0, 0x90, 36, 0}, {1, 0x81, 36, 64}}, {{0, 0x8F, 38, 0}, {1, 0x8F, 38, 64}}},
        cForwardCase{
            "ModifierOne", {{"MAP_ST001_Vel_Modifier", 1.0f}}, {{0, 0x90, 36, 2}}, {{0, 0x9F, 38, 127}}},
        cForwardCase{
            "ModifierZero", {{"MAP_ST001_Vel_Modifier", 0.0f}}, {{0, 0x90, 36, 126}}, {{0, 0x9F, 38, 1}}},
        cForwardCase{
            "ModifierHalf", {{"MAP_ST001_Vel_Modifier", 0.5f}}, {{0, 0x90, 36, 77}}, {{0, 0x9F, 38, 77}}},
        cForwardCase{
            "ModifierAbove", {{"MAP_ST001_Vel_Modifier", 3.0f}}, {{0, 0x90, 36, 2}}, {{0, 0x9F, 38, 127}}},
        cForwardCase{
            "ModifierBelow", {{"MAP_ST001_Vel_Modifier", -2.0f}}, {{0, 0x90, 36, 90}}, {{0, 0x9F, 38, 1}}},
        cForwardCase{
            "ModifierNaN", {{"MAP_ST001_Vel_Modifier", kFilterNaN}}, {{0, 0x90, 36, 90}}, {{0, 0x9F, 38, 1}}},
        cForwardCase{"GlobalRange",
                     {{"MAP_Global_Vel_Lo", 0.5f}, {"MAP_Global_Vel_Hi", 1.0f}},
                     {{0, 0x90, 36, 1}, {0, 0x90, 36, 127}},
                     {{0, 0x9F, 38, 64}, {0, 0x9F, 38, 127}}},
        cForwardCase{
            "GlobalRangeNaN", {{"MAP_Global_Vel_Hi", kFilterNaN}}, {{0, 0x90, 36, 99}}, {{0, 0x9F, 38, 1}}},
        cForwardCase{"KitCurve",
                     kCurve,
                     {{0, 0x90, 36, 100}, {0, 0x90, 36, 50}},
                     {{0, 0x9F, 38, 86}, {0, 0x9F, 38, 25}}},
        cForwardCase{"Unmapped",
                     {{"MAP_KeyMap_037", 200.0f}}, // beyond the 45 entries
                     {{0, 0x90, 37, 100}, {0, 0x90, 35, 100}, {2, 0xB0, 7, 100}, {0, 0xA0, 36, 90}},
                     {kDeleted, kDeleted, {2, D, D, D}, kDeleted}},
        cForwardCase{"Chokes",
                     {{"MAP_KeyMap_049", 34.0f}, {"MAP_ChokeStyle_Cym1", 1.0f}},
                     {{0, 0xA0, 49, 90}, {1, 0xA0, 49, 0}},
                     {{0, 0x9F, 94, 90}, {1, 0x9F, 94, 1}}},
        cForwardCase{"OtherMessages",
                     {},
                     {{0, 0xC2, 5, 0}, {0, 0x9F, 36, 100}, {0, 0xE0, 0, 64}},
                     {{0, 0xCF, 5, 0}, {0, 0x9F, 36, 100}, {0, 0xEF, 0, 64}}},
        cForwardCase{"PositionalSnare",
                     {{"MAP_PosSnare_TransitionRangeLo", 0.25f}, {"MAP_PosSnare_TransitionRangeHi", 0.75f}},
                     {{0, 0xB0, 16, 32}, {0, 0xB0, 16, 95}, {0, 0xB0, 16, 0}},
                     {{0, 0xBF, 16, 1}, {0, 0xBF, 16, 127}, {0, 0xBF, 16, 0}}},
        cForwardCase{"PositionalRideReversed",
                     {{"MAP_PosRide_ControllerNumber", 20.0f},
                      {"MAP_PosRide_ReverseInput", 1.0f},
                      {"MAP_PosRide_TransitionRangeLo", 0.25f},
                      {"MAP_PosRide_TransitionRangeHi", 0.75f}},
                     {{0, 0xB0, 20, 95}, {0, 0xB0, 17, 1}},
                     {{0, 0xBF, 17, 1}, kDeleted}},
        cForwardCase{
            "PositionOff", {{"MAP_PosSnare_ControllerNumber", -1.0f}}, {{0, 0xB0, 16, 3}}, {kDeleted}},
        cForwardCase{"VelocityCompensation",
                     {{"MAP_KeyMap_040", 5.0f},
                      {"MAP_KeyMap_041", 4.0f},
                      {"MAP_PosSnare_TransitionRangeLo", 0.25f},
                      {"MAP_PosSnare_TransitionRangeHi", 0.75f},
                      {"MAP_PosSnare_VelComp", 0.75f},
                      {"MAP_PosRide_TransitionRangeLo", 0.25f},
                      {"MAP_PosRide_TransitionRangeHi", 0.75f},
                      {"MAP_PosRide_VelComp", 0.75f}},
                     {{0, 0xB0, 16, 32}, {1, 0x90, 40, 100}, {2, 0xB0, 17, 95}, {3, 0x90, 41, 100}},
                     {{0, 0xBF, 16, 1}, {1, 0x9F, 5, 75}, {2, 0xBF, 17, 127}, {3, 0x9F, 4, 124}}},
        cForwardCase{"NoProcessing",
                     {{"MAP_Internal_NoProcessing", 0.001f}},
                     {{0, 0x90, 36, 100}, {0, 0xB0, 7, 1}},
                     {{0, 0x90, 36, 100}, {0, 0xB0, 7, 1}}},
        cForwardCase{"IgnoreAll",
                     {{"MAP_Internal_IgnoreAllMidi", 1.0f}},
                     {{0, 0x90, 36, 100}, {0, 0x9F, 36, 100}},
                     {kDeleted, kDeleted}},
        cForwardCase{"DataBytesOf0x80AndMore",
                     {},
                     {{0, 0x90, 36, 0x80}, {0, 0xA0, 0x85, 1}, {0, 0x9F, 0x90, 1}, {0, 0xB0, 0xFF, 1}},
                     {kDeleted, kDeleted, kDeleted, kDeleted}},
        cForwardCase{"TheMarkerPasses", {}, {{7, D, D, D}}, {{7, D, D, D}}}),
    [](const ::testing::TestParamInfo<cForwardCase>& iInfo) { return iInfo.param.fName; });

// The slot value 300 keeps its low byte, 44, which selects no curve and leaves velocity 50 as is.
// Slot 16 uses the hi-hat curve set through 197 and 198 and turns 50 into 100.
TEST(EdrumForwardSlots, AKitPieceSlotOf17OrMoreSelectsNoCurve)
{
    cZRMidiFilterEdrummingandCustomMapping filter;
    filter.setMapEntry(0, 0, 0);
    filter.setMapEntry(38, 300, 0); // slot 44
    filter.setMapEntry(40, 16, 0);  // the hi-hat curve
    filter.setParam(36, 1.0f);
    filter.setParam(37, 2.0f);
    filter.setParam(197, 0.5f);
    filter.setParam(198, 1.0f); // the hi-hat curve: (63, 127)
    cMidiEvent events[2] = {makeMidiEvent(0, 0x90, 36, 50), makeMidiEvent(0, 0x90, 37, 50)};
    filter.processBlock(64, 2, events, false);
    EXPECT_EQ(eventsOf(2, events), (std::vector<tEvent>{{0, 0x9F, 38, 50}, {0, 0x9F, 40, 100}}));
}

class EdrumZones : public ::testing::TestWithParam<int>
{
};

// The zone is the last pedal value divided by 16, so zone × 16 + 5 stays inside it. Keys 60, 61
// and 62 map to entries 7, 8 and 9, whose output notes the zone picks from kNotes; the pedal
// controller itself passes on channel 16.
TEST_P(EdrumZones, TheLastPedalValueChoosesTheHihatNotes)
{
    const int zone = GetParam();
    // One row per zone and one column per key 60, 61 and 62; zones 0–1 and zones 2–3 give the same
    // notes.
    static constexpr int kNotes[8][3] = {{50, 49, 53}, {50, 49, 53}, {52, 51, 53}, {52, 51, 53},
                                         {54, 54, 58}, {55, 55, 58}, {56, 56, 58}, {57, 57, 58}};
    cEdrumFilter filter;
    filter.set({{"MAP_KeyMap_060", 7.0f}, {"MAP_KeyMap_061", 8.0f}, {"MAP_KeyMap_062", 9.0f}});
    const int pedal = zone * 16 + 5;
    EXPECT_EQ(filter.block({{0, 0xB0, 4, pedal}, {1, 0x90, 60, 90}, {2, 0x90, 61, 90}, {3, 0x90, 62, 90}}),
              (std::vector<tEvent>{{0, 0xBF, 4, pedal},
                                   {1, 0x9F, kNotes[zone][0], 90},
                                   {2, 0x9F, kNotes[zone][1], 90},
                                   {3, 0x9F, kNotes[zone][2], 90}}));
}

INSTANTIATE_TEST_SUITE_P(Zones, EdrumZones, ::testing::Range(0, 8));

// Calling processBlock directly with false leaves key 61 at its key-map note 8. The wrapper's
// block picks zone 4 (70 / 16) and gives 54.
TEST(EdrumZones, OnlyLiveProcessingFollowsThePedal)
{
    cEdrumFilter filter;
    filter.set("MAP_KeyMap_061", 8.0f);
    cMidiEvent events[2] = {makeMidiEvent(0, 0xB0, 4, 70), makeMidiEvent(1, 0x90, 61, 90)};
    filter.fFilter.processBlock(64, 2, events, false);
    EXPECT_EQ(eventsOf(2, events), (std::vector<tEvent>{{0, 0xBF, 4, 70}, {1, 0x9F, 8, 90}}));
    EXPECT_EQ(filter.block({{0, 0xB0, 4, 70}, {1, 0x90, 61, 90}}),
              (std::vector<tEvent>{{0, 0xBF, 4, 70}, {1, 0x9F, 54, 90}}));
}

// Pedal events {block, time, value}, each in a block of its own, and what each becomes.
struct cPedalCase
{
    const char* fName;
    tParams fParams;
    std::vector<std::array<int, 3>> fPedal;
    std::vector<tEvent> fOut;
};

class EdrumPedal : public ::testing::TestWithParam<cPedalCase>
{
};

// Each pedal event runs in a block of its own, with empty blocks filling the gaps. Its frame is
// therefore 64 per earlier block plus its time, against a window of 5733 frames at 44.1 kHz.
TEST_P(EdrumPedal, ChicksAndSplashesComeFromTheWindowsSums)
{
    cEdrumFilter filter;
    filter.set({{"MAP_Internal_SampleRate", 44100.0f}, {"MAP_CCHihat_ChickSensitivity", 0.5f}});
    filter.set(GetParam().fParams);
    std::vector<tEvent> out;
    int block = 0;
    for (const auto& [eventBlock, time, value] : GetParam().fPedal)
    {
        for (; block < eventBlock; ++block)
            filter.block({});
        for (const tEvent& e : filter.block({{time, 0xB0, 4, value}}))
            out.push_back(e);
        ++block;
    }
    EXPECT_EQ(out, GetParam().fOut);
}

// At sensitivity 0.5, a fall of 80 (100 → 20) replaces the pedal event with chick note 48, and no
// second chick comes until the pedal has risen to 46. In InsideTheWindow the fall sits 89 × 64 +
// 36 = 5732 frames back, inside 5733, while time 38 gives 5734, outside. At 48 kHz, 97 × 64 + 31 =
// 6239 is inside 6240 and time 32 is not. A reversed input of 27 passes as 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, EdrumPedal,
    ::testing::Values(
        cPedalCase{"Chick", {}, {{0, 0, 100}, {15, 40, 20}}, {{0, 0xBF, 4, 100}, {40, 0x9F, 48, 38}}},
        cPedalCase{"NoSecondChickBelow46",
                   {},
                   {{0, 0, 100}, {1, 0, 20}, {2, 0, 45}, {3, 0, 5}, {4, 0, 46}, {5, 0, 5}},
                   {{0, 0xBF, 4, 100},
                    {0, 0x9F, 48, 38},
                    {0, 0xBF, 4, 45},
                    {0, 0xBF, 4, 5},
                    {0, 0xBF, 4, 46},
                    {0, 0x9F, 48, 127}}},
        cPedalCase{"ChickOffByDefault",
                   {{"MAP_CCHihat_ChickSensitivity", 0.0f}},
                   {{0, 0, 100}, {1, 0, 20}},
                   {{0, 0xBF, 4, 100}, {0, 0xBF, 4, 20}}},
        cPedalCase{"Splash",
                   {{"MAP_CCHihat_ChickSensitivity", 0.0f}, {"MAP_CCHihat_SplashSensitivity", 0.5f}},
                   {{0, 0, 100}, {1, 0, 20}, {2, 0, 60}, {3, 0, 30}, {4, 0, 100}},
                   {{0, 0xBF, 4, 100},
                    {0, 0xBF, 4, 20},
                    {0, 0x9F, 59, 68}, // rising 140 x 0.7 - 30, falling 80
                    {0, 0xBF, 4, 30},
                    {0, 0xBF, 4, 100}}}, // the splash latch stays until the pedal goes below 25
        // The fall 100 -> 60 leaves the window 5,733 frames after it (at 44.1 kHz), 6,240 at 48 kHz.
        cPedalCase{"InsideTheWindow",
                   {},
                   {{0, 0, 100}, {1, 0, 60}, {90, 36, 20}},
                   {{0, 0xBF, 4, 100}, {0, 0xBF, 4, 60}, {36, 0x9F, 48, 38}}},
        cPedalCase{"WindowExpiredAcrossBlocks",
                   {},
                   {{0, 0, 100}, {1, 0, 60}, {90, 38, 20}},
                   {{0, 0xBF, 4, 100}, {0, 0xBF, 4, 60}, {38, 0xBF, 4, 20}}},
        cPedalCase{"At48kHz",
                   {{"MAP_Internal_SampleRate", 48000.0f}},
                   {{0, 0, 100}, {1, 0, 60}, {98, 31, 20}},
                   {{0, 0xBF, 4, 100}, {0, 0xBF, 4, 60}, {31, 0x9F, 48, 38}}},
        cPedalCase{"At48kHzExpired",
                   {{"MAP_Internal_SampleRate", 48000.0f}},
                   {{0, 0, 100}, {1, 0, 60}, {98, 32, 20}},
                   {{0, 0xBF, 4, 100}, {0, 0xBF, 4, 60}, {32, 0xBF, 4, 20}}},
        cPedalCase{"ReversedThroughTheCurve",
                   {{"MAP_CCHihat_ReverseInput", 1.0f}},
                   {{0, 0, 27}},
                   {{0, 0xBF, 4, 100}}}),
    [](const ::testing::TestParamInfo<cPedalCase>& iInfo) { return iInfo.param.fName; });

// The event at frame 10 comes before the one at 30 and adds no time, so both count as one change.
// The result, 34, matches the 64 − 30 frames left in the block. The third block's unchanged value
// records nothing, leaving 64 frames since the change at the start of the second.
TEST(EdrumPedalWindow, AnEarlierPedalEventAddsNoTimeAndABlockAdvancesItsFramesOnce)
{
    cEdrumFilter filter;
    filter.set("MAP_Internal_SampleRate", 44100.0f);
    cMidiEvent events[2] = {makeMidiEvent(30, 0xB0, 4, 100), makeMidiEvent(10, 0xB0, 4, 20)};
    EXPECT_EQ(filter.fFilter.processBlock(64, 2, events, false), 34);
    const cPedalMotionWindow& window = filter.fFilter.getPedalWindow();
    EXPECT_EQ(window.getNumChanges(), 1); // both values at the same frame: one change
    cMidiEvent next = makeMidiEvent(0, 0xB0, 4, 30);
    filter.fFilter.processBlock(64, 1, &next, false);
    EXPECT_EQ(window.getNumChanges(), 2);
    cMidiEvent same = makeMidiEvent(0, 0xB0, 4, 30); // applies the pending frames, records nothing
    filter.fFilter.processBlock(64, 1, &same, false);
    EXPECT_EQ(window.getFramesSinceLastChange(), 64);
}

// 1000 Hz gives 130 frames. The steps are +50, then −30 after 10 frames, then +60 after 10 more,
// so rising is 110 and falling 30. After 115 more frames the first step is 135 frames back and
// leaves, while the −30 step at 125 stays for 10 frames more. framesSinceLastChange stops at 130,
// and with no window the step 80 → 10 counts only until the next frame.
TEST(EdrumPedalWindow, RingAndSumsKeepTheWindowInvariant)
{
    cPedalMotionWindow window;
    window.setSampleRate(1000); // 130 frames
    window.record(50);
    window.addPendingFrames(10);
    window.record(20);
    window.addPendingFrames(10);
    window.record(80);
    EXPECT_EQ(window.getRisingSum(), 110);
    EXPECT_EQ(window.getFallingSum(), 30);
    window.addPendingFrames(115); // the first change (50 from 0) leaves: 135 frames after it
    EXPECT_EQ(window.getRisingSum(), 60);
    EXPECT_EQ(window.getFallingSum(), 30);
    EXPECT_EQ(window.getNumChanges(), 2);
    window.addPendingFrames(10);
    EXPECT_EQ(window.getFallingSum(), 0);
    EXPECT_EQ(window.getNumChanges(), 1);
    window.addPendingFrames(5000);
    EXPECT_EQ(window.getRisingSum(), 0);
    EXPECT_EQ(window.getNumChanges(), 0);
    EXPECT_EQ(window.getFramesSinceLastChange(), 130);
    window.setSampleRate(-5); // no window at all: every step leaves at the next frame
    window.record(10);
    EXPECT_EQ(window.getFallingSum(), 70);
    window.addPendingFrames(1);
    EXPECT_EQ(window.getFallingSum(), 0);
}

// Inverse processing sends each master note back to the highest key mapped to its entry, on
// channel 1. Keys 35 and 36 both map to entry 1, so note 38 gives 36. Position value 1 returns to
// 32, and the pedal and program change pass to channel 1. Note 50, controller 7 and data byte 0x81
// are deleted. The key map is reread at each inverse call, so mapping key 40 turns 38 into 40.
TEST(EdrumInverse, MasterMapNotesGoBackToTheHighestMappedPad)
{
    cEdrumFilter filter;
    filter.set({{"MAP_KeyMap_036", 1.0f},
                {"MAP_KeyMap_035", 1.0f},
                {"MAP_KeyMap_037", 3.0f},
                {"MAP_PosSnare_TransitionRangeLo", 0.25f},
                {"MAP_PosSnare_TransitionRangeHi", 0.75f}});
    cMidiEvent events[] = {makeMidiEvent(0, 0x9F, 38, 100), makeMidiEvent(1, 0x9F, 38, 0),
                           makeMidiEvent(2, 0x9F, 50, 100), makeMidiEvent(3, 0xBF, 16, 1),
                           makeMidiEvent(4, 0xBF, 4, 64),   makeMidiEvent(5, 0xBF, 7, 64),
                           makeMidiEvent(6, 0xCF, 9, 0),    makeMidiEvent(7, 0x9F, 0x81, 1)};
    filter.fFilter.processBlock(64, 8, events, true);
    EXPECT_EQ(eventsOf(8, events), (std::vector<tEvent>{{0, 0x90, 36, 100},
                                                        {1, 0x80, 36, 0},
                                                        {2, D, D, D},
                                                        {3, 0xB0, 16, 32},
                                                        {4, 0xB0, 4, 64},
                                                        {5, D, D, D},
                                                        {6, 0xC0, 9, 0},
                                                        {7, D, D, D}}));
    // A deleted event stays one.
    cMidiEvent marker = makeMidiEvent(9, D, D, D);
    filter.fFilter.processEventInPlace(marker);
    EXPECT_EQ(eventsOf(1, &marker), (std::vector<tEvent>{{9, D, D, D}}));
    // A new key map is seen at the next inverse call.
    filter.set("MAP_KeyMap_040", 1.0f);
    cMidiEvent again = makeMidiEvent(0, 0x9F, 38, 100);
    filter.fFilter.processEventInPlace(again);
    EXPECT_EQ(again.fData1, 40);
}

// A forward then inverse pass returns each velocity within 3 through modifier 0.75, slot 1's curve
// and the global range 0.25–0.75. InverseVelocityModifier stays within 0–126: modifier 0 or NaN
// gives 0 and 1 gives 126. At 0.25 it takes 50 to 100 and clamps 100 to 126.
TEST(EdrumInverse, VelocitiesRoundTripThroughModifierCurveAndRange)
{
    cEdrumFilter filter;
    filter.set(kCurve);
    filter.set({{"MAP_KeyMap_036", 1.0f},
                {"MAP_ST001_Vel_Modifier", 0.75f},
                {"MAP_Global_Vel_Lo", 0.25f},
                {"MAP_Global_Vel_Hi", 0.75f}});
    for (int velocity : {1, 20, 64, 100, 127})
    {
        cMidiEvent event = makeMidiEvent(0, 0x90, 36, velocity);
        filter.fFilter.processEvent(event, false);
        filter.fFilter.processEventInPlace(event);
        EXPECT_NEAR(event.fData2, velocity, 3) << velocity;
        EXPECT_EQ(event.fData1, 36);
    }
    EXPECT_EQ(InverseVelocityModifier(50, 0.0f, 126), 0);
    EXPECT_EQ(InverseVelocityModifier(50, 1.0f, 126), 126);
    EXPECT_EQ(InverseVelocityModifier(50, 0.25f, 126), 100);
    EXPECT_EQ(InverseVelocityModifier(100, 0.25f, 126), 126);
    EXPECT_EQ(InverseVelocityModifier(50, kFilterNaN, 126), 0);
}

// Each forward-mapped event records its three input and three output bytes plus two zero bytes.
// The deleted marker records nothing, and a deleted output is stored as D bytes. The 200 events
// overfill the ring, so later ones are dropped. A read of one takes one record and discards the
// rest, so the next read finds none.
TEST(EdrumMonitor, RecordsEachMappedEventButNotTheMarker)
{
    cEdrumFilter filter;
    filter.set("MAP_KeyMap_036", 1.0f);
    filter.block({{0, 0x90, 36, 100}, {1, D, D, D}, {2, 0xB0, 7, 3}});
    cEdrumMonitorRecord records[4] = {};
    ASSERT_EQ(filter.fFilter.readOutput(records, 4), 2);
    const auto bytes = [](const cEdrumMonitorRecord& r)
    {
        return std::vector<int>{r.fIn[0],  r.fIn[1],  r.fIn[2],   r.fOut[0],
                                r.fOut[1], r.fOut[2], r.fZero[0], r.fZero[1]};
    };
    EXPECT_EQ(bytes(records[0]), (std::vector<int>{0x90, 36, 100, 0x9F, 38, 100, 0, 0}));
    EXPECT_EQ(bytes(records[1]), (std::vector<int>{0xB0, 7, 3, D, D, D, 0, 0}));
    // A full ring drops what comes after; a read takes what it can and discards the rest.
    std::vector<tEvent> many(200, tEvent{0, 0xC0, 1, 0});
    filter.block(many);
    EXPECT_EQ(filter.fFilter.readOutput(records, 1), 1);
    EXPECT_EQ(filter.fFilter.readOutput(records, 4), 0);
}

} // namespace
