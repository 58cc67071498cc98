/*
 * End-to-end runs of in-process graphrun scripts through the MIDI blocks, checking watched ports,
 * the recorder's scratch pad and script errors. Each test hands a script and a block count to
 * runScript or errorOf and compares the lines it gets back. A watched line reads "midi BLOCK TIME
 * STATUS DATA1 DATA2" in hex, where BLOCK counts 64-frame blocks and TIME is the frame within that
 * block. A script event "midi 200 ..." therefore shows up as "midi 3 8 ...", because 3 * 64 + 8 =
 * 200.
 */
#include "tests/midi/GraphRunTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace qrvtest;

TEST(GraphRunMidi, SustainWatchedOnItsOutputHoldsTheNoteOffUntilPedalUp)
{
    // With the host note tool's fix set to 0, only the sustain block holds the note-off. That
    // note-off comes at frame 20 under the pedal and goes out with the pedal-up at frame 200,
    // which is block 3, time 8. Five blocks cover 320 frames, so the run reaches past frame 200.
    const cMidiRun run = runScript("create S cMidiSustain\nconnect inMidi S.inMidi\n"
                                   "set MidiInNoteOnNoteOff_FixNoteOnNoteOff 0\nwatch S.outMidi\n"
                                   "midi 0 90 3C 64\nmidi 10 B0 40 7F\nmidi 20 80 3C 40\nmidi 200 B0 40 00\n",
                                   5);
    EXPECT_EQ(run.fWatched, (std::vector<std::string>{"midi 0 0 90 3C 64", "midi 3 8 80 3C 40"}));
}

TEST(GraphRunMidi, HostMidiPassesTheEnginesNoteToolWhichTracksNotesByDefault)
{
    // With note tracking the tool lets the note-off under the pedal pass and sends its own at pedal-up
    // (time 0); the sustain block holds the first and sends it with the pedal-up.
    const cMidiRun run = runScript("create S cMidiSustain\nconnect inMidi S.inMidi\nwatch S.outMidi\n"
                                   "midi 0 90 3C 64\nmidi 10 B0 40 7F\nmidi 20 80 3C 40\nmidi 200 B0 40 00\n",
                                   5);
    // Here the tool's own note-off, at time 0 of block 3, comes before the one the sustain block
    // releases at time 8.
    EXPECT_EQ(run.fWatched,
              (std::vector<std::string>{"midi 0 0 90 3C 64", "midi 3 0 80 3C 40", "midi 3 8 80 3C 40"}));
    // The host tool's parameters take the MidiInNoteOnNoteOff_ prefix, and the store holds no
    // parameter named with a Set_ prefix.
    EXPECT_NE(run.fStore->lookupId("MidiInNoteOnNoteOff_Transpose"), -1);
    EXPECT_EQ(run.fStore->lookupId("Set_MidiInNoteOnNoteOff"), -1);
}

TEST(GraphRunMidi, RecorderFillsTheScratchPadAt480TicksPerQuarterNote)
{
    // At 48 kHz, frame 24000 is half a second in. At 480 ticks per quarter note it lands on tick
    // 480, which means a quarter note lasts 0.5 s. The watched note-off falls in block 24000 / 64
    // = 375, time 0.
    const cMidiRun run =
        runScript("rate 48000\ncreate R cMidiRecorder - Rec_\nset Rec_Record 1\n"
                  "connect inMidi R.inMidi\nwatch R.outMidi\nmidi 0 90 3C 64\nmidi 24000 80 3C 40\n",
                  400);
    EXPECT_EQ(run.fScratch, (std::vector<std::string>{"scratch 0 90 3C 64", "scratch 480 80 3C 40"}));
    EXPECT_EQ(run.fWatched, (std::vector<std::string>{"midi 0 0 90 3C 64", "midi 375 0 80 3C 40"}));
}

TEST(GraphRunMidi, ToolTransposesWithNoteTracking)
{
    // Transposing by 12 moves note 0x3C (60) to 0x48 (72). The output keeps the input's time and
    // velocity.
    const cMidiRun run = runScript("create T cMidiTool - T_\nset T_Transpose 12\nconnect inMidi T.inMidi\n"
                                   "watch T.outMidi\nmidi 0 90 3C 64\n",
                                   1);
    EXPECT_EQ(run.fWatched, (std::vector<std::string>{"midi 0 0 90 48 64"}));
}

TEST(GraphRunMidi, TheMidiChainRunsInBlocksWithHostMidiAsInTheEngine)
{
    // The input is woken only when events are due, so the tool's reset waits for the next of them.
    const cMidiRun run = runScript("create T cMidiTool - T_\nconnect inMidi T.inMidi\nwatch T.outMidi\n"
                                   "midi 0 90 3C 64\nat 1 set T_Reset 1\nmidi 200 90 3E 64\n",
                                   4);
    // The reset is set at block 1 but only acts in block 3, where the event at frame 200 is due.
    // Its note-off for the held 0x3C comes at time 0, before the new note at time 8.
    EXPECT_EQ(run.fWatched,
              (std::vector<std::string>{"midi 0 0 90 3C 64", "midi 3 0 80 3C 40", "midi 3 8 90 3E 64"}));
}

TEST(GraphRunMidi, WatchNamesAnExistingBlockPort)
{
    // Each error names the script line where it occurred. A port error gives the block's full path
    // under Root, and a watch target without a dot is refused as not being PATH.PORT.
    EXPECT_EQ(errorOf("watch Nope.outMidi\n"), "line 1: Unknown block: Nope.outMidi");
    EXPECT_EQ(errorOf("create S cMidiSustain\nwatch S.outMid\n"), "line 2: Unknown port: Root/S.outMid");
    EXPECT_EQ(errorOf("watch outMidi\n"), "line 1: Watch a block's port: PATH.PORT, not outMidi");
    EXPECT_EQ(errorOf("watch\n"), "line 1: Missing arguments for watch");
}

} // namespace
