/*
 * Checks Diluculum's bridge between the Lua stack and LuaValue, and the LuaState and LuaVariable
 * wrappers around it. ToLuaValue reads a stack slot into a native value, and PushLuaValue pushes
 * one back. Parameterized tables run each value both ways and then probe the limits: depth beyond
 * kMaxTableDepth, tables met twice, too many values, native closures and light userdata are
 * refused with LuaTypeError. Further tests cover doString results, optional libraries, wrapping a
 * foreign state, the mapping of Lua status codes to exception classes, and reading and writing
 * globals and fields. Most tests check lua_gettop afterwards to confirm what a call leaves on the
 * stack, even when it throws.
 */
#include "engine/LuaWithModel/LuaState.h"

#include "engine/LuaWithModel/LuaExceptions.h"
#include "engine/LuaWithModel/LuaUtils.h"

#include "tests/lua/LuaTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace Diluculum;

namespace
{

// Builds a LuaValueMap from key and value pairs; a repeated key keeps its last value.
LuaValueMap pairs(std::initializer_list<std::pair<LuaValue, LuaValue>> iPairs)
{
    LuaValueMap map;
    for (const auto& pair : iPairs)
        map[pair.first] = pair.second;
    return map;
}

// One value both ways: the Lua expression converts to the native value, and the native value pushed as
// the global v satisfies the Lua check.
struct ConversionCase
{
    const char* fName;
    const char* fExpression;
    // A factory rather than a value, so each use gets a fresh LuaValue.
    std::function<LuaValue()> fNative;
    const char* fCheck;
};

// Names each case by fName in googletest output.
void PrintTo(const ConversionCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class LuaConversion : public ::testing::TestWithParam<ConversionCase>
{
protected:
    LuaState fLua;
};

TEST_P(LuaConversion, BothWays)
{
    const ConversionCase& c = GetParam();
    // Lua to native: the expression's single result must equal the native value.
    const LuaValueList results = fLua.doString(std::string("return ") + c.fExpression);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], c.fNative());

