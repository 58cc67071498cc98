// Tab-separated table reader: the bytes up to the first zero as the table text; every cell is read in
// every form.
#include "platform/common/ZRExceptions.h"
#include "platform/common/cZRTable.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    const std::string text(reinterpret_cast<const char*>(iData), iSize);
    cZRTable table;
    cZRTable::Parse(text.c_str(), table);
    for (int row = -1; row <= table.GetNumRows(); ++row)
        for (int column = -1; column <= table.GetNumColumns(row); ++column)
        {
            (void)table.GetString(row, column, "-");
            (void)table.GetInt(row, column, -1);
            (void)table.GetDouble(row, column, -1.0);
            try
            {
                (void)table.GetRequiredInt(row, column, "int");
                (void)table.GetRequiredDouble(row, column, "double");
            }
            catch (const xZRFormatException&)
            {
            }
        }
    return 0;
}
