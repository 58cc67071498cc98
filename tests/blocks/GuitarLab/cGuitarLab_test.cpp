// The guitar block: MIDI one block late, strings and voices (energy transfer, damped notes, release
// noises, fret noises, bends, ignored channels), pitch, fades at 44.1 and 48 kHz, second pulls,
// leftovers of odd pull sizes, bounded event lists, and every parameter at extreme values.
#include "tests/blocks/GuitarTestSupport.h"
#include "tests/blocks/PitchMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using namespace qrvtest;
using namespace Block::GuitarLab;

// Fixture for the block's sound tests, made at 44,100 Hz unless a test passes another rate.
class GuitarBlock : public GuitarGraph
{
protected:
    // Output of channel 0 from the note's block on, n blocks.
    std::vector<float> note(int iStatus, int iNote, int iVelocity, int iBlocks)
    {
        midi(iStatus, iNote, iVelocity);
        return playBlocks(iBlocks);
    }
    // Finds the first active voice playing the given supplier, or null, to check which sample a
    // voice took.
    const cAEVoice* voiceOf(const cAEDataSupplier* iSupplier) const
    {
        for (const cAEVoice& voice : fGuitar->getData().getVoices().getVoices())
            if (voice.fActive && voice.fSupplier == iSupplier)
                return &voice;
        return nullptr;
    }
    // Counts the active voices, so a change between two readings shows the voices started in
    // between.
    int numActive() { return data().getVoices().getNumActive(); }
};

TEST_F(GuitarBlock, PlaysOneBlockLateAtTheMeasuredPitch)
{
    makeGuitar();
    // Note 45 on the second note translator: string 2, recorded 30 cents flat, corrected by its rate.
    const std::vector<float> samples = note(0x92, 45, 100, 300);
    // The note is stamped in the first block but sounds only from the second. Frames 0 to 63 are
    // exactly zero, and frames 64 to 73 are not all zero.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(samples[static_cast<size_t>(i)], 0.0f) << i;
    float early = 0.0f;
    for (int i = 64; i < 74; ++i)
        early = std::max(early, std::fabs(samples[static_cast<size_t>(i)]));
    EXPECT_GT(early, 0.0f);
    // Pitch is measured from 0.2 s to 0.4 s after the sound starts, which is 8820 and 17640 frames
    // plus the 64-frame delay. It must be within 3 cents of 110 Hz.
    EXPECT_NEAR(cents(measurePitch(samples, 8820 + 64, 17640 + 64, 44100.0, 110.0), 110.0), 0.0, 3.0);
}

struct cPitchCase
{
    const char* fName;
    float fIntonation;
    bool fBendUp;
    int fNote;
    double fRate;
    double fExpected;
};

