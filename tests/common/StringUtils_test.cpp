/*
 * Checks the text helpers of StringUtils.h, mostly through tables that pair an input with the
 * output it must give. The ground covered is whole-text parsing of integers and doubles,
 * printf-style formatting that stays in the C locale, and local time stamps under a set time zone.
 * It also covers fixed-width hex, byte and wide comparison and hashing, conversions between bytes,
 * UTF-8 and UTF-16, and small line, token, replace, split and escape helpers. ScopedTimeZone and
 * CommaLocale change process-wide settings only for the length of one test.
 */
#include "platform/common/StringUtils.h"
#include "tests/common/CommaLocale.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace
{

struct IntCase
{
    std::string fText;
    bool fOk;
    int32_t fValue;
};

class StringToIntTable : public ::testing::TestWithParam<IntCase>
{
};

TEST_P(StringToIntTable, ParsesWholeTextWith32BitLongRange)
{
    // A value no case expects, so each row shows what StringToInt writes even when it returns
    // false: the digits read before the failing text, as "12 " gives 12 and "1e3" gives 1.
    int32_t value = 12345;
    EXPECT_EQ(StringToInt(GetParam().fText, value), GetParam().fOk);
    EXPECT_EQ(value, GetParam().fValue);
}

// Only the whole text counts: a leading space or sign is taken, while trailing text or an embedded
// zero byte fails. Values past the 32-bit range clamp to INT32_MAX or INT32_MIN and still return
// true, and "0x10" stops after the 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringToIntTable,
    ::testing::Values(IntCase{"", false, 0}, IntCase{"12 ", false, 12}, IntCase{"0x10", false, 0},
                      IntCase{"-7", true, -7}, IntCase{" 42", true, 42}, IntCase{"+5", true, 5},
                      IntCase{"abc", false, 0}, IntCase{"1e3", false, 1},
                      IntCase{std::string("1\0002", 3), false, 1}, IntCase{"2147483647", true, INT32_MAX},
                      IntCase{"2147483648", true, INT32_MAX}, IntCase{"-2147483648", true, INT32_MIN},
                      IntCase{"-2147483649", true, INT32_MIN},
                      IntCase{"99999999999999999999", true, INT32_MAX}));

struct DoubleCase
{
    std::string fText;
    bool fOk;
    double fValue;
};

class StringToDoubleTable : public ::testing::TestWithParam<DoubleCase>
{
};

TEST_P(StringToDoubleTable, ParsesWholeText)
{
    // As for integers, the parsed prefix is written on failure, so "3.5x" leaves 3.5 and "1,5"
    // leaves 1.
    double value = -99;
    EXPECT_EQ(StringToDouble(GetParam().fText, value), GetParam().fOk);
    EXPECT_EQ(value, GetParam().fValue);
}

INSTANTIATE_TEST_SUITE_P(Cases, StringToDoubleTable,
                         ::testing::Values(DoubleCase{"1e3", true, 1000}, DoubleCase{".5", true, 0.5},
                                           DoubleCase{"1,5", false, 1}, DoubleCase{"", false, 0},
                                           DoubleCase{"abc", false, 0}, DoubleCase{" -2.25", true, -2.25},
                                           DoubleCase{"3.5x", false, 3.5}));

TEST(StringUtils, FormatsNumbersLikePrintf)
{
    EXPECT_EQ(ConvertIntToDecimalString(-7), "-7");
    EXPECT_EQ(IntToString(INT32_MIN), "-2147483648");
    EXPECT_EQ(DoubleToString(1.5), "1.5");
    EXPECT_EQ(DoubleToString(100000), "100000");
    // Like %g with six significant digits: 100000 still fits plain, 1e6 switches to the exponent
    // form, and 3.14159265 is cut to 3.14159.
    EXPECT_EQ(DoubleToString(1e6), "1e+06");
    EXPECT_EQ(DoubleToString(1e-5), "1e-05");
    EXPECT_EQ(DoubleToString(3.14159265), "3.14159");
    // 2.25 is exact in binary; the expected 002.2 pins that the tie goes to the even digit,
    // zero-padded to five characters.
    EXPECT_EQ(StringPrintf("%s=%05.1f", "x", 2.25), "x=002.2");
    // A 300-character result must come back whole.
    EXPECT_EQ(StringPrintf("%s", std::string(300, 'q').c_str()), std::string(300, 'q'));
}

