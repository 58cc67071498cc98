#include "platform/common/Alert.h"

#include "tests/common/CommaLocale.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct NumberCase
{
    const char* fName;
    const char* fText;
    int32_t fInt;
    double fDouble;
};

class AsciiNumbers : public testing::TestWithParam<NumberCase>
{
};

TEST_P(AsciiNumbers, ReadTheLeadingNumber)
{
    EXPECT_EQ(AsciiToInt(GetParam().fText), GetParam().fInt);
    EXPECT_EQ(AsciiToDouble(GetParam().fText), GetParam().fDouble);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AsciiNumbers,
    testing::Values(NumberCase{"TrailingLetters", "12abc", 12, 12.0}, NumberCase{"NoNumber", "abc", 0, 0.0},
                    NumberCase{"BlanksAndSign", "  -7.5x", -7, -7.5},
                    NumberCase{"Exponent", "+3e2", 3, 300.0}, NumberCase{"Empty", "", 0, 0.0},
                    NumberCase{"TooLarge", "99999999999", 2147483647, 99999999999.0},
                    NumberCase{"TooSmall", "-99999999999", -2147483647 - 1, -99999999999.0}),
    [](const auto& iInfo) { return std::string(iInfo.param.fName); });

TEST(AsciiNumbers, IgnoreTheHostLocale)
{
    const qrvtest::CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma";
    EXPECT_EQ(AsciiToDouble("1.5"), 1.5);
    EXPECT_EQ(AsciiToDouble("1,5"), 1.0);
}

} // namespace
