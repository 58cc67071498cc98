// Programs that build real script data: nested records, arrays, every value type.
#include "fuzz/FuzzSeeds.h"
#include "fuzz/LuaValueProgram.h"

#include <cstring>

namespace
{
// The opcode byte, followed by its argument bytes as given.
std::string op(eLuaValueOp iOp, std::string iArgument = "")
{
    return std::string(1, char(iOp)) + iArgument;
}
// The double's 8 bytes in host order, which is how the runner copies them back.
std::string number(double iValue)
{
    char bytes[8];
    std::memcpy(bytes, &iValue, 8);
    return op(eLuaValueOp_Number, std::string(bytes, 8));
}
// A single length byte comes before the text, so texts must stay under 256 bytes or the length
// wraps.
std::string text(const std::string& iText)
{
    return op(eLuaValueOp_String, std::string(1, char(iText.size())) + iText);
}
// The runner stores into table which % tables + 1, so 0 means the first table made.
std::string set(int iTable)
{
    return op(eLuaValueOp_Set, std::string(1, char(iTable)));
}
} // namespace

void qrvfuzz::writeSeeds()
{
    // {name = "Kick", gain = 0.8, on = true, layers = {1, 2, 3}}
    std::string record = op(eLuaValueOp_NewTable) + text("name") + text("Kick") + set(0) + text("gain") +
                         number(0.8) + set(0) + text("on") + op(eLuaValueOp_Boolean, "\x01") + set(0) +
                         text("layers") + op(eLuaValueOp_NewTable) + set(0);
    // set(1) targets the second table made, layers, giving it keys 1, 2 and 3 with values 10, 20
    // and 30.
    for (int i = 1; i <= 3; ++i)
        record += number(i) + number(i * 10) + set(1);
    // Referencing table 0 puts the record back on top of the stack for conversion.
    writeSeed("record", record + op(eLuaValueOp_TableRef, std::string(1, '\0')));
    writeSeed("values", op(eLuaValueOp_Nil) + number(-0.0) + text("") + op(eLuaValueOp_Function, "\x00") +
                            op(eLuaValueOp_UserData, "\x08"));
    writeSeed("closure", op(eLuaValueOp_NewTable) + text("f") + op(eLuaValueOp_Function, "\x01") + set(0) +
                             op(eLuaValueOp_TableRef, std::string(1, '\0')));
    std::string nested;
    // At step i there are i + 1 tables, so set(i) picks the newest and reference i - 1 picks the
    // one before it. Each table then holds the previous one under key 1, twelve levels deep.
    for (int i = 0; i < 12; ++i)
        nested += op(eLuaValueOp_NewTable) +
                  (i ? number(1) + op(eLuaValueOp_TableRef, std::string(1, char(i - 1))) + set(i) : "");
    writeSeed("nested", nested);
}
