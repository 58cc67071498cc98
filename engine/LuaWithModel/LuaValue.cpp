/*
 * Implements the native holders of Lua values. LuaFunction keeps either the bytes of a C function
 * pointer or a bytecode block, tagged by kind, and LuaUserData keeps copied bytes. LuaValue tags
 * its payload with a Lua type code and keeps every payload field side by side, owning tables,
 * functions and userdata through unique pointers. Copying deep-copies whichever pointers are set,
 * and moving swaps all fields with a nil value. Equality and ordering compare types by the rank of
 * their names first and then the payload; LuaValueMap sorts its keys by that order.
 */
#include "engine/LuaWithModel/LuaValue.h"

#include "engine/LuaWithModel/LuaExceptions.h"

#include <cstring>

namespace Diluculum
{

// Stores the pointer's own bytes, so two native functions compare equal exactly when their
// pointers do.
LuaFunction::LuaFunction(lua_CFunction iFunction)
    : fKind(eFunctionKind_Native), fData(reinterpret_cast<const char*>(&iFunction), sizeof(iFunction))
{
}

LuaFunction::LuaFunction(const void* iBytecode, size_t iSize)
    : fKind(eFunctionKind_Bytecode), fData(static_cast<const char*>(iBytecode), iSize)
{
}

lua_CFunction LuaFunction::getCFunction() const
{
    lua_CFunction function = nullptr;
    // Copies the bytes back only for a native function whose block has pointer size; any other
    // block yields null.
    if (fKind == eFunctionKind_Native && fData.size() == sizeof(function))
        std::memcpy(&function, fData.data(), sizeof(function));
    return function;
}

bool LuaFunction::operator==(const LuaFunction& iOther) const
{
    return fKind == iOther.fKind && fData == iOther.fData;
}

// Shorter blocks first, then bytewise: the order the value comparison promises for blocks.
static bool blockLess(const std::string& iLeft, const std::string& iRight)
{
    if (iLeft.size() != iRight.size())
        return iLeft.size() < iRight.size();
    return iLeft < iRight;
}

bool LuaFunction::operator<(const LuaFunction& iOther) const
{
    // Native functions (kind 0) sort before bytecode (kind 1); within one kind the data blocks
    // decide.
    if (fKind != iOther.fKind)
        return fKind < iOther.fKind;
    return blockLess(fData, iOther.fData);
}

bool LuaUserData::operator<(const LuaUserData& iOther) const
{
    return blockLess(fData, iOther.fData);
}

LuaValue::LuaValue() : fType(LUA_TNIL) {}
LuaValue::LuaValue(bool iValue) : fType(LUA_TBOOLEAN), fBoolean(iValue) {}
// Every numeric constructor stores a double, which holds any 32-bit int, unsigned int, uint16_t or
// float exactly.
LuaValue::LuaValue(int iValue) : fType(LUA_TNUMBER), fNumber(iValue) {}
LuaValue::LuaValue(unsigned int iValue) : fType(LUA_TNUMBER), fNumber(iValue) {}
LuaValue::LuaValue(uint16_t iValue) : fType(LUA_TNUMBER), fNumber(iValue) {}
LuaValue::LuaValue(float iValue) : fType(LUA_TNUMBER), fNumber(iValue) {}
LuaValue::LuaValue(double iValue) : fType(LUA_TNUMBER), fNumber(iValue) {}
LuaValue::LuaValue(const char* iValue) : fType(LUA_TSTRING), fString(iValue) {}
LuaValue::LuaValue(const std::string& iValue) : fType(LUA_TSTRING), fString(iValue) {}
LuaValue::LuaValue(const LuaValueMap& iValue)
    : fType(LUA_TTABLE), fTable(std::make_unique<LuaValueMap>(iValue))
{
}
LuaValue::LuaValue(LuaValueMap&& iValue)
    : fType(LUA_TTABLE), fTable(std::make_unique<LuaValueMap>(std::move(iValue)))
{
}
LuaValue::LuaValue(const LuaFunction& iValue)
    : fType(LUA_TFUNCTION), fFunction(std::make_unique<LuaFunction>(iValue))
{
}
LuaValue::LuaValue(lua_CFunction iValue) : LuaValue(LuaFunction(iValue)) {}
LuaValue::LuaValue(const LuaUserData& iValue)
    : fType(LUA_TUSERDATA), fUserData(std::make_unique<LuaUserData>(iValue))
{
}

// Starts as nil because copyPayload sets only the pointers that are set in iOther and leaves the
// rest empty.
LuaValue::LuaValue(const LuaValue& iOther) : fType(LUA_TNIL)
{
    copyPayload(iOther);
}

LuaValue::LuaValue(LuaValue&& iOther) noexcept : fType(LUA_TNIL)
{
    // Swapping with a fresh nil leaves iOther as nil, a value that its destructor and later
    // assignments still handle.
    swap(iOther);
}

LuaValue& LuaValue::operator=(const LuaValue& iOther)
{
    if (this != &iOther)
    {
        // Copy-and-swap: the copy is built before this value changes, so a throwing allocation
        // leaves it intact, and the old payload dies with copy.
        LuaValue copy(iOther);
        swap(copy);
    }
    return *this;
}

LuaValue& LuaValue::operator=(LuaValue&& iOther) noexcept
{
    if (this != &iOther)
    {
        // Moves the old payload out first, so that iOther ends as nil rather than holding this
        // value's former contents; old then frees it.
        LuaValue old(std::move(*this));
        swap(iOther);
    }
    return *this;
}

LuaValue::~LuaValue() = default;

void LuaValue::copyPayload(const LuaValue& iOther)
{
    // All scalar fields and the string are copied whatever the type; only the pointers that are
    // set get a fresh deep copy, so copying a table copies its whole nested map.
    fType = iOther.fType;
    fBoolean = iOther.fBoolean;
    fNumber = iOther.fNumber;
    fString = iOther.fString;
    if (iOther.fTable)
        fTable = std::make_unique<LuaValueMap>(*iOther.fTable);
    if (iOther.fFunction)
        fFunction = std::make_unique<LuaFunction>(*iOther.fFunction);
    if (iOther.fUserData)
        fUserData = std::make_unique<LuaUserData>(*iOther.fUserData);
}

void LuaValue::swap(LuaValue& iOther) noexcept
{
    std::swap(fType, iOther.fType);
    std::swap(fBoolean, iOther.fBoolean);
    std::swap(fNumber, iOther.fNumber);
    fString.swap(iOther.fString);
    fTable.swap(iOther.fTable);
    fFunction.swap(iOther.fFunction);
    fUserData.swap(iOther.fUserData);
}

std::string LuaValue::typeName() const
{
    switch (fType)
    {
    case LUA_TNIL:
        return "nil";
    case LUA_TBOOLEAN:
        return "boolean";
    case LUA_TNUMBER:
        return "number";
    case LUA_TSTRING:
        return "string";
    case LUA_TTABLE:
        return "table";
    case LUA_TFUNCTION:
        return "function";
    case LUA_TUSERDATA:
        return "userdata";
    default:
        // Any other code yields the empty name, which typeNameRank ranks first.
        return "";
    }
}

bool LuaValue::asBoolean() const
{
    // Each accessor throws TypeMismatchError with the expected and actual type names instead of
    // converting; unlike Lua, no string is coerced to a number.
    if (fType != LUA_TBOOLEAN)
        throw TypeMismatchError("boolean", typeName());
    return fBoolean;
}

double LuaValue::asNumber() const
{
    if (fType != LUA_TNUMBER)
        throw TypeMismatchError("number", typeName());
    return fNumber;
}

int LuaValue::asInteger() const
{
    if (fType != LUA_TNUMBER)
        throw TypeMismatchError("number", typeName());
    // Out-of-range numbers (and NaN) would make the conversion undefined; they saturate instead.
    if (!(fNumber > -2147483649.0))
        return fNumber != fNumber ? 0 : INT32_MIN;
    if (!(fNumber < 2147483648.0))
        return INT32_MAX;
    // Reached only for values strictly between -2147483649 and 2147483648, where truncation toward
    // zero fits an int: -2147483648.9 gives INT32_MIN, 7.9 gives 7 and -7.9 gives -7. NaN never
    // gets here: being unordered, it fails the first test and leaves as 0 through the
    // self-inequality.
    return static_cast<int>(fNumber);
}

const std::string& LuaValue::asString() const
{
    if (fType != LUA_TSTRING)
        throw TypeMismatchError("string", typeName());
    return fString;
}

LuaValueMap LuaValue::asTable() const
{
    // Copies the whole nested map; asTableRef avoids the copy.
    return asTableRef();
}

const LuaValueMap& LuaValue::asTableRef() const
{
    if (fType != LUA_TTABLE)
        throw TypeMismatchError("table", typeName());
    // fTable is set whenever the type is table, because only the map constructors, copies and
    // swaps ever give that type.
    return *fTable;
}

const LuaFunction& LuaValue::asFunction() const
{
    if (fType != LUA_TFUNCTION)
        throw TypeMismatchError("function", typeName());
    return *fFunction;
}

const LuaUserData& LuaValue::asUserData() const
{
    if (fType != LUA_TUSERDATA)
        throw TypeMismatchError("userdata", typeName());
    return *fUserData;
}

LuaValue& LuaValue::operator[](const LuaValue& iKey)
{
    if (fType != LUA_TTABLE)
        throw TypeMismatchError("table", typeName());
    return (*fTable)[iKey];
}

// Position of a type code in the order of the type names as texts ("" < "boolean" < "function" < "nil" <
// "number" < "string" < "table" < "userdata"); the codes without a name share the empty one.
static int typeNameRank(int iType)
{
    switch (iType)
    {
    case LUA_TBOOLEAN:
        return 1;
    case LUA_TFUNCTION:
        return 2;
    case LUA_TNIL:
        return 3;
    case LUA_TNUMBER:
        return 4;
    case LUA_TSTRING:
        return 5;
    case LUA_TTABLE:
        return 6;
    case LUA_TUSERDATA:
        return 7;
    default:
        // Ordering by name rank rather than by raw code keeps the key order independent of the
        // numeric values of the Lua type constants.
        return 0;
    }
}

bool LuaValue::operator==(const LuaValue& iOther) const
{
    // Types are compared by rank, so two codes that share rank 0 reach the default case and
    // compare equal.
    if (typeNameRank(fType) != typeNameRank(iOther.fType))
        return false;
    switch (fType)
    {
    case LUA_TBOOLEAN:
        return fBoolean == iOther.fBoolean;
    case LUA_TNUMBER:
        // Plain double equality: 1 and 1.0 are the same key, while NaN is unequal even to itself.
        return fNumber == iOther.fNumber;
    case LUA_TSTRING:
        return fString == iOther.fString;
    case LUA_TTABLE:
        // Deep: std::map equality compares the sizes, then each key and value pair in order,
        // recursing through this operator.
        return *fTable == *iOther.fTable;
    case LUA_TFUNCTION:
        return *fFunction == *iOther.fFunction;
    case LUA_TUSERDATA:
        return *fUserData == *iOther.fUserData;
    default:
        return true;
    }
}

// Tables: fewer pairs first, then pair by pair, key before value.
static bool tableLess(const LuaValueMap& iLeft, const LuaValueMap& iRight)
{
    if (iLeft.size() != iRight.size())
        return iLeft.size() < iRight.size();
    // Equal sizes keep r in range while l walks iLeft.
    for (auto l = iLeft.begin(), r = iRight.begin(); l != iLeft.end(); ++l, ++r)
    {
        // Keys are tested both ways because only operator< is available; when neither is less, the
        // pair counts as equal and the values decide.
        if (l->first < r->first)
            return true;
        if (r->first < l->first)
            return false;
        if (l->second < r->second)
            return true;
        if (r->second < l->second)
            return false;
    }
    // Every pair is equal in the order, so neither table is less.
    return false;
}

bool LuaValue::operator<(const LuaValue& iOther) const
{
    const int rank = typeNameRank(fType);
    const int otherRank = typeNameRank(iOther.fType);
    // Example: a boolean (rank 1) sorts before any number (rank 4), and a string (5) before any
    // table (6), whatever their contents.
    if (rank != otherRank)
        return rank < otherRank;
    switch (fType)
    {
    case LUA_TBOOLEAN:
        return fBoolean < iOther.fBoolean;
    case LUA_TNUMBER:
        return fNumber < iOther.fNumber;
    case LUA_TSTRING:
        return fString < iOther.fString;
    case LUA_TTABLE:
        return tableLess(*fTable, *iOther.fTable);
    case LUA_TFUNCTION:
        return *fFunction < *iOther.fFunction;
    case LUA_TUSERDATA:
        return *fUserData < *iOther.fUserData;
    default:
        return false;
    }
}

} // namespace Diluculum
