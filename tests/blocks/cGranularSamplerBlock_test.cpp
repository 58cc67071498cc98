/*
 * Tests the granular sampler block through the InstrumentGraph fixture: parameters carry the "G_"
 * prefix, sample channels are published on "G_SampleSourcePtr", play() renders one 64-frame block
 * and returns its level, and out() reads the result. Grain state, the emit counter and the
 * previous gain are read through getEngine. SetUp seeds the shared random generator so jitter
 * draws repeat between runs; tests that count draws or compare renders reseed it themselves.
 */
#include "platform/audio/BlockSystem/cGranularSamplerBlock.h"
#include "platform/common/DspGainLaws.h"
#include "platform/common/Random.h"
#include "tests/blocks/InstrumentTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{

using namespace qrvtest;

class GranularSampler : public InstrumentGraph
{
protected:
    // Seeding before each test makes grain positions, lengths and rates repeat from run to run.
    void SetUp() override { OmxRand::srand(1); }
    void makeSampler(double iRate = 44100.0)
    {
        // Builds the block with the "G_" parameter prefix at the given sample rate.
        fSampler = makeInstrument<Block::cGranularSamplerBlock>("cGranularSampler", "G_", iRate);
    }
    const Block::cGranularEngine& engine() { return fSampler->getEngine(); }
    // Counts the engine's grains that are not idle.
    int busyGrains()
    {
        const auto& grains = engine().getGrains();
        return static_cast<int>(
            std::count_if(grains.begin(), grains.end(), [](auto& g) { return !g.isIdle(); }));
    }

    std::shared_ptr<Block::cGranularSamplerBlock> fSampler;
};

TEST_F(GranularSampler, MakesItsParametersWithTheirDefaults)
{
    makeSampler();
    for (auto [name, expected] : std::vector<std::pair<const char*, float>>{{"G_SampleSourcePtrCount", 0.0f},
                                                                            {"G_SampleLength", 0.0f},
                                                                            {"G_Amplitude", 0.758f},
                                                                            {"G_EmitRate", 5.0f},
                                                                            {"G_PlayMode", 0.0f},
                                                                            {"G_PlayPosFiltered", 0.0f},
                                                                            {"G_PlayPos", 0.0f},
                                                                            {"G_PlayRate", 1.0f},
                                                                            {"G_DestPosJitter", 0.0f},
                                                                            {"G_SourcePosJitter", 5.0f},
                                                                            {"G_GrainLength", 40.0f},
                                                                            {"G_GrainLengthJitter", 0.0f},
                                                                            {"G_GrainPlayRate", 1.0f},
                                                                            {"G_GrainPlayRateJitter", 0.0f},
                                                                            {"G_Interpolate", 1.0f},
                                                                            {"G_PitchSmoothness", 0.005f}})
    {
        ASSERT_NE(id(name), -1) << name;
        EXPECT_EQ(value(name), expected) << name;
    }
    // The previous gain starts at the gain of the default amplitude, so the first block does not
    // fade in from zero.
    EXPECT_FLOAT_EQ(engine().getPreviousGain(), SdbToGain(0.758f));
}

// In mode 3 at play rate 0 the sample is played straight through, one frame ahead: frame i of
// block b, divided by the gain, equals data[64b + i + 1], across 40 blocks (2560 frames).
TEST_F(GranularSampler, Mode3AtPlayRate0ReproducesTheSample)
{
    makeSampler();
    set("G_PlayMode", 3.0f);
    set("G_PlayRate", 0.0f);
    const std::vector<float> data = ramp(4410, 0.0f, 0.001f);
    publish("G_SampleSourcePtr", {data});
    const float gain = SdbToGain(0.758f);
    for (int b = 0; b < 40; ++b)
    {
        ASSERT_EQ(play(), 1.0f) << b;
        for (int i = 0; i < 64; ++i)
            ASSERT_NEAR(out(0, i) / gain, data[static_cast<size_t>(64 * b + i + 1)], 1e-4) << b << " " << i;
    }
    EXPECT_EQ(value("G_SampleLength"), 4410.0f);
    EXPECT_EQ(value("G_SampleSourcePtrCount"), 1.0f);
    // At the end the position reaches 1 and the block reports silence.
    int blocks = 0;
    // Plays until the block reports silence, stopping after 100 blocks in case it never does.
    while (play() != 0.0f && ++blocks < 100)
        ;
    EXPECT_EQ(value("G_PlayPos"), 1.0f);
}