    lua_State* state = fLua.getState();
    // Native to Lua: the pushed value becomes the global v, which lua_setglobal pops, and the
    // check script must return true.
    PushLuaValue(state, c.fNative());
    lua_setglobal(state, "v");
    const LuaValueList checked = fLua.doString(std::string("return ") + c.fCheck);
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_EQ(checked[0], LuaValue(true)) << c.fCheck;
    // Nothing is left on the stack after both directions.
    EXPECT_EQ(lua_gettop(state), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LuaConversion,
    ::testing::Values(
        ConversionCase{"Nil", "nil", [] { return LuaValue(); }, "v == nil"},
        ConversionCase{"False", "false", [] { return LuaValue(false); }, "v == false"},
        ConversionCase{"Number", "-2.5", [] { return LuaValue(-2.5); }, "v == -2.5"},
        ConversionCase{"String", "'abc'", [] { return LuaValue("abc"); }, "v == 'abc'"},
        ConversionCase{"StringCutAtZeroByte", "'a\\0b'", [] { return LuaValue("a"); },
                       "v == 'a' and #v == 1"},
        ConversionCase{"ListAndField", "{10, 20, x = 1}",
                       [] {
                           return LuaValue(pairs({{1, 10}, {2, 20}, {"x", 1}}));
                       },
                       "#v == 2 and v[1] == 10 and v[2] == 20 and v.x == 1"},
        ConversionCase{
            "Nested", "{a = {b = {true}}}",
            [] {
                return LuaValue(pairs({{"a", LuaValue(pairs({{"b", LuaValue(pairs({{1, true}}))}}))}}));
            },
            "v.a.b[1] == true"}),
    [](const ::testing::TestParamInfo<ConversionCase>& iInfo) { return iInfo.param.fName; });

TEST(LuaConversions, NativeFunctionsAndBytecodeCrossBack)
{
    LuaState lua;
    lua_State* state = lua.getState();
    // A C function converts as a native function that keeps the same C pointer.
    const LuaValue print = lua.doString("return print")[0];
    EXPECT_EQ(print.asFunction().getKind(), LuaFunction::eFunctionKind_Native);
    lua_getglobal(state, "print");
    EXPECT_EQ(print.asFunction().getCFunction(), lua_tocfunction(state, -1));
    lua_pop(state, 1);

    // A Lua closure converts as bytecode. Pushed back, it has lost its upvalue k, so k is nil and
    // f(2) gives 2 + 40 = 42.
    const LuaValue add = lua.doString("local k = 3 return function(a) return a + (k or 40) end")[0];
    EXPECT_EQ(add.asFunction().getKind(), LuaFunction::eFunctionKind_Bytecode);
    PushLuaValue(state, add);
    lua_setglobal(state, "f");
    EXPECT_EQ(lua.doString("return f(2)")[0], LuaValue(42)); // comes back without its upvalue
}

TEST(LuaConversions, UserDataCopiesItsBlock)
{
    LuaState lua;
    lua_State* state = lua.getState();
    const unsigned char bytes[3] = {1, 0, 9};
    // The three bytes, the zero included, are copied into a full userdata and read back equal.
    PushLuaValue(state, LuaValue(LuaUserData(bytes, 3)));
    const LuaValue back = ToLuaValue(state, -1);
    EXPECT_EQ(back.asUserData().getSize(), 3u);
    EXPECT_EQ(back, LuaValue(LuaUserData(bytes, 3)));
    // ToLuaValue leaves the value on the stack, and the pushed userdata carries no metatable.
    EXPECT_EQ(lua_getmetatable(state, -1), 0);
}

TEST(LuaConversions, NilKeysAreSkippedWhenPushing)
{
    LuaState lua;
    LuaValueMap map;
    // A Lua table cannot hold a nil key, so only k arrives and the count is 1.
    map[LuaValue()] = LuaValue(1);
    map[LuaValue("k")] = LuaValue(2);
    PushLuaValue(lua.getState(), LuaValue(map));
    lua_setglobal(lua.getState(), "v");
    EXPECT_EQ(lua.doString("local n = 0 for _ in pairs(v) do n = n + 1 end return n, v.k")[0], LuaValue(1));
}

TEST(LuaConversions, LightUserDataIsRefused)
{
    LuaState lua;
    lua_State* state = lua.getState();
    lua_pushlightuserdata(state, &lua);
    try
    {
        // Light userdata has no LuaValue form; the message names its type code and its type name.
        ToLuaValue(state, -1);
        FAIL() << "no exception";
    }
    catch (const LuaTypeError& e)
    {
        EXPECT_STREQ(e.what(), "Unsupported type found in call to 'ToLuaValue()': 2 (typename: 'userdata')");
    }
    // The refused value is still on the stack.
    EXPECT_EQ(lua_gettop(state), 1);
}

// Native closures would come back without the strings, threads and files their code reads from their
// upvalues; calling such a copy crashed.
TEST(LuaConversions, NativeClosuresAreRefused)
{
    LuaState lua;
    lua_State* state = lua.getState();
    // The string iterator, the wrapped coroutine and ipairs must each be refused, and each leaves
    // its value on the stack.
    for (const char* closure :
         {"return string.gmatch('ab', '%a')", "return coroutine.wrap(function() end)", "return ipairs"})
    {
        lua.doString(std::string("v = (function() ") + closure + " end)()");
        lua_getglobal(state, "v");
        EXPECT_THROW(ToLuaValue(state, -1), LuaTypeError) << closure;
        EXPECT_EQ(lua_gettop(state), 1) << closure;
        lua_pop(state, 1);
    }
    // Reached through LuaVariable inside a table, such a closure is refused the same way.
    lua.doString("v = {f = string.gmatch('ab', '%a')}");
    EXPECT_THROW(lua["v"].value(), LuaTypeError);
}

// Builds a Lua table nested iDepth levels deep as the global t.
void makeNestedTable(LuaState& iLua, int iDepth)
{
    // t is level 1 and the loop adds levels 2 to iDepth, so an iDepth of 1 gives just {}.
    iLua.doString("t = {} local c = t for i = 2, " + std::to_string(iDepth) + " do c[1] = {} c = c[1] end");
}

TEST(LuaConversions, NestingUpToTheLimitConverts)
{
    LuaState lua;
    makeNestedTable(lua, kMaxTableDepth);
    LuaValue value = lua["t"].value();
    int depth = 1;
    // Walks down through index 1 until the empty innermost table, counting levels from 1.
    for (LuaValue inner = value; !inner.asTableRef().empty(); inner = inner[LuaValue(1)])
        ++depth;
    EXPECT_EQ(depth, kMaxTableDepth);
}

TEST(LuaConversions, DeeperOrSelfHoldingTablesAreRefusedAndLeaveTheStack)
{
    LuaState lua;
    lua_State* state = lua.getState();
    // One level beyond kMaxTableDepth is refused.
    makeNestedTable(lua, kMaxTableDepth + 1);
    lua_getglobal(state, "t");
    EXPECT_THROW(ToLuaValue(state, -1), LuaTypeError);
    EXPECT_EQ(lua_gettop(state), 1);
    lua_pop(state, 1);

    // s holds itself both directly and inside s.x, so the conversion would meet it twice.
    lua.doString("s = {} s[1] = s s.x = {s}");
    lua_getglobal(state, "s");
    // Index 1 is the same slot as -1 here, because s is the only value on the stack.
    EXPECT_THROW(ToLuaValue(state, 1), LuaTypeError);
    EXPECT_EQ(lua_gettop(state), 1);
    lua_pop(state, 1);

    // A chunk returning such a table fails cleanly as well.
    EXPECT_THROW(lua.doString("return s"), LuaTypeError);
    // The failed doString leaves nothing on the stack.
    EXPECT_EQ(lua_gettop(state), 0);
}

struct BoundedCase
{
    const char* fName;
    const char* fScript; // sets the global t
};

// Names each case by its script.
void PrintTo(const BoundedCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fScript;
}

class LuaConversionWork : public ::testing::TestWithParam<BoundedCase>
{
};

// Shared subtables were copied at every reference ({t, t} nested 20 times took 46 s and 2 GB); a table
// met twice, or more values than the bound, is refused at once and leaves the stack as it was.
TEST_P(LuaConversionWork, IsBoundedAndRefusedCleanly)
{
    LuaState lua;
    lua_State* state = lua.getState();
    lua.doString(GetParam().fScript);
    lua_getglobal(state, "t");
    try
    {
        ToLuaValue(state, -1);
        FAIL() << "converted";
    }
    catch (const LuaTypeError& e)
    {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("found in call to 'ToLuaValue()'"));
    }
    EXPECT_EQ(lua_gettop(state), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, LuaConversionWork,
    ::testing::Values(
        BoundedCase{"SharedNested30", "t = {} for i = 1, 30 do t = {t, t} end"},
        BoundedCase{"SharedOnce", "local c = {1} t = {a = c, b = {c}}"},
        BoundedCase{"Wide", "t = {} for i = 1, 60000 do t[i] = i end"},
        BoundedCase{"WideAcrossLevels",
                    "t = {} for j = 1, 5 do local r = {} for i = 1, 12000 do r[i] = i end t[j] = r end"}),
    [](const ::testing::TestParamInfo<BoundedCase>& iInfo) { return std::string(iInfo.param.fName); });

TEST(LuaConversions, RealNestedDataStillConverts)
{
    LuaState lua;
    // Ten levels, each with 3,000 keys beside the next level: 30,000 keys and values of each kind.
    lua.doString("t = {} local c = t for d = 1, 10 do for i = 1, 3000 do c['k' .. i] = i * d end "
                 "if d < 10 then c.next = {} c = c.next end end");
    // Ten levels of 3,000 keys must stay within the bounds and convert.
    const LuaValue value = lua["t"].value();
    int depth = 1;
    const LuaValue* level = &value;
    // Follows next while it is present; each of the upper nine levels has its 3,000 keys plus
    // next.
    for (; level->asTableRef().count(LuaValue("next")) != 0;
         level = &level->asTableRef().at(LuaValue("next")))
    {
        EXPECT_EQ(level->asTableRef().size(), 3001u);
        ++depth;
    }
    EXPECT_EQ(depth, 10);
    // The tenth level has no next, and its k3000 is 3000 * 10.
    EXPECT_EQ(level->asTableRef().size(), 3000u);
    EXPECT_EQ(level->asTableRef().at(LuaValue("k3000")), LuaValue(30000));
}

TEST(LuaConversions, DeepNativeTablesAreRefused)
{
    LuaState lua;
    // Starting from an empty map and wrapping it kMaxTableDepth times gives kMaxTableDepth + 1
    // levels, one too many to push.
    LuaValue value = LuaValue(LuaValueMap());
    for (int i = 0; i < kMaxTableDepth; ++i)
    {
        LuaValueMap outer;
        outer[LuaValue(1)] = value;
        value = LuaValue(outer);
    }
    EXPECT_THROW(PushLuaValue(lua.getState(), value), LuaTypeError);
    // The refused push leaves the stack empty, with no partial table behind.
    EXPECT_EQ(lua_gettop(lua.getState()), 0);
}

TEST(LuaState, ChunkResultsArriveInOrder)
{
    LuaState lua;
    // Results keep the chunk's order, and a chunk without return gives an empty list.
    const LuaValueList results = lua.doString("return 1, 'a', {x = 2}");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], LuaValue(1));
    EXPECT_EQ(results[1], LuaValue("a"));
    EXPECT_EQ(results[2], LuaValue(pairs({{"x", 2}})));
    EXPECT_TRUE(lua.doString("x = 1").empty());
    EXPECT_EQ(lua_gettop(lua.getState()), 0);
}

