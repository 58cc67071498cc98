// Lua value conversion: the bytes run as a LuaValueProgram.h program; the value on top (and the first
// value) is converted to a native value, pushed back and converted again. Properties: a conversion either
// succeeds or raises a Diluculum error and leaves the stack as it was; what converted once converts
// again after the round trip.
#include "engine/LuaWithModel/LuaExceptions.h"
#include "engine/LuaWithModel/LuaHeaders.h"
#include "engine/LuaWithModel/LuaUtils.h"
#include "fuzz/LuaValueProgram.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{

int bareFunction(lua_State*)
{
    return 0;
}

void check(bool iHolds)
{
    if (!iHolds)
        std::abort();
}

// Values sit above the keeper table at stack slot 1.
void runProgram(lua_State* iState, const uint8_t* iData, size_t iSize)
{
    int tables = 0;
    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < iSize ? iData[at++] : 0; };
    while (at < iSize)
    {
        if (!lua_checkstack(iState, 4))
            return;
        switch (next() % eLuaValueOp_Count)
        {
        case eLuaValueOp_Nil:
            lua_pushnil(iState);
            break;
        case eLuaValueOp_Boolean:
            lua_pushboolean(iState, next() & 1);
            break;
        case eLuaValueOp_Number:
        {
            uint8_t bytes[8] = {};
            for (uint8_t& b : bytes)
                b = next();
            double value;
            std::memcpy(&value, bytes, sizeof value);
            lua_pushnumber(iState, value);
            break;
        }
        case eLuaValueOp_String:
        {
            // The length byte is read first: the order in which a call's arguments are evaluated is
            // unspecified, and "iSize - at" before next() would reach one byte past the input.
            const size_t wanted = next();
            const size_t length = std::min(wanted, iSize - at);
            lua_pushlstring(iState, reinterpret_cast<const char*>(iData + at), length);
            at += length;
            break;
        }
        case eLuaValueOp_NewTable:
            lua_newtable(iState);
            lua_pushvalue(iState, -1);
            lua_rawseti(iState, 1, ++tables);
            break;
        case eLuaValueOp_TableRef:
            if (tables == 0)
                lua_pushnil(iState);
            else
                lua_rawgeti(iState, 1, next() % tables + 1);
            break;
        case eLuaValueOp_Set:
        {
            const uint8_t which = next();
            if (tables == 0 || lua_gettop(iState) < 3)
                break;
            // Lua refuses nil and NaN keys with an error; they are dropped here instead.
            const bool badKey = lua_isnil(iState, -2) ||
                                (lua_type(iState, -2) == LUA_TNUMBER && std::isnan(lua_tonumber(iState, -2)));
            if (badKey)
            {
                lua_pop(iState, 2);
                break;
            }
            lua_rawgeti(iState, 1, which % tables + 1);
            lua_insert(iState, -3);
            lua_rawset(iState, -3);
            lua_pop(iState, 1);
            break;
        }
        case eLuaValueOp_Function:
            if (next() & 1)
            {
                lua_pushnumber(iState, 1);
                lua_pushcclosure(iState, bareFunction, 1);
            }
            else
                lua_pushcfunction(iState, bareFunction);
            break;
        case eLuaValueOp_UserData:
        {
            const size_t size = next() % 32;
            std::memset(lua_newuserdata(iState, size), 0x5A, size);
            break;
        }
        }
    }
}

void convert(lua_State* iState, int iIndex)
{
    const int top = lua_gettop(iState);
    Diluculum::LuaValue value;
    try
    {
        value = Diluculum::ToLuaValue(iState, iIndex);
    }
    catch (const Diluculum::LuaError&)
    {
        check(lua_gettop(iState) == top);
        return;
    }
    check(lua_gettop(iState) == top);
    Diluculum::PushLuaValue(iState, value);
    check(lua_gettop(iState) == top + 1);
    const Diluculum::LuaValue again = Diluculum::ToLuaValue(iState, -1);
    check(again.type() == value.type());
    lua_settop(iState, top);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    lua_State* state = luaL_newstate();
    lua_newtable(state); // slot 1: keeps every table made, by number
    runProgram(state, iData, iSize);
    if (lua_gettop(state) > 1)
    {
        convert(state, -1);
        convert(state, 2);
    }
    lua_close(state);
    return 0;
}