TEST_F(GranularSampler, OneGrainIsWindowedOverItsQuartersAndReadsAtTheSourceRate)
{
    // At 1000 Hz an 8 ms grain lasts 8 frames, so the window's shape can be read frame by frame.
    makeSampler(1000.0); // one frame per millisecond
    set("G_SourcePosJitter", 0.0f);
    set("G_GrainLength", 8.0f);
    set("G_EmitRate", 64.0f); // the first grain at frame 63 of the first block
    // A flat sample of 1s makes the output, divided by the gain, equal the window itself.
    publish("G_SampleSourcePtr", {ramp(2000, 1.0f, 0.0f)});
    const float gain = SdbToGain(0.758f);
    std::vector<float> heard;
    for (int b = 0; b < 2; ++b)
    {
        play();
        for (int i = 0; i < 64; ++i)
            heard.push_back(out(0, i) / gain);
    }
    // Age 0 .. 7 from frame 62: ramps of 2 frames at both ends.
    const float window[] = {0.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f};
    for (int i = 0; i < 128; ++i)
    {
        // Only frames 62 to 69 hold the first grain; every other frame before 127 must be silent.
        const float expected = i >= 62 && i < 70 ? window[i - 62] : 0.0f;
        if (i == 127) // the second grain starts at frame 127 (age 0, weight 0)
            break;
        ASSERT_NEAR(heard[static_cast<size_t>(i)], expected, 1e-6) << i;
    }
}

TEST_F(GranularSampler, GrainsAreReproducibleWithThePerThreadGenerator)
{
    makeSampler();
    set("G_DestPosJitter", 3.0f);
    set("G_GrainLengthJitter", 0.5f);
    set("G_GrainPlayRateJitter", 0.2f);
    set("G_PlayPos", 0.3f);
    std::vector<float> data(44100);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = std::sin(0.05f * static_cast<float>(i));
    publish("G_SampleSourcePtr", {data});
    // Reseeds before rendering 30 blocks, so the output depends only on the seed and on the
    // block's state.
    auto render = [&](uint32_t iSeed)
    {
        OmxRand::srand(iSeed);
        std::vector<float> heard;
        for (int b = 0; b < 30; ++b)
        {
            play();
            for (int i = 0; i < 64; ++i)
                heard.push_back(out(0, i));
        }
        return heard;
    };
    const std::vector<float> first = render(7);
    EXPECT_GT(*std::max_element(first.begin(), first.end()), 0.1f);
    // Removes the "Inst" block and builds a new one, so no grains or counters carry over into the
    // next render.
    auto fresh = [&]
    {
        fSampler.reset();
        fRoot->removeBlock("Inst");
        makeSampler();
    };
    fresh();
    EXPECT_EQ(render(7), first);
    fresh();
    // A different seed must give different grains and therefore a different output.
    EXPECT_NE(render(8), first);
}

TEST_F(GranularSampler, Mode0GrainsStayAroundTheHeldPosition)
{
    makeSampler();
    set("G_PlayPos", 0.5f);
    publish("G_SampleSourcePtr", {ramp(10000)});
    for (int b = 0; b < 20; ++b)
        EXPECT_EQ(play(), 1.0f);
    // q = SourcePosJitter frames times r + 0.5 times (length - span); span = 1 * (5 + 0 + 40) ms in frames.
    const float framesPerMs = 44.1f;
    // With a length of 10000 and a span of 45 ms at 44.1 frames per ms (1984.5 frames), start =
    // 0.5 × (10000 − 1984.5) = 4007.75.
    const float start = 0.5f * (10000.0f - (5.0f * framesPerMs + 40.0f * framesPerMs));
    ASSERT_GT(busyGrains(), 0);
    for (const Block::cGrain& grain : engine().getGrains())
    {
        if (grain.isIdle())
            continue;
        // Read position: start + jitter + age times rate.
        const float readSoFar = static_cast<float>(std::max(grain.fAge, 0));
        EXPECT_GE(static_cast<float>(grain.fPosition), start - 1.0f);
        EXPECT_LE(static_cast<float>(grain.fPosition), start + 5.0f * framesPerMs + readSoFar + 1.0f);
    }
    EXPECT_EQ(value("G_PlayPosFiltered"), 0.5f);
}

TEST_F(GranularSampler, WithAllGrainsBusyEmissionsAreSkippedWithoutDrawsAndTheCounterRestarts)
{
    // At 1000 Hz an emit rate of 3 fires every 3 frames, and 100000 ms grains outlast the four
    // blocks, so the grain pool fills up.
    makeSampler(1000.0);
    set("G_EmitRate", 3.0f);         // every 3 frames
    set("G_GrainLength", 100000.0f); // nothing ends
    publish("G_SampleSourcePtr", {ramp(1000000)});
    // Reseeding here, after construction, lets the draw count be checked from a known start.
    OmxRand::srand(1);
    for (int b = 0; b < 4; ++b)
        play();
    // 256 frames give 85 emissions, but only 50 grains can be busy, so 35 emissions find none
    // free.
    EXPECT_EQ(busyGrains(), 50);
    // 85 emissions in 256 frames; the last at frame 254, so the counter stands at 1.
    EXPECT_EQ(engine().getEmitCounter(), 1);
    // 50 grains, 4 draws each: the 35 emissions skipped drew nothing.
    const int next = OmxRand::rand();
    // Drawing 200 numbers from seed 1 (50 grains × 4 draws) must reach the same next number, so
    // the skipped emissions drew nothing.
    OmxRand::srand(1);
    for (int n = 0; n < 200; ++n)
        OmxRand::rand();
    EXPECT_EQ(next, OmxRand::rand());
}

