#pragma once
// The byte code of fuzz_lua_value: each byte picks an operation on a Lua stack, built through the C API
// (never compiled), so shared, self-holding, wide and deep tables and every value type can be made.
#include <cstdint>

enum eLuaValueOp : uint8_t
{
    eLuaValueOp_Nil,
    eLuaValueOp_Boolean,  // + 1 byte
    eLuaValueOp_Number,   // + 8 bytes, a double as stored in memory
    eLuaValueOp_String,   // + length byte + that many bytes
    eLuaValueOp_NewTable, // pushes a new table and keeps it as table number (count of tables so far)
    eLuaValueOp_TableRef, // + 1 byte b: pushes kept table (b % count) + 1
    eLuaValueOp_Set,      // + 1 byte b: pops value and key and stores them in kept table (b % count) + 1
    eLuaValueOp_Function, // + 1 byte: odd pushes a native closure with an upvalue, even a bare function
    eLuaValueOp_UserData, // + 1 byte: its size (up to 31)
    eLuaValueOp_Count
};
