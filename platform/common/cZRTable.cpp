/*
 * Splits tab-separated text into rows of string cells and answers typed lookups on them. Parse
 * appends one row for every line, including comment lines, which stay empty so that row indices
 * follow line numbers. Every lookup goes through FindCell, which returns null for a row or column
 * out of range. The plain getters then fall back to a default, and the required ones throw an
 * xZRFormatException that names the cell counted from 1.
 */
#include "platform/common/cZRTable.h"

#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"
#include "platform/common/ZRExceptions.h"

#include <algorithm>
#include <cstring>

namespace
{

bool isLineEnd(char iChar)
{
    // The 0x1A control character also ends a line.
    return iChar == '\r' || iChar == '\n' || iChar == '\x1A';
}

bool startsWith(const char* iText, const char* iPrefix)
{
    return std::strncmp(iText, iPrefix, std::strlen(iPrefix)) == 0;
}

} // namespace

// Negative sizes are clamped to zero.
cZRTable::cZRTable(int iNumColumns, int iNumRows)
    : fRows(std::size_t(std::max(iNumRows, 0)),
            std::vector<std::string>(std::size_t(std::max(iNumColumns, 0))))
{
}

void cZRTable::Parse(const char* iText, cZRTable& ioTable)
{
    if (!iText)
        return;
    int commentDepth = 0;
    const char* p = iText;
    while (*p)
    {
        // The row is added before the line is checked for a comment. For the lines "; x" and
        // "a\tb", row 0 is empty and row 1 holds a and b.
        std::vector<std::string>& row = ioTable.fRows.emplace_back();
        // Comment markers count only at the start of a line; block comments nest.
        if (startsWith(p, "/*"))
            ++commentDepth;
        else if (commentDepth > 0 || startsWith(p, ";") || startsWith(p, "//"))
        {
            if (startsWith(p, "*/"))
                --commentDepth;
        }
        else
        {
            // Consecutive tabs give empty cells, so "a\t\tb" yields "a", "", "b". A trailing tab
            // adds no cell, so "a\t" yields only "a".
            while (*p && !isLineEnd(*p))
            {
                const char* cellEnd = p;
                while (*cellEnd && *cellEnd != '\t' && !isLineEnd(*cellEnd))
                    ++cellEnd;
                row.emplace_back(p, cellEnd);
                p = *cellEnd == '\t' ? cellEnd + 1 : cellEnd;
            }
        }
        p = SkipLine(p);
    }
}

int cZRTable::GetNumColumns(int iRow) const
{
    return iRow >= 0 && iRow < GetNumRows() ? int(fRows[iRow].size()) : 0;
}

bool cZRTable::HasCell(int iRow, int iColumn) const
{
    return iColumn >= 0 && iColumn < GetNumColumns(iRow);
}

const std::string* cZRTable::FindCell(int iRow, int iColumn) const
{
    return HasCell(iRow, iColumn) ? &fRows[iRow][iColumn] : nullptr;
}

bool cZRTable::ParseNumber(int iRow, int iColumn, int32_t& oValue) const
{
    const std::string* cell = FindCell(iRow, iColumn);
    return cell && StringToInt(*cell, oValue);
}

bool cZRTable::ParseNumber(int iRow, int iColumn, double& oValue) const
{
    const std::string* cell = FindCell(iRow, iColumn);
    return cell && StringToDouble(*cell, oValue);
}

std::string cZRTable::GetString(int iRow, int iColumn, const std::string& iDefault) const
{
    const std::string* cell = FindCell(iRow, iColumn);
    // An empty cell also gets the default.
    return cell && !cell->empty() ? *cell : iDefault;
}

int cZRTable::GetInt(int iRow, int iColumn, int iDefault) const
{
    int32_t value = 0;
    return ParseNumber(iRow, iColumn, value) ? value : iDefault;
}

double cZRTable::GetDouble(int iRow, int iColumn, double iDefault) const
{
    double value = 0;
    return ParseNumber(iRow, iColumn, value) ? value : iDefault;
}

std::string cZRTable::GetRequiredString(int iRow, int iColumn, const std::string& iErrorMessage) const
{
    const std::string* cell = FindCell(iRow, iColumn);
    if (!cell || cell->empty())
        ThrowFormatError(iRow, iColumn, iErrorMessage);
    return *cell;
}

int cZRTable::GetRequiredInt(int iRow, int iColumn, const std::string& iErrorMessage) const
{
    int32_t value = 0;
    if (!ParseNumber(iRow, iColumn, value))
        ThrowFormatError(iRow, iColumn, iErrorMessage);
    return value;
}

double cZRTable::GetRequiredDouble(int iRow, int iColumn, const std::string& iErrorMessage) const
{
    double value = 0;
    if (!ParseNumber(iRow, iColumn, value))
        ThrowFormatError(iRow, iColumn, iErrorMessage);
    return value;
}

std::string cZRTable::CalcRowColumnString(int iRow, int iColumn)
{
    // Row 0, column 2 gives " (row 1, column 3)".
    return " (row " + ConvertIntToDecimalString(iRow + 1) + ", column " +
           ConvertIntToDecimalString(iColumn + 1) + ")";
}

void cZRTable::ThrowFormatError(int iRow, int iColumn, const std::string& iErrorMessage)
{
    QRV_THROW(xZRFormatException(iErrorMessage + CalcRowColumnString(iRow, iColumn)));
}
