/*
 * Tests a block that adds noise, read from one fake sample stack per noise type, onto its input.
 * The checks cover the level's gain, the gate threshold, hold then decay, held notes, type
 * selection and release, short reads, late loading, mono ports, running without stacks, non-finite
 * parameters and allocation-free processing. The fixture gives each type its own supplier.
 * makeNoise builds and prepares the block with those stacks, and constant runs one block of flat
 * input and returns only what the block added. Parameters are set by name before a run.
 */
#include "effects/cNoiseBlock.h"
#include "tests/effects/EffectTestSupport.h"
#include "tests/sampler/FakeStack.h"
#include "tests/support/NoAllocScope.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

using namespace qrvtest;

// The ramp supplier with short reads, late loading and a record of its load requests.
class cNoiseSupplier : public SamplerTest::cRampSupplier
{
public:
    // Records the largest count asked for and then serves at most fMaxRead frames, so a smaller
    // cap forces the block to read a block's worth in several pieces.
    int ReadStereo(int iPosition, int iCount, float* oLeft, float* oRight) override
    {
        fLargestAsk = std::max(fLargestAsk, iCount);
        return SamplerTest::cRampSupplier::ReadStereo(iPosition, std::min(iCount, fMaxRead), oLeft, oRight);
    }
    // Only records each load request without loading anything; the type tests expect exactly one
    // request per selection.
    void RequestLoad(int iPriority, int iPosition, int iCount) override
    {
        fRequests.push_back({iPriority, iPosition, iCount});
    }
    // At 64 no read of a 64-frame block is shortened; ShortReadsFillTheBlockWithoutPassingIt
    // lowers it to 10.
    int fMaxRead = 64;
    int fLargestAsk = 0;
    std::vector<std::array<int, 3>> fRequests;
};

class cNoiseBlock : public EffectFixture
{
protected:
    cNoiseBlock()
    {
        for (int t = 0; t < Block::cNoiseBlock::kNoiseTypes; ++t)
        {
            auto stack = std::make_shared<SamplerTest::cFakeStack>();
            // Each supplier sits in slot t % 3 of the layer's alternates, so the block has to find
            // it in slots other than 0 too.
            stack->fLayer.fAlt[static_cast<size_t>(t % 3)] = &fSuppliers[t]; // not always channel 0
            fStacks[static_cast<size_t>(t)] = stack;
        }
    }
    std::shared_ptr<Block::cNoiseBlock> makeNoise()
    {
        // Built directly rather than through make so that it receives fStacks; prepared at 48 kHz.
        auto block = std::make_shared<Block::cNoiseBlock>(blockRecord("cNoise", "N_"), fStacks);
        block->prepare(48000.0, kFrames);
        set("N_Enable", 1.0f);
        return block;
    }
    // A block of constant input on both channels; returns the output minus the input.
    std::vector<float> constant(Block::cNoiseBlock& ioBlock, float iValue, int iChannel = 0)
    {
        cEffectBuffers buffers;
        std::fill(buffers.fLeft.begin(), buffers.fLeft.end(), iValue);
        std::fill(buffers.fRight.begin(), buffers.fRight.end(), iValue);
        // A zero value is run with level argument 0 and any other value with 1, so the block sees
        // silent input as silent.
        run(ioBlock, buffers, iValue == 0.0f ? 0.0f : 1.0f);
        std::vector<float> added(kFrames);
        const std::vector<float>& out = iChannel == 0 ? buffers.fLeft : buffers.fRight;
        for (int i = 0; i < kFrames; ++i)
            added[static_cast<size_t>(i)] = out[static_cast<size_t>(i)] - (iValue == 0.0f ? 0.0f : iValue);
        return added;
    }
    cNoiseSupplier fSuppliers[Block::cNoiseBlock::kNoiseTypes];
    Block::cNoiseBlock::tStacks fStacks;
};

struct cLevelCase
{
    float fLevel;
    float fGain;
};

class cNoiseBlockLevels : public cNoiseBlock, public ::testing::WithParamInterface<cLevelCase>
{
};

