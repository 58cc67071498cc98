/*
 * Tests for the MIDI sustain block, which acts on controller 64 itself and never outputs it. While
 * the pedal is down on a channel it holds note-offs, including note-ons with velocity 0, and
 * all-notes-off, releasing them in arrival order at pedal up. Each test queues events with at()
 * and checks what one run() answers.
 */
#include "platform/audio/BlockMidiProcessing/cMidiSustainBlock.h"
#include "tests/midi/MidiBlockTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace qrvtest;

class MidiSustain : public MidiBlocks
{
protected:
    // Each test gets a fresh block, so no pedal or held notes carry over between tests.
    std::shared_ptr<Block::iBlock> fSustain = make("cMidiSustain", "Sustain");
};

TEST_F(MidiSustain, HoldsNoteOffsUnderThePedalAndNeverOutputsController64)
{
    at(0, 0, 0x90, 0x3C, 0x64);
    at(0, 5, 0xB0, 64, 70);
    at(0, 6, 0xB0, 64, 90); // a second pedal-down value changes nothing but the last value
    at(0, 8, 0x80, 0x3C, 0x40);
    EXPECT_EQ(run(fSustain, 0), (std::vector<tEvent>{{0, 0x90, 0x3C, 0x64}}));
    at(64, 200 - 64, 0xB0, 64, 0);
    // The held note-off comes out at offset 136, the offset of the pedal-up event in the second
    // block.
    EXPECT_EQ(run(fSustain, 64), (std::vector<tEvent>{{136, 0x80, 0x3C, 0x40}}));
    // Pedal up again: nothing held, nothing output.
    at(128, 3, 0xB0, 64, 10);
    EXPECT_EQ(run(fSustain, 128), std::vector<tEvent>{});
}

TEST_F(MidiSustain, NotePlayedAgainUnderThePedalReleasesBothNoteOffsInOrder)
{
    at(0, 0, 0xB1, 64, 127);
    at(0, 1, 0x91, 60, 100);
    at(0, 2, 0x81, 60, 11);
    at(0, 3, 0x91, 60, 100);
    at(0, 4, 0x91, 60, 0); // a note-on with velocity 0 is a note-off
    at(0, 9, 0xB1, 64, 0);
    EXPECT_EQ(
        run(fSustain, 0),
        (std::vector<tEvent>{{1, 0x91, 60, 100}, {3, 0x91, 60, 100}, {9, 0x81, 60, 11}, {9, 0x91, 60, 0}}));
}

// Traced: pedal up on channel 0 releases nothing, because note 60 was played again there; the
// note-off at 7 then releases the held note-offs for note 60 on both channels, then itself.
TEST_F(MidiSustain, ReleasingANoteWithThePedalUpAlsoReleasesItOnTheOtherChannels)
{
    at(0, 0, 0xB0, 64, 127);
    at(0, 0, 0xB1, 64, 127);
    at(0, 1, 0x90, 60, 100);
    at(0, 2, 0x80, 60, 1);
    at(0, 3, 0x91, 60, 100);
    at(0, 4, 0x81, 60, 2);
    at(0, 5, 0x90, 60, 100); // played again: not released by the pedal
    at(0, 6, 0xB0, 64, 0);
    at(0, 7, 0x80, 60, 3);
    EXPECT_EQ(run(fSustain, 0), (std::vector<tEvent>{{1, 0x90, 60, 100},
                                                     {3, 0x91, 60, 100},
                                                     {5, 0x90, 60, 100},
                                                     {7, 0x80, 60, 1},
                                                     {7, 0x81, 60, 2},
                                                     {7, 0x80, 60, 3}}));
}

TEST_F(MidiSustain, AllNotesOffUnderThePedalWaitsForPedalUp)
{
    // Controller 123 is all-notes-off; under the pedal it is held until pedal up, at offset 30.
    at(0, 0, 0xB2, 123, 0); // pedal up: passes
    at(0, 1, 0xB2, 64, 100);
    at(0, 2, 0xB2, 123, 0); // pedal down: kept pending
    at(0, 30, 0xB2, 64, 0);
    EXPECT_EQ(run(fSustain, 0), (std::vector<tEvent>{{0, 0xB2, 123, 0}, {30, 0xB2, 123, 0}}));
}

TEST_F(MidiSustain, KeepsFourHeldNoteOffsPerNoteAndChannel)
{
    at(0, 0, 0xB0, 64, 127);
    // Six note-offs for one note and channel under the pedal; only the first four, velocities 0 to
    // 3, come out at pedal up.
    for (int i = 0; i < 6; ++i)
    {
        at(0, 1, 0x90, 50, 100);
        at(0, 2, 0x80, 50, i);
    }
    at(0, 9, 0xB0, 64, 0);
    std::vector<tEvent> out = run(fSustain, 0);
    std::vector<tEvent> expected(6, tEvent{1, 0x90, 50, 100});
    for (int i = 0; i < 4; ++i)
        expected.push_back({9, 0x80, 50, i});
    EXPECT_EQ(out, expected);
}

TEST_F(MidiSustain, DropsNoteAndControllerEventsWithBadDataBytesAndPassesTheRest)
{
    // A data byte of 0x80 or above drops note and controller events, while pitch bend, clock and a
    // valid controller pass.
    at(0, 0, 0x90, 0x80, 100);
    at(0, 1, 0x80, 60, 0xFF);
    at(0, 2, 0xB0, 0xC0, 127);
    at(0, 3, 0xE0, 0x00, 0x40);
    at(0, 4, 0xF8, 0, 0);
    at(0, 5, 0xB0, 7, 100);
    EXPECT_EQ(run(fSustain, 0),
              (std::vector<tEvent>{{3, 0xE0, 0, 0x40}, {4, 0xF8, 0, 0}, {5, 0xB0, 7, 100}}));
}

TEST_F(MidiSustain, ASecondPullOfAStampAnswersTheSameEvents)
{
    at(0, 4, 0x90, 60, 1);
    EXPECT_EQ(run(fSustain, 0), (std::vector<tEvent>{{4, 0x90, 60, 1}}));
    int count = 0;
    cMidiEvent* events = nullptr;
    // A repeat pull answers the cached events; fPulls staying 1 shows the source was pulled only
    // once.
    fSustain->processMidi(1000, 0, 64, &count, &events);
    EXPECT_EQ(eventsOf(count, events), (std::vector<tEvent>{{4, 0x90, 60, 1}}));
    EXPECT_EQ(fSource->fPulls, 1);
}

} // namespace
