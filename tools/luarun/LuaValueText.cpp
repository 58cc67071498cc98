/*
 * Writes one script value as text to a stream: printValue switches on the value's type, and for a
 * table printTable writes each key and value through printValue again, so nested tables print
 * nested.
 */
#include "tools/luarun/LuaValueText.h"

#include "engine/LuaWithModel/LuaHeaders.h"
#include "platform/common/StringUtils.h"

namespace
{
void printTable(std::FILE* iOut, const Diluculum::LuaValueMap& iTable)
{
    std::fputc('{', iOut);
    const char* separator = "";
    // Pairs come in the map's own order; a table mapping 1 to "a" and 2 to true prints {[1] = a,
    // [2] = true}, with strings bare.
    for (const auto& [key, value] : iTable)
    {
        std::fputs(separator, iOut);
        std::fputc('[', iOut);
        printValue(iOut, key);
        std::fputs("] = ", iOut);
        printValue(iOut, value);
        separator = ", ";
    }
    std::fputc('}', iOut);
}

} // namespace

void printValue(std::FILE* iOut, const Diluculum::LuaValue& iValue)
{
    switch (iValue.type())
    {
    case LUA_TNIL:
        std::fputs("nil", iOut);
        break;
    case LUA_TBOOLEAN:
        std::fputs(iValue.asBoolean() ? "true" : "false", iOut);
        break;
    case LUA_TNUMBER:
        std::fputs(StringPrintf("%.14g", iValue.asNumber()).c_str(), iOut); // as Lua prints numbers
        break;
    case LUA_TSTRING:
        std::fputs(iValue.asString().c_str(), iOut);
        break;
    case LUA_TTABLE:
        printTable(iOut, iValue.asTableRef());
        break;
    default:
        std::fputs(iValue.typeName().c_str(), iOut);
        break;
    }
}
