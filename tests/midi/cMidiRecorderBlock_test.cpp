/*
 * Tests for the MIDI recorder block. It passes its input on unchanged, and while Rec_Record is on
 * and globals exist it also pushes each event onto the globals' MIDI scratch pad, with a delta
 * time in ticks at 480 per quarter note. The fixture makes the block with parameter prefix Rec_
 * and turns recording on at 120 BPM. Each test queues source events with at(), pulls blocks with
 * run(), then drains the scratch pad with recorded().
 */
#include "platform/audio/BlockMidiProcessing/cMidiRecorderBlock.h"
#include "tests/midi/MidiBlockTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using namespace qrvtest;

class MidiRecorder : public MidiBlocks
{
protected:
    void SetUp() override
    {
        // The Rec_ prefix is why the tests set and read parameters as Rec_Record and
        // Rec_Record.Default.
        fRecorder = make("cMidiRecorder", "Rec", "", "Rec_");
        set("HostTempo", 120.0f);
        set("Rec_Record", 1.0f);
    }
    // What the scratch pad holds, emptied.
    std::vector<tEvent> recorded()
    {
        // Draining empties the pad, so each call returns only the events recorded since the last
        // call.
        std::vector<cMidiEvent> events;
        cMidiEvent event;
        while (fGlobals->getMidiScratchPad()->pop(&event))
            events.push_back(event);
        return eventsOf(static_cast<int>(events.size()), events.data());
    }

    std::shared_ptr<Block::iBlock> fRecorder;
};

TEST_F(MidiRecorder, RecordsDeltasAt480TicksPerQuarterNoteAndPassesItsInputOn)
{
    // At 48000 frames per second and 120 BPM, 24000 frames are half a second, one beat, so 480
    // ticks.
    prepare(48000.0);
    at(0, 0, 0x90, 0x3C, 0x64);
    at(24000, 0, 0x80, 0x3C, 0x40);
    EXPECT_EQ(run(fRecorder, 0), (std::vector<tEvent>{{0, 0x90, 0x3C, 0x64}}));
    for (int stamp = 64; stamp < 24000; stamp += 64)
        EXPECT_EQ(run(fRecorder, stamp), std::vector<tEvent>{});
    EXPECT_EQ(run(fRecorder, 24000), (std::vector<tEvent>{{0, 0x80, 0x3C, 0x40}}));
    EXPECT_EQ(recorded(), (std::vector<tEvent>{{0, 0x90, 0x3C, 0x64}, {480, 0x80, 0x3C, 0x40}}));
    // The default of Rec_Record is off, so recording needs the explicit set done in SetUp.
    EXPECT_FLOAT_EQ(value("Rec_Record.Default"), 0.0f);
}

