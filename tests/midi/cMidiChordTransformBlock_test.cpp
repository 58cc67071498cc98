#include "platform/audio/BlockMidiProcessing/cMidiChordTransformBlock.h"
#include "tests/midi/MidiBlockTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace qrvtest;

// "Src" feeds the chord input; "Trig" the trigger input.
class MidiChord : public MidiBlocks
{
protected:
    MidiChord()
    {
        fFactory->create(fChord, blockSpec("Chord", "cMidiChordTransform", "", "C_"));
        fRoot->addBlock("Chord", fChord);
        fRoot->addBlock("Trig", fTrigger);
        fRoot->connect("Src.outMidi", "Chord.inMidiChord");
        fRoot->connect("Trig.outMidi", "Chord.inMidi");
        prepare(48000.0);
    }
    // Holds the notes on the chord input in block 0 and lets the chord be recognised in block 64.
    void hold(std::vector<int> iNotes, int iStamp = 0)
    {
        for (int note : iNotes)
            at(iStamp, 0, 0x90, note, 100);
        set("GlobalTime", 0.0f);
        run(fChord, iStamp);
        set("GlobalTime", 0.05f);
        run(fChord, iStamp + 64);
    }
    // Trigger events, each in a block of its own from iStamp on; what each block gave.
    std::vector<tEvent> trigger(int iStamp, const std::vector<tEvent>& iEvents)
    {
        std::vector<tEvent> out;
        for (const tEvent& e : iEvents)
        {
            fTrigger->add(iStamp, e[0], e[1], e[2], e[3]);
            fTrigger->wake(0);
            for (const tEvent& o : run(fChord, iStamp))
                out.push_back(o);
            iStamp += 64;
        }
        return out;
    }
    std::vector<int> notesOn(const std::vector<tEvent>& iEvents)
    {
        std::vector<int> notes;
        for (const tEvent& e : iEvents)
            if ((e[1] & 0xF0) == 0x90)
                notes.push_back(e[2]);
        return notes;
    }

    std::shared_ptr<Block::iBlock> fChord;
    std::shared_ptr<cScriptedMidiSource> fTrigger =
        std::make_shared<cScriptedMidiSource>(blockSpec("Trig", "test"));
};

struct cChordCase
{
    std::vector<int> fNotes;
    float fFeedback;
};

class MidiChordRecognition : public MidiChord, public ::testing::WithParamInterface<cChordCase>
{
};

