#pragma once

#include "engine/LuaWithModel/LuaValue.h"

namespace Diluculum
{

// A Lua variable named by a global and a chain of fields below it, read and written on demand.
class LuaVariable
{
public:
    LuaVariable(lua_State* iState, const LuaValue& iGlobalName);

    // The field iKey of this variable's table.
    LuaVariable operator[](const LuaValue& iKey) const;

    // Stores iValue at the variable. Lua errors (of metamethods, say) arrive as the typed exceptions.
    LuaVariable& operator=(const LuaValue& iValue);
    LuaValue value() const;

private:
    LuaVariable(lua_State* iState, const LuaValueList& iKeys) : fState(iState), fKeys(iKeys) {}

    lua_State* fState;
    LuaValueList fKeys; // the global's name first; never empty
};

} // namespace Diluculum
