/*
 * Wraps a lua_State for the binding layer: the constructors either open a new state or adopt one.
 * Running text, a file or a chunk kept in the registry always ends in callChunk. It makes a
 * protected call, converts each result to a LuaValue and restores the stack. Failure statuses
 * become the binding's exception types through ThrowOnLuaError.
 */
#include "engine/LuaWithModel/LuaState.h"

#include "engine/LuaWithModel/LuaExceptions.h"
#include "engine/LuaWithModel/LuaUtils.h"
#include "platform/common/LogUtils.h"

namespace Diluculum
{

namespace
{
// What luaL_newstate installs, for states made with an allocator of their own: Lua ends the process
// after an error outside any protected call, so at least the reason is logged.
int logPanic(lua_State* iState)
{
    // The error message is on the stack's top.
    LogMessage("PANIC: unprotected error in call to Lua API (%s)", lua_tostring(iState, -1));
    return 0;
}

int openStandardLibraries(lua_State* iState)
{
    // Runs inside lua_cpcall, so an allocation refused while opening the libraries becomes a
    // status instead of a panic.
    luaL_openlibs(iState);
    return 0;
}
} // namespace

LuaState::LuaState(bool iOpenStandardLibraries) : fState(luaL_newstate()), fOwnsState(true)
{
    if (!fState)
        throw LuaError("Error opening Lua state.");
    if (iOpenStandardLibraries)
        luaL_openlibs(fState);
}

LuaState::LuaState(lua_Alloc iAlloc, void* iAllocData, bool iOpenStandardLibraries)
    : fState(lua_newstate(iAlloc, iAllocData)), fOwnsState(true)
{
    if (!fState)
        throw LuaError("Error opening Lua state.");
    // Installed before anything else runs in the state.
    lua_atpanic(fState, &logPanic);
    // Protected: a bounded allocator may refuse already here.
    const int status = iOpenStandardLibraries ? lua_cpcall(fState, &openStandardLibraries, nullptr) : 0;
    if (status != 0)
    {
        // Closed here because a constructor that throws never reaches the destructor.
        lua_close(fState);
        throw LuaError("Error opening Lua state.");
    }
}

// Not owned: the destructor leaves this state open.
LuaState::LuaState(lua_State* iState, bool iOpenStandardLibraries) : fState(iState), fOwnsState(false)
{
    if (!fState)
        throw LuaError("Constructor of 'LuaState' got a NULL pointer.");
    if (iOpenStandardLibraries)
        luaL_openlibs(fState);
}

LuaState::~LuaState()
{
    if (fOwnsState)
        lua_close(fState);
}

LuaValueList LuaState::doStringOrFile(bool iIsString, const std::string& iText)
{
    // Recorded before loading, so only the chunk's results are counted above it.
    const int top = lua_gettop(fState);
    // Counted even when the load fails.
    ++fChunksParsed;
    const int loadStatus = iIsString ? luaL_loadbuffer(fState, iText.data(), iText.size(), "line")
                                     : luaL_loadfile(fState, iText.c_str());
    // On failure the message is popped and thrown, leaving the stack at top.
    Impl::ThrowOnLuaError(fState, loadStatus);
    return callChunk(top);
}

int LuaState::compileString(const std::string& iText)
{
    ++fChunksParsed;
    int chunk = LUA_NOREF;
    // Protected: keeping it in the registry may need memory a bounded allocator refuses.
    Impl::RunProtected(fState,
                       [&](lua_State* iState)
                       {
                           Impl::ThrowOnLuaError(iState,
                                                 luaL_loadbuffer(iState, iText.data(), iText.size(), "line"));
                           // luaL_ref pops the chunk and returns its key. The chunk stays in the
                           // registry, so doCompiled can run it again.
                           chunk = luaL_ref(iState, LUA_REGISTRYINDEX);
                       });
    return chunk;
}

LuaValueList LuaState::doCompiled(int iChunk)
{
    const int top = lua_gettop(fState);
    // An unknown reference pushes nil; the call then fails with a run-time error.
    lua_rawgeti(fState, LUA_REGISTRYINDEX, iChunk);
    return callChunk(top);
}

LuaValueList LuaState::callChunk(int iTop)
{
    // LUA_MULTRET keeps every result, and 0 means no message handler.
    Impl::ThrowOnLuaError(fState, lua_pcall(fState, 0, LUA_MULTRET, 0));

    // Example: top 2 and a chunk returning three values give a stack top of 5, so indices 3 to 5
    // are read.
    const int count = lua_gettop(fState) - iTop;
    LuaValueList results;
    results.reserve(count);
    try
    {
        for (int i = iTop + 1; i <= iTop + count; ++i)
            results.push_back(ToLuaValue(fState, i));
    }
    catch (...)
    {
        // A failed conversion still leaves the stack at iTop.
        lua_settop(fState, iTop);
        throw;
    }
    lua_settop(fState, iTop);
    return results;
}

LuaVariable LuaState::operator[](const std::string& iName) const
{
    // The variable is keyed by its name as a string value.
    return LuaVariable(fState, LuaValue(iName));
}

} // namespace Diluculum
