/*
 * Exercises the MIDI cross-modulation block, which watches incoming events to drive global
 * parameters (pitch bend, XMod, volume, pedal state, note count, last note) and reshapes note-on
 * velocities on the way through. Each test queues events with at for a block stamp and runs the
 * block for that stamp, with stamps 64 apart. Parameters have no block prefix, so tests read and
 * write them by their global names. One test shows that running the same stamp twice gives the
 * same output, and another that pedal states set through parameters are emitted only in a block
 * without input.
 */
#include "platform/audio/BlockMidiProcessing/cMidiXModBlock.h"
#include "tests/midi/MidiBlockTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

using namespace qrvtest;

class MidiXMod : public MidiBlocks
{
protected:
    // Created with only a type and a name; its parameters appear under global names.
    std::shared_ptr<Block::iBlock> fXMod = make("cMidiXMod", "XMod");
    // The velocity a note-on of iVelocity comes out with, in the block of iStamp.
    int velocityOf(int iStamp, int iVelocity)
    {
        at(iStamp, 0, 0x90, 60, iVelocity);
        at(iStamp, 1, 0x80, 60, 0);
        const std::vector<tEvent> out = run(fXMod, iStamp);
        // -1 stands for an empty output, so a dropped note fails the comparison instead of
        // indexing past the end.
        return out.empty() ? -1 : out[0][3];
    }
};

TEST_F(MidiXMod, TheParametersAreGlobalWithTheirStartValues)
{
    EXPECT_EQ(value("PitchBend"), 0.5f);
    EXPECT_EQ(value("PitchBend.AudioToGui"), 1.0f);
    EXPECT_EQ(value("XModMidiModulationEnable"), 1.0f);
    EXPECT_EQ(value("VelocityRangeByMidiCCNumber"), 17.0f);
    EXPECT_EQ(value("VolumeByMidiCCNumberValue"), 1.0f);
    EXPECT_NE(id("MidiLastNoteOn.AudioToGui"), -1);
    // MidiLastNoteOn has an .AudioToGui companion, but NoteOnCount does not.
    EXPECT_EQ(id("NoteOnCount.AudioToGui"), -1);
}

// Velocity curve response, minimum and maximum, then an input velocity and the expected output.
struct cVelocityCase
{
    float fResponse, fMin, fMax;
    int fIn, fOut;
};

class MidiXModVelocity : public MidiXMod, public ::testing::WithParamInterface<cVelocityCase>
{
};

