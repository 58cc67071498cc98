/*
 * Gives googletest a readable PrintTo for LuaValue. Nil, booleans, numbers and quoted strings
 * print directly, and tables print as {[key]=value ...} by recursing into each key and value. Any
 * other type prints only its type name.
 */
#pragma once
// Readable test output for Lua values.
#include "engine/LuaWithModel/LuaValue.h"

#include <ostream>

namespace Diluculum
{

inline void PrintTo(const LuaValue& iValue, std::ostream* oStream)
{
    switch (iValue.type())
    {
    case LUA_TNIL:
        *oStream << "nil";
        break;
    case LUA_TBOOLEAN:
        *oStream << (iValue.asBoolean() ? "true" : "false");
        break;
    case LUA_TNUMBER:
        *oStream << iValue.asNumber();
        break;
    case LUA_TSTRING:
        *oStream << '"' << iValue.asString() << '"';
        break;
    case LUA_TTABLE:
    {
        *oStream << '{';
        // Entries come in the table map's own iteration order, each followed by a space, so a
        // one-entry table prints as {[1]=10 }.
        for (const auto& [key, value] : iValue.asTableRef())
        {
            *oStream << '[';
            PrintTo(key, oStream);
            *oStream << "]=";
            PrintTo(value, oStream);
            *oStream << ' ';
        }
        *oStream << '}';
        break;
    }
    default:
        *oStream << iValue.typeName();
    }
}

} // namespace Diluculum
