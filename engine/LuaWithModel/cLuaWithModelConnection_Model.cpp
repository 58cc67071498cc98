// The model methods of cpp: parameters, meta parameters and sets, hooks, relation parameters.
#include "engine/LuaWithModel/cLuaWithModelConnection.h"

#include "engine/LuaWithModel/LuaExceptions.h"
#include "engine/LuaWithModel/cAlternativeHandleTarget.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/ParamSets.h"
#include "platform/common/Model/cModelSync.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <stdexcept>

using Diluculum::LuaValue;
typedef cLuaWithModelConnection::tList tList;

// Answers a number for every parameter that is not a string, so a boolean written by set comes
// back as 1 or 0, and any stored value comes back at float precision.
tList cLuaWithModelConnection::get(const tList& iParams)
{
    checkArguments(iParams, "s", "get() Bad parameters!");
    const std::string& name = iParams[0].asString();
    const int id = fStore->lookupId(name.c_str());
    if (id < 0)
    {
        QRV_TRACE("lua model->get(%s) -DOES NOT EXIST", name.c_str());
        fail("ModelGet : Unknown model object! " + name);
    }
    if (fStore->isString(id))
    {
        std::string text;
        fStore->getString(id, text);
        QRV_TRACE("lua model->get(%s) : %s", name.c_str(), text.c_str());
        return {LuaValue(text)};
    }
    const float value = fStore->getFloat(id);
    QRV_TRACE("lua model->get(%s) : %f", name.c_str(), value);
    return {LuaValue(value)};
}

// iIndex must be an absolute stack index, as fastGet and fastSet pass 2, because the cache table
// pushed above it would shift a relative one; the stack is left as it was on return.
int cLuaWithModelConnection::cachedId(lua_State* iState, int iIndex)
{
    lua_rawgeti(iState, LUA_REGISTRYINDEX, fNameCacheRef);
    lua_pushvalue(iState, iIndex);
    lua_rawget(iState, -2);
    // The table is within reach of a script (the debug library): an entry that is no id counts as a miss.
    const double cached = lua_type(iState, -1) == LUA_TNUMBER ? lua_tonumber(iState, -1) : -1.0;
    lua_pop(iState, 1);
    // A cached number is trusted only while it is below the store's object count, so a
    // script-written 500 in a store of 10 objects falls through to a fresh lookup.
    if (cached >= 0 && cached < fStore->getNumObjects())
    {
        lua_pop(iState, 1);
        return static_cast<int>(cached);
    }
    // The store reads the name up to its first zero byte, as the general methods pass it.
    const int id = fStore->lookupId(lua_tostring(iState, iIndex));
    if (id >= 0) // an unknown name may be created later: only found ones are kept
    {
        lua_pushvalue(iState, iIndex);
        lua_pushinteger(iState, id);
        lua_rawset(iState, -3);
    }
    lua_pop(iState, 1);
    return id;
}

int cLuaWithModelConnection::fastGet(lua_State* iState)
{
    // Exactly the object and one string name: cpp:get("Cutoff") puts cpp at index 1 and "Cutoff"
    // at 2, and any other shape goes to the general get.
    if (lua_gettop(iState) != 2 || lua_type(iState, 2) != LUA_TSTRING)
        return -1;
    const int id = cachedId(iState, 2);
    if (id < 0)
        return -1;
    const char* name = lua_tostring(iState, 2);
    if (fStore->isString(id))
    {
        std::string text;
        fStore->getString(id, text);
        QRV_TRACE("lua model->get(%s) : %s", name, text.c_str());
        // One result is left on the stack, and the returned count tells Lua so.
        lua_pushstring(iState, text.c_str());
        return 1;
    }
    const float value = fStore->getFloat(id);
    QRV_TRACE("lua model->get(%s) : %f", name, value);
    lua_pushnumber(iState, value);
    return 1;
}

int cLuaWithModelConnection::fastSet(lua_State* iState)
{
    // The object, a string name and a value of one of the three kinds set can write; a nil or
    // table value is left to the general set, which raises its error.
    if (lua_gettop(iState) != 3 || lua_type(iState, 2) != LUA_TSTRING)
        return -1;
    const int type = lua_type(iState, 3);
    if (type != LUA_TSTRING && type != LUA_TNUMBER && type != LUA_TBOOLEAN)
        return -1;
    const int id = cachedId(iState, 2);
    if (id < 0)
        return -1;
    const char* name = lua_tostring(iState, 2);
    if (type == LUA_TSTRING)
        writeText(id, name, lua_tostring(iState, 3));
    else if (type == LUA_TNUMBER)
        writeNumber(id, name, lua_tonumber(iState, 3));
    else
        writeBoolean(id, name, lua_toboolean(iState, 3) != 0);
    // Clears the arguments so that the call returns no results, matching the general set's empty
    // list.
    lua_settop(iState, 0);
    return 0;
}

void cLuaWithModelConnection::writeText(int iId, const char* iName, const char* iText)
{
    QRV_TRACE("lua model->set(%s) : %s", iName, iText);
    fStore->setString(iId, iText, -1);
}