TEST_P(MidiChordRecognition, ReportsPitchClassesAndBass)
{
    hold(GetParam().fNotes);
    EXPECT_EQ(value("C_ChordAndBassFeedback"), GetParam().fFeedback);
    EXPECT_EQ(value("C_BassFeedback"),
              GetParam().fNotes.empty() ? 0.0f : float(GetParam().fNotes[0] % 12 + 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, MidiChordRecognition,
                         ::testing::Values(cChordCase{{60, 64, 67}, 65536 + 1 + 16 + 128},
                                           cChordCase{{48, 67}, 65536 + 1 + 128},
                                           cChordCase{{36, 48, 52}, 65536 + 1 + 16},
                                           cChordCase{{62, 74, 78}, 3 * 65536 + (1 << 2) + (1 << 6)},
                                           cChordCase{{}, 0}));

TEST_F(MidiChord, RecognitionWaits40MillisecondsAndReleaseForgetsTheChord)
{
    set("C_ChordReleaseTime", 0.5f);
    at(0, 5, 0x90, 60, 100);
    at(0, 6, 0x90, 64, 100);
    set("GlobalTime", 1.0f);
    run(fChord, 0);
    set("GlobalTime", 1.03f);
    run(fChord, 64);
    EXPECT_EQ(value("C_ChordAndBassFeedback"), 0.0f);
    set("GlobalTime", 1.0401f);
    run(fChord, 128);
    EXPECT_EQ(value("C_ChordAndBassFeedback"), 65536 + 1 + 16);
    at(192, 0, 0x80, 60, 0);
    at(192, 1, 0x80, 64, 0);
    set("GlobalTime", 2.0f);
    run(fChord, 192);
    set("GlobalTime", 2.4f);
    run(fChord, 256);
    EXPECT_EQ(value("C_BassFeedback"), 1.0f);
    set("GlobalTime", 2.6f);
    run(fChord, 320);
    EXPECT_EQ(value("C_ChordAndBassFeedback"), 0.0f);
}

TEST_F(MidiChord, ANoteOffOfANoteNeverPressedLeavesNothingHeld)
{
    at(0, 0, 0x80, 62, 0);
    run(fChord, 0);
    hold({60}, 64);
    EXPECT_EQ(value("C_ChordAndBassFeedback"), 65536 + 1); // no D counted as held
}

TEST_F(MidiChord, ChordModeMovesTriggersToTheNearestFreeChordNote)
{
    set("C_Mode_1", 6.0f);
    hold({60, 64, 67});
    // 61 plays 60; 60 while 61 sounds plays 64; a second 61 does nothing; 30 only finds the bass class.
    EXPECT_EQ(trigger(128, {{0, 0x90, 61, 64}, {0, 0x90, 60, 64}, {0, 0x90, 61, 64}, {0, 0x90, 30, 64}}),
              (std::vector<tEvent>{{0, 0x90, 60, 64}, {0, 0x90, 64, 64}, {0, 0x90, 24, 64}}));
    EXPECT_EQ(trigger(512, {{3, 0x80, 61, 0}, {4, 0x80, 50, 0}}), (std::vector<tEvent>{{3, 0x80, 60, 64}}));
}

TEST_F(MidiChord, AChordChangeInChordModeRemapsHeldTriggersAndResendsTheSustain)
{
    set("C_Mode_1", 6.0f);
    hold({60, 64, 67});
    // The pedal goes down while the new chord is unplayed: it is sent with the next note.
    EXPECT_EQ(trigger(128, {{0, 0xB0, 64, 127}, {1, 0x90, 64, 64}}),
              (std::vector<tEvent>{{1, 0xB0, 64, 127}, {1, 0x90, 64, 64}}));
    // To C minor: the sustain is cut at once, the E moves at the next trigger.
    at(256, 2, 0x80, 64, 0);
    at(256, 2, 0x90, 63, 100);
    set("GlobalTime", 1.0f);
    EXPECT_EQ(run(fChord, 256), std::vector<tEvent>{});
    set("GlobalTime", 1.05f);
    // Recognised 10 ms late: at the block's end.
    EXPECT_EQ(run(fChord, 320), (std::vector<tEvent>{{64, 0xB0, 64, 0}}));
    EXPECT_EQ(
        trigger(384, {{9, 0x90, 72, 64}}),
        (std::vector<tEvent>{{9, 0xB0, 64, 127}, {0, 0x80, 64, 64}, {0, 0x90, 63, 64}, {9, 0x90, 72, 64}}));
}

// A trigger still sounding its arpeggio note when its channel turns to chord mode: the old note ends
// when the trigger plays again, and a later chord change sends no note-off for a note it no longer has.
TEST_F(MidiChord, ATriggerLeftSoundingFromAnArpeggioEndsItsNoteInChordMode)
{
    set("C_Mode_1", 0.0f);
    hold({60, 64, 67});
    EXPECT_EQ(trigger(128, {{0, 0x90, 50, 64}}), (std::vector<tEvent>{{0, 0x90, 60, 64}}));
    set("C_Mode_1", 6.0f);
    EXPECT_EQ(trigger(192, {{1, 0x90, 50, 64}}), (std::vector<tEvent>{{1, 0x80, 60, 64}, {1, 0x90, 48, 64}}));
    // To D minor.
    for (int note : {60, 64, 67})
        at(256, 0, 0x80, note, 0);
    for (int note : {62, 65, 69})
        at(256, 1, 0x90, note, 100);
    set("GlobalTime", 1.0f);
    run(fChord, 256);
    set("GlobalTime", 1.05f);
    run(fChord, 320);
    EXPECT_EQ(trigger(384, {{2, 0x90, 70, 64}}),
              (std::vector<tEvent>{{0, 0x80, 48, 64}, {0, 0x90, 50, 64}, {2, 0x90, 69, 64}}));
}

struct cArpeggioCase
{
    int fMode;
    float fOctaves;
    std::vector<int> fChord;
    std::vector<int> fNotes;
};

class MidiChordArpeggio : public MidiChord, public ::testing::WithParamInterface<cArpeggioCase>
{
};

TEST_P(MidiChordArpeggio, TriggersPlayTheChordTonesInTurn)
{
    set("C_Mode_2", static_cast<float>(GetParam().fMode));
    set("C_NumOctaves_2", GetParam().fOctaves);
    hold(GetParam().fChord);
    std::vector<tEvent> triggers;
    for (size_t n = 0; n < GetParam().fNotes.size(); ++n)
        triggers.push_back({0, 0x91, 40 + static_cast<int>(n), 90});
    EXPECT_EQ(notesOn(trigger(128, triggers)), GetParam().fNotes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MidiChordArpeggio,
    ::testing::Values(cArpeggioCase{0, 2.0f, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 60}},
                      cArpeggioCase{1, 1.0f, {60, 64, 67}, {60, 64, 67, 64, 60, 64}},
                      cArpeggioCase{2, 1.0f, {60, 64, 67}, {67, 64, 60, 67}},
                      cArpeggioCase{4, 1.0f, {67, 60, 64}, {67, 60, 64, 67}},
                      cArpeggioCase{5, 1.0f, {60, 64, 67}, {64, 67, 60}}, // triggers 40, 41, 42
                      cArpeggioCase{9, 1.0f, {60, 64, 67}, {60, 60}},     // up without advancing
                      cArpeggioCase{0, 0.0f, {60, 64}, {60, 64, 60}},     // no octaves count as one
                      cArpeggioCase{0, -3.0f, {60, 64}, {60, 64, 60}},
                      cArpeggioCase{1, 3e9f, {60, 64}, {60, 64, 72}}, // octaves beyond any note: capped
                      cArpeggioCase{0, 1e30f, {60}, {60, 72, 84, 96, 108, 120, 127}}));

TEST_F(MidiChord, RandomModeStaysInsideTheChordAndItsOctaves)
{
    set("C_Mode_1", 3.0f);
    set("C_NumOctaves_1", 2.0f);
    hold({60, 64, 67});
    std::vector<tEvent> triggers(20, tEvent{0, 0x90, 50, 90});
    const std::vector<int> notes = notesOn(trigger(128, triggers));
    EXPECT_EQ(notes.size(), triggers.size());
    for (int note : notes)
        EXPECT_TRUE(note == 60 || note == 64 || note == 67 || note == 72 || note == 76 || note == 79) << note;
}

TEST_F(MidiChord, AnEmptiedListWithAHeldCountPlaysNothing)
{
    set("C_Mode_1", 0.0f);
    // One chord note on two channels, released on one: the list is empty, the count says one is held.
    at(0, 0, 0x90, 60, 100);
    at(0, 1, 0x91, 60, 100);
    at(0, 2, 0x90, 64, 100);
    at(0, 3, 0x80, 60, 0);
    set("GlobalTime", 0.0f);
    run(fChord, 0);
    at(64, 0, 0x80, 64, 0);
    run(fChord, 64);
    EXPECT_EQ(trigger(128, {{0, 0x90, 50, 90}, {0, 0x90, 51, 90}}), std::vector<tEvent>{});
    // A note pressed twice: the second lowest held note may not exist.
    at(256, 0, 0x80, 60, 0);
    at(256, 1, 0x90, 67, 100);
    at(256, 2, 0x90, 67, 100);
    run(fChord, 256);
    EXPECT_EQ(notesOn(trigger(320, {{0, 0x90, 50, 90}, {0, 0x90, 51, 90}, {0, 0x90, 52, 90}})),
              (std::vector<int>{67, 67}));
}

TEST_F(MidiChord, SingleNotesPassWithoutRepeatAndMuteDropsEverything)
{
    set("C_Mode_1", 0.0f);
    set("C_SingleNoteRepeat_1", 0.0f);
    set("C_Mode_2", 7.0f);
    at(0, 4, 0x90, 62, 100);
    EXPECT_EQ(run(fChord, 0), (std::vector<tEvent>{{4, 0x90, 62, 100}}));
    EXPECT_EQ(trigger(64, {{0, 0x90, 50, 90}, {1, 0xB1, 7, 1}, {2, 0x91, 50, 90}, {3, 0xC1, 1, 0}}),
              std::vector<tEvent>{});
    // A second chord note: the next trigger ends the passed note and plays the chord.
    at(320, 0, 0x90, 65, 100);
    set("GlobalTime", 1.0f);
    run(fChord, 320);
    set("GlobalTime", 1.05f);
    EXPECT_EQ(trigger(384, {{5, 0x90, 50, 90}}), (std::vector<tEvent>{{5, 0x80, 62, 64}, {5, 0x90, 62, 90}}));
}

TEST_F(MidiChord, MalformedEventsAreDroppedOnBothInputs)
{
    set("C_Mode_1", 8.0f);
    at(0, 0, 0x90, 0x80, 100);
    at(0, 0, 0x80, 0xFF, 0);
    set("GlobalTime", 1.0f);
    EXPECT_EQ(trigger(0, {{0, 0x90, 0x90, 1}}), std::vector<tEvent>{});
    EXPECT_EQ(value("C_ChordAndBassFeedback"), 0.0f);
}

} // namespace
