/*
 * Exercises the MIDI tool block through the MidiBlocks fixture. Each test writes parameters under
 * the Tool_ prefix, queues events with play at the current block stamp, and runs one block with
 * step, which then moves the stamp on by 64 so later events land in the next block. The
 * expectations cover note tracking (transpose, velocity-zero note-ons, pedal and all-notes-off
 * handling), key range filtering, key-switch mode, the channel matrix and block mask, the Reset
 * one-shot, controller-to-parameter output and the optional per-key feedback parameters. Tracked
 * notes persist across blocks of the same block object, so the order of steps inside a test
 * matters.
 */
#include "platform/audio/BlockMidiProcessing/cMidiToolBlock.h"
#include "platform/common/Model/ParamSets.h"
#include "tests/midi/MidiBlockTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace qrvtest;

// Fixture that drives one tool through consecutive blocks: fNext is the stamp of the block being
// filled, and only step moves it on.
class MidiTool : public MidiBlocks
{
protected:
    // Prefixes Tool_ so tests can use the short parameter names of the tool held in fTool.
    void param(const std::string& iName, float iValue) { set(("Tool_" + iName).c_str(), iValue); }
    float param(const std::string& iName) { return value(("Tool_" + iName).c_str()); }
    // Runs the next internal block.
    std::vector<tEvent> next() { return run(fTool, stamp()); }
    // play and step both use this stamp until step advances it.
    int stamp() const { return fNext; }
    // iTime is the offset inside the block of the current stamp; the event is seen only by the
    // next step.
    void play(int iTime, int iStatus, int iData1, int iData2) { at(fNext, iTime, iStatus, iData1, iData2); }
    std::vector<tEvent> step()
    {
        // Runs with the current stamp before advancing it, so events queued by play belong to this
        // block.
        std::vector<tEvent> out = run(fTool, fNext);
        // Consecutive blocks use stamps 64 apart, as the other block tests in this folder do.
        fNext += 64;
        return out;
    }

    // Created with an empty argument string, so no key feedback parameters exist, and with the
    // Tool_ prefix under which every parameter appears.
    std::shared_ptr<Block::iBlock> fTool = make("cMidiTool", "Tool", "", "Tool_");
    int fNext = 0;
};

TEST_F(MidiTool, RegistersItsParametersWithTheirDefaults)
{
    // Each parameter must read back its default both as its value and under a .Default companion;
    // ChannelMatrixNN defaults to NN, so the matrix starts as identity.
    const std::pair<const char*, float> expected[] = {{"BlockAll", 0.0f},
                                                      {"BlockNotes", 0.0f},
                                                      {"BlockOutsideNNRangeBegin", 0.0f},
                                                      {"BlockOutsideNNRangeEnd", 127.0f},
                                                      {"Reset", 0.0f},
                                                      {"FixNoteOnNoteOff", 1.0f},
                                                      {"Transpose", 0.0f},
                                                      {"ChannelBlockMask", 0.0f},
                                                      {"CCNumberToParam", -1.0f},
                                                      {"ParamOutput", 0.0f},
                                                      {"ParamRef", -1.0f},
                                                      {"KeySwitchMode", 0.0f},
                                                      {"ChannelMatrix01", 1.0f},
                                                      {"ChannelMatrix09", 9.0f},
                                                      {"ChannelMatrix16", 16.0f}};
    for (auto [name, defaultValue] : expected)
    {
        EXPECT_FLOAT_EQ(param(name), defaultValue) << name;
        EXPECT_FLOAT_EQ(param(std::string(name) + ".Default"), defaultValue) << name;
    }
    std::vector<int32_t> ids;
    // Set_Tool lists the ids of all 28 registered parameters; only a sample of them is checked by
    // name above.
    Model::readParamSet(fStore, id("Set_Tool"), ids);
    EXPECT_EQ(ids.size(), 28u);
    // Without the hasKeyFeedback argument no key feedback parameter is created, so the lookup
    // gives -1.
    EXPECT_EQ(id("Tool_KeyFeedback060c09"), -1);
}

