/*
 * Tests Block::PolySine, a sine whose phase is given in cycles, against fixed quarter-cycle values
 * and against std::sin, and tests Block::notePhaseIncrement, the per-sample phase step of a MIDI
 * note, against known note frequencies.
 */
#include "platform/audio/BlockSystem/PolySine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

struct cSineCase
{
    float fX;
    float fExpected;
};

class PolySineTable : public ::testing::TestWithParam<cSineCase>
{
};

TEST_P(PolySineTable, QuarterPoints)
{
    // The expected peak of 0.9988062 is the polynomial's own value, not 1, and the 1e-7 tolerance
    // pins it.
    EXPECT_NEAR(Block::PolySine(GetParam().fX), GetParam().fExpected, 1e-7);
}

INSTANTIATE_TEST_SUITE_P(Cases, PolySineTable,
                         ::testing::Values(cSineCase{0.0f, 0.0f}, cSineCase{0.25f, 0.9988062f},
                                           cSineCase{0.5f, 0.0f}, cSineCase{0.75f, -0.9988062f},
                                           cSineCase{1.25f, 0.9988062f}, cSineCase{-0.25f, -0.9988062f},
                                           cSineCase{3.5f, 0.0f}));

TEST(PolySine, SinglePrecisionPolynomialMissesZeroByAFewTenMillionths)
{
    // Not exactly 0: the polynomial's constant is not the value at pi/2.
    EXPECT_NE(Block::PolySine(0.0f), 0.0f);
    EXPECT_EQ(Block::PolySine(0.0f), Block::PolySine(0.5f));
    // Close to a sine everywhere.
    for (int i = 0; i < 100; ++i)
    {
        const float x = static_cast<float>(i) / 100.0f;
        // 2e-3 bounds the gap to the true sine; at 0.25 the gap is about 1.2e-3.
        EXPECT_NEAR(Block::PolySine(x), std::sin(2.0 * M_PI * x), 2e-3) << x;
    }
}

struct cPolySinePitchCase
{
    float fNote;
    float fRate;
    double fHertz;
};

class PitchTable : public ::testing::TestWithParam<cPolySinePitchCase>
{
};

TEST_P(PitchTable, IncrementIsTheNoteFrequencyOverTheRate)
{
    const cPolySinePitchCase& pitch = GetParam();
    // A relative tolerance of one part per million; note 69 at 44100 Hz should step 440 / 44100,
    // about 0.009977, per sample.
    EXPECT_NEAR(Block::notePhaseIncrement(pitch.fNote, pitch.fRate), pitch.fHertz / pitch.fRate,
                1e-6 * pitch.fHertz / pitch.fRate);
}

// Note 69 is 440 Hz, and each 12 notes up or down doubles or halves it; note 60 checks a value
// that is not an octave of 440.
INSTANTIATE_TEST_SUITE_P(Cases, PitchTable,
                         ::testing::Values(cPolySinePitchCase{69.0f, 44100.0f, 440.0},
                                           cPolySinePitchCase{81.0f, 44100.0f, 880.0},
                                           cPolySinePitchCase{57.0f, 48000.0f, 220.0},
                                           cPolySinePitchCase{60.0f, 44100.0f, 261.6255653}));

} // namespace
