#pragma once
// The values of one GUI procedure call, read by position (0 is the name) with strict conversions: a
// value of another Lua type throws Diluculum::TypeMismatchError, and a position past the list reads as
// nil, so a missing required argument is that same type mismatch. Optional arguments are present when
// the count reaches their position; a nil given there is present and fails its conversion.
#include "engine/LuaWithModel/LuaExceptions.h"
#include "engine/LuaWithModel/LuaValue.h"

#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>

class cProcArgs
{
public:
    explicit cProcArgs(const Diluculum::LuaValueList& iParams) : fParams(iParams) {}

    // The number of values, the name included.
    int count() const { return static_cast<int>(fParams.size()); }
    bool has(int iIndex) const { return iIndex >= 0 && iIndex < count(); }
    const Diluculum::LuaValue& at(int iIndex) const
    {
        static const Diluculum::LuaValue kNil;
        return has(iIndex) ? fParams[static_cast<size_t>(iIndex)] : kNil;
    }

    const std::string& string(int iIndex) const { return at(iIndex).asString(); }
    double number(int iIndex) const { return at(iIndex).asNumber(); }
    // Truncated toward zero; beyond the int range it saturates, NaN is 0.
    int integer(int iIndex) const { return at(iIndex).asInteger(); }
    // Rounded to single precision; beyond its range it is an infinity.
    float single(int iIndex) const
    {
        const double value = number(iIndex);
        if (value > FLT_MAX)
            return INFINITY;
        if (value < -FLT_MAX)
            return -INFINITY;
        return static_cast<float>(value);
    }
    bool boolean(int iIndex) const { return at(iIndex).asBoolean(); }
    const Diluculum::LuaValueMap& table(int iIndex) const { return at(iIndex).asTableRef(); }

    // Optional forms: the default when the count does not reach the position.
    const std::string& string(int iIndex, const std::string& iDefault) const
    {
        return has(iIndex) ? string(iIndex) : iDefault;
    }
    int integer(int iIndex, int iDefault) const { return has(iIndex) ? integer(iIndex) : iDefault; }
    float single(int iIndex, float iDefault) const { return has(iIndex) ? single(iIndex) : iDefault; }
    bool boolean(int iIndex, bool iDefault) const { return has(iIndex) ? boolean(iIndex) : iDefault; }

private:
    const Diluculum::LuaValueList& fParams;
};

// The report of an index no creating procedure returned: "no such bitmap: 7".
inline std::runtime_error noSuchEntry(const char* iWhat, int iIndex)
{
    return std::runtime_error(std::string("no such ") + iWhat + ": " + std::to_string(iIndex));
}
