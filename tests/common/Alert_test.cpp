#include "platform/common/Alert.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct NumberCase
{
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

INSTANTIATE_TEST_SUITE_P(Texts, AsciiNumbers,
                         testing::Values(NumberCase{"12abc", 12, 12.0}, NumberCase{"abc", 0, 0.0},
                                         NumberCase{"  -7.5x", -7, -7.5}, NumberCase{"+3e2", 3, 300.0},
                                         NumberCase{"", 0, 0.0},
                                         NumberCase{"99999999999", 2147483647, 99999999999.0},
                                         NumberCase{"-99999999999", -2147483647 - 1, -99999999999.0}));

} // namespace
