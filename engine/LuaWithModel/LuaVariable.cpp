#include "engine/LuaWithModel/LuaVariable.h"

#include "engine/LuaWithModel/LuaExceptions.h"
#include "engine/LuaWithModel/LuaUtils.h"

namespace Diluculum
{

namespace
{

// Pushes the value of iKey in the table on top of the stack, replacing the table with it.
void replaceByField(lua_State* iState, const LuaValue& iKey)
{
    PushLuaValue(iState, iKey);
    lua_gettable(iState, -2);
    lua_remove(iState, -2);
}

void requireTable(lua_State* iState)
{
    if (!lua_istable(iState, -1))
        throw TypeMismatchError("table", lua_typename(iState, lua_type(iState, -1)));
}

// Pushes the table that holds the last key: the globals, then every key but the last, each a table.
void pushContainer(lua_State* iState, const LuaValueList& iKeys)
{
    lua_pushvalue(iState, LUA_GLOBALSINDEX);
    for (size_t i = 0; i + 1 < iKeys.size(); ++i)
    {
        replaceByField(iState, iKeys[i]);
        requireTable(iState);
    }
}

} // namespace

LuaVariable::LuaVariable(lua_State* iState, const LuaValue& iGlobalName) : fState(iState), fKeys{iGlobalName}
{
}

LuaVariable LuaVariable::operator[](const LuaValue& iKey) const
{
    LuaValueList keys = fKeys;
    keys.push_back(iKey);
    return LuaVariable(fState, keys);
}

LuaVariable& LuaVariable::operator=(const LuaValue& iValue)
{
    // Protected: a metamethod of the tables on the way may raise.
    Impl::RunProtected(fState,
                       [&](lua_State* iState)
                       {
                           pushContainer(iState, fKeys);
                           PushLuaValue(iState, fKeys.back());
                           PushLuaValue(iState, iValue);
                           lua_settable(iState, -3);
                           lua_pop(iState, 1);
                       });
    return *this;
}

LuaValue LuaVariable::value() const
{
    LuaValue result;
    Impl::RunProtected(fState,
                       [&](lua_State* iState)
                       {
                           pushContainer(iState, fKeys);
                           replaceByField(iState, fKeys.back());
                           result = ToLuaValue(iState, -1);
                           lua_pop(iState, 1);
                       });
    return result;
}

} // namespace Diluculum
