#include "platform/common/cZRTable.h"

#include "platform/common/ZRExceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Rows = std::vector<std::vector<std::string>>;

// Empty cells read as "<empty>" so they can be told apart from missing ones.
Rows parse(const std::string& iText)
{
    cZRTable table;
    cZRTable::Parse(iText.c_str(), table);
    Rows rows(table.GetNumRows());
    for (int r = 0; r < table.GetNumRows(); ++r)
        for (int c = 0; c < table.GetNumColumns(r); ++c)
            rows[r].push_back(table.GetString(r, c, "<empty>"));
    return rows;
}

struct cZRParseCase
{
    const char* fName;
    std::string fText;
    Rows fRows;
};

class ZRTableParse : public testing::TestWithParam<cZRParseCase>
{
};

TEST_P(ZRTableParse, KeepsOneRowPerLine)
{
    EXPECT_EQ(parse(GetParam().fText), GetParam().fRows);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ZRTableParse,
    testing::Values(
        cZRParseCase{
            "CommentAndEmptyLinesKeepTheirRows", "a\tb\r\n\r\n;comment\tx\r\nc", {{"a", "b"}, {}, {}, {"c"}}},
        cZRParseCase{"DoubleTabGivesEmptyCell", "a\t\tb\n", {{"a", "<empty>", "b"}}},
        cZRParseCase{"TrailingTabAddsNoCell", "a\t\n", {{"a"}}},
        cZRParseCase{"BlockCommentsNest", "/*\n/* x\nx\n*/ y\ny\n*/\nz\n", {{}, {}, {}, {}, {}, {}, {"z"}}},
        cZRParseCase{"CloseAtDepthZeroIsData", "*/\tq\n", {{"*/", "q"}}},
        cZRParseCase{"SlashCommentOnlyAtLineStart", "//x\n a//b\n", {{}, {" a//b"}}},
        cZRParseCase{"CtrlZEndsALine",
                     "a\x1A"
                     "b\r\n",
                     {{"a"}, {"b"}}},
        cZRParseCase{"LoneCrAndLf", "a\rb\nc", {{"a"}, {"b"}, {"c"}}},
        cZRParseCase{"SpacesAreCellText", "  \n", {{"  "}}},
        cZRParseCase{"StopsAtTheFirstZero", std::string("a\nb\0c\n", 6), {{"a"}, {"b"}}},
        cZRParseCase{"Empty", "", {}}),
    [](const auto& iInfo) { return std::string(iInfo.param.fName); });

TEST(ZRTable, ParseAppendsAndTheConstructorMakesEmptyCells)
{
    // With these arguments the table has three rows; cell (2, 1) exists yet is empty, so GetString
    // returns the default.
    cZRTable table(2, 3);
    EXPECT_EQ(table.GetNumRows(), 3);
    EXPECT_TRUE(table.HasCell(2, 1));
    EXPECT_EQ(table.GetString(2, 1, "d"), "d");
    // Parse appends after the existing rows instead of replacing them, so x lands in row 3.
    cZRTable::Parse("x\n", table);
    EXPECT_EQ(table.GetNumRows(), 4);
    EXPECT_EQ(table.GetString(3, 0, ""), "x");
}

class ZRTableLookups : public testing::Test
{
protected:
    // Row 0 is a comment; row 1 holds 36, 12x, an empty cell and 0.5; row 2 is empty; row 3 holds
    // -7 and 1e3.
    void SetUp() override { cZRTable::Parse("; keymap\n36\t12x\t\t0.5\n\n-7\t1e3\n", fTable); }
    cZRTable fTable;
};

TEST_F(ZRTableLookups, DefaultsForMissingEmptyAndMalformedCells)
{
    EXPECT_FALSE(fTable.HasCell(0, 0));
    EXPECT_TRUE(fTable.HasCell(1, 3));
    EXPECT_FALSE(fTable.HasCell(1, 4));
    EXPECT_FALSE(fTable.HasCell(9, 0));
    EXPECT_EQ(fTable.GetNumColumns(9), 0);

    EXPECT_EQ(fTable.GetInt(1, 0, -1), 36);
    // GetInt needs the whole cell to be a number, so 12x and the empty cell both give the default.
    EXPECT_EQ(fTable.GetInt(1, 1, -1), -1);
    EXPECT_EQ(fTable.GetInt(1, 2, -1), -1);
    EXPECT_EQ(fTable.GetInt(3, 0, 0), -7);
    EXPECT_EQ(fTable.GetDouble(1, 3, 0.0), 0.5);
    EXPECT_EQ(fTable.GetDouble(3, 1, 0.0), 1000.0);
    EXPECT_EQ(fTable.GetDouble(1, 1, 2.5), 2.5);
    EXPECT_EQ(fTable.GetString(1, 2, "none"), "none");
    EXPECT_EQ(fTable.GetString(5, 0, "none"), "none");
    // GetRequiredString returns text that is not a number as it is; only empty, missing or comment
    // cells throw.
    EXPECT_EQ(fTable.GetRequiredString(1, 1, "m"), "12x");
    EXPECT_EQ(fTable.GetRequiredInt(3, 0, "m"), -7);
    EXPECT_EQ(fTable.GetRequiredDouble(1, 3, "m"), 0.5);
}

struct RequiredCase
{
    const char* fName;
    int fKind; // 0 string, 1 int, 2 double
    int fRow;
    int fColumn;
    const char* fText;
};

class ZRTableRequired : public ZRTableLookups, public testing::WithParamInterface<RequiredCase>
{
};

TEST_P(ZRTableRequired, ThrowsTheMessageWithRowAndColumn)
{
    const RequiredCase c = GetParam();
    const std::string message = "Invalid keymap file format (invalid group)";
    try
    {
        if (c.fKind == 0)
            fTable.GetRequiredString(c.fRow, c.fColumn, message);
        else if (c.fKind == 1)
            fTable.GetRequiredInt(c.fRow, c.fColumn, message);
        else
            fTable.GetRequiredDouble(c.fRow, c.fColumn, message);
        FAIL() << "no exception";
    }
    catch (const xZRFormatException& e)
    {
        // The position is counted from one: row 1, column 2 is reported as row 2, column 3.
        EXPECT_EQ(std::string(e.what()), message + c.fText);
    }
}

// Rows and columns past the end also throw, and are reported one-based, so row 9 appears as row
// 10.
INSTANTIATE_TEST_SUITE_P(Cells, ZRTableRequired,
                         testing::Values(RequiredCase{"IntNotWhollyANumber", 1, 1, 1, " (row 2, column 2)"},
                                         RequiredCase{"IntEmpty", 1, 1, 2, " (row 2, column 3)"},
                                         RequiredCase{"IntMissingRow", 1, 9, 0, " (row 10, column 1)"},
                                         RequiredCase{"StringEmpty", 0, 1, 2, " (row 2, column 3)"},
                                         RequiredCase{"StringOnCommentRow", 0, 0, 0, " (row 1, column 1)"},
                                         RequiredCase{"DoubleMalformed", 2, 1, 1, " (row 2, column 2)"},
                                         RequiredCase{"DoubleMissingColumn", 2, 3, 5, " (row 4, column 6)"}),
                         [](const auto& iInfo) { return std::string(iInfo.param.fName); });

TEST(ZRTable, RowColumnTextCountsFromOne)
{
    EXPECT_EQ(cZRTable::CalcRowColumnString(4, 0), " (row 5, column 1)");
}

} // namespace
