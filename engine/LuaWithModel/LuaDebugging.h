#pragma once

#include "engine/LuaWithModel/LuaHeaders.h"

#include <string>

// Script debugging of Lua states through Lua's debug hook: a line trace, the list of active calls that
// logLuaCallstack writes on error paths, and a profiler of calls and executed instructions. Its tables
// are process-wide, keyed by lua_State (so a coroutine has entries of its own), and guarded by one mutex:
// states of the audio and the message thread use them at once. Everything kept for the states of one
// script environment is erased when that environment goes.

enum eLuaDebugMode
{
    eLuaDebugMode_Trace = 1,
    eLuaDebugMode_Callstack = 2,
    eLuaDebugMode_Profile = 3
};

// A script environment's main state starts (empty indentation) and ends (all its entries, those of its
// coroutines included, are erased).
void openLuaDebugState(lua_State* iState);
void closeLuaDebugState(lua_State* iState);

// Installs the hook that the modes select: the profiler over the call stack over the line trace.
void updateLuaDebugHook(lua_State* iState, bool iTrace, bool iCallstack, bool iProfile); // [any]

// Logs "Lua Callstack" and the recorded frames of the state, newest first, whether tracing is on or
// not. // [any]
void logLuaCallstack(lua_State* iState);

// The profile report of the state; its profile records are cleared, its counts keep growing.
std::string buildLuaProfileReport(lua_State* iState); // [any]