TEST(LuaState, LibrariesOpenOnRequest)
{
    // Without the standard libraries string is nil, so indexing it raises a run-time error.
    LuaState bare(false);
    EXPECT_THROW(bare.doString("return string.len('x')"), LuaRunTimeError);
    LuaState full(true);
    EXPECT_EQ(full.doString("return string.len('xy')")[0], LuaValue(2));
}

TEST(LuaState, WrapsAForeignStateWithoutClosingIt)
{
    lua_State* raw = luaL_newstate();
    {
        // Destroying the wrapper leaves raw open, so its globals are still readable afterwards;
        // the test closes it itself.
        LuaState wrapped(raw, true);
        wrapped.doString("kept = 5");
    }
    lua_getglobal(raw, "kept");
    EXPECT_EQ(lua_tonumber(raw, -1), 5);
    lua_close(raw);
    // A null state is refused with LuaError.
    EXPECT_THROW(LuaState(nullptr, false), LuaError);
}

// A status and the exception class it must become.
struct StatusCase
{
    int fStatus;
    // Tells whether the caught exception is of the class this status must produce.
    std::function<bool(const LuaError&)> fIsExpected;
};

void PrintTo(const StatusCase& iCase, std::ostream* oStream)
{
    *oStream << "status " << iCase.fStatus;
}

