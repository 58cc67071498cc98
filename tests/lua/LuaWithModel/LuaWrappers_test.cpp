/*
 * Tests the class-binding helpers. MakeClassTable and RegisterClass install a class whose methods
 * are C++ members adapted by MethodWrapper, which take and return LuaValueList. PublishObject
 * exposes an object that C++ owns. A global live-instance counter follows each object's life: new
 * creates and owns a cCounter, delete or collection destroys it once, and published objects are
 * never destroyed by Lua. Userdata that is not a live box of the class is refused as self, and C++
 * exceptions thrown by methods reach Lua as errors whose text names the method.
 */
#include "engine/LuaWithModel/LuaWrappers.h"

#include "engine/LuaWithModel/LuaExceptions.h"
#include "engine/LuaWithModel/LuaState.h"
#include "engine/LuaWithModel/LuaUtils.h"

#include "tests/lua/LuaTestSupport.h"

#include <gtest/gtest.h>

using namespace Diluculum;

namespace
{

// Live cCounter instances: the constructor increments it and the destructor decrements it, so
// tests can see when Lua destroyed an object.
int gLiveCounters = 0;

// A small native class for the wrappers.
class cCounter
{
public:
    // Name the wrappers use for the class table, its metatable entry and their error texts.
    static constexpr const char* kLuaClassName = "cCounter";

    // Receives the arguments given to new; a first argument must be a number, since asNumber
    // throws otherwise, and it becomes the starting count.
    explicit cCounter(const LuaValueList& iParams) : fCount(iParams.empty() ? 0 : iParams[0].asNumber())
    {
        ++gLiveCounters;
    }
    ~cCounter() { --gLiveCounters; }

    LuaValueList add(const LuaValueList& iParams)
    {
        // Any non-number argument throws TypeMismatchError mid-loop, which the wrapper turns into
        // a Lua error naming 'add'.
        for (const LuaValue& value : iParams)
            fCount += value.asNumber();
        return {};
    }
    // Two results, to check that several values reach Lua in order.
    LuaValueList get(const LuaValueList&) { return {LuaValue(fCount), LuaValue("count")}; }
    LuaValueList fail(const LuaValueList&) { throw std::runtime_error("boom"); }
    // Throws a non-std type so the wrapper's catch-all message is exercised.
    LuaValueList failOddly(const LuaValueList&) { throw 17; }

private:
    double fCount;
};

// A second class, so that one class's object can be passed to the other's methods.
class cOther
{
public:
    static constexpr const char* kLuaClassName = "cOther";
    explicit cOther(const LuaValueList&) {}
    LuaValueList name(const LuaValueList&) { return {LuaValue("other")}; }
};

class LuaWrappers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LuaValueMap counterMethods;
        counterMethods[LuaValue("add")] = LuaValue(&MethodWrapper<cCounter, &cCounter::add>);
        counterMethods[LuaValue("get")] = LuaValue(&MethodWrapper<cCounter, &cCounter::get>);
        counterMethods[LuaValue("fail")] = LuaValue(&MethodWrapper<cCounter, &cCounter::fail>);
        counterMethods[LuaValue("failOddly")] = LuaValue(&MethodWrapper<cCounter, &cCounter::failOddly>);
        // The tests below read the resulting class table through classname, new, delete, __gc and
        // an __index holding these methods, plus a metatable stored under the class name.
        RegisterClass<cCounter>(fLua.getState(), MakeClassTable<cCounter>(counterMethods));
        LuaValueMap otherMethods;
        otherMethods[LuaValue("name")] = LuaValue(&MethodWrapper<cOther, &cOther::name>);
        RegisterClass<cOther>(fLua.getState(), MakeClassTable<cOther>(otherMethods));
        // The counter is shared by every test, so each starts it from zero.
        gLiveCounters = 0;
    }

    // The error text of a chunk that must fail.
    std::string errorOf(const std::string& iChunk)
    {
        // Returns the text of the LuaError the chunk raises, or '(no error)' when it runs through,
        // so an unexpected success shows up as a mismatch.
        try
        {
            fLua.doString(iChunk);
        }
        catch (const LuaError& e)
        {
            return e.what();
        }
        return "(no error)";
    }

    LuaState fLua;
};

TEST_F(LuaWrappers, ClassTableHoldsTheClassEntries)
{
    const LuaValueList r = fLua.doString("return cCounter.classname, type(cCounter.new), "
                                         "type(cCounter.__gc), type(cCounter.__index.get), "
                                         "type(__Diluculum__Class_Metatables.cCounter)");
    EXPECT_EQ(r, (LuaValueList{"cCounter", "function", "function", "function", "table"}));
}

TEST_F(LuaWrappers, MethodsTakeArgumentsAndReturnResults)
{
    const LuaValueList r = fLua.doString("local c = cCounter.new(5) c:add(1, 1) return c:get()");
    // 5 plus two 1s gives 7; no collection has run, so the object is still counted although c is
    // out of scope.
    EXPECT_EQ(r, (LuaValueList{7, "count"}));
    EXPECT_EQ(gLiveCounters, 1);
}