// A grain length of 0 ends each grain as soon as it starts: the block reports level 1 but every
// frame is zero.
TEST_F(GranularSampler, GrainLengthZeroEndsEveryGrainAtOnce)
{
    makeSampler();
    set("G_GrainLength", 0.0f);
    set("G_EmitRate", 0.1f);
    publish("G_SampleSourcePtr", {ramp(10000, 1.0f, 0.0f)});
    for (int b = 0; b < 3; ++b)
    {
        EXPECT_EQ(play(), 1.0f);
        EXPECT_EQ(rms(0), 0.0f);
    }
    EXPECT_EQ(busyGrains(), 0);
}

// An amplitude this low makes play report silence before any grain is emitted.
TEST_F(GranularSampler, AmplitudeBelowTheFloorIsSilent)
{
    makeSampler();
    publish("G_SampleSourcePtr", {ramp(10000, 1.0f, 0.0f)});
    set("G_Amplitude", 0.005f);
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(play(), 0.0f);
    EXPECT_EQ(busyGrains(), 0);
    EXPECT_EQ(value("G_SampleSourcePtrCount"), 0.0f); // the blob is not even read
}

TEST_F(GranularSampler, EmptyBlobIsSilentButThePreviousGainFollowsTheAmplitude)
{
    makeSampler();
    set("G_Amplitude", 1.0f);
    EXPECT_EQ(play(), 0.0f);
    // Even with no sample, the previous gain follows the current amplitude.
    EXPECT_FLOAT_EQ(engine().getPreviousGain(), SdbToGain(1.0f));
    // The sample then fades in from that gain, not from the one before.
    set("G_PlayMode", 3.0f);
    publish("G_SampleSourcePtr", {ramp(10000, 1.0f, 0.0f)});
    EXPECT_EQ(play(), 1.0f);
    // Frame 10 already has the full gain because the fade starts from the gain stored in the
    // silent block.
    EXPECT_FLOAT_EQ(out(0, 10), SdbToGain(1.0f));
}

TEST_F(GranularSampler, NoteOffFadesTheBlockOutAndALaterNoteOnSoundsAgain)
{
    makeSampler();
    set("G_PlayMode", 3.0f);
    publish("G_SampleSourcePtr", {ramp(44100, 1.0f, 0.0f)});
    EXPECT_EQ(play(), 1.0f);
    const float gain = SdbToGain(0.758f);
    // After a note-off (status 0x80) the next block ramps linearly from the gain to 0: frame i =
    // gain × (1 − i/64), so frame 32 is half the gain.
    midi(0x80, 60, 0);
    EXPECT_EQ(play(), 1.0f); // still heard, ramped from the gain down to 0
    for (int i = 0; i < 64; ++i)
        ASSERT_NEAR(out(0, i), gain * (1.0f - static_cast<float>(i) / 64.0f), 1e-6) << i;
    EXPECT_EQ(value("G_PlayPos"), 1.0f);
    EXPECT_EQ(engine().getPreviousGain(), 0.0f);
    EXPECT_EQ(busyGrains(), 0);
    // A note-on (0x90) ramps in from the note-off's gain of 0, reaching gain × 0.5 at frame 32 and
    // the full gain from the next block.
    midi(0x90, 60, 100);
    EXPECT_EQ(play(), 1.0f);    // the note-off lasted one block
    EXPECT_EQ(out(0, 0), 0.0f); // in from the gain 0 of the note-off
    EXPECT_FLOAT_EQ(out(0, 32), gain * 0.5f);
    EXPECT_EQ(play(), 1.0f);
    EXPECT_FLOAT_EQ(out(0, 0), gain);
    // Without a note-on the block after the note-off is silent, and so on.
    midi(0x80, 60, 0);
    EXPECT_EQ(play(), 1.0f);
    EXPECT_EQ(play(), 0.0f);
    EXPECT_EQ(play(), 0.0f);
}

