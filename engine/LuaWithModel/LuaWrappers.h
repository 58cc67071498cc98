#pragma once

#include "engine/LuaWithModel/LuaValue.h"

namespace Diluculum
{

// Native classes in Lua: a class table of Lua-callable method wrappers, and instances held in boxes (full
// userdata holding the object pointer and whether Lua owns the object) whose metatable is the class table.
// A class T names itself with `static constexpr const char* kLuaClassName` and has a constructor from a
// LuaValueList; its methods take and return LuaValueLists.
//
// Every box made here is recorded in a weak table of the state's registry, so a wrapper accepts as `self`
// only a live box of its own class: a copy of a box's bytes, a box of another class or a box whose object
// was deleted raises a Lua error instead of reaching native code.
namespace Impl
{

typedef LuaValueList (*MethodInvoker)(lua_State* iCaller, void* iObject, const LuaValueList& iParams);
// Works on the Lua stack directly; returns its result count, or -1 to leave the call to the method.
typedef int (*FastInvoker)(lua_State* iCaller, void* iObject);
typedef void* (*ObjectCreator)(const LuaValueList& iParams);
typedef void (*ObjectDestroyer)(void* iObject);

// An instance box: the object pointer first (null once the object is deleted), then the owned flag and
// how to destroy the object, so that a box collected under another class's metatable still ends right.
struct InstanceBox
{
    void* fObject;
    bool fOwned;
    ObjectDestroyer fDestroy;
};

// Tries iFast (when given) before converting the arguments for iInvoke.
int CallMethod(lua_State* iState, const char* iClassName, MethodInvoker iInvoke, FastInvoker iFast = nullptr);
int CallConstructor(lua_State* iState, const char* iClassName, ObjectCreator iCreate,
                    ObjectDestroyer iDestroy);
int CallDestructor(lua_State* iState);

LuaValueMap MakeClassTable(const char* iClassName, const LuaValueMap& iMethods, lua_CFunction iConstructor,
                           lua_CFunction iDestructor);
void RegisterClass(lua_State* iState, const char* iClassName, const LuaValueMap& iClassTable);
void PublishObject(lua_State* iState, const char* iClassName, const char* iGlobalName, void* iObject);

// The live box at iIndex of class iClassName; throws when the value there is anything else.
InstanceBox* CheckInstanceBox(lua_State* iState, int iIndex, const char* iClassName);

} // namespace Impl

// The Lua-callable wrapper of one method: argument 1 is the object, the others become the method's
// parameters; its results are returned to Lua; an exception becomes a Lua error naming the method.
template <class tClass, LuaValueList (tClass::*tMethod)(const LuaValueList&)>
int MethodWrapper(lua_State* iState)
{
    return Impl::CallMethod(iState, tClass::kLuaClassName,
                            [](lua_State*, void* iObject, const LuaValueList& iParams)
                            { return (static_cast<tClass*>(iObject)->*tMethod)(iParams); });
}

// The same for a method that also takes the Lua state that called it (a coroutine's state, say).
template <class tClass, LuaValueList (tClass::*tMethod)(lua_State*, const LuaValueList&)>
int MethodWrapper(lua_State* iState)
{
    return Impl::CallMethod(iState, tClass::kLuaClassName,
                            [](lua_State* iCaller, void* iObject, const LuaValueList& iParams)
                            { return (static_cast<tClass*>(iObject)->*tMethod)(iCaller, iParams); });
}

// The same for a method with a path for its common case that reads the Lua stack itself and allocates
// nothing: tFast returns its result count, or -1 (the stack untouched) to leave the call to tMethod.
template <class tClass, int (tClass::*tFast)(lua_State*),
          LuaValueList (tClass::*tMethod)(const LuaValueList&)>
int FastMethodWrapper(lua_State* iState)
{
    return Impl::CallMethod(
        iState, tClass::kLuaClassName,
        [](lua_State*, void* iObject, const LuaValueList& iParams)
        { return (static_cast<tClass*>(iObject)->*tMethod)(iParams); },
        [](lua_State* iCaller, void* iObject) { return (static_cast<tClass*>(iObject)->*tFast)(iCaller); });
}

// "new": makes an object owned by Lua from all the arguments.
template <class tClass> int ClassConstructor(lua_State* iState)
{
    return Impl::CallConstructor(
        iState, tClass::kLuaClassName,
        [](const LuaValueList& iParams) -> void* { return new tClass(iParams); },
        [](void* iObject) { delete static_cast<tClass*>(iObject); });
}

// The class table: the methods plus "classname", "new", "delete" and "__gc" (both destroy the object of a
// box that Lua owns) and "__index".
template <class tClass> LuaValueMap MakeClassTable(const LuaValueMap& iMethods)
{
    return Impl::MakeClassTable(tClass::kLuaClassName, iMethods, &ClassConstructor<tClass>,
                                &Impl::CallDestructor);
}

// Publishes the class table as the global of the class name and in `__Diluculum__Class_Metatables`.
template <class tClass> void RegisterClass(lua_State* iState, const LuaValueMap& iClassTable)
{
    Impl::RegisterClass(iState, tClass::kLuaClassName, iClassTable);
}

// Stores a box of iObject, not owned by Lua, as the global iGlobalName; native code keeps the object alive
// for as long as the state lives.
template <class tClass> void PublishObject(lua_State* iState, const char* iGlobalName, tClass* iObject)
{
    Impl::PublishObject(iState, tClass::kLuaClassName, iGlobalName, iObject);
}

} // namespace Diluculum
