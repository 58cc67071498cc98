#include "engine/LuaWithModel/LuaUtils.h"

#include "engine/LuaWithModel/LuaExceptions.h"

#include <cstring>
#include <exception>
#include <unordered_set>
#include <utility>

namespace Diluculum
{

namespace
{

// Every level of a conversion needs at most this many free slots: a key, a value and a function copy.
constexpr int kSlotsPerLevel = 3;

void checkStack(lua_State* iState, const char* iFunction)
{
    if (!lua_checkstack(iState, kSlotsPerLevel))
        throw LuaTypeError(std::string("Lua stack exhausted in call to '") + iFunction + "()'");
}

void checkDepth(int iDepth, const char* iFunction)
{
    if (iDepth >= kMaxTableDepth)
        throw LuaTypeError(std::string("Table nested deeper than ") + std::to_string(kMaxTableDepth) +
                           " levels found in call to '" + iFunction + "()'");
}

// lua_load reader that hands over one block once.
struct BlockReader
{
    const char* fData;
    size_t fSize;
};

const char* readBlock(lua_State*, void* iReader, size_t* oSize)
{
    BlockReader* reader = static_cast<BlockReader*>(iReader);
    *oSize = reader->fSize;
    reader->fSize = 0;
    return *oSize ? reader->fData : nullptr;
}

int appendToBlock(lua_State*, const void* iPiece, size_t iSize, void* iBlock)
{
    static_cast<std::string*>(iBlock)->append(static_cast<const char*>(iPiece), iSize);
    return 0;
}

void pushValue(lua_State* iState, const LuaValue& iValue, int iDepth)
{
    checkStack(iState, "PushLuaValue");
    switch (iValue.type())
    {
    case LUA_TNIL:
        lua_pushnil(iState);
        break;
    case LUA_TBOOLEAN:
        lua_pushboolean(iState, iValue.asBoolean());
        break;
    case LUA_TNUMBER:
        lua_pushnumber(iState, iValue.asNumber());
        break;
    case LUA_TSTRING:
        lua_pushstring(iState, iValue.asString().c_str());
        break;
    case LUA_TTABLE:
    {
        checkDepth(iDepth, "PushLuaValue");
        lua_newtable(iState);
        for (const auto& [key, value] : iValue.asTableRef())
        {
            // Lua tables hold neither nil nor NaN keys; storing one would raise outside any protected call.
            if (key.type() == LUA_TNIL || (key.type() == LUA_TNUMBER && key.asNumber() != key.asNumber()))
                continue;
            pushValue(iState, key, iDepth + 1);
            pushValue(iState, value, iDepth + 1);
            lua_rawset(iState, -3);
        }
        break;
    }
    case LUA_TFUNCTION:
    {
        const LuaFunction& function = iValue.asFunction();
        if (function.getKind() == LuaFunction::eFunctionKind_Bytecode)
        {
            BlockReader reader{static_cast<const char*>(function.getData()), function.getSize()};
            Impl::ThrowOnLuaError(iState, lua_load(iState, readBlock, &reader, "Diluculum Lua chunk"));
        }
        else
        {
            lua_CFunction native = function.getCFunction();
            if (!native)
                throw LuaTypeError("Malformed native function found in call to 'PushLuaValue()'");
            lua_pushcfunction(iState, native);
        }
        break;
    }
    case LUA_TUSERDATA:
    {
        const LuaUserData& userData = iValue.asUserData();
        void* block = lua_newuserdata(iState, userData.getSize());
        if (userData.getSize())
            std::memcpy(block, userData.getData(), userData.getSize());
        break;
    }
    default:
        throw LuaTypeError("Unsupported type found in call to 'PushLuaValue()': " +
                           std::to_string(iValue.type()) + " (typename: '" + iValue.typeName() + "')");
    }
}

// What one conversion from Lua has seen so far: the tables entered and the values made.
struct tConversion
{
    std::unordered_set<const void*> fTables;
    size_t fNodes = 0;
};

LuaValue toValue(lua_State* iState, int iIndex, int iDepth, tConversion& ioConversion)
{
    // Every value counts, keys included, so the work of one conversion is bounded whatever the shape.
    if (++ioConversion.fNodes > kMaxConvertedValues)
        throw LuaTypeError("Table with more than " + std::to_string(kMaxConvertedValues) +
                           " keys and values found in call to 'ToLuaValue()'");
    const int type = lua_type(iState, iIndex);
    switch (type)
    {
    case LUA_TNIL:
        return LuaValue();
    case LUA_TBOOLEAN:
        return LuaValue(lua_toboolean(iState, iIndex) != 0);
    case LUA_TNUMBER:
        return LuaValue(static_cast<double>(lua_tonumber(iState, iIndex)));
    case LUA_TSTRING:
        return LuaValue(lua_tostring(iState, iIndex));
    case LUA_TTABLE:
    {
        // A table met again (shared by two keys, or holding itself) would be copied at every reference:
        // work that doubles with each level of sharing.
        if (!ioConversion.fTables.insert(lua_topointer(iState, iIndex)).second)
            throw LuaTypeError(
                "Table reached twice (shared or holding itself) found in call to 'ToLuaValue()'");
        checkDepth(iDepth, "ToLuaValue");
        checkStack(iState, "ToLuaValue");
        if (iIndex < 0 && iIndex > LUA_REGISTRYINDEX)
            iIndex = lua_gettop(iState) + iIndex + 1;
        LuaValueMap map;
        lua_pushnil(iState);
        while (lua_next(iState, iIndex))
        {
            LuaValue key = toValue(iState, -2, iDepth + 1, ioConversion);
            map[std::move(key)] = toValue(iState, -1, iDepth + 1, ioConversion);
            lua_pop(iState, 1);
        }
        return LuaValue(std::move(map));
    }
    case LUA_TFUNCTION:
    {
        checkStack(iState, "ToLuaValue");
        if (lua_iscfunction(iState, iIndex))
        {
            // Only the pointer crosses: a closure's code would read nil where its string, thread or file
            // was, and crash, when the copy is called.
            if (lua_getupvalue(iState, iIndex, 1))
                throw LuaTypeError("Native function with upvalues found in call to 'ToLuaValue()'");
            return LuaValue(lua_tocfunction(iState, iIndex));
        }
        std::string bytecode;
        lua_pushvalue(iState, iIndex);
        lua_dump(iState, appendToBlock, &bytecode);
        lua_pop(iState, 1);
        return LuaValue(LuaFunction(bytecode.data(), bytecode.size()));
    }
    case LUA_TUSERDATA:
        return LuaValue(LuaUserData(lua_touserdata(iState, iIndex), lua_objlen(iState, iIndex)));
    default:
        throw LuaTypeError("Unsupported type found in call to 'ToLuaValue()': " + std::to_string(type) +
                           " (typename: '" + lua_typename(iState, type) + "')");
    }
}

// Restores the stack top when a conversion fails half-way.
template <class tConversion> auto keepingTopOnFailure(lua_State* iState, tConversion&& iConversion)
{
    const int top = lua_gettop(iState);
    try
    {
        return iConversion();
    }
    catch (void*)
    {
        throw; // Lua's own unwinding: its protected call restores the stack
    }
    catch (...)
    {
        lua_settop(iState, top);
        throw;
    }
}

} // namespace

void PushLuaValue(lua_State* iState, const LuaValue& iValue)
{
    keepingTopOnFailure(iState, [&] { pushValue(iState, iValue, 0); });
}

LuaValue ToLuaValue(lua_State* iState, int iIndex)
{
    tConversion conversion;
    return keepingTopOnFailure(iState, [&] { return toValue(iState, iIndex, 0, conversion); });
}

namespace Impl
{

void ThrowOnLuaError(lua_State* iState, int iStatus)
{
    if (iStatus == 0)
        return;
    std::string message = "Sorry, there is no additional information about this error.";
    if (lua_gettop(iState) > 0 && lua_isstring(iState, -1))
    {
        size_t length = 0;
        const char* text = lua_tolstring(iState, -1, &length);
        message.assign(text, length);
        lua_pop(iState, 1);
    }
    switch (iStatus)
    {
    case LUA_ERRRUN:
        throw LuaRunTimeError(message);
    case LUA_ERRSYNTAX:
        throw LuaSyntaxError(message);
    case LUA_ERRMEM:
        throw LuaMemoryError(message);
    case LUA_ERRERR:
        throw LuaErrorError(message);
    case LUA_ERRFILE:
        throw LuaFileError(message);
    default:
        throw LuaError("Unknown Lua return code passed to 'Diluculum::Impl::ThrowOnLuaError()'.");
    }
}

void RaiseLuaCallError(lua_State* iState, const std::string& iMessage)
{
    std::string name;
    lua_Debug record;
    if (lua_getstack(iState, 0, &record) && lua_getinfo(iState, "n", &record) && record.name)
        name = record.name;
    const std::string text = "Error found when calling '" + name + "': " + iMessage;
    lua_pushlstring(iState, text.data(), text.size());
    lua_error(iState); // a C++ throw in this Lua build: the strings above are destroyed on the way out
    __builtin_unreachable();
}

namespace
{

struct ProtectedCall
{
    void (*fBody)(lua_State*, void*);
    void* fContext;
    std::exception_ptr fError;
};

int runProtectedCall(lua_State* iState)
{
    ProtectedCall* call = static_cast<ProtectedCall*>(lua_touserdata(iState, 1));
    lua_pop(iState, 1);
    try
    {
        call->fBody(iState, call->fContext);
    }
    catch (void*)
    {
        throw; // a Lua error: lua_cpcall turns it into its status
    }
    catch (...)
    {
        call->fError = std::current_exception();
    }
    return 0;
}

} // namespace

void RunProtected(lua_State* iState, void (*iBody)(lua_State*, void*), void* iContext)
{
    ProtectedCall call{iBody, iContext, nullptr};
    const int status = lua_cpcall(iState, runProtectedCall, &call);
    if (call.fError)
        std::rethrow_exception(call.fError);
    ThrowOnLuaError(iState, status);
}

} // namespace Impl
} // namespace Diluculum