TEST(StringUtils, NumberTextStaysInTheCLocale)
{
    qrvtest::CommaLocale comma;
    // The test needs a locale whose decimal separator is a comma; without one it is skipped rather
    // than failed.
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma can be had here";
    char probe[16];
    std::snprintf(probe, sizeof(probe), "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5"); // the process really formats with a comma now

    double value = 0;
    // With the process formatting a comma, parsing and formatting here must still use a point and
    // refuse a comma.
    EXPECT_TRUE(StringToDouble("1.5", value));
    EXPECT_EQ(value, 1.5);
    EXPECT_FALSE(StringToDouble("1,5", value));
    EXPECT_EQ(DoubleToString(1.5), "1.5");
    EXPECT_EQ(StringPrintf("%.2f", 0.25), "0.25");
    int32_t number = 0;
    EXPECT_TRUE(StringToInt("-2147483649", number));
    EXPECT_EQ(number, INT32_MIN);
}

// Sets the time zone for its lifetime, then restores the one the process had.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* iZone)
    {
        // setenv below can invalidate the pointer getenv returned, so the old zone is copied into
        // fPrevious first.
        const char* previous = std::getenv("TZ");
        fHadZone = previous != nullptr;
        if (fHadZone)
            fPrevious = previous;
        setenv("TZ", iZone, 1);
        // tzset makes the C library read TZ again, so the next local time conversion uses the new
        // zone.
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (fHadZone)
            setenv("TZ", fPrevious.c_str(), 1);
        else
            unsetenv("TZ");
        // Rereads TZ so later tests see the restored zone, not the one this object set.
        tzset();
    }
    // No copies, so the saved zone is restored exactly once.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool fHadZone = false;
    std::string fPrevious;
};

struct TimeStampCase
{
    const char* fZone;
    int64_t fSeconds;
    const char* fExpected;
};

class FormatTimeStampTable : public ::testing::TestWithParam<TimeStampCase>
{
};

TEST_P(FormatTimeStampTable, WritesTheLocalTime)
{
    ScopedTimeZone zone(GetParam().fZone);
    EXPECT_EQ(formatTimeStamp(GetParam().fSeconds), GetParam().fExpected);
}

// POSIX TZ strings with made-up names, where the offset is what to add to local time to reach UTC.
// So "XYZ-2" is two hours ahead: 12-04-16 UTC becomes 14-04-16. "ABC+5:30" is five and a half
// hours behind, putting second 1 at 18-30-01 on the day before the epoch.
INSTANTIATE_TEST_SUITE_P(Cases, FormatTimeStampTable,
                         ::testing::Values(TimeStampCase{"UTC0", 1378123456, "2013-09-02 - 12-04-16"},
                                           TimeStampCase{"XYZ-2", 1378123456, "2013-09-02 - 14-04-16"},
                                           TimeStampCase{"ABC+5:30", 1, "1969-12-31 - 18-30-01"},
                                           TimeStampCase{"UTC0", -1, "1969-12-31 - 23-59-59"}));

TEST(StringUtils, TimeStampOfZeroIsNow)
{
    ScopedTimeZone zone("UTC0");
    const std::string before = formatTimeStamp(std::time(nullptr));
    const std::string now = formatTimeStamp(0);
    const std::string after = formatTimeStamp(std::time(nullptr));
    // A second boundary may fall between the calls, so now must match the stamp taken just before
    // or just after.
    EXPECT_TRUE(now == before || now == after) << now;
    // Rules out treating 0 as the epoch itself.
    EXPECT_NE(now, "1970-01-01 - 00-00-00");
}

