/*
 * Checks the exception hierarchy at compile time, and that building a format, end-of-file or base
 * exception writes an "Exception: " log line while copying or throwing one does not. It also
 * checks ReadLittleInt32. That function decodes four bytes, least significant first, from a
 * bounded range and returns the pointer past them. On short input it logs the throw site and
 * throws xEOFException.
 */
#include "platform/common/ZRExceptions.h"
#include "platform/common/StringUtils.h"
#include "tests/common/LogCapture.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace
{

static_assert(std::is_base_of_v<std::exception, xZRException>);
static_assert(std::is_base_of_v<xZRException, xZRFormatException>);
static_assert(std::is_base_of_v<xZRException, xZREOFException>);
static_assert(std::is_base_of_v<std::runtime_error, xEOFException>);

TEST(ZRExceptions, ConstructionLogsTheTextEvenWhenNeverThrown)
{
    qrvtest::LogCapture log;
    // A literal percent sign must come through unchanged, both in what() and in the log line.
    const xZRFormatException format("bad 100% cell");
    const xZREOFException eof(std::string("End of file error"));
    const xZRException base("base");
    EXPECT_STREQ(format.what(), "bad 100% cell");
    EXPECT_STREQ(eof.what(), "End of file error");
    EXPECT_STREQ(base.what(), "base");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Exception: bad 100% cell",
                                                        "Exception: End of file error", "Exception: base"}));
}

TEST(ZRExceptions, CopiesLogNothing)
{
    // The original is built before the capture starts, so only the copy and the throw could add
    // lines.
    const xZRFormatException original("copied");
    qrvtest::LogCapture log;
    xZRFormatException copy = original;
    const xZRException& asBase = copy;
    EXPECT_STREQ(asBase.what(), "copied");
    try
    {
        throw copy;
    }
    catch (const xZRException& e)
    {
        EXPECT_STREQ(e.what(), "copied");
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST(ZRExceptions, EndOfFileErrorHasItsFixedTextAndLogsNothing)
{
    qrvtest::LogCapture log;
    // Unlike xZREOFException, a default-built xEOFException logs nothing, and its text is fixed.
    const xEOFException eof;
    EXPECT_STREQ(eof.what(), "End of file error");
    EXPECT_TRUE(log.lines().empty());
}

struct LittleIntCase
{
    std::vector<uint8_t> fBytes;
    int32_t fValue;
};

class ReadLittleInt32Table : public ::testing::TestWithParam<LittleIntCase>
{
};

TEST_P(ReadLittleInt32Table, ReadsLeastSignificantByteFirst)
{
    const std::vector<uint8_t>& bytes = GetParam().fBytes;
    int32_t value = 0;
    // The returned pointer is four bytes past the start even when more bytes follow, as the last
    // two cases show.
    EXPECT_EQ(ReadLittleInt32(bytes.data(), bytes.data() + bytes.size(), &value), bytes.data() + 4);
    EXPECT_EQ(value, GetParam().fValue);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadLittleInt32Table,
                         ::testing::Values(LittleIntCase{{0x78, 0x56, 0x34, 0x12}, 0x12345678},
                                           LittleIntCase{{0xFF, 0xFF, 0xFF, 0xFF}, -1},
                                           LittleIntCase{{0x00, 0x00, 0x00, 0x80, 0x55}, INT32_MIN},
                                           LittleIntCase{{0x01, 0x00, 0x00, 0x00, 0xAA, 0xBB}, 1}));

TEST(ReadLittleInt32, ReadsUnalignedUpToTheExactEnd)
{
    const uint8_t bytes[] = {0xEE, 0x02, 0x01, 0x00, 0x00};
    int32_t value = 0;
    // Starting at an odd offset, the bytes 02 01 00 00 give 0x0102, and the pointer returned is
    // exactly the range end.
    EXPECT_EQ(ReadLittleInt32(bytes + 1, bytes + 5, &value), bytes + 5);
    EXPECT_EQ(value, 0x0102);
}

TEST(ReadLittleInt32, ShortDataThrowsByTheConventionAndTouchesNothing)
{
    const uint8_t bytes[] = {1, 2, 3};
    int32_t value = 77;
    qrvtest::LogCapture log;
    EXPECT_THROW(ReadLittleInt32(bytes, bytes + 3, &value), xEOFException);
    // The output is left as it was when fewer than four bytes remain.
    EXPECT_EQ(value, 77);
    const std::vector<std::string> messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    // The first log line starts with the throw site and names the source file that raised it; the
    // second repeats the exception text.
    EXPECT_EQ(messages[0].rfind("  Exception xEOFException() thrown at ", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("StringUtils.cpp:"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[1], "  End of file error");
}

} // namespace