TEST_F(MidiTool, TransposesOnlyWithNoteTracking)
{
    param("Transpose", 12.0f);
    // With tracking off, events pass untouched even though Transpose is 12; the transpose is
    // applied only by the tracking path.
    param("FixNoteOnNoteOff", 0.0f);
    play(1, 0x90, 0x3C, 100);
    play(2, 0x80, 0x3C, 0);
    EXPECT_EQ(step(), (std::vector<tEvent>{{1, 0x90, 0x3C, 100}, {2, 0x80, 0x3C, 0}}));
    param("FixNoteOnNoteOff", 1.0f);
    play(1, 0x90, 0x3C, 100);
    play(2, 0x90, 0x3C, 0); // velocity 0 becomes a note-off with velocity 64
    play(3, 0x90, 125, 1);  // clamped to 127
    // 0x3C is 60, and 60 + 12 = 72 = 0x48 for both the note-on and the converted note-off; 125 +
    // 12 = 137 exceeds the 0..127 note range.
    EXPECT_EQ(step(), (std::vector<tEvent>{{1, 0x90, 0x48, 100}, {2, 0x80, 0x48, 64}, {3, 0x90, 127, 1}}));
}

TEST_F(MidiTool, ANoteOffUnderThePedalPassesAndPedalUpSendsASecondOne)
{
    play(0, 0xB0, 64, 127);
    play(1, 0x90, 60, 100);
    play(2, 0x80, 60, 0);
    // With sustain (controller 64) down, the note-off still passes in the same block.
    EXPECT_EQ(step(), (std::vector<tEvent>{{0, 0xB0, 64, 127}, {1, 0x90, 60, 100}, {2, 0x80, 60, 0}}));
    play(9, 0xB0, 64, 0);
    // Releasing the pedal emits a second note-off for note 60, at time 0 with velocity 64, ahead
    // of the pedal-up event at time 9.
    EXPECT_EQ(step(), (std::vector<tEvent>{{0, 0x80, 60, 64}, {9, 0xB0, 64, 0}}));
}

TEST_F(MidiTool, AllNotesOffControllerIsReplacedByTheToolsOwnNoteOffs)
{
    play(0, 0x92, 60, 100);
    play(1, 0x92, 61, 100);
    play(2, 0xB2, 123, 0);
    // Controller 123 on channel 3 (0xB2) is not passed on; instead each sounding note on that
    // channel gets a note-off at time 0 with velocity 64, appended after the input events.
    EXPECT_EQ(step(), (std::vector<tEvent>{
                          {0, 0x92, 60, 100}, {1, 0x92, 61, 100}, {0, 0x82, 60, 64}, {0, 0x82, 61, 64}}));
    // Under the pedal it only marks them; controller 120 then turns off those marked.
    play(0, 0x92, 62, 100);
    play(1, 0xB2, 64, 100);
    play(2, 0xB2, 123, 0);
    play(3, 0xB2, 120, 0);
    // The 123 controller is dropped again, while pedal and 120 events pass; the generated note-off
    // for 62 has time 0 and sits ahead of the 120 event.
    EXPECT_EQ(step(), (std::vector<tEvent>{
                          {0, 0x92, 62, 100}, {1, 0xB2, 64, 100}, {0, 0x82, 62, 64}, {3, 0xB2, 120, 0}}));
}

TEST_F(MidiTool, BlockAllSendsNoteOffsAndPedalUpsOnceThenNothing)
{
    play(0, 0x90, 60, 100);
    play(1, 0xB1, 64, 127);
    play(2, 0x91, 50, 100);
    // Leaves note 60 on channel 1 and note 50 on channel 2 sounding, with the channel 2 sustain
    // pedal down.
    step();
    param("BlockAll", 1.0f);
    play(5, 0x90, 70, 100);
    // On the first block with BlockAll set, the incoming note is dropped and the tool emits one
    // note-off per sounding note plus a pedal-up for the channel whose pedal was down.
    EXPECT_EQ(step(), (std::vector<tEvent>{{0, 0x80, 60, 64}, {0, 0x81, 50, 64}, {0, 0xB1, 64, 0}}));
    play(5, 0x90, 70, 100);
    // Once its state is cleared, BlockAll drops all input and emits nothing.
    EXPECT_EQ(step(), std::vector<tEvent>{});
}

TEST_F(MidiTool, BlockAllSendsItsNoteOffsThroughTheMatrix)
{
    param("ChannelMatrix01", 4.0f);
    play(0, 0x90, 60, 100);
    EXPECT_EQ(step(), (std::vector<tEvent>{{0, 0x93, 60, 100}}));
    param("BlockAll", 1.0f);
    // The generated note-off goes out on channel 4 (0x83), the channel the matrix gave the
    // note-on.
    EXPECT_EQ(step(), (std::vector<tEvent>{{0, 0x83, 60, 64}}));
}

