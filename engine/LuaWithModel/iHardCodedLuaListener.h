#pragma once

#include "engine/LuaWithModel/LuaValue.h"

#include <string>

// A native object that a script's proc() calls reach: the instance, the audio engine, the GUI window, a
// script-driven MIDI processor.
class iHardCodedLuaListener
{
public:
    virtual ~iHardCodedLuaListener() = default;

    // iParams holds all the script's arguments, the name itself at element 0; results are appended to
    // oResults in the order the script receives them. Failures are thrown and reach the script as Lua
    // errors; unknown names are ignored or forwarded. // [any]
    virtual void proc(const std::string& iName, const Diluculum::LuaValueList& iParams,
                      Diluculum::LuaValueList& oResults) = 0;
};