TEST_F(LuaWrappers, ExceptionsBecomeLuaErrorsNamingTheMethod)
{
    EXPECT_EQ(errorOf("cCounter.new():fail()"), "Error found when calling 'fail': boom");
    EXPECT_EQ(errorOf("cCounter.new():failOddly()"), "Error found when calling 'failOddly': "
                                                     "Unknown exception caught by wrapper.");
    EXPECT_EQ(errorOf("cCounter.new():add('x')"),
              "Error found when calling 'add': Type mismatch: 'number' was expected but 'string' was found.");
    // The failed calls leave nothing on the Lua stack.
    EXPECT_EQ(lua_gettop(fLua.getState()), 0);
}

TEST_F(LuaWrappers, ADotCallIsATypeMismatch)
{
    // c.get(5) passes 5 as self, so the self check reports a number where userdata was expected.
    EXPECT_EQ(
        errorOf("local c = cCounter.new() c.get(5)"),
        "Error found when calling 'get': Type mismatch: 'userdata' was expected but 'number' was found.");
}

TEST_F(LuaWrappers, SelfMustBeALiveBoxOfTheClass)
{
    const std::string notOurs = "Error found when calling 'get': Userdata that is not an object of class "
                                "'cCounter' found";
    // Three kinds of wrong self give the same text: an object of another registered class, a
    // foreign userdata such as io.stdout, and a cOther that was given cCounter's metatable.
    EXPECT_EQ(errorOf("local o = cOther.new() cCounter.get(o)"), notOurs);
    EXPECT_EQ(errorOf("cCounter.get(io.stdout)"), notOurs);
    EXPECT_EQ(errorOf("local c = cCounter.new() local o = cOther.new() "
                      "debug.setmetatable(o, getmetatable(c)) o:get()"),
              notOurs);
}

TEST_F(LuaWrappers, ACopyOfABoxIsNoObject)
{
    lua_State* state = fLua.getState();
    fLua.doString("c = cCounter.new(3)");
    // Pushing this value back creates a new userdata holding the same bytes, not the original box,
    // so it must not be taken as the object.
    const LuaValue copy = fLua["c"].value(); // the box's bytes, pointer included
    PushLuaValue(state, copy);
    lua_setglobal(state, "forged");
    EXPECT_EQ(errorOf("debug.setmetatable(forged, getmetatable(c)) return forged:get()"),
              "Error found when calling 'get': Userdata that is not an object of class 'cCounter' found");
    // Deleting and collecting the forged box must not reach the real object: the counter stays at
    // 1 and c still answers 3.
    fLua.doString("cCounter.delete(forged) forged = nil collectgarbage()");
    EXPECT_EQ(gLiveCounters, 1);
    EXPECT_EQ(fLua.doString("return c:get()")[0], LuaValue(3));
}

TEST_F(LuaWrappers, DeleteDestroysOnceAndLaterCallsRaise)
{
    // delete destroys the object at once, and the box stays behind in c.
    fLua.doString("c = cCounter.new(1) c:delete()");
    EXPECT_EQ(gLiveCounters, 0);
    // A call through a deleted box raises instead of touching freed memory.
    EXPECT_EQ(errorOf("c:get()"),
              "Error found when calling 'get': Object of class 'cCounter' used after it was deleted");
    // A second delete and the later collection do nothing, so the object is destroyed exactly
    // once.
    fLua.doString("c:delete() c = nil collectgarbage()");
    EXPECT_EQ(gLiveCounters, 0);
}

TEST_F(LuaWrappers, CollectionDestroysOwnedObjects)
{
    // The locals die with the chunk, so the next full collection runs __gc on both.
    fLua.doString("local a, b = cCounter.new(), cCounter.new()");
    EXPECT_EQ(gLiveCounters, 2);
    fLua.doString("collectgarbage()");
    EXPECT_EQ(gLiveCounters, 0);
}

TEST_F(LuaWrappers, PublishedObjectsStayWithTheirOwner)
{
    {
        // The counter lives on the C++ stack; the box Lua gets does not own it, so delete, a
        // direct __gc call and collection all leave it alive.
        cCounter counter({LuaValue(4)});
        PublishObject(fLua.getState(), "counter", &counter);
        fLua.doString("counter:add(1) counter:delete() counter.__gc(counter) collectgarbage()");
        EXPECT_EQ(gLiveCounters, 1);
        // 4 plus the script's 1 gives 5, showing the box still reaches the same object.
        EXPECT_EQ(fLua.doString("return counter:get()")[0], LuaValue(5));
        fLua.doString("counter = nil collectgarbage()");
        EXPECT_EQ(gLiveCounters, 1);
    }
    // Only leaving the C++ scope destroys it.
    EXPECT_EQ(gLiveCounters, 0);
}

TEST_F(LuaWrappers, ClosingTheStateCollectsRemainingObjects)
{
    {
        // A separate state whose class has no methods; destroying it closes the Lua state, which
        // collects the object still held by the global kept.
        LuaState other;
        LuaValueMap methods;
        RegisterClass<cCounter>(other.getState(), MakeClassTable<cCounter>(methods));
        other.doString("kept = cCounter.new()");
        EXPECT_EQ(gLiveCounters, 1);
    }
    EXPECT_EQ(gLiveCounters, 0);
}

} // namespace
