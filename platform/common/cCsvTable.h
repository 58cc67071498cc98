#pragma once
// Reader of delimited text tables with optional quoting ("Params.csv", "user.csv", "rates.txt" ...);
// one template over byte and wide (UTF-16) text. The table is rectangular: short rows are padded.
#include <cstdint>
#include <string>
#include <vector>

template <class tChar> class cCsvTableT
{
public:
    using tCell = std::vector<tChar>; // the text followed by one zero
    using tRow = std::vector<tCell>;

    cCsvTableT() = default;
    // iLength -1 reads up to the first zero.
    cCsvTableT(const tChar* iText, int iLength, tChar iSeparator, tChar iQuote, tChar iLineEnd1,
               tChar iLineEnd2);

    // Appends the text's records as rows; always 1.
    int Parse(const tChar* iText, int iLength, tChar iSeparator, tChar iQuote, tChar iLineEnd1,
              tChar iLineEnd2);
    // Parses one record into ioScratch, appends it as a row and returns the characters consumed, at
    // least 1 while text remains.
    int ParseRecord(tRow& ioScratch, const tChar* iText, int iLength, tChar iSeparator, tChar iQuote,
                    tChar iLineEnd1, tChar iLineEnd2);

    int GetNumRows() const { return int(fRows.size()); }
    // The first row's cell count; every row has as many.
    int GetNumColumns() const { return fRows.empty() ? 0 : int(fRows.front().size()); }
    // The cell's zero-terminated text; the empty text for a cell that does not exist.
    const tChar* GetString(int iRow, int iColumn) const;
    // The cell's leading number (AsciiToDouble); 0 for a cell that does not exist.
    float GetFloat(int iRow, int iColumn) const;
    // The first row from iFirstRow on whose cell in iColumn equals iText exactly; -1 when none.
    int FindRow(int iColumn, const tChar* iText, int iFirstRow) const;
    // The first column from iFirstColumn on whose cell in iRow equals iName exactly; -1 when none.
    int FindColumn(int iRow, const tChar* iName, int iFirstColumn) const;
    // Whether any row had another cell count than the first row.
    bool IsRagged() const { return fRagged != 0; }
    void Clear();

private:
    static int ParseField(tCell& oCell, const tChar* iText, int iLength, tChar iSeparator, tChar iQuote,
                          tChar iLineEnd1, tChar iLineEnd2);
    bool HasCell(int iRow, int iColumn) const;

    std::vector<tRow> fRows;
    int32_t fRagged = 0;
    std::basic_string<tChar> fEmpty; // stays empty
};

using cCsvTable = cCsvTableT<char>;
// The same reader over wide text ("config.txt" after conversion).
using cCsvWideTable = cCsvTableT<char16_t>;