struct HexCase
{
    int32_t fValue;
    int fDigits;
    std::string fExpected;
};

class IntToHexTable : public ::testing::TestWithParam<HexCase>
{
};

TEST_P(IntToHexTable, GivesExactlyThatManyDigits)
{
    EXPECT_EQ(IntToHexString(GetParam().fValue, GetParam().fDigits), GetParam().fExpected);
}

// Exactly fDigits digits: short values are padded with zeros and long ones lose their high digits,
// so 0x1234 with 2 gives 34. Negative values continue with f beyond eight digits as if
// sign-extended, and 0 digits gives an empty string.
INSTANTIATE_TEST_SUITE_P(Cases, IntToHexTable,
                         ::testing::Values(HexCase{255, 4, "00ff"}, HexCase{-1, 2, "ff"},
                                           HexCase{-1, 10, "ffffffffff"}, HexCase{0x12345678, 8, "12345678"},
                                           HexCase{0x12345678, 10, "0012345678"}, HexCase{0x1234, 2, "34"},
                                           HexCase{-2, 16, "fffffffffffffffe"}, HexCase{0, 1, "0"},
                                           HexCase{-1, 17, std::string(17, 'f')}, HexCase{5, 0, ""}));

TEST(StringUtils, ComparesBytesAsSignedCharacters)
{
    EXPECT_LT(CompareStrings("abc", "abd"), 0);
    EXPECT_EQ(CompareStrings("abc", "abc"), 0);
    // The result is the difference of the first differing bytes; the end of "a" counts as 0,
    // giving 0 - 'b'.
    EXPECT_EQ(CompareStrings("a", "ab"), -'b');
    // 0xE9 read as a signed char is -23, so the result is -23 - 'a', negative though 0xE9 is above
    // 'a' when unsigned.
    EXPECT_EQ(CompareStrings("\xE9", "a"), -23 - 'a');
    // Comparison stops at the first zero byte, so text after it is ignored.
    EXPECT_EQ(CompareStrings(std::string("a\0b", 3), std::string("a\0c", 3)), 0);
    EXPECT_GT(CompareCStrings("b", "a"), 0);
}

TEST(StringUtils, ComparesWideTextIgnoringAsciiCase)
{
    EXPECT_LT(CompareWideNoCase(u"ABC", u"abd"), 0);
    EXPECT_EQ(CompareWideNoCase(u"a", u"A"), 0);
    EXPECT_LT(CompareWideNoCase(u"[", u"A"), 0); // compared lower-cased: '[' < 'a'
    // 0xFFFF is not folded and lies above 'a', so the result is positive.
    EXPECT_GT(CompareWideNoCase(u"\xFFFF", u"a"), 0);
    EXPECT_LT(CompareWideNoCase(u"ab", u"abc"), 0);
    EXPECT_EQ(CompareWideNoCase(u"\u00C9", u"\u00E9"), 0xC9 - 0xE9); // "C" locale: only A-Z fold
    EXPECT_EQ(CompareWideCStringsNoCase(u"HeLLo", u"hello"), 0);
}

TEST(StringUtils, HashesShortTextWholeAndLongTextSampled)
{
    EXPECT_EQ(HashWideString(u""), 0u);
    // Short text is hashed whole, multiplying by 37 before adding each unit: 97 * 37 + 98 for
    // "ab".
    EXPECT_EQ(HashWideString(u"ab"), 97u * 37u + 98u);
    uint32_t sampled = 0;
    for (char16_t c : std::u16string(u"abcdefgh"))
        sampled = sampled * 39 + c;
    EXPECT_EQ(HashWideString(u"aXbXcXdXeXfXgXhX"), sampled);
    EXPECT_EQ(HashWideString(u"aYbYcYdYeYfYgYhY"), sampled);
    // 17 characters: step 2 also reaches the last one.
    EXPECT_EQ(HashWideString(u"aXbXcXdXeXfXgXhXi"), sampled * 39 + u'i');
    uint32_t wrapped = 0;
    const std::u16string longText(40, u'\xFFFF');
    // With 40 units every fifth one is used, eight in all, and the uint32_t products overflow and
    // wrap.
    for (size_t i = 0; i < longText.size(); i += 5)
        wrapped = wrapped * 39 + 0xFFFF;
    EXPECT_EQ(HashWideString(longText), wrapped);
}