class LuaStatus : public ::testing::TestWithParam<StatusCase>
{
};

TEST_P(LuaStatus, BecomesItsExceptionWithTheMessage)
{
    LuaState lua;
    lua_State* state = lua.getState();
    // The message must be on top of the stack for ThrowOnLuaError to read it.
    lua_pushstring(state, "the message");
    try
    {
        Impl::ThrowOnLuaError(state, GetParam().fStatus);
        FAIL() << "no exception";
    }
    catch (const LuaError& e)
    {
        EXPECT_TRUE(GetParam().fIsExpected(e));
        // Codes up to LUA_ERRFILE carry the pushed message, and any other code gets a fixed text.
        if (GetParam().fStatus <= LUA_ERRFILE)
            EXPECT_STREQ(e.what(), "the message");
        else
            EXPECT_STREQ(e.what(), "Unknown Lua return code passed to 'Diluculum::Impl::ThrowOnLuaError()'.");
    }
    // The message is popped in every case.
    EXPECT_EQ(lua_gettop(state), 0);
}

// Accepts tError and any class derived from it, through dynamic_cast.
template <class tError> std::function<bool(const LuaError&)> is()
{
    return [](const LuaError& e) { return dynamic_cast<const tError*>(&e) != nullptr; };
}

INSTANTIATE_TEST_SUITE_P(Table, LuaStatus,
                         ::testing::Values(StatusCase{LUA_ERRRUN, is<LuaRunTimeError>()},
                                           StatusCase{LUA_ERRSYNTAX, is<LuaSyntaxError>()},
                                           StatusCase{LUA_ERRMEM, is<LuaMemoryError>()},
                                           StatusCase{LUA_ERRERR, is<LuaErrorError>()},
                                           StatusCase{LUA_ERRFILE, is<LuaFileError>()},
                                           StatusCase{9, [](const LuaError& e)
                                                      { return typeid(e) == typeid(LuaError); }}));