// With the gate open the envelope is at 1 after 10 ms; the ramp's left value at position p is (p + 1) / 1000.
TEST_P(cNoiseBlockLevels, AddTheNoiseAtTheLevelsGain)
{
    auto block = makeNoise();
    set("N_NoiseLevel", GetParam().fLevel);
    for (int b = 0; b < 20; ++b)
        constant(*block, 0.5f);
    const std::vector<float> added = constant(*block, 0.5f);
    // Twenty blocks have passed, so the read position is 20 * kFrames and the added sample is the
    // ramp there times the level's gain.
    EXPECT_NEAR(added[0], SamplerTest::cRampSupplier().Value(20 * kFrames) * GetParam().fGain, 1e-5f);
    // The right channel of block 21 is expected to carry the negated ramp value at frame 5.
    EXPECT_NEAR(constant(*block, 0.5f, 1)[5],
                -SamplerTest::cRampSupplier().Value(21 * kFrames + 5) * GetParam().fGain, 1e-5f);
}

// Levels outside 0 .. 1 are held to the range: -2 adds nothing and 5 adds as much as 1.
INSTANTIATE_TEST_SUITE_P(Levels, cNoiseBlockLevels,
                         ::testing::Values(cLevelCase{1.0f, 0.031622777f}, cLevelCase{0.75f, 0.0079432823f},
                                           cLevelCase{0.0f, 0.0f}, cLevelCase{-2.0f, 0.0f},
                                           cLevelCase{5.0f, 0.031622777f})); // held to 1

struct cGateCase
{
    float fGate;
    float fInput;
    bool fOpens;
};

class cNoiseBlockGate : public cNoiseBlock, public ::testing::WithParamInterface<cGateCase>
{
};

TEST_P(cNoiseBlockGate, OpensAboveTheThreshold)
{
    auto block = makeNoise();
    set("N_GateLevel", GetParam().fGate);
    constant(*block, GetParam().fInput);
    // After one block an opened gate shows both a running hold counter and an envelope above 0.
    EXPECT_EQ(block->holdCounter() > 0, GetParam().fOpens);
    EXPECT_EQ(block->envelope() > 0.0f, GetParam().fOpens);
}

// Gate 1 stays shut at 0.99 but opens at -1.01, so the input's magnitude is what is compared. At
// 0.45 the threshold lies between 0.0022 and 0.0024, and gate 0 opens on any nonzero input.
INSTANTIATE_TEST_SUITE_P(Cases, cNoiseBlockGate,
                         ::testing::Values(cGateCase{1.0f, 0.99f, false}, cGateCase{1.0f, -1.01f, true},
                                           cGateCase{0.45f, 0.0024f, true}, // -52.8 dB is 0.00229
                                           cGateCase{0.45f, 0.0022f, false}, cGateCase{0.0f, 1e-30f, true}));

TEST_F(cNoiseBlock, HeldThenDecaysAfterTheInputFalls)
{
    auto block = makeNoise();
    set("N_DecayTime", 0.0f); // decay within a frame
    for (int b = 0; b < 10; ++b)
        constant(*block, 0.5f);
    ASSERT_EQ(block->envelope(), 1.0f);
    // The hold lasts 94 chunks of input below the gate.
    EXPECT_EQ(block->holdLength(), 94);
    // Below the gate, but not silent: the hold runs out after 94 chunks.
    for (int b = 0; b < 93; ++b)
        constant(*block, 1e-6f);
    // After 93 quiet chunks the hold still keeps the envelope at 1.
    EXPECT_EQ(block->envelope(), 1.0f);
    constant(*block, 1e-6f);
    // The 94th chunk ends the hold; with decay time 0 the next block takes the envelope to 0.
    EXPECT_EQ(block->holdCounter(), 0);
    constant(*block, 1e-6f);
    EXPECT_EQ(block->envelope(), 0.0f);
}

TEST_F(cNoiseBlock, HeldNotesKeepTheNoiseOverASilentInput)
{
    auto block = makeNoise();
    set("NoteOnCount", 2.0f);
    // A silent input with the envelope at 0 stays silent, notes or not.
    cEffectBuffers silent;
    // With the envelope at 0, a silent input is reported silent even while notes are held.
    EXPECT_EQ(run(*block, silent, 0.0f), 0.0f);
    constant(*block, 0.5f);
    // One loud block opens the gate; after that, the two held notes keep noise on a silent input
    // for 200 blocks.
    for (int b = 0; b < 200; ++b)
        ASSERT_NE(constant(*block, 0.0f)[10], 0.0f) << b;
    EXPECT_EQ(block->envelope(), 1.0f);
    set("NoteOnCount", 0.0f);
    set("N_DecayTime", 0.0f);
    // With the notes released and the decay at 0, one block brings the envelope to 0, and the
    // block then reports silence again.
    constant(*block, 0.0f);
    EXPECT_EQ(block->envelope(), 0.0f);
    cEffectBuffers after;
    EXPECT_EQ(run(*block, after, 0.0f), 0.0f);
}