TEST(StringUtils, ByteAndWideFormsRoundTrip)
{
    // Each byte is widened as a signed char, so 0xE9 becomes 0xFFE9; narrowing keeps only the low
    // byte, so 0x0141 gives 0x41.
    EXPECT_EQ(WidenString("a\xE9"), std::u16string(u"a\xFFE9"));
    EXPECT_EQ(ConvertToByteString(u"a\xFFE9\x0141"), "a\xE9\x41");
    const std::string allBytes = []
    {
        std::string s;
        for (int b = 0; b < 256; ++b)
            s += static_cast<char>(b);
        return s;
    }();
    // All 256 byte values survive widening and narrowing back.
    EXPECT_EQ(ConvertToByteString(WidenString(allBytes)), allBytes);
}

TEST(StringUtils, ConvertsBetweenUtf8AndUtf16)
{
    // The last character lies above U+FFFF, so it takes two UTF-16 units and four UTF-8 bytes.
    const std::u16string wide = u"a\u00E9\u20AC\U0001F600";
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(ConvertToUTF8(wide), utf8);
    EXPECT_EQ(UTF8FromWideString(wide), utf8);
    EXPECT_EQ(WideStringFromUTF8(utf8.c_str()), wide);
    EXPECT_EQ(WideStringFromUTF8(utf8), wide);
    EXPECT_EQ(UTF16FromUTF8(utf8), wide);
    EXPECT_EQ(ConvertToUTF8(std::u16string(u"ab\0cd", 5)), "ab"); // up to the first zero
    // A null pointer is accepted and gives empty text.
    EXPECT_EQ(WideStringFromUTF8(static_cast<const char*>(nullptr)), u"");
    EXPECT_EQ(UTF16FromUTF8(""), u"");
    EXPECT_EQ(UTF16FromUTF8(std::string("a\0b", 3)), std::u16string(u"a\0b", 3)); // every byte counts
}

class InvalidUtf8 : public ::testing::TestWithParam<std::string>
{
};

TEST_P(InvalidUtf8, IsRejectedWithItsText)
{
    try
    {
        // The strict converter must throw std::runtime_error with one fixed message; any other
        // exception escapes the catch and fails the test.
        UTF16FromUTF8(GetParam());
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Invalid UTF-8 sequence found in input string.");
    }
}

// Each string breaks UTF-8 in a different way, from a stray continuation byte to a sequence cut
// off at the end.
INSTANTIATE_TEST_SUITE_P(Sequences, InvalidUtf8,
                         ::testing::Values("\x80", "a\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80",
                                           "\xF4\x90\x80\x80", "\xC3", "\xC3\x28", "\xFF", "ok\xE2\x82"));

struct LenientCase
{
    std::string fBytes;
    std::u16string fWide;
};

void PrintTo(const LenientCase& iCase, std::ostream* oStream)
{
    // Prints the bytes in hex so a failing case is readable; gtest finds this overload by
    // argument-dependent lookup.
    for (unsigned char c : iCase.fBytes)
        *oStream << std::hex << int(c) << ' ';
}

class LenientUtf8 : public ::testing::TestWithParam<LenientCase>
{
};

