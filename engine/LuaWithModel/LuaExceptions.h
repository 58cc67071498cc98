#pragma once

#include <stdexcept>
#include <string>

namespace Diluculum
{

// Base of every error of the binding layer: failed Lua calls, conversions and accesses.
class LuaError : public std::runtime_error
{
public:
    explicit LuaError(const std::string& iWhat) : std::runtime_error(iWhat) {}
};

// A Lua run-time error (status 2).
class LuaRunTimeError : public LuaError
{
public:
    explicit LuaRunTimeError(const std::string& iWhat) : LuaError(iWhat) {}
};

// A Lua syntax error (status 3).
class LuaSyntaxError : public LuaError
{
public:
    explicit LuaSyntaxError(const std::string& iWhat) : LuaError(iWhat) {}
};

// Lua ran out of memory (status 4).
class LuaMemoryError : public LuaError
{
public:
    explicit LuaMemoryError(const std::string& iWhat) : LuaError(iWhat) {}
};

// An error inside Lua's error handler (status 5).
class LuaErrorError : public LuaError
{
public:
    explicit LuaErrorError(const std::string& iWhat) : LuaError(iWhat) {}
};

// A chunk file that could not be loaded (status 6).
class LuaFileError : public LuaError
{
public:
    explicit LuaFileError(const std::string& iWhat) : LuaError(iWhat) {}
};

// A value that cannot cross between Lua and native code.
class LuaTypeError : public LuaError
{
public:
    explicit LuaTypeError(const std::string& iWhat) : LuaError(iWhat) {}
};

// A LuaValue read as a type it does not hold; keeps both type names for callers that report them.
class TypeMismatchError : public LuaError
{
public:
    TypeMismatchError(const std::string& iExpectedType, const std::string& iFoundType)
        : LuaError("Type mismatch: '" + iExpectedType + "' was expected but '" + iFoundType + "' was found."),
          fExpectedType(iExpectedType), fFoundType(iFoundType)
    {
    }

    const std::string& getExpectedType() const { return fExpectedType; }
    const std::string& getFoundType() const { return fFoundType; }

private:
    std::string fExpectedType;
    std::string fFoundType;
};

} // namespace Diluculum
