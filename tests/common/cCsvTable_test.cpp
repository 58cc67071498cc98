/*
 * Checks cCsvTable, which parses text into a grid of strings using a chosen separator, quote and
 * two line-end characters, and checks its wide-character twin cCsvWideTable. Rows shorter than the
 * widest are padded with empty cells, and the table then reports itself ragged. Lookups out of
 * range give an empty string, zero or -1. ParseRecord appends one record and returns how many
 * characters it used, so a caller can walk a buffer record by record.
 */
#include "platform/common/cCsvTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Rows = std::vector<std::vector<std::string>>;

// Copies every cell into plain strings so whole tables compare in one EXPECT_EQ. Reading up to
// GetNumColumns for every row relies on the padding.
Rows rowsOf(const cCsvTable& iTable)
{
    Rows rows;
    for (int r = 0; r < iTable.GetNumRows(); ++r)
    {
        rows.emplace_back();
        for (int c = 0; c < iTable.GetNumColumns(); ++c)
            rows.back().emplace_back(iTable.GetString(r, c));
    }
    return rows;
}

struct ParseCase
{
    const char* fName;
    std::string fText;
    int fLength; // -1: up to the first zero
    char fSeparator;
    Rows fRows;
    bool fRagged;
};

class CsvParse : public testing::TestWithParam<ParseCase>
{
};

TEST_P(CsvParse, GivesRectangularRows)
{
    const ParseCase c = GetParam();
    const cCsvTable table(c.fText.c_str(), c.fLength, c.fSeparator, '"', '\r', '\n');
    EXPECT_EQ(rowsOf(table), c.fRows);
    EXPECT_EQ(table.IsRagged(), c.fRagged);
}

// Quotes protect separators and line ends, and a doubled quote stands for one. Text after a
// closing quote is dropped. A separator at the very end adds no cell. CR LF, LF CR and CR CR each
// end one record, but an empty LF line vanishes. An empty CR LF line becomes a row of empty cells,
// which makes a wider table ragged. Parsing stops at a zero or at the given length.
INSTANTIATE_TEST_SUITE_P(
    Texts, CsvParse,
    testing::Values(
        ParseCase{"QuotedSeparatorsAndDoubledQuotes",
                  "a,\"b,\"\"c\"\"\",d\r\n",
                  -1,
                  ',',
                  {{"a", "b,\"c\"", "d"}},
                  false},
        ParseCase{"TextAfterClosingQuoteDropped", "\"ab\"cd,e", -1, ',', {{"ab", "e"}}, false},
        ParseCase{"QuoteInsideUnquotedCell", "a\"b,c", -1, ',', {{"a\"b", "c"}}, false},
        ParseCase{
            "LongerRowWidensEarlierRows", "a,b\r\nc,d,e", -1, ',', {{"a", "b", ""}, {"c", "d", "e"}}, true},
        ParseCase{"ShorterRowIsWidened", "a,b,c\r\nd\r\n", -1, ',', {{"a", "b", "c"}, {"d", "", ""}}, true},
        ParseCase{"TrailingSeparatorAddsNoCell", "a,b,", -1, ',', {{"a", "b"}}, false},
        ParseCase{"EmptyCellsBetweenSeparators", "a,,b\r\n", -1, ',', {{"a", "", "b"}}, false},
        ParseCase{
            "EmptyLineWithCrLfIsARow", "a,b\r\n\r\nc,d", -1, ',', {{"a", "b"}, {"", ""}, {"c", "d"}}, true},
        ParseCase{"EmptyLineWithLfDisappears", "a\n\nb\n", -1, ',', {{"a"}, {"b"}}, false},
        ParseCase{"LfCrAndCrCrEndOneRecord", "a\n\rb\r\rc", -1, ',', {{"a"}, {"b"}, {"c"}}, false},
        ParseCase{"LeadingLineEnd", "\r\na", -1, ',', {{""}, {"a"}}, false},
        ParseCase{"UnclosedQuoteRunsToTheEnd", "x,\"a,b\r\nc", -1, ',', {{"x", "a,b\r\nc"}}, false},
        ParseCase{"StopsAtTheFirstZero", std::string("a,b\0c,d", 7), -1, ',', {{"a", "b"}}, false},
        ParseCase{"ExplicitLengthStops", "a,bcd,e", 3, ',', {{"a", "b"}}, false},
        ParseCase{"TabSeparated",
                  "kick.wav\t1.5\r\nsnare.wav\t0.75\r\n",
                  -1,
                  '\t',
                  {{"kick.wav", "1.5"}, {"snare.wav", "0.75"}},
                  false},
        ParseCase{"Empty", "", -1, ',', {}, false}),
    [](const auto& iInfo) { return std::string(iInfo.param.fName); });

