#pragma once

#include "engine/LuaWithModel/LuaValue.h"

#include <cstddef>
#include <string>
#include <type_traits>

namespace Diluculum
{

// Deepest table nesting that crosses between Lua and native code; deeper tables are refused with a
// LuaTypeError instead of exhausting the native or the Lua stack.
constexpr int kMaxTableDepth = 64;

// Most keys and values (all levels together) one conversion from Lua makes: generous for real data, and a
// bound on the time a script value can make a native method (or the audio thread) spend converting. A
// table met twice in one conversion is refused as well.
constexpr size_t kMaxConvertedValues = 100000;

// Pushes one Lua value made from iValue.
void PushLuaValue(lua_State* iState, const LuaValue& iValue);

// The value of the stack slot iIndex (negative counts from the top); the slot stays on the stack.
LuaValue ToLuaValue(lua_State* iState, int iIndex);

namespace Impl
{

// Nothing for status 0; otherwise throws the error type of the Lua status with the message on the stack.
void ThrowOnLuaError(lua_State* iState, int iStatus);

// Raises a Lua error naming the running native function; only from a function Lua called.
[[noreturn]] void RaiseLuaCallError(lua_State* iState, const std::string& iMessage);

// Runs iBody(iState, iContext) in protected mode, so that a Lua error raised inside becomes the typed
// exception of its status instead of ending the process; iBody's own exceptions pass through unchanged.
// iBody sees a fresh stack frame: the values below it are out of its reach.
void RunProtected(lua_State* iState, void (*iBody)(lua_State*, void*), void* iContext);

template <class tBody> void RunProtected(lua_State* iState, tBody&& iBody)
{
    RunProtected(
        iState,
        [](lua_State* iInner, void* iContext)
        { (*static_cast<std::remove_reference_t<tBody>*>(iContext))(iInner); },
        const_cast<void*>(static_cast<const void*>(&iBody)));
}

} // namespace Impl
} // namespace Diluculum
