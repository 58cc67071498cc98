/*
 * Parses delimited text into rows of zero-terminated cells and answers lookups on them. Parse
 * walks the text one record at a time through ParseRecord, which splits each record into fields
 * with ParseField. When a record's cell count differs from the first row's, every row is padded to
 * the wider count and the ragged flag is set. All lookups go through HasCell, so out-of-range
 * indices yield the empty text, 0 or -1.
 */
#include "platform/common/cCsvTable.h"

#include "platform/common/Alert.h"

#include <algorithm>
#include <string_view>

namespace
{

// A null text counts as empty whatever iLength says, and a negative iLength measures up to the
// first zero, so Parse(text, -1, ...) reads a zero-terminated string.
template <class tChar> int textLength(const tChar* iText, int iLength)
{
    if (!iText)
        return 0;
    if (iLength >= 0)
        return iLength;
    return int(std::char_traits<tChar>::length(iText));
}

template <class tChar> bool equalsText(const std::vector<tChar>& iCell, const tChar* iText)
{
    // Cells end in a zero, so the view of iCell.data() stops there; a null iText never matches.
    return iText && std::basic_string_view<tChar>(iCell.data()) == std::basic_string_view<tChar>(iText);
}

// Wide cells hold ASCII numbers; anything else ends the number.
double leadingNumber(const char* iText)
{
    return AsciiToDouble(iText);
}

double leadingNumber(const char16_t* iText)
{
    char narrow[64];
    std::size_t i = 0;
    // Copies at most 63 characters, stopping at the zero or at the first character outside ASCII,
    // so the last slot stays free for the terminator.
    for (; i + 1 < sizeof(narrow) && iText[i] > 0 && iText[i] < 0x80; ++i)
        narrow[i] = char(iText[i]);
    narrow[i] = 0;
    return AsciiToDouble(narrow);
}

} // namespace

template <class tChar>
cCsvTableT<tChar>::cCsvTableT(const tChar* iText, int iLength, tChar iSeparator, tChar iQuote,
                              tChar iLineEnd1, tChar iLineEnd2)
{
    Parse(iText, iLength, iSeparator, iQuote, iLineEnd1, iLineEnd2);
}

template <class tChar>
int cCsvTableT<tChar>::Parse(const tChar* iText, int iLength, tChar iSeparator, tChar iQuote, tChar iLineEnd1,
                             tChar iLineEnd2)
{
    const int length = textLength(iText, iLength);
    tRow scratch;
    for (int pos = 0; pos < length;)
        pos += ParseRecord(scratch, iText + pos, length - pos, iSeparator, iQuote, iLineEnd1, iLineEnd2);
    return 1;
}

template <class tChar>
int cCsvTableT<tChar>::ParseRecord(tRow& ioScratch, const tChar* iText, int iLength, tChar iSeparator,
                                   tChar iQuote, tChar iLineEnd1, tChar iLineEnd2)
{
    const auto isLineEnd = [&](tChar iChar) { return iChar == iLineEnd1 || iChar == iLineEnd2; };
    ioScratch.clear();
    int pos = 0;
    for (;;)
    {
        // The cell is added before it is parsed, so an empty field still becomes a cell: ",b"
        // gives the two cells "" and "b".
        ioScratch.emplace_back();
        pos += ParseField(ioScratch.back(), iText + pos, iLength - pos, iSeparator, iQuote, iLineEnd1,
                          iLineEnd2);
        // Anything between a closing quote and the next separator is dropped.
        while (pos < iLength && iText[pos] != iSeparator && !isLineEnd(iText[pos]))
            ++pos;
        if (pos >= iLength)
            break;
        if (isLineEnd(iText[pos]))
        {
            ++pos;
            // A second line-end character right after the first is consumed with it, so "\r\n"
            // ends one record; a second "\n" is consumed the same way.
            if (pos < iLength && isLineEnd(iText[pos]))
                ++pos;
            break;
        }
        ++pos; // the separator; one at the very end adds no empty cell
        if (pos >= iLength)
            break;
    }

    // With a first row of 3 cells, a 5-cell record widens every earlier row to 5, and a 2-cell
    // record is itself widened to 3.
    if (!fRows.empty() && ioScratch.size() != fRows.front().size())
    {
        fRagged = 1;
        const std::size_t width = std::max(ioScratch.size(), fRows.front().size());
        for (tRow& row : fRows)
            row.resize(width, tCell(1, tChar(0)));
        ioScratch.resize(width, tCell(1, tChar(0)));
    }
    fRows.push_back(std::move(ioScratch));
    ioScratch.clear();
    return pos;
}

template <class tChar>
int cCsvTableT<tChar>::ParseField(tCell& oCell, const tChar* iText, int iLength, tChar iSeparator,
                                  tChar iQuote, tChar iLineEnd1, tChar iLineEnd2)
{
    int pos = 0;
    // Only a quote as the first character opens a quoted field; a quote later in an unquoted field
    // is plain text.
    if (iLength > 0 && iText[0] == iQuote)
    {
        // Separators and line ends inside the quotes are text; a doubled quote is one quote.
        for (pos = 1; pos < iLength; ++pos)
        {
            if (iText[pos] == iQuote)
            {
                // For "a""b" the doubled quote moves pos onto the second quote, which is stored,
                // giving the cell a"b with 6 characters consumed. An unclosed quote takes all the
                // remaining text.
                if (pos + 1 < iLength && iText[pos + 1] == iQuote)
                    ++pos;
                else
                {
                    ++pos;
                    break;
                }
            }
            oCell.push_back(iText[pos]);
        }
    }
    else
    {
        for (;
             pos < iLength && iText[pos] != iSeparator && iText[pos] != iLineEnd1 && iText[pos] != iLineEnd2;
             ++pos)
            oCell.push_back(iText[pos]);
    }
    oCell.push_back(tChar(0));
    return pos;
}

template <class tChar> bool cCsvTableT<tChar>::HasCell(int iRow, int iColumn) const
{
    // Checking against the first row's width holds for every row, because ParseRecord pads all
    // rows to one width.
    return iRow >= 0 && iRow < GetNumRows() && iColumn >= 0 && iColumn < GetNumColumns();
}

template <class tChar> const tChar* cCsvTableT<tChar>::GetString(int iRow, int iColumn) const
{
    return HasCell(iRow, iColumn) ? fRows[iRow][iColumn].data() : fEmpty.c_str();
}

template <class tChar> float cCsvTableT<tChar>::GetFloat(int iRow, int iColumn) const
{
    return HasCell(iRow, iColumn) ? float(leadingNumber(fRows[iRow][iColumn].data())) : 0.0f;
}

template <class tChar> int cCsvTableT<tChar>::FindRow(int iColumn, const tChar* iText, int iFirstRow) const
{
    // A column of -1 (a FindColumn that found nothing) finds nothing.
    for (int row = std::max(iFirstRow, 0); HasCell(row, iColumn); ++row)
        if (equalsText(fRows[row][iColumn], iText))
            return row;
    return -1;
}

template <class tChar> int cCsvTableT<tChar>::FindColumn(int iRow, const tChar* iName, int iFirstColumn) const
{
    for (int column = std::max(iFirstColumn, 0); HasCell(iRow, column); ++column)
        if (equalsText(fRows[iRow][column], iName))
            return column;
    return -1;
}

template <class tChar> void cCsvTableT<tChar>::Clear()
{
    fRows.clear();
}

template class cCsvTableT<char>;
template class cCsvTableT<char16_t>;