// Gives each case its name in test output.
void PrintTo(const cPitchCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class GuitarPitch : public GuitarBlock, public ::testing::WithParamInterface<cPitchCase>
{
};

TEST_P(GuitarPitch, SoundsAtItsFrequency)
{
    const cPitchCase& c = GetParam();
    set("G_Intonation", c.fIntonation);
    makeGuitar(c.fRate);
    if (c.fBendUp)
        midi(0xE2, 0, 127);
    // Renders 0.45 s of blocks and measures from 0.2 s to 0.4 s after the late start, at the
    // case's own rate.
    const std::vector<float> samples = note(0x92, c.fNote, 100, static_cast<int>(0.45 * c.fRate / 64));
    const size_t from = static_cast<size_t>(0.2 * c.fRate) + 64, to = static_cast<size_t>(0.4 * c.fRate) + 64;
    EXPECT_NEAR(cents(measurePitch(samples, from, to, c.fRate, c.fExpected), c.fExpected), 0.0, 3.0);
}

// Intonation 0.5 applies the rate's correction, and 1.0 leaves the note 30 cents flat. Bend data
// 127 adds 3.9375 semitones, so 110 × 2^(3.9375/12) ≈ 138.09 Hz.
INSTANTIATE_TEST_SUITE_P(Notes, GuitarPitch,
                         ::testing::Values(cPitchCase{"CorrectedByItsRate", 0.5f, false, 45, 44100.0, 110.0},
                                           cPitchCase{"UncorrectedThirtyCentsFlat", 1.0f, false, 45, 44100.0,
                                                      110.0 * std::pow(2.0, -0.3 / 12)},
                                           cPitchCase{"FretFiveShiftedSevenSemitones", 0.5f, false, 76,
                                                      44100.0, 659.26},
                                           cPitchCase{"BentUpByBendData127", 0.5f, true, 45, 44100.0, 138.09},
                                           cPitchCase{"At48kHz", 0.5f, false, 45, 48000.0, 110.0}));

// 2646 and 2880 are 60 ms at 44,100 and 48,000 Hz.
struct cFadeCase
{
    double fRate;
    int fFadeFrames; // OffNoiseFadeTime 0.5: 60 ms
};

class GuitarDampFade : public GuitarBlock, public ::testing::WithParamInterface<cFadeCase>
{
};

TEST_P(GuitarDampFade, NoteOffFadesOverSixtyMilliseconds)
{
    set("G_OffNoiseFadeTime", 0.5f);
    makeGuitar(GetParam().fRate);
    midi(0x92, 45, 100);
    // The note-off at frame 8820 reaches the strings with the next block, at 8832.
    std::vector<float> samples = playBlocks(137);
    // 137 blocks end at frame 8768, so the offset 8820 - 8768 = 52 stamps the note-off inside the
    // next block.
    fMidi->add(fStamp, 8820 - 137 * 64, 0x82, 45, 0);
    const std::vector<float> rest = playBlocks(80);
    samples.insert(samples.end(), rest.begin(), rest.end());
    // Two frames on either side of the expected end are left unchecked. Before it some sound
    // remains, and after it every frame is zero.
    const int end = 8832 + GetParam().fFadeFrames;
    float before = 0.0f;
    for (int i = end - 100; i < end - 2; ++i)
        before = std::max(before, std::fabs(samples[static_cast<size_t>(i)]));
    EXPECT_GT(before, 0.0f);
    for (size_t i = static_cast<size_t>(end + 2); i < samples.size(); ++i)
        ASSERT_EQ(samples[i], 0.0f) << i;
}

INSTANTIATE_TEST_SUITE_P(Rates, GuitarDampFade,
                         ::testing::Values(cFadeCase{44100.0, 2646}, cFadeCase{48000.0, 2880}));

class GuitarHum : public GuitarBlock, public ::testing::WithParamInterface<double>
{
};

TEST_P(GuitarHum, MainsHumKeepsItsFrequencyAtEveryRate)
{
    set("G_StaticNoise50HzVolume", 1.0f);
    const double rate = GetParam();
    makeGuitar(rate);
    const std::vector<float> samples = playBlocks(static_cast<int>(0.45 * rate / 64));
    // Measuring from 0.05 s skips the start. The hum must stay within 3 cents of 50 Hz at all
    // three rates.
    const size_t from = static_cast<size_t>(0.05 * rate), to = static_cast<size_t>(0.4 * rate);
    EXPECT_NEAR(cents(measurePitch(samples, from, to, rate, 50.0), 50.0), 0.0, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, GuitarHum, ::testing::Values(44100.0, 48000.0, 96000.0));

TEST_F(GuitarBlock, RingingStringGivesEnergyAndFadesOverFiftyMilliseconds)
{
    set("G_EnergyTransferredWhenStruck", 1.0f);
    makeGuitar();
    note(0x98, 11, 64, 20);
    const cAEVoice* first = string(0).getCurrentVoice();
    ASSERT_NE(first, nullptr);
    const float firstGain = first->fGain;
    // Velocity 64 times 0.007874016, about 1/127, gives a gain of about 0.504.
    EXPECT_FLOAT_EQ(firstGain, 64.0f * 0.007874016f);
    note(0x98, 11, 64, 2);
    // A second strike on the ringing string fades the first voice over 50 ms: 2205 frames, a step
    // of 1/2205 per frame.
    EXPECT_FLOAT_EQ(first->fFadeOutStep, 1.0f / (44100.0f * 0.05f));
    const cAEVoice* second = string(0).getCurrentVoice();
    ASSERT_NE(second, first);
    // With EnergyTransferredWhenStruck at 1, the new voice starts louder than the first at the
    // same velocity.
    EXPECT_GT(second->fGain, firstGain);
    playBlocks(36); // 50 ms later the first has ended
    // 36 blocks are 2304 frames, past the 2205 of the fade.
    EXPECT_FALSE(first->fActive);
}

TEST_F(GuitarBlock, DampedStrikePlaysTheGTableAndDampingTheONoise)
{
    set("G_OffNoiseFadeTime", 0.5f);
    set("G_OffNoiseVolume", 1.0f);
    makeGuitar();
    note(0x98, 9, 1, 2); // damp on
    note(0x98, 11, 100, 2);
    const cAEVoice* damped = string(0).getCurrentVoice();
    ASSERT_NE(damped, nullptr);
    // While damped, the strike plays note 40's first alternate from the G table.
    EXPECT_EQ(damped->fSupplier, string(0).getSamples().fG[40].fAlternates[0].get());

    note(0x88, 9, 0, 1); // damp off
    note(0x98, 11, 100, 10);
    const cAEVoice* ringing = string(0).getCurrentVoice();
    ASSERT_NE(ringing, nullptr);
    // The velocity the still-ringing damped note leaves chooses the alternate.
    const tAlternates& alternates = string(0).getSamples().fN[40].fAlternates;
    EXPECT_TRUE(ringing->fSupplier == alternates[0].get() || ringing->fSupplier == alternates[1].get());
    note(0x98, 9, 1, 2);
    // Damping a ringing note fades it over OffNoiseFadeTime × 120 ms, here 0.5 × 0.12 × 44100 =
    // 2646 frames, and starts a release voice from the O table.
    EXPECT_FLOAT_EQ(ringing->fFadeOutStep, 1.0f / (0.5f * 0.12f * 44100.0f));
    const cAEVoice* release = voiceOf(string(0).getSamples().fO[40].fAlternates[0].get());
    ASSERT_NE(release, nullptr);
    EXPECT_GT(release->fGain, 0.0f);
}

TEST_F(GuitarBlock, FretNoiseOnlyForRealFretChanges)
{
    set("G_FretNoiseVolume", 1.0f);
    makeGuitar();
    struct cCase
    {
        int fFrom, fTo;
        bool fNoise;
    };
    // The same fret, 4 to 0, and 0 to 1 make no noise. 3 to 1 and 0 to 2 each start one voice.
    for (const cCase& c : {cCase{0, 1, false}, cCase{1, 1, false}, cCase{3, 1, true}, cCase{0, 2, true},
                           cCase{2, 2, false}, cCase{4, 0, false}})
    {
        SCOPED_TRACE(std::to_string(c.fFrom) + " to " + std::to_string(c.fTo));
        // Velocity-1 notes from 40 up set string 0's fret to the note minus 40, as the next
        // assertion checks.
        note(0x98, 40 + c.fFrom, 1, 1);
        playBlocks(10); // earlier noises end
        ASSERT_EQ(string(0).getFret(), c.fFrom);
        const int before = numActive();
        note(0x98, 40 + c.fTo, 1, 2);
        EXPECT_EQ(numActive() - before, c.fNoise ? 1 : 0);
    }
}

TEST_F(GuitarBlock, BendDataMovesThePitchAndChannelSixteenIsIgnored)
{
    makeGuitar();
    note(0x98, 11, 100, 2);
    const cAEVoice* voice = string(0).getCurrentVoice();
    ASSERT_NE(voice, nullptr);
    const float base = string(0).getPitchBase();
    note(0xE8, 0, 127, 2);
    // Bend data 127 gives (127 - 64) / 16 = 3.9375 semitones, and 0 gives -4. The voice rate is 2
    // to the power of (pitch base plus bend) / 12, with 0.083333336 being 1/12 as a float.
    EXPECT_FLOAT_EQ(string(0).getBend(), 3.9375f);
    EXPECT_FLOAT_EQ(voice->fRate, std::pow(2.0f, (base + 3.9375f) * 0.083333336f));
    note(0xE8, 0, 0, 2);
    EXPECT_FLOAT_EQ(voice->fRate, std::pow(2.0f, (base - 4.0f) * 0.083333336f));

    const int before = numActive();
    // Notes on channels 16, 4, 8 and 15 start no voice, and neither does note 60 on channel 16.
    for (int status : {0x9F, 0x93, 0x97, 0x9E})
        note(status, 11, 100, 1);
    note(0x9F, 60, 100, 2);
    EXPECT_EQ(numActive(), before);
}

TEST_F(GuitarBlock, SecondPullGivesTheSameFrames)
{
    makeGuitar();
    note(0x98, 11, 100, 5);
    cTestBuffers first, second;
    float level1 = 0.0f, level2 = 0.0f;
    const int stamp = 99 * 64;
    // Waking the MIDI source and then pulling twice at stamp 6336 checks that a repeated pull
    // replays the rendered frames rather than advancing.
    fMidi->wake(Block::kFirstOutputPortId);
    fGuitar->process(Block::kFirstOutputPortId, stamp, 64, 2, first.get(), &level1);
    fGuitar->process(Block::kFirstOutputPortId, stamp, 64, 2, second.get(), &level2);
    EXPECT_EQ(level1, 1.0f);
    EXPECT_EQ(level2, 1.0f);
    EXPECT_EQ(first.fData, second.fData);
    EXPECT_NE(first.at(0, 10), 0.0f);
}

TEST_F(GuitarBlock, LeftoversOfOddPullSizesKeepTheStream)
{
    makeGuitar();
    // Three blocks on one MIDI source: 64, 17 and 100 frames per pull, the same strike at stamp 0.
    std::shared_ptr<Block::iBlock> b17 = make("G17", "cGuitarLab", "", "G_");
    std::shared_ptr<Block::iBlock> b100 = make("G100", "cGuitarLab", "", "G_");
    fRoot->connect("Midi.outMidi", "G17.inMidi");
    fRoot->connect("Midi.outMidi", "G100.inMidi");
    prepare();
    fMidi->add(0, 0, 0x98, 11, 100);
    // Pulls iPull frames per call, with stamps advancing by iPull, until 768 frames are gathered.
    // It then cuts the stream to 12 blocks of 64 and keeps only channel 0.
    auto render = [this](Block::iBlock& iBlock, int iPull)
    {
        std::vector<float> stream;
        std::vector<float> left(static_cast<size_t>(iPull)), right(static_cast<size_t>(iPull));
        float* buffers[2] = {left.data(), right.data()};
        for (int stamp = 0; stream.size() < 64 * 12; stamp += iPull)
        {
            fMidi->wake(Block::kFirstOutputPortId);
            float level = 0.0f;
            iBlock.process(Block::kFirstOutputPortId, stamp, iPull, 2, buffers, &level);
            EXPECT_EQ(level, 1.0f);
            stream.insert(stream.end(), left.begin(), left.end());
        }
        stream.resize(64 * 12);
        return stream;
    };
    const std::vector<float> reference = render(*fGuitar, 64);
    EXPECT_NE(reference[200], 0.0f);
    // Equal streams mean the frames left over from 17- and 100-frame pulls are carried into the
    // next pull, and no strike time shifts.
    EXPECT_EQ(render(*b17, 17), reference);
    EXPECT_EQ(render(*b100, 100), reference);
    fRoot->removeBlock("G17");
    fRoot->removeBlock("G100");
}

TEST_F(GuitarBlock, EventListsAreBoundedAndDropTheExcess)
{
    makeGuitar();
    // 600 bends on the second note translator: 512 are kept, each asks for six string events, and the
    // output list keeps 2048 of the 3072.
    for (int n = 0; n < 600; ++n)
        midi(0xE2, 0, n % 128);
    play();
    // 88 = 600 - 512 bends are dropped on arrival. The output list's excess is counted a play
    // later, once the kept bends reach the strings.
    EXPECT_EQ(fGuitar->getPending().getNumDropped(), 88);
    play();
    EXPECT_EQ(data().getOutput().getNumDropped(), 512 * 6 - 2048);
}

TEST_F(GuitarBlock, AllSixtyFourVoicesBusyTakesVoiceZero)
{
    makeGuitar();
    // 70 strikes of note 11 rotate over channels 9 to 14. After two plays all 64 voices are in
    // use.
    for (int n = 0; n < 70; ++n)
        midi(0x98 + n % 6, 11, 100);
    play();
    play();
    EXPECT_EQ(numActive(), 64);
}

TEST_F(GuitarBlock, DataBytesAboveSevenBitsAreReadAsMidiData)
{
    makeGuitar();
    // A legato fret with velocity byte 200 (72): the strike starts past the attack, inside the sample.
    note(0x98, 11, 100, 2);
    note(0x98, 45, 200, 2);
    const cAEVoice* legato = string(0).getCurrentVoice();
    ASSERT_NE(legato, nullptr);
    // The byte 200 keeps its low seven bits, 200 & 0x7F = 72. The strike then starts at frame
    // 17280 or later of its sample.
    EXPECT_GE(legato->fPosition, 17280);
    // A key byte of 200 on the chord translator holds key 72.
    note(0x91, 200, 100, 2);
    EXPECT_EQ(data().getChords()->getHeldCount(72), 1);
}

struct cMakroCase
{
    float fMakroMode;
    int fChannel; // of the keys: 0 reaches the chord translator when MakroMode is on, 1 always
};

class GuitarMakroMode : public GuitarBlock, public ::testing::WithParamInterface<cMakroCase>
{
};

TEST_P(GuitarMakroMode, ChordTranslatorKeepsItsTimeOnEitherChannel)
{
    set("G_MakroMode", GetParam().fMakroMode);
    makeGuitar();
    // Holding and releasing C, E, G and C on the given channel starts the chord translator's
    // mutes.
    for (int key : {60, 64, 67, 72})
        midi(0x90 + GetParam().fChannel, key, 100);
    playBlocks(200);
    for (int key : {60, 64, 67, 72})
        midi(0x80 + GetParam().fChannel, key, 0);
    playBlocks(2);
    // The six mutes wait 40 ms and more (27 blocks) after the release.
    const cAEFutureEvents& queue = data().getChords()->getQueue();
    ASSERT_EQ(queue.size(), 6);
    // After 26 blocks, 1664 frames, short of 40 ms (1764 frames), all six mutes still wait. 60
    // more blocks empty the queue.
    playBlocks(24);
    EXPECT_EQ(queue.size(), 6);
    playBlocks(60);
    EXPECT_EQ(queue.size(), 0);
}

INSTANTIATE_TEST_SUITE_P(Channels, GuitarMakroMode,
                         ::testing::Values(cMakroCase{1.0f, 0}, cMakroCase{1.0f, 1}, cMakroCase{0.0f, 1}));

struct cExtremeCase
{
    int fParam;
    float fValue;
};

void PrintTo(const cExtremeCase& iCase, std::ostream* oStream)
{
    *oStream << paramName(iCase.fParam) << " = " << iCase.fValue;
}

class GuitarExtremeParameter : public GuitarBlock, public ::testing::WithParamInterface<cExtremeCase>
{
};

// Strumming, filter, envelope and noise parameters are set to nonzero values before the one under
// test takes its extreme value.
TEST_P(GuitarExtremeParameter, OutputStaysFinite)
{
    set("G_MakroMode", 1.0f);
    set("G_StrumSloppy", 0.3f);
    set("G_StrumTiming", 0.2f);
    set("G_StrumOnNoteOff", 1.0f);
    set("G_VelFilterAmount", 0.5f);
    set("G_DampFilterEnable", 1.0f);
    set("G_TEnvelopeSpeed", 0.5f);
    set("G_FretNoiseVolume", 1.0f);
    set("G_StaticNoiseVolume", 0.1f);
    set((std::string("G_") + paramName(GetParam().fParam)).c_str(), GetParam().fValue);
    makeGuitar();
    // Controller 1 is set to 90. Then, over 60 blocks, a four-key chord comes every 12 blocks and
    // is released 6 later, and a strike plus a bend go to the second translator at block 3 of each
    // 12.
    midi(0xB0, 1, 90);
    for (int n = 0; n < 60; ++n)
    {
        if (n % 12 == 0)
            for (int key : {48, 60, 64, 67})
                midi(0x90, key, 100);
        if (n % 12 == 6)
            for (int key : {48, 60, 64, 67})
                midi(0x80, key, 0);
        if (n % 12 == 3)
        {
            midi(0x92, 40 + n % 20, 110);
            midi(0xE2, 0, n * 2 % 128);
        }
        // At block 30 the parameter flips to the negative of its extreme value, so NaN stays NaN
        // while infinity and 1e30 change sign.
        if (n == 30)
            set((std::string("G_") + paramName(GetParam().fParam)).c_str(), -GetParam().fValue);
        play();
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE(std::isfinite(out(0, i))) << n << " " << i;
    }
}

// Three cases per parameter: quiet NaN, infinity and 1e30.
std::vector<cExtremeCase> extremeCases()
{
    std::vector<cExtremeCase> cases;
    for (int p = 0; p < eParam_Count; ++p)
        for (float value :
             {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f})
            cases.push_back(cExtremeCase{p, value});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Values, GuitarExtremeParameter, ::testing::ValuesIn(extremeCases()));

} // namespace