// One range-filter scenario: the range bounds, the BlockNotes flag and which played notes are
// expected to pass.
struct cRangeCase
{
    float fBegin;
    float fEnd;
    bool fBlockNotes;
    std::vector<int> fPassing; // of the notes 0, 20, 30, 31, 35, 39, 40, 100, 127
};

class MidiToolRange : public MidiTool, public ::testing::WithParamInterface<cRangeCase>
{
};

TEST_P(MidiToolRange, KeepsTheNotesOfTheRange)
{
    // Tracking is off, so note-ons pass unchanged and unpaired and only the filtering is tested.
    param("FixNoteOnNoteOff", 0.0f);
    param("BlockOutsideNNRangeBegin", GetParam().fBegin);
    param("BlockOutsideNNRangeEnd", GetParam().fEnd);
    param("BlockNotes", GetParam().fBlockNotes ? 1.0f : 0.0f);
    for (int note : {0, 20, 30, 31, 35, 39, 40, 100, 127})
        play(0, 0x90, note, 1);
    play(1, 0xB0, 7, 7); // not a note: always passes
    std::vector<tEvent> expected;
    for (int note : GetParam().fPassing)
        expected.push_back({0, 0x90, note, 1});
    expected.push_back({1, 0xB0, 7, 7});
    EXPECT_EQ(step(), expected);
}

// Case 3 (40, 30) is inverted: it passes the bounds 30 and 40 and everything outside them,
// dropping 31, 35 and 39. BlockNotes with the full range still passes all notes, and with 0..35 it
// keeps 0 through 35. In the last case the bounds 35.9 and 39.5 let both 35 and 39 pass.
INSTANTIATE_TEST_SUITE_P(Ranges, MidiToolRange,
                         ::testing::Values(cRangeCase{0, 127, false, {0, 20, 30, 31, 35, 39, 40, 100, 127}},
                                           cRangeCase{30, 40, false, {30, 31, 35, 39, 40}},
                                           cRangeCase{40, 30, false, {0, 20, 30, 40, 100, 127}},
                                           cRangeCase{0, 127, true, {0, 20, 30, 31, 35, 39, 40, 100, 127}},
                                           cRangeCase{0, 35, true, {0, 20, 30, 31, 35}},
                                           cRangeCase{35.9f, 39.5f, false, {35, 39}}));

TEST_F(MidiTool, KeySwitchModeTurnsNoteOnsIntoControllers)
{
    param("KeySwitchMode", 1.0f);
    param("CCNumberToParam", 20.0f);
    param("BlockOutsideNNRangeBegin", 24.0f);
    play(0, 0x93, 26, 100);
    play(1, 0x83, 26, 0);
    play(2, 0xB3, 7, 7);
    // With the range starting at 24, note 26 on channel 4 becomes controller 20 with value 26 - 24
    // = 2; its note-off and the unrelated controller 7 are dropped.
    EXPECT_EQ(step(), (std::vector<tEvent>{{0, 0xB3, 20, 2}}));
    // An inverted range lets notes below the beginning pass: their negative place is dropped.
    param("BlockOutsideNNRangeEnd", 10.0f);
    play(0, 0x90, 5, 100);
    play(1, 0x90, 30, 100);
    // Begin 24 with end 10: note 30 gives 30 - 24 = 6, while note 5 would give -19, so nothing is
    // sent for it.
    EXPECT_EQ(step(), (std::vector<tEvent>{{1, 0xB0, 20, 6}}));
}

TEST_F(MidiTool, ChannelMatrixRewritesChannelMessagesOnly)
{
    param("ChannelMatrix09", 11.0f);
    param("ChannelMatrix02", 0.0f);  // outside 1 .. 16: channel 1
    param("ChannelMatrix03", 17.0f); // likewise
    play(0, 0x98, 60, 100);
    play(1, 0xF8, 0, 0);
    play(2, 0xE8, 0, 64);
    play(3, 0x91, 61, 100);
    play(4, 0xC2, 5, 0);
    // Channel 9 (0x98) maps to 11 (0x9A) for both the note and the pitch bend (0xE8 to 0xEA),
    // channels 2 and 3 end up on channel 1, and the clock byte 0xF8 has no channel and passes
    // unchanged.
    EXPECT_EQ(
        step(),
        (std::vector<tEvent>{
            {0, 0x9A, 60, 100}, {1, 0xF8, 0, 0}, {2, 0xEA, 0, 64}, {3, 0x90, 61, 100}, {4, 0xC0, 5, 0}}));
}