// Grains held at position 0.5 sound at the start of the note-off block and have nearly vanished by
// its last frame, after which the block is silent.
TEST_F(GranularSampler, NoteOffFadesTheGrainsOutWithinTheBlock)
{
    makeSampler();
    set("G_PlayPos", 0.5f);
    publish("G_SampleSourcePtr", {ramp(10000, 1.0f, 0.0f)});
    for (int b = 0; b < 20; ++b)
        play();
    const float before = out(0, 0);
    ASSERT_GT(before, 0.0f);
    midi(0x80, 60, 0);
    EXPECT_EQ(play(), 1.0f);
    EXPECT_GT(out(0, 0), 0.5f * before); // the grains sound on at first
    EXPECT_LT(out(0, 63), 0.05f * before);
    EXPECT_EQ(busyGrains(), 0);
    EXPECT_EQ(play(), 0.0f);
    EXPECT_EQ(rms(0), 0.0f);
}

TEST_F(GranularSampler, OutputChannelsRepeatTheSourceChannels)
{
    makeSampler();
    set("G_PlayMode", 3.0f);
    publish("G_SampleSourcePtr", {ramp(10000, 1.0f, 0.0f), ramp(10000, 2.0f, 0.0f)});
    play();
    cTestBuffers buffers(4);
    float level = 0.0f;
    // Pulling four channels directly: output channel c repeats source channel c mod 2, so channels
    // 0 and 2 carry 1 × gain and channels 1 and 3 carry 2 × gain.
    fSampler->process(Block::kFirstOutputPortId, 64 * 1000, 64, 4, buffers.get(), &level);
    const float gain = SdbToGain(0.758f);
    EXPECT_FLOAT_EQ(buffers.at(0, 5), gain);
    EXPECT_FLOAT_EQ(buffers.at(1, 5), 2.0f * gain);
    EXPECT_FLOAT_EQ(buffers.at(2, 5), gain);
    EXPECT_FLOAT_EQ(buffers.at(3, 5), 2.0f * gain);
}

TEST_F(GranularSampler, ControllersSetTheirParameters)
{
    makeSampler();
    // Each case pairs a controller number with its parameter and the value expected for controller
    // value 100; 0.007874016 is 1/127 and 0.007936508 is 1/126.
    const std::pair<int, std::pair<const char*, float>> cases[] = {
        {5, {"G_EmitRate", 50.0f}},
        {75, {"G_PlayMode", 100.0f}},
        {2, {"G_PlayPosFiltered", 100.0f * 0.007874016f}},
        {1, {"G_PlayPos", 100.0f * 0.007874016f}},
        {71, {"G_PlayRate", 6.25f}},
        {73, {"G_DestPosJitter", 10.0f}},
        {74, {"G_SourcePosJitter", 10.0f}},
        {91, {"G_GrainLength", 100.0f}},
        {92, {"G_GrainLengthJitter", 100.0f * 0.007936508f}},
        {72, {"G_GrainPlayRateJitter", std::pow(100.0f * 0.007874016f, 4.0f)}},
    };
    for (const auto& [number, expected] : cases)
        midi(0xB3, number, 100);
    // Controller 93 on channel 1 (status 0xB0) also sets G_GrainLengthJitter, overriding
    // controller 92's value with 63/126.
    midi(0xB0, 93, 63);
    play();
    for (const auto& [number, expected] : cases)
    {
        if (number == 92)
            EXPECT_FLOAT_EQ(value(expected.first), 63.0f * 0.007936508f);
        else
            EXPECT_FLOAT_EQ(value(expected.first), expected.second) << number;
    }
}

// A sample length larger than the data would point far past its end; both direct playback and
// grains must then output silence.
TEST_F(GranularSampler, SampleLengthBeyondTheDataNeverReadsPastIt)
{
    makeSampler();
    set("G_PlayMode", 3.0f);
    publish("G_SampleSourcePtr", {ramp(1000, 1.0f, 0.0f)});
    play();
    set("G_SampleLength", 1e6f);
    set("G_PlayPos", 0.5f); // frame 500000 of a "sample" of 1000 frames
    set("G_PlayPosFiltered", 0.5f);
    EXPECT_EQ(play(), 1.0f);
    EXPECT_EQ(rms(0), 0.0f);
    set("G_PlayMode", 0.0f); // grains too
    for (int b = 0; b < 10; ++b)
        play();
    EXPECT_EQ(rms(0), 0.0f);
}

TEST_F(GranularSampler, WakesItselfEveryBlockAfterReportingSilence)
{
    makeSampler();
    set("G_PlayMode", 3.0f);
    // runBlock pulls the output as the engine does; after a silent report the output stops pulling
    // the block.
    EXPECT_EQ(runBlock(), 0.0f); // no sample yet: silent, so the output stops pulling it
    EXPECT_EQ(runBlock(), 0.0f);
    publish("G_SampleSourcePtr", {ramp(10000, 1.0f, 0.0f)});
    // No MIDI and no other wake: "TimeStamp" re-arms the output.
    EXPECT_EQ(runBlock(), 1.0f);
    EXPECT_EQ(value("G_SampleSourcePtrCount"), 1.0f);
}

} // namespace
