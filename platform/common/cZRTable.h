#pragma once
// Reader of the tab-separated data files (keymaps, stack files, plug-chains, guitar data): one row per
// line so that row numbers are line numbers, with lookups by default and "required" lookups whose
// format errors name the row and column of the bad cell.
#include <cstdint>
#include <string>
#include <vector>

class cZRTable
{
public:
    // That many rows of that many empty cells.
    explicit cZRTable(int iNumColumns = 0, int iNumRows = 0);

    // Appends one row per line of the text, up to its first zero byte; never fails.
    static void Parse(const char* iText, cZRTable& ioTable); // [any]

    int GetNumRows() const { return int(fRows.size()); }
    // The cell count of the row; 0 for a row that does not exist.
    int GetNumColumns(int iRow) const;
    bool HasCell(int iRow, int iColumn) const;

    // The cell, or the default when it is missing or empty (for numbers: not wholly a number).
    std::string GetString(int iRow, int iColumn, const std::string& iDefault) const;
    int GetInt(int iRow, int iColumn, int iDefault) const;
    double GetDouble(int iRow, int iColumn, double iDefault) const;

    // The cell; a missing, empty or (for numbers) not wholly numeric cell throws xZRFormatException
    // with the message followed by CalcRowColumnString.
    std::string GetRequiredString(int iRow, int iColumn, const std::string& iErrorMessage) const;
    int GetRequiredInt(int iRow, int iColumn, const std::string& iErrorMessage) const;
    double GetRequiredDouble(int iRow, int iColumn, const std::string& iErrorMessage) const;

    // " (row R, column C)", counted from 1.
    static std::string CalcRowColumnString(int iRow, int iColumn);

    // Whether the cell exists and its whole text is a number: a reader with many required cells checks
    // them so, and makes its error message only for the one that fails.
    bool ParseNumber(int iRow, int iColumn, int32_t& oValue) const;
    bool ParseNumber(int iRow, int iColumn, double& oValue) const;

private:
    const std::string* FindCell(int iRow, int iColumn) const;
    [[noreturn]] static void ThrowFormatError(int iRow, int iColumn, const std::string& iErrorMessage);

    std::vector<std::vector<std::string>> fRows;
};
