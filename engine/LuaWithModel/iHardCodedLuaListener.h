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
    // A call whose values after the name are all numbers (at most kMaxFastProcValues), offered first
    // without building value lists, so a script on the audio thread allocates nothing: true when
    // answered as proc would, with no results; false leaves the call to proc. // [any]
    virtual bool procNumbers(const char* iName, int iCount, const double* iValues)
    {
        (void)iName;
        (void)iCount;
        (void)iValues;
        return false;
    }

    static constexpr int kMaxFastProcValues = 8;
};