TEST_P(MidiXModVelocity, ReshapesNoteOnVelocities)
{
    set("GlobalVelocityResponse", GetParam().fResponse);
    set("GlobalVelocityResponseMin", GetParam().fMin);
    set("GlobalVelocityResponseMax", GetParam().fMax);
    EXPECT_EQ(velocityOf(0, GetParam().fIn), GetParam().fOut);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Response 0.5 over 0..1 leaves 1 and 127 unchanged; 0.75 raises 0x40 (64) to 0x5F (95); a minimum
// of 0.5 lifts 1 to 64; min 1 with max 0 turns 127 into 1; a maximum of 3 saturates at 127; a
// range of -2..0 gives 1; non-finite settings fall back to their defaults, so 77 stays 77;
// response 5 turns 64 into 126.
INSTANTIATE_TEST_SUITE_P(Cases, MidiXModVelocity,
                         ::testing::Values(cVelocityCase{0.5f, 0.0f, 1.0f, 1, 1},
                                           cVelocityCase{0.5f, 0.0f, 1.0f, 127, 127},
                                           cVelocityCase{0.75f, 0.0f, 1.0f, 0x40, 0x5F},
                                           cVelocityCase{0.5f, 0.5f, 1.0f, 1, 64},
                                           cVelocityCase{0.5f, 1.0f, 0.0f, 127, 1}, // min above max: falling
                                           cVelocityCase{0.5f, 0.0f, 3.0f, 100, 127}, // beyond 1: limited
                                           cVelocityCase{0.5f, -2.0f, 0.0f, 100, 1},
                                           cVelocityCase{kNaN, kNaN, kInf, 77, 77}, // not finite: defaults
                                           cVelocityCase{5.0f, 0.0f, 1.0f, 64, 126}));

TEST_F(MidiXMod, VelocityRangeControllerScalesVelocities)
{
    set("VelocityRangeByMidiCCNumberEnable", 1.0f);
    at(0, 0, 0xB0, 17, 127);
    at(0, 1, 0x90, 60, 64);
    // Controller 17, the default range controller, at 127 scales velocity 64 up to 127, and the
    // controller itself passes through.
    EXPECT_EQ(run(fXMod, 0), (std::vector<tEvent>{{0, 0xB0, 17, 127}, {1, 0x90, 60, 127}}));
    at(64, 0, 0xB0, 17, 0);
    at(64, 1, 0x90, 61, 64);
    // At 0 the same controller brings velocity 64 down to 1, never to 0.
    EXPECT_EQ(run(fXMod, 64)[1], (tEvent{1, 0x90, 61, 1}));
    EXPECT_EQ(value("MidiLastNoteOn"), 61.0f);
}

TEST_F(MidiXMod, PitchBendAndWheelBecomeParameters)
{
    at(0, 0, 0xE0, 0x7F, 0x7F);
    run(fXMod, 0);
    // 0x7F 0x7F is the top of the 14-bit bend range and reads as 1.0.
    EXPECT_EQ(value("PitchBend"), 1.0f);
    at(64, 0, 0xE0, 0x00, 0x40);
    at(64, 1, 0xB0, 33, 0x7F); // the fine part comes first
    at(64, 2, 0xB0, 1, 0x3F);
    run(fXMod, 64);
    EXPECT_EQ(value("PitchBend"), 0.5f);
    // XMod joins the wheel's coarse byte (controller 1) and fine byte (controller 33) into 0x3F *
    // 128 + 0x7F over 16383.
    EXPECT_FLOAT_EQ(value("XMod"), (0x3F * 128 + 0x7F) / 16383.0f);
    set("XModMidiAftertouchEnable", 1.0f);
    at(128, 0, 0xD0, 127, 0);
    run(fXMod, 128);
    // With aftertouch enabled, channel pressure 127 drives XMod to 1.
    EXPECT_EQ(value("XMod"), 1.0f);
    EXPECT_EQ(value("MidiEventLed"), 3.0f);
    at(192, 0, 0xB0, 121, 0);
    run(fXMod, 192);
    // Reset all controllers (121) returns XMod to 0.
    EXPECT_EQ(value("XMod"), 0.0f);
}

TEST_F(MidiXMod, PedalsFromTheGuiAreSentInTheFirstBlockWithoutInput)
{
    set("SustainPedalDown", 1.0f);
    at(0, 3, 0x90, 60, 100);
    EXPECT_EQ(run(fXMod, 0), (std::vector<tEvent>{{3, 0x90, 60, 100}}));
    // The pedal set before the first block is held back while that block has input and is sent as
    // controller 64 at 127 in the next block, which has none.
    EXPECT_EQ(run(fXMod, 64), (std::vector<tEvent>{{0, 0xB0, 64, 127}}));
    // Once sent, the pedal is not repeated.
    EXPECT_EQ(run(fXMod, 128), std::vector<tEvent>{});
    // A second consumer of the same block gets the same events.
    set("SoftPedalDown", 1.0f);
    EXPECT_EQ(run(fXMod, 192), (std::vector<tEvent>{{0, 0xB0, 67, 127}}));
    EXPECT_EQ(run(fXMod, 192), (std::vector<tEvent>{{0, 0xB0, 67, 127}}));
}

TEST_F(MidiXMod, NotesReleasedUnderTheSustainPedalCountUntilItIsUp)
{
    at(0, 0, 0x90, 60, 100);
    at(0, 1, 0x90, 62, 100);
    at(0, 2, 0xB0, 64, 127);
    at(0, 3, 0x80, 60, 0);
    run(fXMod, 0);
    // Note 60 was released while the sustain pedal was down, so it still counts, giving 2.
    EXPECT_EQ(value("NoteOnCount"), 2.0f);
    EXPECT_EQ(value("SustainPedalDown"), 1.0f);
    at(64, 0, 0xB0, 64, 0);
    run(fXMod, 64);
    // Pedal up drops the held note 60 from the count, leaving 62.
    EXPECT_EQ(value("NoteOnCount"), 1.0f);
    at(128, 0, 0xB0, 120, 0);
    run(fXMod, 128);
    // Controller 120 clears the count to 0.
    EXPECT_EQ(value("NoteOnCount"), 0.0f);
}

TEST_F(MidiXMod, LearnTakesTheNextControllerThatIsNoFinePart)
{
    set("XModMidiCCNumberEnable", 1.0f);
    set("XModMidiCCNumberLearn", 1.0f);
    // 40 lies in 32..63, the fine-part controllers of MIDI, so learn skips it and takes 74.
    at(0, 0, 0xB0, 40, 5);
    at(0, 1, 0xB0, 74, 127);
    at(0, 2, 0xB0, 74, 127); // the source is off for the rest of this block
    run(fXMod, 0);
    EXPECT_EQ(value("XModMidiCCNumber"), 74.0f);
    EXPECT_EQ(value("XModMidiCCNumberLearn"), 0.0f);
    // XMod stays 0 in the learning block; the next block's 74 at 127 sets it to 1.
    EXPECT_EQ(value("XMod"), 0.0f);
    at(64, 0, 0xB0, 74, 127);
    run(fXMod, 64);
    EXPECT_EQ(value("XMod"), 1.0f);
}

TEST_F(MidiXMod, VolumeControllerSetsASquaredGainAndMalformedEventsAreDropped)
{
    set("VolumeByMidiCCNumberEnable", 1.0f);
    at(0, 0, 0xB0, 7, 0x40);
    at(0, 1, 0x90, 0x80, 100);
    at(0, 2, 0xB0, 64, 0x80);
    EXPECT_EQ(run(fXMod, 0), (std::vector<tEvent>{{0, 0xB0, 7, 0x40}}));
    // Controller 7 at 64 gives (64/127)^2, about 0.254; the note with note number 0x80 and the
    // pedal with value 0x80 are dropped, so the pedal stays up.
    EXPECT_FLOAT_EQ(value("VolumeByMidiCCNumberValue"), (64.0f / 127.0f) * (64.0f / 127.0f));
    EXPECT_EQ(value("SustainPedalDown"), 0.0f);
    set("VolumeByMidiCCNumberEnable", 0.0f);
    run(fXMod, 64);
    // Disabling the controller brings the gain back to 1 on the next run, even without input.
    EXPECT_EQ(value("VolumeByMidiCCNumberValue"), 1.0f);
}

} // namespace