TEST_F(MidiRecorder, ASecondPullOfAStampAnswersTheSameEventsAndRecordsThemOnce)
{
    at(0, 3, 0x90, 60, 100);
    EXPECT_EQ(run(fRecorder, 0), (std::vector<tEvent>{{3, 0x90, 60, 100}}));
    int count = 0;
    cMidiEvent* events = nullptr;
    // A second, direct call for the same stamp must give back the cached output without recording
    // it again.
    fRecorder->processMidi(0, 0, 64, &count, &events);
    EXPECT_EQ(eventsOf(count, events), (std::vector<tEvent>{{3, 0x90, 60, 100}}));
    EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(MidiRecorder, UnpreparedItCountsAt44100FramesPerSecond)
{
    // 44100 frames at 120 BPM is two beats, so 2 × 480 = 960 ticks.
    at(44096, 4, 0x90, 60, 100); // frame 44100: one second, two beats at 120 BPM
    run(fRecorder, 44096);
    EXPECT_EQ(recorded(), (std::vector<tEvent>{{960, 0x90, 60, 100}}));
}

TEST_F(MidiRecorder, RunningStatusRecordsDataOnlyEventsAndSystemMessagesAreSkipped)
{
    prepare(48000.0);
    // Traced: this event is dropped, 0x91 and the data-only event are kept, 0xF8 is dropped and
    // ends running status, so the later 0x00 event is dropped too, as are the next two, and 0xE2
    // is kept.
    at(0, 0, 0x3C, 0x3C, 0x50); // no status yet: nothing to run on
    at(0, 0, 0x91, 0x3C, 0x64);
    at(0, 0, 0x00, 0x3E, 0x65); // data only: recorded with 0x91
    at(0, 0, 0xF8, 0, 0);       // system messages are not recorded, and end the running status
    at(0, 0, 0x00, 0x40, 0x66);
    at(0, 1, 0x3D, 0x3D, 0x3D); // the deleted marker
    at(0, 2, 0x92, 0x80, 0x10); // no MIDI data byte
    at(0, 3, 0xE2, 0x00, 0x40);
    run(fRecorder, 0);
    EXPECT_EQ(recorded(),
              (std::vector<tEvent>{{0, 0x91, 0x3C, 0x64}, {0, 0x91, 0x3E, 0x65}, {0, 0xE2, 0, 0x40}}));
}

TEST_F(MidiRecorder, DeltasCountFromTheLastEventRecordedAlsoAfterAPause)
{
    prepare(48000.0);
    // The first event counts from absolute frame 0.
    at(24000, 0, 0x90, 1, 1);
    at(48000, 0, 0x90, 2, 1);
    at(72000, 0, 0x90, 3, 1);
    // Traced: the first event is 24000 frames from frame 0, 480 ticks; the one at 48000 is skipped
    // while off; the last counts 48000 frames from 24000, so 960 ticks.
    run(fRecorder, 24000);
    set("Rec_Record", 0.0f);
    run(fRecorder, 48000);
    set("Rec_Record", 1.0f);
    run(fRecorder, 72000);
    EXPECT_EQ(recorded(), (std::vector<tEvent>{{480, 0x90, 1, 1}, {960, 0x90, 3, 1}}));
}

TEST_F(MidiRecorder, RoundingErrorsCarryOverSoDeltasAddUpToTheTimePassed)
{
    prepare(48000.0); // 0.02 ticks per frame at 120 BPM: 20 frames are 0.4 ticks
    // Ten events 20 frames apart give running totals of 0.4, 0.8, 1.2 ticks and so on; carrying
    // the fraction makes each delta 0 or 1, summing to 4.
    for (int i = 1; i <= 10; ++i)
        at(0, i * 20, 0x90, i, 1);
    run(fRecorder, 0);
    std::vector<tEvent> events = recorded();
    ASSERT_EQ(events.size(), 10u);
    int sum = 0;
    for (const tEvent& event : events)
    {
        EXPECT_TRUE(event[0] == 0 || event[0] == 1) << event[0];
        sum += event[0];
    }
    EXPECT_EQ(sum, 4); // 200 frames = 4 ticks
}

TEST_F(MidiRecorder, DeltasAreClampedToTheLargestAMidiFileHoldsAndNaNCountsAsZero)
{
    prepare(48000.0);
    // An infinite tempo: the first delta is beyond any file, the next (no frames later) not a number.
    set("HostTempo", std::numeric_limits<float>::infinity());
    at(0, 10, 0x90, 1, 1);
    at(0, 10, 0x90, 2, 1);
    run(fRecorder, 0);
    // 0x0FFFFFFF is the largest value a four-byte MIDI file variable-length quantity holds;
    // infinity times zero frames is NaN, recorded as 0.
    EXPECT_EQ(recorded(), (std::vector<tEvent>{{0x0FFFFFFF, 0x90, 1, 1}, {0, 0x90, 2, 1}}));
}

TEST_F(MidiRecorder, DeltasRunOnAcrossTheFrameStampWrap)
{
    prepare(48000.0);
    const int last = Block::kFrameStampModulo - 64;
    at(last, 0, 0x90, 1, 1);
    at(0, 0, 0x90, 2, 1);
    at(2304, 0, 0x90, 3, 1);
    run(fRecorder, last);
    // Drains the first event so only the deltas after the wrap are checked.
    recorded();
    run(fRecorder, 0);
    run(fRecorder, 2304);
    // 64 frames (1.28 ticks), then 2304 frames (46.08 ticks) with the carried 0.28.
    EXPECT_EQ(recorded(), (std::vector<tEvent>{{1, 0x90, 2, 1}, {46, 0x90, 3, 1}}));
}

TEST_F(MidiRecorder, RecordsNothingWhenOffOrWithoutGlobals)
{
    set("Rec_Record", 0.5f);
    at(0, 0, 0x90, 1, 1);
    EXPECT_EQ(run(fRecorder, 0).size(), 1u);
    EXPECT_EQ(recorded(), std::vector<tEvent>{});

    // A block made directly from a spec with a null last argument, wired to the same source, also
    // passes its input on yet records nothing.
    auto bare = std::make_shared<Block::cMidiRecorderBlock>(Block::cBlockSpec(
        "Root/Bare", "cMidiRecorder", fStore, fHandleA, fHandleB, "Bare_", "", true, true, nullptr));
    fRoot->addBlock("Bare", bare);
    fRoot->connect("Src.outMidi", "Bare.inMidi");
    set("Bare_Record", 1.0f);
    at(64, 0, 0x90, 2, 1);
    EXPECT_EQ(run(bare, 64).size(), 1u);
    EXPECT_EQ(recorded(), std::vector<tEvent>{});
}

} // namespace