TEST(CsvTable, ParseRecordConsumesOneRecord)
{
    cCsvTable table;
    cCsvTable::tRow scratch;
    const std::string text = "3,a.txt\r\n5,b.txt\r\n";
    // The first record "3,a.txt\r\n" is nine characters including its line end, so the second call
    // starts at offset 9.
    EXPECT_EQ(table.ParseRecord(scratch, text.c_str(), int(text.size()), ',', '"', '\r', '\n'), 9);
    EXPECT_EQ(table.ParseRecord(scratch, text.c_str() + 9, int(text.size()) - 9, ',', '"', '\r', '\n'), 9);
    EXPECT_EQ(rowsOf(table), (Rows{{"3", "a.txt"}, {"5", "b.txt"}}));
    // A text that starts with a separator still moves on.
    EXPECT_EQ(table.ParseRecord(scratch, ",", 1, ',', '"', '\r', '\n'), 1);
}

// The cells "-0.25x" and "abc" probe how GetFloat treats trailing junk and non-numbers. Volume
// appears twice, so the start row given to FindRow matters.
class CsvLookups : public testing::Test
{
protected:
    // A header row and three parameter rows, as in a parameter table.
    const cCsvTable fTable{"Name,Default,Type\r\nVolume,0.8,float\r\nPan,-0.25x,float\r\nVolume,abc,text\r\n",
                           -1,
                           ',',
                           '"',
                           '\r',
                           '\n'};
};

TEST_F(CsvLookups, StringsAndFloatsWithinBounds)
{
    EXPECT_STREQ(fTable.GetString(1, 0), "Volume");
    EXPECT_STREQ(fTable.GetString(4, 0), "");
    EXPECT_STREQ(fTable.GetString(0, 3), "");
    EXPECT_STREQ(fTable.GetString(-1, 0), "");
    EXPECT_STREQ(fTable.GetString(0, -1), "");
    EXPECT_EQ(fTable.GetFloat(1, 1), 0.8f);
    // GetFloat reads a leading number and ignores what follows, so -0.25x gives -0.25, while abc
    // and cells out of range give 0.
    EXPECT_EQ(fTable.GetFloat(2, 1), -0.25f);
    EXPECT_EQ(fTable.GetFloat(3, 1), 0.0f);
    EXPECT_EQ(fTable.GetFloat(9, 1), 0.0f);
}

TEST_F(CsvLookups, FindRowAndColumn)
{
    // Matching is exact and case-sensitive. The third argument is the first column searched, so
    // starting past column 0 misses Name.
    EXPECT_EQ(fTable.FindColumn(0, "Type", 0), 2);
    EXPECT_EQ(fTable.FindColumn(0, "type", 0), -1);
    EXPECT_EQ(fTable.FindColumn(0, "Name", 1), -1);
    EXPECT_EQ(fTable.FindColumn(0, "Name", 7), -1);
    EXPECT_EQ(fTable.FindColumn(9, "Name", 0), -1);
    EXPECT_EQ(fTable.FindRow(0, "Volume", 0), 1);
    EXPECT_EQ(fTable.FindRow(0, "Volume", 2), 3);
    EXPECT_EQ(fTable.FindRow(0, "Volume", 4), -1);
    EXPECT_EQ(fTable.FindRow(0, "Volume", 99), -1);
    EXPECT_EQ(fTable.FindRow(0, "Vol", 0), -1);
    // The result of a failed column lookup finds no row.
    EXPECT_EQ(fTable.FindRow(fTable.FindColumn(0, "Missing", 0), "Volume", 0), -1);
}

TEST(CsvTable, ClearAndParseAgain)
{
    cCsvTable table("a,b", -1, ',', '"', '\r', '\n');
    // Clear leaves zero rows and zero columns, so the next Parse starts from an empty table.
    table.Clear();
    EXPECT_EQ(table.GetNumRows(), 0);
    EXPECT_EQ(table.GetNumColumns(), 0);
    EXPECT_EQ(table.Parse("c", -1, ',', '"', '\r', '\n'), 1);
    EXPECT_STREQ(table.GetString(0, 0), "c");
}

TEST(CsvTable, WideTextFollowsTheSameRules)
{
    // The quoted cell holds a separator and a non-ASCII character. The second row has three cells,
    // so the first row is padded and the table is ragged.
    const cCsvWideTable table(u"user,\"/srv/\u00e9,x\"\r\nsound,/data,2.5\r\n", -1, u',', u'"', u'\r', u'\n');
    ASSERT_EQ(table.GetNumRows(), 2);
    EXPECT_EQ(table.GetNumColumns(), 3);
    EXPECT_TRUE(table.IsRagged());
    EXPECT_EQ(std::u16string(table.GetString(0, 1)), u"/srv/\u00e9,x");
    EXPECT_EQ(std::u16string(table.GetString(0, 2)), u"");
    EXPECT_EQ(table.GetFloat(1, 2), 2.5f);
    EXPECT_EQ(table.FindRow(0, u"sound", 0), 1);
}

} // namespace