TEST_F(MidiTool, ChangingTheMatrixTurnsSoundingNotesOffThroughTheNewMatrix)
{
    play(0, 0x90, 60, 100);
    step();
    param("ChannelMatrix01", 3.0f);
    play(5, 0x90, 61, 100);
    // Note 60 started on channel 1 but its note-off goes out on channel 3 (0x82), where the new
    // matrix sends channel 1, ahead of the new note 61, which also goes to channel 3.
    EXPECT_EQ(step(), (std::vector<tEvent>{{0, 0x82, 60, 64}, {5, 0x92, 61, 100}}));
}

TEST_F(MidiTool, ResetTurnsEverythingOffAndIsSetBackToZero)
{
    play(0, 0x90, 60, 100);
    step();
    param("Reset", 1.0f);
    // Reset acts as a one-shot: the tracked note gets its note-off and the parameter reads 0
    // afterwards.
    EXPECT_EQ(step(), (std::vector<tEvent>{{0, 0x80, 60, 64}}));
    EXPECT_FLOAT_EQ(param("Reset"), 0.0f);
    // Without note tracking it is still set back, so it can fire again.
    param("FixNoteOnNoteOff", 0.0f);
    param("Reset", 1.0f);
    EXPECT_EQ(step(), std::vector<tEvent>{});
    EXPECT_FLOAT_EQ(param("Reset"), 0.0f);
    step();
    param("FixNoteOnNoteOff", 1.0f);
    play(0, 0x90, 62, 100);
    step();
    param("Reset", 1.0f);
    // With tracking back on, note 62 is tracked afresh and Reset turns it off again.
    EXPECT_EQ(step(), (std::vector<tEvent>{{0, 0x80, 62, 64}}));
}

TEST_F(MidiTool, ChannelBlockMaskDropsThoseChannels)
{
    // Bit n drops channel n + 1, so bits 0 and 15 drop channels 1 and 16 (0x90 and 0x9F), while
    // channel 2 passes.
    param("ChannelBlockMask", static_cast<float>((1 << 0) | (1 << 15)));
    play(0, 0x90, 60, 100);
    play(1, 0x9F, 60, 100);
    play(2, 0x91, 60, 100);
    EXPECT_EQ(step(), (std::vector<tEvent>{{2, 0x91, 60, 100}}));
}

TEST_F(MidiTool, ControllerReachesParamOutputAndTheReferencedFloatParameter)
{
    const int target = Model::findOrCreateFloatObject(fStore, "Target", 0.0f);
    // A float object and a string object in the same store; only the float may be written through
    // ParamRef.
    const int text = Model::findOrCreateStringObject(fStore, "AudioRootPtr", "");
    param("CCNumberToParam", 7.0f);
    param("ParamRef", static_cast<float>(target));
    play(0, 0xB0, 7, 127);
    step();
    // Controller 7 at 127 is scaled to 1.0 in both the referenced float and ParamOutput.
    EXPECT_FLOAT_EQ(fStore->getFloat(target), 1.0f);
    EXPECT_FLOAT_EQ(param("ParamOutput"), 1.0f);
    // A string parameter, an id not handed out, or -1: only ParamOutput is written.
    for (float ref : {static_cast<float>(text), 100000.0f, -1.0f, -5.0f})
    {
        param("ParamRef", ref);
        play(0, 0xB0, 7, 0);
        step();
        EXPECT_FLOAT_EQ(param("ParamOutput"), 0.0f);
        // Puts ParamOutput back to 0.5, so the next pass shows it really was written with 0.
        param("ParamOutput", 0.5f);
    }
    // The referenced float keeps the 1.0 from the first pass, and the string object stays empty.
    EXPECT_FLOAT_EQ(fStore->getFloat(target), 1.0f);
    std::string textValue;
    fStore->getString(text, textValue);
    EXPECT_EQ(textValue, "");
}

TEST_F(MidiTool, ResetAllControllersCountsForTheControllersItResets)
{
    // Controller 121 writes ParamOutput as if the followed controller had been reset: 0 for 1, 64
    // and 67, full scale for 98 and 101, and controller 7 keeps the 0.5 it had.
    const std::pair<int, float> cases[] = {{1, 0.0f},  {64, 0.0f},  {67, 0.0f},
                                           {98, 1.0f}, {101, 1.0f}, {7, 0.5f}};
    for (auto [cc, expected] : cases)
    {
        param("CCNumberToParam", static_cast<float>(cc));
        param("ParamOutput", 0.5f);
        play(0, 0xB0, 121, 0);
        step();
        EXPECT_FLOAT_EQ(param("ParamOutput"), expected) << cc;
    }
}

