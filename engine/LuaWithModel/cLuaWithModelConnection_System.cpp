// The system and debugging methods of cpp: alerts, the log and trace switch, errors, debug modes, proc.
#include "engine/LuaWithModel/cLuaWithModelConnection.h"

#include "engine/LuaWithModel/LuaDebugging.h"
#include "engine/LuaWithModel/LuaExceptions.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"

using Diluculum::LuaValue;
typedef cLuaWithModelConnection::tList tList;

tList cLuaWithModelConnection::alert(const tList& iParams)
{
    checkArguments(iParams, "s", "alert() Bad parameters!");
    ShowAlert(iParams[0].asString());
    return {};
}

tList cLuaWithModelConnection::textEditDialog(const tList& iParams)
{
    checkArguments(iParams, "ss", "textEditDialog() Bad parameters!");
    return {LuaValue(TextEditDialog(iParams[0].asString(), iParams[1].asString()))};
}

tList cLuaWithModelConnection::trace(const tList& iParams)
{
    checkArguments(iParams, "s", "trace() Bad parameters!");
    QRV_TRACE("LUA_TRACE:%s", iParams[0].asString().c_str());
    return {};
}

tList cLuaWithModelConnection::traceEnable(const tList& iParams)
{
    checkArguments(iParams, "b", "traceEnable() Bad parameters!");
    const bool on = iParams[0].asBoolean();
    if (IsTraceEnabled())
        LogMessage("lua traceEnable(%d) pre", on ? 1 : 0);
    SetTraceEnabled(on);
    if (IsTraceEnabled())
        LogMessage("lua traceEnable(%d) post", on ? 1 : 0);
    return {};
}

tList cLuaWithModelConnection::debug(const tList&)
{
    return {}; // a place for a native breakpoint
}

tList cLuaWithModelConnection::luaThrow(const tList& iParams)
{
    checkArguments(iParams, "s", "luaThrow() Bad parameters!");
    logLuaCallstack(fLuaState->getState());
    QRV_THROW(Diluculum::LuaRunTimeError(iParams[0].asString()));
}

tList cLuaWithModelConnection::luaDebugHookEnable(const tList& iParams)
{
    checkArguments(iParams, "nb", "luaDebugHookEnable() Bad parameters!");
    const bool on = iParams[1].asBoolean();
    lua_State* state = fLuaState->getState();
    switch (iParams[0].asInteger())
    {
    case eLuaDebugMode_Trace:
        fLuaTraceEnabled = on;
        break;
    case eLuaDebugMode_Callstack:
        fLuaCallstackEnabled = on;
        break;
    case eLuaDebugMode_Profile:
        fLuaProfileEnabled = on;
        if (!on)
            fGlobals->saveTextResource("user", "Settings/lua_profile_report.txt", false,
                                       buildLuaProfileReport(state));
        break;
    default:
        break;
    }
    updateLuaDebugHook(state, fLuaTraceEnabled, fLuaCallstackEnabled, fLuaProfileEnabled);
    return {};
}

int cLuaWithModelConnection::fastProc(lua_State* iState)
{
    const int count = lua_gettop(iState) - 2;
    if (!fListener || count < 0 || count > iHardCodedLuaListener::kMaxFastProcValues ||
        lua_type(iState, 2) != LUA_TSTRING)
        return -1;
    const char* name = lua_tostring(iState, 2); // up to a zero, as the general path reads it
    double values[iHardCodedLuaListener::kMaxFastProcValues];
    for (int i = 0; i < count; ++i)
    {
        if (lua_type(iState, i + 3) != LUA_TNUMBER)
            return -1;
        values[i] = lua_tonumber(iState, i + 3);
    }
    if (!fListener->procNumbers(name, count, values))
        return -1;
    QRV_TRACE("lua proc(%s)", name);
    lua_settop(iState, 0);
    return 0;
}

tList cLuaWithModelConnection::proc(const tList& iParams)
{
    if (!fListener)
        fail("Expected hardCodedListener!");
    checkArguments(iParams, "s.", "proc() Bad parameters!");
    const std::string& name = iParams[0].asString();
    QRV_TRACE("lua proc(%s)", name.c_str());
    tList results;
    fListener->proc(name, iParams, results);
    return results;
}