// The store keeps floats only, so a script's 0.1 is stored as 0.100000001490116.
void cLuaWithModelConnection::writeNumber(int iId, const char* iName, double iValue)
{
    QRV_TRACE("lua model->set(%s) : %f", iName, iValue);
    fStore->setFloat(iId, static_cast<float>(iValue));
}

// Booleans are stored as the floats 1 and 0, which is why get later returns them as numbers.
void cLuaWithModelConnection::writeBoolean(int iId, const char* iName, bool iValue)
{
    QRV_TRACE("lua model->set(%s) : %s", iName, iValue ? "true (1)" : "false (0)");
    fStore->setFloat(iId, iValue ? 1.0f : 0.0f);
}

tList cLuaWithModelConnection::set(const tList& iParams)
{
    return setOrCreate(iParams, false);
}

tList cLuaWithModelConnection::create(const tList& iParams)
{
    return setOrCreate(iParams, true);
}

// A string name and exactly one value. set fails on an unknown name; create makes the parameter
// and writes the value once, and on an existing name it returns without touching it.
tList cLuaWithModelConnection::setOrCreate(const tList& iParams, bool iCreate)
{
    checkArguments(iParams, "s*", "setOrCreate Bad parameters!");
    const std::string& name = iParams[0].asString();
    const LuaValue& value = iParams[1];
    int id = fStore->lookupId(name.c_str());
    if (id < 0)
    {
        if (!iCreate)
            fail("setOrCreate() : Unknown model object! : " + name);
        QRV_TRACE("lua model->create(%s)", name.c_str());
        // A string value makes the second argument 1, any other value 0.
        id = fStore->createObject(name.c_str(), value.type() == LUA_TSTRING ? 1 : 0);
    }
    else if (iCreate)
        return {}; // an existing parameter keeps its kind and value

    switch (value.type())
    {
    case LUA_TSTRING:
        writeText(id, name.c_str(), value.asString().c_str());
        break;
    case LUA_TNUMBER:
        writeNumber(id, name.c_str(), value.asNumber());
        break;
    case LUA_TBOOLEAN:
        writeBoolean(id, name.c_str(), value.asBoolean());
        break;
    // create tolerates a nil or table value and leaves the new parameter with whatever the store
    // gave it, while set raises an error.
    default:
        if (!iCreate)
            fail("ModelSet : Unknown type! " + name);
        break;
    }
    return {};
}

tList cLuaWithModelConnection::createMeta(const tList& iParams)
{
    if (iParams.size() != 3 || iParams[0].type() != LUA_TSTRING || iParams[1].type() != LUA_TSTRING)
        fail("createMeta Bad parameters 1!");
    const std::string& name = iParams[0].asString();
    const std::string& metaName = iParams[1].asString();
    const LuaValue& value = iParams[2];
    // A meta name beginning "Set_" adds the parameter to a set instead: name "Osc1" with meta
    // "Set_Voices" adds Osc1 to the set "Voices".
    if (metaName.compare(0, 4, "Set_") == 0)
    {
        addParamToSet(fStore, metaName.substr(4), name.c_str());
        return {};
    }
    // Otherwise the meta parameter is named after both parts, so "Osc1" and "Min" make "Osc1.Min",
    // a float or a string as the value is.
    const std::string metaParam = name + "." + metaName;
    if (value.type() == LUA_TNUMBER)
        Model::findOrCreateFloatObject(fStore, metaParam.c_str(), static_cast<float>(value.asNumber()));
    else if (value.type() == LUA_TSTRING)
        Model::findOrCreateStringObject(fStore, metaParam.c_str(), value.asString().c_str());
    else
        fail("createMeta Bad parameters 2!");
    return {};
}

tList cLuaWithModelConnection::nameToId(const tList& iParams)
{
    checkArguments(iParams, "s", "nameToId() Bad parameters!");
    QRV_TRACE("lua nameToId(%s)", iParams[0].asString().c_str());
    // The store's id, or its negative answer for an unknown name, is passed to the script as it
    // is.
    return {LuaValue(fStore->lookupId(iParams[0].asString().c_str()))};
}

tList cLuaWithModelConnection::objectExists(const tList& iParams)
{
    checkArguments(iParams, "s", "objectExists() Bad parameters!");
    QRV_TRACE("lua objectExists(%s)", iParams[0].asString().c_str());
    return {LuaValue(fStore->lookupId(iParams[0].asString().c_str()) >= 0)};
}

// The names come back through the global _getParamSetReturn, not as a return value. An unknown
// name, or a parameter that is not a string, leaves that list empty.
tList cLuaWithModelConnection::getParamSet(lua_State* iState, const tList& iParams)
{
    checkArguments(iParams, "s", "getParamSet() Bad parameters!");
    std::vector<std::string> names;
    const int setId = fStore->lookupId(iParams[0].asString().c_str());
    if (setId >= 0 && fStore->isString(setId))
    {
        std::vector<int32_t> ids;
        Model::readParamSet(fStore, setId, ids); // a set is bytes anyone may write: bad ids are skipped
        for (int32_t id : ids)
            names.push_back(fStore->idToName(id));
    }
    setGlobalList(iState, "_getParamSetReturn", names);
    return {};
}