TEST_F(MidiTool, PitchBendReachesTheReferencedParameter)
{
    const int target = Model::findOrCreateFloatObject(fStore, "Bend", 0.0f);
    // Controller number 128 selects pitch bend instead of a controller.
    param("CCNumberToParam", 128.0f);
    param("ParamRef", static_cast<float>(target));
    play(0, 0xE0, 0x00, 0x40);
    EXPECT_EQ(step(), (std::vector<tEvent>{{0, 0xE0, 0, 0x40}}));
    // The centre bend 0x40 0x00 is written as 0.5, and the event itself still passes.
    EXPECT_FLOAT_EQ(fStore->getFloat(target), 0.5f);
}

TEST_F(MidiTool, DropsNoteAndControllerEventsWithBadDataBytes)
{
    play(0, 0x90, 0x80, 1);
    play(1, 0x80, 0xFF, 0);
    play(2, 0xB0, 64, 0x90);
    play(3, 0x90, 1, 1);
    // A data byte of 0x80 or above makes a note or controller event invalid, so note 0x80, note
    // 0xFF and controller value 0x90 are dropped while the valid note-on passes.
    EXPECT_EQ(step(), (std::vector<tEvent>{{3, 0x90, 1, 1}}));
}

// Room for the 4,096 key feedback parameters.
class MidiToolKeyFeedback : public MidiBlocks
{
protected:
    MidiToolKeyFeedback() : MidiBlocks(16384) {}
};

TEST_F(MidiToolKeyFeedback, OnlyTheExactArgumentMakesTheKeyFeedbackParameters)
{
    const int before = fStore->getNumObjects();
    // The argument has a trailing space, so it does not match and no key feedback parameters are
    // made.
    auto plain = std::make_shared<Block::cMidiToolBlock>(Block::cBlockSpec(
        "Root/A", "cMidiTool", fStore, fHandleA, fHandleB, "A_", "hasKeyFeedback ", false, false, nullptr));
    const int ownOnly = fStore->getNumObjects() - before;
    EXPECT_EQ(ownOnly, 56); // 28 parameters and their defaults
    auto withFeedback = std::make_shared<Block::cMidiToolBlock>(Block::cBlockSpec(
        "Root/B", "cMidiTool", fStore, fHandleA, fHandleB, "B_", "hasKeyFeedback", false, false, nullptr));
    // The names run from KeyFeedback000c00 to 127c15, a three-digit note followed by a two-digit
    // channel, each with an .AudioToGui flag set to 1.
    EXPECT_EQ(fStore->getNumObjects() - before - ownOnly, 56 + 4096);
    const int key = fStore->lookupId("B_KeyFeedback060c09");
    ASSERT_NE(key, -1);
    EXPECT_FLOAT_EQ(fStore->getFloat(key), 0.0f);
    EXPECT_FLOAT_EQ(fStore->getFloat(fStore->lookupId("B_KeyFeedback060c09.AudioToGui")), 1.0f);
    EXPECT_NE(fStore->lookupId("B_KeyFeedback127c15"), -1);
    EXPECT_NE(fStore->lookupId("B_KeyFeedback000c00"), -1);
}

TEST_F(MidiToolKeyFeedback, ReportsVelocitiesOnTheOutputChannel)
{
    auto tool = make("cMidiTool", "Tool", "hasKeyFeedback", "Tool_");
    set("Tool_ChannelMatrix01", 10.0f);
    at(0, 0, 0x90, 60, 99);
    EXPECT_EQ(run(tool, 0), (std::vector<tEvent>{{0, 0x99, 60, 99}}));
    // Channel 1 is mapped to 10, so the note-on goes out as 0x99 and its velocity is stored under
    // channel index 09, the output channel counted from zero.
    EXPECT_FLOAT_EQ(value("Tool_KeyFeedback060c09"), 99.0f);
    at(64, 0, 0x80, 60, 10);
    run(tool, 64);
    // The note-off clears the entry to 0 whatever its own velocity of 10.
    EXPECT_FLOAT_EQ(value("Tool_KeyFeedback060c09"), 0.0f);
}

} // namespace
