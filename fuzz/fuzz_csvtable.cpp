// Comma-separated table reader, in its byte and its UTF-16 form: the first byte picks the separator,
// quote and line ends, the rest is the text (as bytes, and as little-endian UTF-16 units).
#include "platform/common/cCsvTable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{

template <class tChar> void readAll(const std::vector<tChar>& iText, uint8_t iChoice)
{
    static const char kSeparators[] = {',', ';', '\t', '|'};
    static const char kQuotes[] = {'"', '\''};
    static const char kLineEnds[][2] = {{'\r', '\n'}, {'\n', '\n'}, {'\n', '\0'}, {';', ','}};
    const tChar separator = static_cast<tChar>(kSeparators[iChoice & 3]);
    const tChar quote = static_cast<tChar>(kQuotes[(iChoice >> 2) & 1]);
    const char* ends = kLineEnds[(iChoice >> 3) & 3];
    // A length of -1 reads up to the first zero; the vector always ends with one.
    const int length = (iChoice & 0x20) ? -1 : static_cast<int>(iText.size()) - 1;
    cCsvTableT<tChar> table(iText.data(), length, separator, quote, static_cast<tChar>(ends[0]),
                            static_cast<tChar>(ends[1]));
    for (int row = -1; row <= table.GetNumRows(); ++row)
        for (int column = -1; column <= table.GetNumColumns(); ++column)
        {
            const tChar* cell = table.GetString(row, column);
            (void)table.GetFloat(row, column);
            if (row >= 0 && column >= 0)
            {
                (void)table.FindRow(column, cell, 0);
                (void)table.FindColumn(row, cell, 0);
            }
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    if (iSize == 0)
        return 0;
    std::vector<char> bytes(iData + 1, iData + iSize);
    bytes.push_back('\0');
    readAll(bytes, iData[0]);
    std::vector<char16_t> units;
    for (size_t i = 1; i + 1 < iSize; i += 2)
        units.push_back(static_cast<char16_t>(iData[i] | iData[i + 1] << 8));
    units.push_back(u'\0');
    readAll(units, iData[0]);
    return 0;
}
