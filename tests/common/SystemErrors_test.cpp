/*
 * Checks how OmxErrors maps errno values to the program's own error numbers, and that error text
 * and the last error are read back through that mapping.
 */
#include "platform/common/SystemErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace
{
struct Case
{
    int fErrno;
    uint32_t fExpected;
};

class SystemErrorsMap : public ::testing::TestWithParam<Case>
{
};

TEST_P(SystemErrorsMap, MapsErrnoToItsNumber)
{
    EXPECT_EQ(OmxErrors::fromErrno(GetParam().fErrno), GetParam().fExpected);
}

// Zero maps to zero, and an errno absent from the table (12345 here) falls back to 1.
INSTANTIATE_TEST_SUITE_P(Table, SystemErrorsMap,
                         ::testing::Values(Case{0, 0}, Case{ENOENT, 2}, Case{ENOTDIR, 3}, Case{EACCES, 5},
                                           Case{EEXIST, 183}, Case{ENOSPC, 112}, Case{ENOTEMPTY, 145},
                                           Case{EILSEQ, 1113}, Case{EXDEV, 17}, Case{EFBIG, 223},
                                           Case{12345, 1}));

TEST(SystemErrors, TextComesFromStrerrorOfTheMappedErrno)
{
    EXPECT_EQ(OmxErrors::errorText(OmxErrors::kErrFileNotFound), std::string(std::strerror(ENOENT)));
    EXPECT_EQ(OmxErrors::errorText(OmxErrors::kErrAlreadyExists), std::string(std::strerror(EEXIST)));
    // A number with no mapped errno gets a generic text that carries the number itself.
    EXPECT_EQ(OmxErrors::errorText(99999), "Unknown error 99999");
}

TEST(SystemErrors, LastErrorReadsErrno)
{
    errno = EACCES;
    EXPECT_EQ(OmxErrors::lastError(), OmxErrors::kErrAccessDenied);
}
} // namespace
