/*
 * Tests the simple synth block: each test builds an instrument graph holding the synth under the
 * "Org_" prefix, sends MIDI with midi, renders one block per play call, and checks the samples,
 * the block's voice count and the count it publishes as "Org_NumVoices". Expected samples are
 * recomputed from the same phase increment, phase wrap and polynomial sine the synth headers
 * expose.
 */
#include "platform/audio/BlockSystem/PolySine.h"
#include "platform/audio/BlockSystem/cSimpleSynthBlock.h"
#include "tests/blocks/InstrumentTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace qrvtest;

class SimpleSynth : public InstrumentGraph
{
protected:
    void SetUp() override { fSynth = makeInstrument<Block::cSimpleSynthBlock>("cSimpleSynth", "Org_"); }
    float numVoices() { return value("Org_NumVoices"); }
    // Blocks until the voices are gone (at most iMax).
    int playUntilSilent(int iMax)
    {
        // Counting starts at 1, so the result is the number of blocks played up to and including
        // the one that ends the last voice; -1 means voices remain after iMax blocks.
        for (int n = 1; n <= iMax; ++n)
        {
            play();
            if (fSynth->getNumVoices() == 0)
                return n;
        }
        return -1;
    }

    std::shared_ptr<Block::cSimpleSynthBlock> fSynth;
};

TEST_F(SimpleSynth, NoteOnRendersThreePartialsWithTheRisingEnvelope)
{
    midi(0x90, 69, 100);
    EXPECT_EQ(play(), 1.0f);
    EXPECT_EQ(numVoices(), 1.0f);
    const float increment = Block::notePhaseIncrement(69.0f, 44100.0f);
    float envelope = 0.0f, phase = 0.0f;
    for (int i = 0; i < 64; ++i)
    {
        // The envelope moves 0.007 of the way to 0.2 on each sample, so the first sample's
        // envelope is 0.2 * 0.007 = 0.0014.
        envelope += (0.2f - envelope) * 0.007f;
        phase = Block::wrapPhase(phase + increment);
        // The note, its octave and two octaves up at half weight, summed and scaled by 0.333
        // before the envelope.
        const float expected =
            (Block::PolySine(phase) + Block::PolySine(2.0f * phase) + 0.5f * Block::PolySine(4.0f * phase)) *
            0.333f * envelope;
        ASSERT_FLOAT_EQ(out(0, i), expected) << i;
        ASSERT_EQ(out(1, i), out(0, i));
    }
}

TEST_F(SimpleSynth, TakesThePreparedRateAndHearsEveryChannel)
{
    prepare(22050.0);
    midi(0x9F, 69, 1); // channel 16, quietest velocity: the velocity does not change the sound
    play();
    const float increment = Block::notePhaseIncrement(69.0f, 22050.0f);
    // Only the first sample is checked, so the envelope has taken one step from zero and the phase
    // equals one increment.
    const float envelope = 0.2f * 0.007f;
    EXPECT_FLOAT_EQ(out(0, 0), (Block::PolySine(increment) + Block::PolySine(2.0f * increment) +
                                0.5f * Block::PolySine(4.0f * increment)) *
                                   0.333f * envelope);
}

struct cReleaseCase
{
    const char* fName;
    int fStatus;
    int fVelocity;
};

class SimpleSynthRelease : public SimpleSynth, public ::testing::WithParamInterface<cReleaseCase>
{
};

TEST_P(SimpleSynthRelease, ReleasesEveryVoiceOfTheNoteAndNoOther)
{
    midi(0x90, 60, 100);
    midi(0x91, 60, 90); // a second voice on the same note
    midi(0x90, 64, 100);
    play();
    EXPECT_EQ(numVoices(), 3.0f);
    // Note 60 is ended by a note-off, by a note-on of velocity 0 or by a note-off on channel 11.
    // Both note-60 voices go and note 64 stays.
    midi(GetParam().fStatus, 60, GetParam().fVelocity);
    // The released voices fall below the end level within about 23 blocks; the held one stays.
    for (int n = 0; n < 40; ++n)
        play();
    EXPECT_EQ(fSynth->getNumVoices(), 1);
    EXPECT_EQ(numVoices(), 1.0f);
    midi(0x80, 64, 0);
    EXPECT_GT(playUntilSilent(40), 0);
    EXPECT_EQ(numVoices(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimpleSynthRelease,
                         ::testing::Values(cReleaseCase{"NoteOff", 0x80, 64},
                                           cReleaseCase{"VelocityZero", 0x90, 0},
                                           cReleaseCase{"OtherChannel", 0x8A, 0}),
                         [](const auto& iInfo) { return iInfo.param.fName; });

TEST_F(SimpleSynth, The128thVoiceIsDropped)
{
    for (int n = 0; n < 128; ++n)
        midi(0x90, n % 128, 100);
    play();
    // The notes 0 to 127 are all distinct, so a count of 127 shows the 128th note-on starts no
    // voice.
    EXPECT_EQ(fSynth->getNumVoices(), 127);
    EXPECT_EQ(numVoices(), 127.0f);
    // Every voice released: all end, none is skipped when the last one moves into a freed place.
    for (int n = 0; n < 128; ++n)
        midi(0x80, n, 0);
    EXPECT_GT(playUntilSilent(40), 0);
    EXPECT_EQ(numVoices(), 0.0f);
}

TEST_F(SimpleSynth, WithoutVoicesReportsSilenceAndLeavesTheBuffers)
{
    EXPECT_EQ(play(), 0.0f);
    cTestBuffers buffers(2, -99.0f);
    float level = 5.0f;
    // Pulls the output port directly; with no voices the level becomes 0 and the -99 fill stays
    // unwritten.
    fSynth->process(Block::kFirstOutputPortId, 64 * 1000, 64, 2, buffers.get(), &level);
    EXPECT_EQ(level, 0.0f);
    EXPECT_EQ(buffers.at(0, 0), -99.0f);
    EXPECT_EQ(buffers.at(1, 63), -99.0f);
    // Other events do nothing.
    midi(0xB0, 7, 100);
    midi(0xE0, 0, 64);
    EXPECT_EQ(play(), 0.0f);
    EXPECT_EQ(fSynth->getNumVoices(), 0);
}

} // namespace