struct cTypeCase
{
    float fValue;
    int fType;
};

class cNoiseBlockTypes : public cNoiseBlock, public ::testing::WithParamInterface<cTypeCase>
{
};

TEST_P(cNoiseBlockTypes, WholePartHeldToSix)
{
    auto block = makeNoise();
    set("N_NoiseType", GetParam().fValue);
    constant(*block, 0.5f);
    EXPECT_EQ(block->noiseType(), GetParam().fType);
    EXPECT_EQ(block->supplier(), &fSuppliers[GetParam().fType]);
    EXPECT_EQ(fSuppliers[GetParam().fType].fUseCount, 1);
    ASSERT_EQ(fSuppliers[GetParam().fType].fRequests.size(), 1u);
    // Selecting a type takes one use of its supplier and requests a load with the arguments 1, 0,
    // -1.
    EXPECT_EQ(fSuppliers[GetParam().fType].fRequests[0], (std::array<int, 3>{1, 0, -1}));
}

// 2.7 gives 2, 6.99 gives 6 and -0.5 gives 0, while 9, -1 and both extremes give 6.
INSTANTIATE_TEST_SUITE_P(Cases, cNoiseBlockTypes,
                         ::testing::Values(cTypeCase{9.0f, 6}, cTypeCase{-1.0f, 6}, cTypeCase{2.7f, 2},
                                           cTypeCase{1e30f, 6}, cTypeCase{-1e30f, 6}, cTypeCase{-0.5f, 0},
                                           cTypeCase{6.99f, 6}));

TEST_F(cNoiseBlock, ATypeChangeReleasesAndRestartsAndTheDestructorReleases)
{
    auto block = makeNoise();
    for (int b = 0; b < 5; ++b)
        constant(*block, 0.5f);
    // The position moves one kFrames per block run.
    EXPECT_EQ(block->position(), 5 * kFrames);
    set("N_NoiseType", 3.0f);
    constant(*block, 0.5f);
    // A new type releases the old supplier, takes the new one and restarts the read position, so
    // one block leaves it at kFrames.
    EXPECT_EQ(fSuppliers[0].fUseCount, 0);
    EXPECT_EQ(fSuppliers[3].fUseCount, 1);
    EXPECT_EQ(block->position(), kFrames);
    // Destroying the block gives back the use it holds.
    block.reset();
    EXPECT_EQ(fSuppliers[3].fUseCount, 0);
}

TEST_F(cNoiseBlock, ShortReadsFillTheBlockWithoutPassingIt)
{
    auto block = makeNoise();
    fSuppliers[0].fMaxRead = 10;
    for (int b = 0; b < 20; ++b)
        constant(*block, 0.5f);
    const std::vector<float> added = constant(*block, 0.5f);
    // With reads capped at 10, the frames at 0, 9, 10 and 63 fall on both sides of read
    // boundaries. All of them must still match the ramp at the default level, whose gain equals
    // that of level 0.75.
    EXPECT_LE(fSuppliers[0].fLargestAsk, 64);
    EXPECT_EQ(block->position(), 21 * kFrames);
    for (int k : {0, 9, 10, 63})
    {
        EXPECT_NEAR(added[static_cast<size_t>(k)],
                    SamplerTest::cRampSupplier().Value(20 * kFrames + k) * 0.0079432823f, 1e-5f)
            << k;
    }
}

TEST_F(cNoiseBlock, NothingIsAddedUntilTheNoiseIsLoaded)
{
    auto block = makeNoise();
    // While the supplier is not loaded nothing is added and the position does not move.
    fSuppliers[0].fLoaded = false;
    for (int b = 0; b < 5; ++b)
        EXPECT_EQ(constant(*block, 0.5f), std::vector<float>(kFrames, 0.0f));
    EXPECT_EQ(block->position(), 0);
    fSuppliers[0].fLoaded = true;
    EXPECT_NE(constant(*block, 0.5f)[63], 0.0f);
}

