/*
 * Binds native classes to Lua. A class table holding the methods, the constructor and the
 * destructor is registered as a global and also under the class's name in a global table of class
 * metatables. Every object that reaches Lua is a full userdata InstanceBox carrying that
 * metatable. Each box is also recorded, box to class name, in a registry table with weak keys,
 * which is how a userdata is recognised as an object of a given class before its pointer is used.
 * CallConstructor makes owned boxes and PublishObject unowned ones, while CallDestructor, reached
 * as delete or __gc, destroys only owned objects and clears the box.
 */
#include "engine/LuaWithModel/LuaWrappers.h"

#include "engine/LuaWithModel/LuaExceptions.h"
#include "engine/LuaWithModel/LuaUtils.h"

#include <cstring>
#include <memory>

namespace Diluculum
{
namespace Impl
{

namespace
{

// Raw global under which class names map to their metatables; RegisterClass creates it and
// pushClassMetatable reads it.
const char* const kClassMetatablesName = "__Diluculum__Class_Metatables";
const char* const kUnknownException = "Unknown exception caught by wrapper.";

// Its address is the registry key of the weak table box -> class name of every box made here.
const char kBoxRegistryKey = 0;

void pushBoxRegistryKey(lua_State* iState)
{
    // Only the address of kBoxRegistryKey matters: it is unique in the process, so no string key
    // in the registry can collide with it.
    lua_pushlightuserdata(iState, const_cast<char*>(&kBoxRegistryKey));
}

// Pushes the box registry, creating it on first use.
void pushBoxRegistry(lua_State* iState)
{
    pushBoxRegistryKey(iState);
    lua_rawget(iState, LUA_REGISTRYINDEX);
    if (lua_istable(iState, -1))
        return;
    lua_pop(iState, 1);
    lua_newtable(iState);
    lua_newtable(iState); // its metatable: weak keys, so boxes stay collectable
    lua_pushstring(iState, "__mode");
    lua_pushstring(iState, "k");
    lua_rawset(iState, -3);
    lua_setmetatable(iState, -2);
    pushBoxRegistryKey(iState);
    // Stores the new table under the key and keeps a copy on the stack, so both branches end with
    // exactly one table pushed.
    lua_pushvalue(iState, -2);
    lua_rawset(iState, LUA_REGISTRYINDEX);
}

// The box at iIndex when it is a box made here of iClassName (of any class for null); null otherwise.
InstanceBox* findInstanceBox(lua_State* iState, int iIndex, const char* iClassName)
{
    if (lua_type(iState, iIndex) != LUA_TUSERDATA)
        return nullptr;
    // Turns a relative index into an absolute one, since the pushes below would shift it;
    // pseudo-indices at or below LUA_REGISTRYINDEX are left as they are.
    if (iIndex < 0 && iIndex > LUA_REGISTRYINDEX)
        iIndex = lua_gettop(iState) + iIndex + 1;
    pushBoxRegistryKey(iState);
    lua_rawget(iState, LUA_REGISTRYINDEX);
    bool isBox = false;
    // Without the registry table no box was ever recorded, so nothing counts as a box.
    if (lua_istable(iState, -1))
    {
        lua_pushvalue(iState, iIndex);
        lua_rawget(iState, -2);
        // A box of another class maps to a different name, so a method of one class refuses an
        // object of another.
        isBox = lua_type(iState, -1) == LUA_TSTRING &&
                (!iClassName || std::strcmp(lua_tostring(iState, -1), iClassName) == 0);
        lua_pop(iState, 1);
    }
    lua_pop(iState, 1);
    // The address is read only after the registry has matched the userdata, so a userdata from
    // elsewhere is never cast to InstanceBox.
    return isBox ? static_cast<InstanceBox*>(lua_touserdata(iState, iIndex)) : nullptr;
}

// Pushes the global iName without metamethods.
void pushRawGlobal(lua_State* iState, const char* iName)
{
    lua_pushstring(iState, iName);
    // Raw access bypasses any __index or __newindex on the globals table.
    lua_rawget(iState, LUA_GLOBALSINDEX);
}

void setRawGlobal(lua_State* iState, const char* iName)
{
    lua_pushstring(iState, iName);
    // Moves the name below the value, the order lua_rawset needs; both are popped.
    lua_insert(iState, -2);
    lua_rawset(iState, LUA_GLOBALSINDEX);
}

// Pushes `__Diluculum__Class_Metatables`[iClassName], which must be a table.
void pushClassMetatable(lua_State* iState, const char* iClassName)
{
    pushRawGlobal(iState, kClassMetatablesName);
    if (!lua_istable(iState, -1))
        throw TypeMismatchError("table", lua_typename(iState, lua_type(iState, -1)));
    lua_pushstring(iState, iClassName);
    lua_rawget(iState, -2);
    // Drops the outer table, leaving only the class table.
    lua_remove(iState, -2);
    if (!lua_istable(iState, -1))
        throw LuaError(std::string("No class metatable found for '") + iClassName + "'");
}

// Replaces the metatable on top of the stack by a new box of iObject, recorded as a box of iClassName.
void replaceMetatableByBox(lua_State* iState, const char* iClassName, void* iObject, bool iOwned,
                           ObjectDestroyer iDestroy)
{
    // Lua owns the box's memory; only the object it points to is managed, through fOwned and
    // fDestroy.
    InstanceBox* box = static_cast<InstanceBox*>(lua_newuserdata(iState, sizeof(InstanceBox)));
    box->fObject = iObject;
    box->fOwned = iOwned;
    box->fDestroy = iDestroy;
    // The stack goes from metatable, box to box, metatable, so lua_setmetatable gives the box the
    // class table and leaves the box on top.
    lua_insert(iState, -2);
    lua_setmetatable(iState, -2);
    // Records the box as a key with its class name; the weak keys still let the box be collected.
    pushBoxRegistry(iState);
    lua_pushvalue(iState, -2);
    lua_pushstring(iState, iClassName);
    lua_rawset(iState, -3);
    lua_pop(iState, 1);
}

} // namespace

InstanceBox* CheckInstanceBox(lua_State* iState, int iIndex, const char* iClassName)
{
    if (lua_type(iState, iIndex) != LUA_TUSERDATA)
        throw TypeMismatchError("userdata", lua_typename(iState, lua_type(iState, iIndex)));
    InstanceBox* box = findInstanceBox(iState, iIndex, iClassName);
    if (!box)
        throw LuaTypeError(std::string("Userdata that is not an object of class '") + iClassName + "' found");
    // A destroyed box keeps its registry entry but has a null object, so it gets this error
    // instead of a dangling pointer.
    if (!box->fObject)
        throw LuaError(std::string("Object of class '") + iClassName + "' used after it was deleted");
    return box;
}

int CallMethod(lua_State* iState, const char* iClassName, MethodInvoker iInvoke, FastInvoker iFast)
{
    std::string error;
    try
    {
        // Slot 1 is the object of a colon call; a missing or wrong object throws before any
        // argument is converted.
        void* object = CheckInstanceBox(iState, 1, iClassName)->fObject;
        if (iFast)
        {
            const int count = iFast(iState, object);
            // A negative count from the fast path means it declined, and the generic path below
            // runs instead.
            if (count >= 0)
                return count;
        }
        const int count = lua_gettop(iState);
        LuaValueList params;
        // count is at least 1 here, since slot 1 was checked.
        params.reserve(count - 1);
        for (int i = 2; i <= count; ++i)
            params.push_back(ToLuaValue(iState, i));
        // Empties the stack so that only the pushed results remain, matching the count returned to
        // Lua.
        lua_settop(iState, 0);

        const LuaValueList results = iInvoke(iState, object, params);
        for (const LuaValue& result : results)
            PushLuaValue(iState, result);
        return static_cast<int>(results.size());
    }
    catch (void*)
    {
        throw; // Lua's own error, on its way to the protected call
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    catch (...)
    {
        error = kUnknownException;
    }
    // Raised only after the catch blocks are left, so no C++ exception is still in flight when the
    // Lua error unwinds.
    RaiseLuaCallError(iState, error);
}

int CallConstructor(lua_State* iState, const char* iClassName, ObjectCreator iCreate,
                    ObjectDestroyer iDestroy)
{
    std::string error;
    try
    {
        const int count = lua_gettop(iState);
        LuaValueList params;
        params.reserve(count);
        for (int i = 1; i <= count; ++i)
            params.push_back(ToLuaValue(iState, i));
        lua_settop(iState, 0);

        // The metatable is fetched before the object is made, so a missing class fails before
        // anything needs destroying.
        pushClassMetatable(iState, iClassName);
        // The unique_ptr destroys the object if building or recording the box throws; release
        // hands ownership to the box only once it is recorded.
        std::unique_ptr<void, ObjectDestroyer> object(iCreate(params), iDestroy);
        replaceMetatableByBox(iState, iClassName, object.get(), true, iDestroy);
        object.release();
        return 1;
    }
    catch (void*)
    {
        throw;
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    catch (...)
    {
        error = kUnknownException;
    }
    RaiseLuaCallError(iState, error);
}

int CallDestructor(lua_State* iState)
{
    // Only boxes made here that own their object destroy it; anything else is left alone.
    InstanceBox* box = findInstanceBox(iState, 1, nullptr);
    // Clears the box before calling fDestroy, so a second delete or the later __gc finds fObject
    // null and does nothing.
    if (box && box->fOwned && box->fObject)
    {
        void* object = box->fObject;
        box->fOwned = false;
        box->fObject = nullptr;
        box->fDestroy(object);
    }
    return 0;
}

LuaValueMap MakeClassTable(const char* iClassName, const LuaValueMap& iMethods, lua_CFunction iConstructor,
                           lua_CFunction iDestructor)
{
    LuaValueMap table = iMethods;
    // These fixed entries overwrite any method of the same name.
    table[LuaValue("classname")] = LuaValue(iClassName);
    table[LuaValue("new")] = LuaValue(iConstructor);
    table[LuaValue("delete")] = LuaValue(iDestructor);
    // The same destructor serves delete and __gc; CallDestructor's null check makes the second
    // call do nothing.
    table[LuaValue("__gc")] = LuaValue(iDestructor);
    // __index refers to a copy taken before __index is added, so lookups on a box find the methods
    // and the fixed entries.
    const LuaValueMap index = table;
    table[LuaValue("__index")] = LuaValue(index);
    return table;
}

void RegisterClass(lua_State* iState, const char* iClassName, const LuaValueMap& iClassTable)
{
    RunProtected(iState,
                 [&](lua_State* iInner)
                 {
                     pushRawGlobal(iInner, kClassMetatablesName);
                     if (lua_isnil(iInner, -1))
                     {
                         lua_pop(iInner, 1);
                         lua_newtable(iInner);
                         lua_pushvalue(iInner, -1);
                         setRawGlobal(iInner, kClassMetatablesName);
                     }
                     if (!lua_istable(iInner, -1))
                         throw TypeMismatchError("table", lua_typename(iInner, lua_type(iInner, -1)));
                     lua_pushstring(iInner, iClassName);
                     PushLuaValue(iInner, LuaValue(iClassTable));
                     lua_rawset(iInner, -3);
                     lua_pop(iInner, 1);

                     // Pushed again: the metatable entry and the global become two separate Lua
                     // tables built from the same map.
                     PushLuaValue(iInner, LuaValue(iClassTable));
                     setRawGlobal(iInner, iClassName);

                     // Creates the box registry now, so that boxes made later find it.
                     pushBoxRegistry(iInner);
                     lua_pop(iInner, 1);
                 });
}

void PublishObject(lua_State* iState, const char* iClassName, const char* iGlobalName, void* iObject)
{
    RunProtected(iState,
                 [&](lua_State* iInner)
                 {
                     pushClassMetatable(iInner, iClassName);
                     // Not owned and without a destroyer, so delete or __gc never frees an object
                     // published from native code.
                     replaceMetatableByBox(iInner, iClassName, iObject, false, nullptr);
                     setRawGlobal(iInner, iGlobalName);
                 });
}

} // namespace Impl
} // namespace Diluculum
