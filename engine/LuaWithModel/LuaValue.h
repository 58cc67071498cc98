#pragma once

#include "engine/LuaWithModel/LuaHeaders.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Diluculum
{

class LuaValue;

// A Lua table held natively; the order of LuaValue::operator< decides the iteration order.
typedef std::map<LuaValue, LuaValue> LuaValueMap;

// Arguments and results of calls between native code and Lua.
typedef std::vector<LuaValue> LuaValueList;

// A Lua function crossing into native code: a C function pointer, or the bytecode lua_dump made of a Lua
// function (which therefore comes back without its upvalues).
class LuaFunction
{
public:
    enum eFunctionKind
    {
        eFunctionKind_Native = 0,
        eFunctionKind_Bytecode = 1
    };

    explicit LuaFunction(lua_CFunction iFunction);
    LuaFunction(const void* iBytecode, size_t iSize);

    eFunctionKind getKind() const { return fKind; }
    size_t getSize() const { return fData.size(); }
    const void* getData() const { return fData.data(); }
    // The C function of a native function; null for bytecode.
    lua_CFunction getCFunction() const;

    bool operator==(const LuaFunction& iOther) const;
    bool operator<(const LuaFunction& iOther) const;

private:
    eFunctionKind fKind;
    std::string fData;
};

// A copy of the bytes of a Lua full userdata.
class LuaUserData
{
public:
    LuaUserData(const void* iData, size_t iSize) : fData(static_cast<const char*>(iData), iSize) {}

    size_t getSize() const { return fData.size(); }
    const void* getData() const { return fData.data(); }

    bool operator==(const LuaUserData& iOther) const { return fData == iOther.fData; }
    bool operator<(const LuaUserData& iOther) const;

private:
    std::string fData;
};

// One Lua value held natively, tagged with its Lua type code; copies are deep.
class LuaValue
{
public:
    LuaValue();
    LuaValue(bool iValue);
    LuaValue(int iValue);
    LuaValue(unsigned int iValue);
    LuaValue(uint16_t iValue);
    LuaValue(float iValue);
    LuaValue(double iValue);
    LuaValue(const char* iValue);
    LuaValue(const std::string& iValue);
    LuaValue(const LuaValueMap& iValue);
    LuaValue(LuaValueMap&& iValue);
    LuaValue(const LuaFunction& iValue);
    LuaValue(lua_CFunction iValue);
    LuaValue(const LuaUserData& iValue);

    LuaValue(const LuaValue& iOther);
    LuaValue(LuaValue&& iOther) noexcept;
    LuaValue& operator=(const LuaValue& iOther);
    LuaValue& operator=(LuaValue&& iOther) noexcept;
    ~LuaValue();

    // The Lua type code (LUA_TNIL, LUA_TBOOLEAN, ...).
    int type() const { return fType; }
    // Lua's name of the type; empty for a code without a representation.
    std::string typeName() const;

    bool asBoolean() const;
    double asNumber() const;
    // The number truncated toward zero.
    int asInteger() const;
    const std::string& asString() const;
    LuaValueMap asTable() const;
    // The map of a table value without copying it.
    const LuaValueMap& asTableRef() const;
    const LuaFunction& asFunction() const;
    const LuaUserData& asUserData() const;

    // The element of a table value, inserted as nil when absent.
    LuaValue& operator[](const LuaValue& iKey);

    bool operator==(const LuaValue& iOther) const;
    bool operator!=(const LuaValue& iOther) const { return !(*this == iOther); }
    bool operator<(const LuaValue& iOther) const;
    bool operator>(const LuaValue& iOther) const { return iOther < *this; }

private:
    void copyPayload(const LuaValue& iOther);
    void swap(LuaValue& iOther) noexcept;

    int fType;
    bool fBoolean = false;
    double fNumber = 0.0;
    std::string fString;
    std::unique_ptr<LuaValueMap> fTable;
    std::unique_ptr<LuaFunction> fFunction;
    std::unique_ptr<LuaUserData> fUserData;
};

} // namespace Diluculum