tList cLuaWithModelConnection::onChangeHook(const tList& iParams)
{
    checkArguments(iParams, "sn", "onChangeHook() Bad parameters!");
    const std::string& name = iParams[0].asString();
    QRV_TRACE("lua onChange(%s)", name.c_str());
    const int id = fStore->lookupId(name.c_str());
    if (id < 0)
        fail("onChangeHook() no such param " + name);
    // A listen id may be used by one hook only, and a parameter may have one live hook at a time;
    // after an unhook leaves its list empty, it may be hooked again.
    const int32_t listenId = iParams[1].asInteger();
    if (fParamByLuaListenId.count(listenId))
        fail("onChangeHook() luaListenId aldready hooked! " + name);
    auto hooks = fLuaListenIdsByParam.find(id);
    if (hooks != fLuaListenIdsByParam.end() && !hooks->second.empty())
        fail("onChangeHook() tried to hook cpp twice! " + name);

    if (hooks == fLuaListenIdsByParam.end())
    {
        // Registered before anything is recorded, so a full store leaves both maps unchanged.
        registerHookListener(id, name);
        fLuaListenIdsByParam[id] = {listenId};
    }
    else
        hooks->second.push_back(listenId); // listened to since its first hook
    fParamByLuaListenId[listenId] = id;
    return {};
}

// For a parameter named "Cutoff", a nonzero "Cutoff.AudioToGui" puts the listener on the
// alternative handle, with the shared target. Without that flag, or without the alternative
// handle, the listener goes on this object's own handle with no target.
void cLuaWithModelConnection::registerHookListener(int iId, const std::string& iName)
{
    if (fAlternativeHandle)
    {
        const int audioToGui = fStore->lookupId((iName + ".AudioToGui").c_str());
        const float flag = audioToGui >= 0 ? fStore->getFloat(audioToGui) : 0.0f;
        if (flag == flag && flag != 0.0f) // NaN counts as zero
        {
            if (!fAlternativeTarget)
                fAlternativeTarget = std::make_shared<cAlternativeHandleTarget>(this);
            fStore->addListener(fAlternativeHandle, iId, -1, fAlternativeTarget.get());
            return;
        }
    }
    fStore->addListener(fOwnHandle, iId, -1, nullptr);
}

// Only the script's bookkeeping changes: the store listener stays, and the parameter keeps its now
// possibly empty list, so a later hook skips registering.
tList cLuaWithModelConnection::onChangeUnhook(const tList& iParams)
{
    checkArguments(iParams, "n", "onChangeUnhook() Bad parameters!");
    const int32_t listenId = iParams[0].asInteger();
    auto param = fParamByLuaListenId.find(listenId);
    if (param == fParamByLuaListenId.end())
        fail("onChangeUnhook() no such luaListenId");
    // Every listen id in fParamByLuaListenId has its parameter's entry here too, so this finds
    // that entry and creates nothing.
    std::vector<int32_t>& hooks = fLuaListenIdsByParam[param->second];
    auto hook = std::find(hooks.begin(), hooks.end(), listenId);
    if (hook != hooks.end())
        hooks.erase(hook);
    fParamByLuaListenId.erase(param);
    return {};
}

// Delivers what is queued on the alternative handle now; without that handle it does nothing.
tList cLuaWithModelConnection::flushCustomObserver(const tList&)
{
    if (fAlternativeHandle)
        fStore->dispatchNotifications(fAlternativeHandle);
    return {};
}

tList cLuaWithModelConnection::flushModelSync(const tList&)
{
    fModelSync->doSync();
    return {};
}

tList cLuaWithModelConnection::createRelationSpecParam(const tList& iParams)
{
    checkArguments(iParams, "n", "createRelationSpecParam() Bad parameters!");
    try
    {
        fModelSync->hookRelationSpecParam(iParams[0].asInteger()); // refuses ids out of range
    }
    catch (void*)
    {
        throw; // Lua's own unwinding
    }
    catch (const std::exception& e)
    {
        fail(e.what());
    }
    catch (...)
    {
        QRV_THROW(std::runtime_error("createRelationSpecParam() unknown exception"));
    }
    return {};
}

// Rounds through float, the store's precision, so a script can compare a value with what get would
// return: 0.1 becomes 0.100000001490116.
tList cLuaWithModelConnection::truncToFloat(const tList& iParams)
{
    checkArguments(iParams, "n", "truncToFloat() Bad parameters!");
    return {LuaValue(static_cast<double>(static_cast<float>(iParams[0].asNumber())))};
}

tList cLuaWithModelConnection::modelDebugDump(const tList&)
{
    fGlobals->writeModelDebugDump(fStore, false, nullptr);
    return {};
}