// Each byte that does not start a valid sequence becomes one U+FFFD; decoding goes on with the next byte
// and never reads past the text (run under AddressSanitizer).
TEST_P(LenientUtf8, ReplacesEveryInvalidByte)
{
    const LenientCase& c = GetParam();
    EXPECT_EQ(WideStringFromUTF8(c.fBytes), c.fWide);
    // Exactly sized copy, so a read past the zero byte would leave the block.
    const std::vector<char> exact(c.fBytes.c_str(), c.fBytes.c_str() + c.fBytes.size() + 1);
    EXPECT_EQ(WideStringFromUTF8(exact.data()), c.fWide);
    std::u16string strict;
    // Every case holds an invalid byte, so the strict converter must refuse it.
    EXPECT_FALSE(TryUTF16FromUTF8(c.fBytes, strict));
    // The result holds no surrogate without its partner, so it converts back to valid UTF-8.
    EXPECT_TRUE(TryUTF16FromUTF8(ConvertToUTF8(c.fWide), strict));
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, LenientUtf8,
    ::testing::Values(LenientCase{"\xC0\xAF", u"\uFFFD\uFFFD"},                     // overlong "/"
                      LenientCase{"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},           // overlong, three bytes
                      LenientCase{"\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // overlong, four bytes
                      LenientCase{"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},           // surrogate D800
                      LenientCase{"\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},           // surrogate DFFF
                      LenientCase{"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
                      LenientCase{"\x80\xBF", u"\uFFFD\uFFFD"},                     // stray continuations
                      LenientCase{"a\xE2\x82", u"a\uFFFD\uFFFD"},                   // truncated at the end
                      LenientCase{"\xE2\x82"
                                  "b",
                                  u"\uFFFD\uFFFD"
                                  "b"},                                   // truncated before ASCII
                      LenientCase{"\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD"}, // truncated four-byte
                      LenientCase{"\xFF", u"\uFFFD"}, LenientCase{"\xFE\xFF", u"\uFFFD\uFFFD"},
                      LenientCase{"M\xFCsik", u"M\uFFFDsik"}, // Latin-1
                      LenientCase{"\xC3\xA9\xC3\x28\xE2\x82\xAC\x80\xF0\x9F\x98\x80",
                                  u"\u00E9\uFFFD(\u20AC\uFFFD\U0001F600"})); // mixed

struct WideToUtf8Case
{
    std::u16string fWide;
    std::string fBytes;
};

void PrintTo(const WideToUtf8Case& iCase, std::ostream* oStream)
{
    for (char16_t c : iCase.fWide)
        *oStream << std::hex << int(c) << ' ';
}

class WideToUtf8 : public ::testing::TestWithParam<WideToUtf8Case>
{
};

// A surrogate without its partner has no UTF-8 form: it becomes U+FFFD, and the next unit is kept.
TEST_P(WideToUtf8, WritesOnlyValidUtf8)
{
    EXPECT_EQ(ConvertToUTF8(GetParam().fWide), GetParam().fBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Units, WideToUtf8,
    ::testing::Values(WideToUtf8Case{std::u16string{0xD800}, "\xEF\xBF\xBD"},
                      WideToUtf8Case{std::u16string{0xDC00, 0xDC00}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      WideToUtf8Case{std::u16string{0xD800, u'a'}, "\xEF\xBF\xBD"
                                                                   "a"},
                      WideToUtf8Case{std::u16string{0xD800, 0xFFFF}, "\xEF\xBF\xBD\xEF\xBF\xBF"},
                      WideToUtf8Case{std::u16string{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
                      WideToUtf8Case{std::u16string{u'\x7F', 0x80, 0x7FF, 0x800},
                                     "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80"}));

TEST(StringUtils, CopiesTextIntoIntArrays)
{
    int32_t bytes[4] = {9, 9, 9, 9};
    // Bytes are stored as signed values, 0xE9 as -23, and a zero follows the copied text. The
    // count caps the characters, so "abc" with 1 gives 97 then 0, and element 3 is left untouched.
    StringToIntArray("a\xE9", 3, bytes);
    EXPECT_EQ(bytes[0], 97);
    EXPECT_EQ(bytes[1], -23);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 9);
    StringToIntArray("abc", 1, bytes);
    EXPECT_EQ(bytes[0], 97);
    EXPECT_EQ(bytes[1], 0);

    int32_t wide[3] = {9, 9, 9};
    WideStringToIntArray(u"\xFFE9z", 1, wide);
    EXPECT_EQ(wide[0], 0xFFE9);
    EXPECT_EQ(wide[1], 0);
    // Reading stops at the zero and keeps the low 16 bits of each value: 0x10041 gives 'A', -1
    // gives 0xFFFF, and 66 after the zero is never read.
    const int32_t values[] = {0x10041, -1, 0, 66};
    EXPECT_EQ(WideStringFromIntArray(values), std::u16string(u"A\xFFFF"));
}

struct SkipCase
{
    std::string fText;
    size_t fNext;
};

class SkipLineTable : public ::testing::TestWithParam<SkipCase>
{
};

TEST_P(SkipLineTable, FindsTheNextLine)
{
    const char* text = GetParam().fText.c_str();
    EXPECT_EQ(SkipLine(text) - text, static_cast<ptrdiff_t>(GetParam().fNext));
}

// The offset is just past one line break: CR LF counts as one, and a lone CR, LF or 0x1A ends the
// line. Text without a break runs to its end, and "\r\r\n" stops after the first CR since no LF
// follows it.
INSTANTIATE_TEST_SUITE_P(Cases, SkipLineTable,
                         ::testing::Values(SkipCase{"ab\r\ncd", 4}, SkipCase{"ab\rcd", 3},
                                           SkipCase{"ab\ncd", 3},
                                           SkipCase{"ab\x1A"
                                                    "cd",
                                                    3},
                                           SkipCase{"ab", 2}, SkipCase{"\n\ncd", 1}, SkipCase{"\r\r\n", 1},
                                           SkipCase{"", 0}));

TEST(StringUtils, ReadsTokensUpToADelimiter)
{
    std::string token = "old";
    const char* text = "key=value";
    // The result points at the delimiter found, or at the end when there is none, and the token
    // replaces its old contents.
    EXPECT_EQ(ReadToken(text, token, "=;"), text + 3);
    EXPECT_EQ(token, "key");
    const char* plain = "abc";
    EXPECT_EQ(ReadToken(plain, token, ",;"), plain + 3);
    EXPECT_EQ(token, "abc");
}

TEST(StringUtils, ReplacesWithoutSearchingInsertedText)
{
    // Searching resumes after each inserted text, so "aaa" becomes six a's; an empty pattern
    // leaves the text as is.
    EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(ReplaceAll("xx", "x", "yx"), "yxyx");
    EXPECT_EQ(ReplaceAll("a.b.c", ".", ""), "abc");
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
    std::string text = "one two";
    ReplaceAllInPlace(text, "two", "2");
    EXPECT_EQ(text, "one 2");
}

struct SplitCase
{
    std::string fText;
    std::string fSeparator;
    std::vector<std::string> fPieces;
};

class SplitStringTable : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(SplitStringTable, AppendsEveryPiece)
{
    std::vector<std::string> pieces = {"kept"};
    SplitString(pieces, GetParam().fText, GetParam().fSeparator);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), GetParam().fPieces.begin(), GetParam().fPieces.end());
    EXPECT_EQ(pieces, expected);
}

// Pieces are appended after "kept". Empty pieces are kept, whether between separators, after a
// trailing separator or from empty text, and an empty separator yields the whole text as one
// piece.
INSTANTIATE_TEST_SUITE_P(Cases, SplitStringTable,
                         ::testing::Values(SplitCase{"a,,b", ",", {"a", "", "b"}},
                                           SplitCase{"abc", ",", {"abc"}}, SplitCase{"", ",", {""}},
                                           SplitCase{"a,", ",", {"a", ""}},
                                           SplitCase{"a::b", "::", {"a", "b"}},
                                           SplitCase{"a b", "", {"a b"}}));

TEST(StringUtils, EscapesSpacesThenPlusSigns)
{
    EXPECT_EQ(EscapeSpaceAndPlus("a b+c"), "a%20b%2Bc");
    // Spaces are escaped before plus signs, and a percent sign is not escaped, so "100%" stays as
    // it is.
    EXPECT_EQ(EscapeSpaceAndPlus("100% + 1"), "100%%20%2B%201");
}

} // namespace