TEST(LuaState, ErrorsOfChunksAreTyped)
{
    LuaState lua;
    // Syntax and run-time errors get their own classes, and the run-time message names the chunk
    // "line" with the line number.
    EXPECT_THROW(lua.doString("x = = 1"), LuaSyntaxError);
    try
    {
        lua.doString("error('bad thing')");
        FAIL() << "no exception";
    }
    catch (const LuaRunTimeError& e)
    {
        EXPECT_STREQ(e.what(), "[string \"line\"]:1: bad thing");
    }
    // Reading a missing file gives LuaFileError.
    EXPECT_THROW(lua.doStringOrFile(false, "/nonexistent/chunk.lua"), LuaFileError);
    EXPECT_EQ(lua_gettop(lua.getState()), 0);
}

TEST(LuaState, AnErrorWithATableGivesTheStockTextAndLeavesTheTable)
{
    LuaState lua;
    lua_State* state = lua.getState();
    try
    {
        // A non-string error value has no text, so the exception carries a fixed message.
        lua.doString("error({})");
        FAIL() << "no exception";
    }
    catch (const LuaRunTimeError& e)
    {
        EXPECT_STREQ(e.what(), "Sorry, there is no additional information about this error.");
    }
    // The table raised as the error stays on the stack.
    EXPECT_EQ(lua_gettop(state), 1);
    EXPECT_TRUE(lua_istable(state, -1));
}

TEST(LuaVariable, ReadsAndWritesGlobalsAndFields)
{
    LuaState lua;
    // Assigns a table to a global, then a field through chained indexing.
    lua["a"] = LuaValue(LuaValueMap());
    lua["a"]["b"] = LuaValue(7);
    EXPECT_EQ(lua.doString("return a.b")[0], LuaValue(7));
    EXPECT_EQ(lua["a"]["b"].value(), LuaValue(7));
    // A missing global reads as nil.
    EXPECT_EQ(lua["missing"].value(), LuaValue());
    EXPECT_EQ(lua_gettop(lua.getState()), 0);
}

TEST(LuaVariable, AFieldOfANonTableIsATypeMismatch)
{
    LuaState lua;
    lua.doString("a = {b = 1}");
    try
    {
        // a.b is a number, so indexing it for c reports table as expected and number as found.
        lua["a"]["b"]["c"].value();
        FAIL() << "no exception";
    }
    catch (const TypeMismatchError& e)
    {
        EXPECT_EQ(e.getExpectedType(), "table");
        EXPECT_EQ(e.getFoundType(), "number");
    }
    // Writing through the same path is refused the same way.
    EXPECT_THROW(lua["a"]["b"]["c"] = LuaValue(1), TypeMismatchError);
    EXPECT_EQ(lua_gettop(lua.getState()), 0);
}

TEST(LuaVariable, ErrorsOfMetamethodsAreExceptionsNotAnExit)
{
    LuaState lua;
    // Both metamethods raise errors, so any global write or missing global read through _G fails.
    lua.doString("setmetatable(_G, {__newindex = function() error('strict') end, "
                 "__index = function() error('undeclared') end})");
    // These errors come back from the LuaVariable operations as LuaRunTimeError, and the stack is
    // left empty.
    EXPECT_THROW(lua["fresh"] = LuaValue(1), LuaRunTimeError);
    EXPECT_THROW(lua["fresh"].value(), LuaRunTimeError);
    EXPECT_EQ(lua_gettop(lua.getState()), 0);
}

} // namespace
