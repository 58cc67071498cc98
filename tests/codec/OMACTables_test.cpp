/*
 * Checks the built step and start tables against listed values and shape rules, then checks the
 * type factors and the byte counts per block. Every table test calls BuildOMACTables before it
 * reads, so the tables must be filled at run time. Each Row pairs an index with its expected value
 * and says whether the match must be exact or within a tolerance.
 */
#include "codec/OMACTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
struct Row
{
    int fIndex;
    float fExpected;
    bool fExact;
};

// Exact rows hold values the rules give without rounding, such as powers of two. The other rows
// are printed to about seven digits, so they are compared within a relative 2e-6 of the expected
// magnitude.
void ExpectRow(const float (&iTable)[256], const Row& iRow)
{
    BuildOMACTables();
    const float got = iTable[iRow.fIndex];
    if (iRow.fExact)
    {
        EXPECT_EQ(got, iRow.fExpected) << "index " << iRow.fIndex;
    }
    else
    {
        EXPECT_NEAR(got, iRow.fExpected, std::fabs(iRow.fExpected) * 2e-6) << "index " << iRow.fIndex;
    }
}

class StepTableRows : public ::testing::TestWithParam<Row>
{
};

TEST_P(StepTableRows, MatchesTheListedValue)
{
    ExpectRow(kOMACStepTable, GetParam());
}

// Index 0 is 8, and each index divides by 2^0.1, so every ten indices halve the step: index 10
// gives 4, index 30 gives 1 and index 100 gives 8/2^10 = 0.0078125.
INSTANTIATE_TEST_SUITE_P(Table, StepTableRows,
                         ::testing::Values(Row{0, 8.0f, true}, Row{10, 4.0f, true}, Row{29, 1.071773f, false},
                                           Row{30, 1.0f, true}, Row{31, 0.933033f, false},
                                           Row{40, 0.5f, true}, Row{100, 0.0078125f, true},
                                           Row{255, 1.685874e-7f, false}));

class StartTableRows : public ::testing::TestWithParam<Row>
{
};

TEST_P(StartTableRows, MatchesTheListedValue)
{
    ExpectRow(kOMACStartTable, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, StartTableRows,
                         ::testing::Values(Row{0, 0.0f, true}, Row{1, -1.0f, true}, Row{2, -0.916379f, false},
                                           Row{64, -0.004080586f, false}, Row{127, -1.665118e-5f, false},
                                           Row{128, 1.0f / 65536.0f, true}, Row{129, 1.665118e-5f, false},
                                           Row{191, 0.003739362f, false}, Row{254, 0.916379f, false},
                                           Row{255, 1.0f, true}));

TEST(OMACTables, StepsFallByATenthOfAnOctavePerIndex)
{
    BuildOMACTables();
    for (int i = 1; i < 256; ++i)
    {
        EXPECT_LT(kOMACStepTable[i], kOMACStepTable[i - 1]);
        EXPECT_NEAR(kOMACStepTable[i - 1] / kOMACStepTable[i], std::exp2(0.1), 1e-6);
    }
}

TEST(OMACTables, StartIsASignWithALogMagnitudeAndOnlyIndexZeroIsZero)
{
    BuildOMACTables();
    // The copy starts from a nonzero value, so a zero can only come from the table's bits.
    // Comparing bits tells +0.0 from -0.0, which compare equal as floats.
    uint32_t zeroBits = 1;
    std::memcpy(&zeroBits, &kOMACStartTable[0], 4);
    EXPECT_EQ(zeroBits, 0u); // +0.0, not -0.0
    for (int i = 1; i < 128; ++i)
    {
        EXPECT_LT(kOMACStartTable[i], 0.0f);
        EXPECT_NE(kOMACStartTable[i], -1.0f / 65536.0f);
        if (i > 1)
        {
            EXPECT_GT(kOMACStartTable[i], kOMACStartTable[i - 1]);
        }
    }
    // The positive half starts at index 128 with 2^-16 and rises to 1 at index 255.
    for (int i = 129; i < 256; ++i)
        EXPECT_GT(kOMACStartTable[i], kOMACStartTable[i - 1]);
}

TEST(OMACTables, TypeFactorIsTwoToMinusBits)
{
    // Type 0 has factor 0, and every other type scales by 2 to the minus its code bits, compared
    // exactly.
    EXPECT_EQ(kOMACTypeFactor[0], 0.0f);
    for (unsigned t = 1; t < kOMACNumTypes; ++t)
        EXPECT_EQ(kOMACTypeFactor[t], std::ldexp(1.0f, -OMACCodeBits(t))) << "type " << t;
}

TEST(OMACTables, BlockSizesFollowTheTypes)
{
    EXPECT_EQ(OMACBlockBytes(4, 4), 68);
    EXPECT_EQ(OMACBlockBytes(9, 9), 132);
    EXPECT_EQ(OMACBlockBytes(1, 0), 34);
    EXPECT_EQ(OMACBlockBytes(0, 0), 0);
    EXPECT_EQ(OMACBlockBytes(4, 2), 2 + 2 + 80);
}
} // namespace