TEST_F(cNoiseBlock, OnAMonoPortOnlyTheLeftNoiseIsAdded)
{
    auto block = makeNoise();
    for (int b = 0; b < 20; ++b)
    {
        cEffectBuffers buffers;
        std::fill(buffers.fLeft.begin(), buffers.fLeft.end(), 0.5f);
        std::fill(buffers.fRight.begin(), buffers.fRight.end(), 0.5f);
        // The fifth argument runs the block with one channel; the right buffer must come back
        // untouched.
        run(*block, buffers, 1.0f, 1);
        ASSERT_EQ(buffers.fRight, std::vector<float>(kFrames, 0.5f));
        if (b == 19)
        {
            EXPECT_GT(buffers.fLeft[0], 0.5f);
        }
    }
}

TEST_F(cNoiseBlock, WithoutStacksTheInputPasses)
{
    // Made through the fixture's make, which passes no stacks; the input must come out unchanged.
    auto block = make("cNoise", "M_");
    set("M_Enable", 1.0f);
    cNoise noise;
    cEffectBuffers in;
    noise.fill(in);
    cEffectBuffers out = in;
    run(*block, out);
    EXPECT_EQ(out.fLeft, in.fLeft);
}

// Any finite value keeps the output finite; back at the default the noise sounds as from a fresh block.
TEST_F(cNoiseBlock, FiniteValuesKeepTheOutputFinite)
{
    const std::pair<const char*, float> params[] = {{"N_NoiseType", 0.0f},
                                                    {"N_NoiseLevel", 0.75f},
                                                    {"N_GateLevel", 0.45f},
                                                    {"N_DecayTime", 0.6f},
                                                    {"NoteOnCount", 0.0f}};
    // NaN, infinities, extremes and values just beyond 1 are each tried on every parameter in
    // turn.
    const float values[] = {NAN,   INFINITY, -INFINITY, 1e30f,  -1e30f, std::numeric_limits<float>::max(),
                            -1.0f, 2.0f,     1.0024f,   1.0025f};
    cNoise noise;
    for (const auto& [name, initial] : params)
        for (float value : values)
        {
            auto block = makeNoise();
            set(name, value);
            for (int b = 0; b < 100; ++b)
            {
                cEffectBuffers buffers;
                noise.fill(buffers);
                // Every third block is reported as silent input, so the silent path also sees the
                // odd value.
                run(*block, buffers, b % 3 == 2 ? 0.0f : 1.0f);
                for (int i = 0; i < kFrames; ++i)
                    ASSERT_TRUE(std::isfinite(buffers.fLeft[i]) && std::isfinite(buffers.fRight[i]))
                        << name << " " << value << " block " << b;
            }
            set(name, initial);
            set("N_NoiseType", 5.0f); // a fresh start: position 0, envelope 0
            // Switching to type 5 restarts the read at 0, so one block leaves the position at
            // kFrames if no bad value left the block stuck.
            constant(*block, 0.5f);
            EXPECT_EQ(block->position(), kFrames) << name << " " << value;
            set("N_NoiseType", 0.0f);
        }
}

TEST_F(cNoiseBlock, PlayingWithAMovingEnvelopeAllocatesNothing)
{
    auto block = makeNoise();
    set("N_DecayTime", 0.1f);
    const int notes = fStore->lookupId("NoteOnCount");
    cNoise noise;
    cEffectBuffers buffers;
    double sum = 0.0;
    // Run before the scope opens, since the fake stores the load request in a vector.
    constant(*block, 0.5f); // selects the noise (the fake records the load request)
    NoAllocScope noAlloc;
    for (int b = 0; b < 1000; ++b)
    {
        // Loud, then quiet below the gate, then silent with a note held, then released.
        const int phase = b % 200;
        // A note is held for phases 120 .. 149 of each 200-block cycle.
        fStore->setFloat(notes, phase >= 120 && phase < 150 ? 1.0f : 0.0f);
        noise.fill(buffers);
        // Only the first 50 phases are loud; the rest are scaled to 1e-6, below the gate.
        const float scale = phase < 50 ? 1.0f : 1e-6f;
        for (int i = 0; i < kFrames; ++i)
        {
            buffers.fLeft[i] *= scale;
            buffers.fRight[i] *= scale;
        }
        // From phase 120 on the input is reported as silent, so the held note alone keeps the
        // envelope up.
        run(*block, buffers, phase >= 120 ? 0.0f : 1.0f);
        sum += std::fabs(buffers.fLeft[7]);
    }
    noAlloc.end();
    EXPECT_EQ(noAlloc.allocations(), 0u);
    EXPECT_EQ(noAlloc.locks(), 0u);
    // A nonzero sum shows that noise was added while nothing was allocated or locked.
    EXPECT_GT(sum, 0.0);
}

} // namespace
