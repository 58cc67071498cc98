/*
 * Drives a Lua environment bound to a model store through the LuaEnvironmentTest fixture, checking
 * what the bridge publishes to scripts and how it behaves around it. Scripts go in through the
 * fixture's run, value and errorOf. C++ entry points such as doFixedString, callGlobalFunction and
 * sendNotifications are called directly on fEnvironment. Results are read back from the store
 * fStore, the globals fGlobals and the log fLog. Hooks registered from Lua are delivered either by
 * sendNotifications or by an alternative observer handle, which the parameter's AudioToGui
 * attribute chooses. The last tests stop Lua's collector and wrap the audio-side calls in
 * NoAllocScope to show that the steady state allocates nothing.
 */
#include "engine/LuaWithModel/cLuaWithModelConnection.h"

#include "engine/LuaWithModel/LuaDebugging.h"
#include "engine/LuaWithModel/LuaExceptions.h"
#include "engine/LuaWithModel/LuaPrelude.h"
#include "tests/lua/LuaEnvironmentFixture.h"
#include "tests/support/NoAllocScope.h"

#include <algorithm>
#include <cmath>

using namespace qrvtest;
using Diluculum::LuaValue;
using Diluculum::LuaValueList;

namespace
{

// Gives the shared fixture the suite name LuaEnvironment, under which the TEST_F cases below are
// grouped.
class LuaEnvironment : public LuaEnvironmentTest
{
};

TEST_F(LuaEnvironment, PublishesCppAndRunsThePrelude)
{
    // Reads one value from each thing the bridge installs: the cpp object's classname, the class
    // constructor, its entry in the published metatable table, and the prelude's laterExecute and
    // m globals.
    const LuaValueList r =
        run("return cpp.classname, type(cLuaWithModelConnection.new), "
            "type(__Diluculum__Class_Metatables.cLuaWithModelConnection), type(laterExecute), "
            "type(m)");
    EXPECT_EQ(r, (LuaValueList{"cLuaWithModelConnection", "function", "table", "function", "table"}));
}

// Every environment loads the prelude compiled once: its functions keep the chunk's name and their lines
// in the text, so errors and tracebacks inside them read as before; a second environment, and one on a
// memory pool, get the same.
TEST_F(LuaEnvironment, ThePreludeKeepsItsNameAndLinesInEveryEnvironment)
{
    // The prelude is taken with its explicit size, so the string is not cut at any embedded zero
    // byte.
    const std::string text(kLuaPrelude, kLuaPreludeSize);
    const auto lineOf = [&](const char* iDefinition) {
        return static_cast<double>(std::count(text.begin(), text.begin() + text.find(iDefinition), '\n') + 1);
    };
    // The definitions are searched for with their leading newline, so a match starts on the line
    // before; the +1 moves to the line of the function keyword, which linedefined reports. The
    // source "line" is the chunk name the environment gives loaded text, as the doString error
    // test also shows.
    const LuaValueList expected{"line", lineOf("\nfunction get(name)") + 1, "line",
                                lineOf("\nfunction laterExecute()") + 1};
    const char* const query = "local g, l = debug.getinfo(get, 'S'), debug.getinfo(laterExecute, 'S') "
                              "return g.source, g.linedefined, l.source, l.linedefined";
    // Two ordinary environments in a row, then one on a pool of 4 << 20 = 4194304 bytes, since
    // makeEnvironment's third argument is the pool size.
    for (size_t pool : {size_t(0), size_t(0), size_t(4) << 20})
    {
        SCOPED_TRACE(pool);
        makeEnvironment(true, nullptr, pool);
        EXPECT_EQ(run(query), expected);
        // An error raised inside the prelude's get must still carry the function's name in its
        // message.
        const std::string error = errorOf("get('no such object')");
        EXPECT_NE(error.find("get : Unknown model object! no such object"), std::string::npos) << error;
    }
}

TEST_F(LuaEnvironment, DoStringReturnsTheChunkResults)
{
    // An empty chunk yields no results, so the list is empty rather than holding a nil.
    EXPECT_TRUE(run("").empty());
    EXPECT_EQ(run("local a = 1 return a + 1, 'two'"), (LuaValueList{2, "two"}));
}

TEST_F(LuaEnvironment, DoStringErrorsAreLoggedAndThrownWithTheChunkName)
{
    // The message that is thrown must also appear in the log, together with a Lua Callstack
    // heading.
    const std::string error = errorOf("x = = 1");
    EXPECT_EQ(error.rfind("Lua doString exception: [string \"line\"]:1:", 0), 0u) << error;
    const std::vector<std::string> lines = fLog.messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), error), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Lua Callstack"), lines.end());

    // A table thrown as the error has no text, so a fixed fallback message replaces it, and the
    // thrown value must still be popped from the stack.
    EXPECT_EQ(errorOf("error({})"),
              "Lua doString exception: Sorry, there is no additional information about this error.");
    EXPECT_EQ(lua_gettop(fEnvironment->getLuaState()->getState()), 0); // the table did not stay behind
    // The state still runs chunks normally after the failed ones.
    EXPECT_EQ(value("return 5"), LuaValue(5));
}

// A fixed text is parsed at its first run only, runs as doString would, and fails with doString's report.
TEST_F(LuaEnvironment, DoFixedStringParsesOnceAndFailsAsDoString)
{
    // n must exist before the fixed text adds to it.
    run("n = 0");
    const Diluculum::LuaState& lua = *fEnvironment->getLuaState();
    // The count of chunks parsed so far; two runs of the same text below may raise it by one only.
    const uint64_t parsed = lua.getChunksParsed();
    EXPECT_EQ(fEnvironment->doFixedString("n = n + 1 return n, 'ran'"), (LuaValueList{1, "ran"}));
    // The second call reuses the compiled chunk yet still runs it, so n reaches 2.
    EXPECT_EQ(fEnvironment->doFixedString("n = n + 1 return n, 'ran'"), (LuaValueList{2, "ran"}));
    EXPECT_EQ(lua.getChunksParsed(), parsed + 1);
    // Covers a syntax error, a string error, a table error and a call of a nil global. Each text
    // runs twice, and the message of the last run must equal what doString reports for the same
    // text.
    for (const char* text : {"x = = 1", "error('boom')", "error({})", "undefined()"})
    {
        SCOPED_TRACE(text);
        // Stays as this marker if no exception came, so a silent success fails the comparison.
        std::string fixedError = "(no error)";
        for (int i = 0; i < 2; ++i)
            try
            {
                fEnvironment->doFixedString(text);
            }
            catch (const std::exception& e)
            {
                fixedError = e.what();
            }
        EXPECT_EQ(fixedError, errorOf(text));
        // No error value may remain on the Lua stack after either run.
        EXPECT_EQ(lua_gettop(fEnvironment->getLuaState()->getState()), 0);
    }
}

TEST_F(LuaEnvironment, CallGlobalFunctionCallsAndReportsFailuresUnchanged)
{
    // process counts its calls, and broken always raises.
    run("calls = 0 function process() calls = calls + 1 end function broken() error('bad') end");
    fEnvironment->callGlobalFunction("process");
    fEnvironment->callGlobalFunction("process");
    EXPECT_EQ(value("return calls"), LuaValue(2));
    // A missing global and a raising function both surface as LuaRunTimeError.
    EXPECT_THROW(fEnvironment->callGlobalFunction("missing"), Diluculum::LuaRunTimeError);
    EXPECT_THROW(fEnvironment->callGlobalFunction("broken"), Diluculum::LuaRunTimeError);
    // An error value with no message text still gives the same exception type and leaves the stack
    // empty.
    run("function tableError() error({}) end");
    EXPECT_THROW(fEnvironment->callGlobalFunction("tableError"), Diluculum::LuaRunTimeError);
    EXPECT_EQ(lua_gettop(fEnvironment->getLuaState()->getState()), 0);
    // A strict-mode metatable on the globals must not turn the lookup into an unprotected error.
    run("setmetatable(_G, {__index = function(_, k) error('undeclared ' .. k) end})");
    EXPECT_THROW(fEnvironment->callGlobalFunction("alsoMissing"), Diluculum::LuaRunTimeError);
    // calls is still 2, so no other function was run in place of the missing one.
    EXPECT_EQ(value("return calls"), LuaValue(2));
}

TEST_F(LuaEnvironment, HooksRunOnceForCoalescedChanges)
{
    // The hook appends the value m.P has when it runs, so seen records both how often it was
    // called and with what value.
    run("cpp:create('P', 0) seen = {} onChange('P', function() seen[#seen + 1] = m.P end)");
    // Nothing has changed yet, so no hook runs and the count of delivered changes is 0.
    EXPECT_EQ(fEnvironment->sendNotifications(), 0);
    // Three writes before one delivery collapse into a single notification, which sees the last
    // value, 3.
    run("m.P = 1 m.P = 2 m.P = 3");
    EXPECT_EQ(fEnvironment->sendNotifications(), 1);
    EXPECT_EQ(value("return #seen, seen[1]"), LuaValue(1));
    EXPECT_EQ(run("return seen[1]")[0], LuaValue(3));
    run("m.P = 3"); // the value it has: nobody hears of it
    EXPECT_EQ(fEnvironment->sendNotifications(), 0);
}

TEST_F(LuaEnvironment, ARehookedParameterIsDeliveredThroughItsFirstRegistration)
{
    // The hook is unhooked right after it is registered, but P stays listened to.
    run("cpp:create('P', 0) n = 0 local ref = onChange('P', function() n = n + 1 end) onChangeUnhook(ref)");
    run("m.P = 1");
    EXPECT_EQ(fEnvironment->sendNotifications(), 1); // still listened to, nothing to call
    EXPECT_EQ(value("return n"), LuaValue(0));
    // A new onChange on P goes through the first registration, so the count is 1 and only the new
    // function runs: n becomes 10, not 11.
    run("onChange('P', function() n = n + 10 end) m.P = 2");
    EXPECT_EQ(fEnvironment->sendNotifications(), 1);
    EXPECT_EQ(value("return n"), LuaValue(10));
}

TEST_F(LuaEnvironment, HookRegistrationErrorsChangeNothing)
{
    // luaModelChange receives the listen id, so n sums the ids of the hooks that fired; one
    // delivery of P adds 7.
    run("cpp:create('P', 0) cpp:create('Q', 0) n = 0 function luaModelChange(id) n = n + id end");
    run("cpp:onChangeHook('P', 7)");
    // Each failed registration below must leave the hooks as they were: id 7 on P and Q unhooked.
    EXPECT_EQ(errorOf("cpp:onChangeHook('Q', 7)"),
              methodError("onChangeHook", "onChangeHook() luaListenId aldready hooked! Q"));
    EXPECT_EQ(errorOf("cpp:onChangeHook('P', 8)"),
              methodError("onChangeHook", "onChangeHook() tried to hook cpp twice! P"));
    EXPECT_EQ(errorOf("cpp:onChangeHook('Nope', 9)"),
              methodError("onChangeHook", "onChangeHook() no such param Nope"));
    EXPECT_EQ(errorOf("cpp:onChangeUnhook(9)"),
              methodError("onChangeUnhook", "onChangeUnhook() no such luaListenId"));
    run("cpp:set('P', 1) cpp:set('Q', 1)");
    fEnvironment->sendNotifications();
    // Only P's hook with id 7 fired; Q's change reached nobody.
    EXPECT_EQ(value("return n"), LuaValue(7)); // Q was never hooked
    // Once 7 is unhooked from P the same id can be given to Q, and Q's next change adds 7 more,
    // giving 14.
    run("cpp:onChangeUnhook(7) cpp:onChangeHook('Q', 7)");
    run("cpp:set('Q', 2)");
    fEnvironment->sendNotifications();
    EXPECT_EQ(value("return n"), LuaValue(14));
}

TEST_F(LuaEnvironment, AFailingHookStopsTheDeliveryAndRunsAgainNextTime)
{
    // The hook raises while fail is true and counts only its successful runs.
    run("cpp:create('P', 0) fail = true n = 0 "
        "onChange('P', function() if fail then error('hook broke') end n = n + 1 end)");
    run("m.P = 1");
    // sendNotifications must pass the hook's error on to the caller; FAIL marks the case where it
    // returned instead.
    try
    {
        fEnvironment->sendNotifications();
        FAIL() << "no exception";
    }
    catch (const Diluculum::LuaError& e)
    {
        EXPECT_NE(std::string(e.what()).find("hook broke"), std::string::npos);
    }
    // The hook runs again for the next change, and n is 1 because only this run got past the
    // error.
    run("fail = false m.P = 2");
    EXPECT_EQ(fEnvironment->sendNotifications(), 1);
    EXPECT_EQ(value("return n"), LuaValue(1));
}

// Where the hook of P is delivered, by the alternative handle and P.AudioToGui.
struct RoutingCase
{
    // Test name, used both to print the case and to name the instantiated test.
    const char* fName;
    // Whether the store makes an alternative observer handle for the environment.
    bool fAlternativeHandle;
    const char* fAudioToGui; // Lua expression, or null for no such parameter
    // Expected outcome: the hook runs only when fStore dispatches that handle, and
    // sendNotifications delivers nothing.
    bool fThroughAlternative;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const RoutingCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class LuaHookRouting : public LuaEnvironmentTest, public ::testing::WithParamInterface<RoutingCase>
{
};

TEST_P(LuaHookRouting, DeliversThroughTheHandleTheAttributeChooses)
{
    const RoutingCase& c = GetParam();
    if (c.fAlternativeHandle)
        fAlternativeHandle = fStore->createObserverHandle(nullptr, false);
    makeEnvironment(true, fAlternativeHandle);
    // The attribute is created before P and its hook; the zero and NaN cases show that only a set
    // value moves delivery to the handle.
    if (c.fAudioToGui)
        run(std::string("cpp:create('P.AudioToGui', ") + c.fAudioToGui + ")");
    run("cpp:create('P', 0) n = 0 onChange('P', function() n = n + 1 end) m.P = 1");

    // A routed change is not counted by sendNotifications, and the hook has not run yet.
    EXPECT_EQ(fEnvironment->sendNotifications(), c.fThroughAlternative ? 0 : 1);
    EXPECT_EQ(value("return n"), LuaValue(c.fThroughAlternative ? 0 : 1));
    if (!c.fThroughAlternative)
        return;
    // Dispatching the alternative handle delivers the one queued change and runs the hook.
    EXPECT_EQ(fStore->dispatchNotifications(fAlternativeHandle), 1);
    EXPECT_EQ(value("return n"), LuaValue(1));
    // flushCustomObserver delivers the handle's pending changes from inside the script, so n
    // reaches 2 without a store dispatch.
    run("m.P = 2 cpp:flushCustomObserver()");
    EXPECT_EQ(value("return n"), LuaValue(2));
}

// Of the five cases, only a handle together with a set attribute routes through the handle; no
// handle, no attribute, zero and NaN all stay with sendNotifications.
INSTANTIATE_TEST_SUITE_P(Table, LuaHookRouting,
                         ::testing::Values(RoutingCase{"NoHandle", false, "1", false},
                                           RoutingCase{"NoAttribute", true, nullptr, false},
                                           RoutingCase{"AttributeZero", true, "0", false},
                                           RoutingCase{"AttributeNaN", true, "0/0", false},
                                           RoutingCase{"AttributeSet", true, "1", true}),
                         [](const ::testing::TestParamInfo<RoutingCase>& iInfo)
                         { return iInfo.param.fName; });

TEST_F(LuaEnvironment, FlushCustomObserverWithoutAHandleDoesNothing)
{
    // With no alternative handle, flushCustomObserver does not deliver the change that is pending
    // for sendNotifications.
    run("cpp:create('P', 0) n = 0 onChange('P', function() n = n + 1 end) m.P = 1 cpp:flushCustomObserver()");
    EXPECT_EQ(value("return n"), LuaValue(0));
}

// Counts what a handle delivers to it.
struct CountingObserver : Model::iObserver
{
    int fCalls = 0;
    // Counts deliveries only; both ids passed in are ignored.
    void objectChanged(int, int) override { ++fCalls; }
};

TEST_F(LuaEnvironment, AGoneEnvironmentReceivesNothingFromTheAlternativeHandle)
{
    // The handle's owner watches P on the same handle, before and after the script's hook.
    CountingObserver owner;
    // The owner receives what the handle delivers for listeners it added itself.
    fAlternativeHandle = fStore->createObserverHandle(&owner, false);
    makeEnvironment(true, fAlternativeHandle);
    run("cpp:create('P.AudioToGui', 1) cpp:create('P', 0)");
    // The owner adds its own listener for P on the handle, apart from the script's hook registered
    // next.
    fStore->addListener(fAlternativeHandle, fStore->lookupId("P"), 7, nullptr);
    run("n = 0 onChange('P', function() n = n + 1 end) m.P = 1");
    // One dispatch reaches both the script's hook and the owner.
    fStore->dispatchNotifications(fAlternativeHandle);
    EXPECT_EQ(value("return n"), LuaValue(1));
    EXPECT_EQ(owner.fCalls, 1);

    // One change is queued on the handle when the environment goes, another comes after: the owner still
    // hears both, and nothing reaches the environment (the sanitizer reports any use of it).
    fStore->setFloat(fStore->lookupId("P"), 2.0f);
    // Destroys the environment while a change is still queued on the handle.
    fEnvironment.reset();
    fStore->dispatchNotifications(fAlternativeHandle);
    EXPECT_EQ(owner.fCalls, 2);
    fStore->setFloat(fStore->lookupId("P"), 3.0f);
    fStore->dispatchNotifications(fAlternativeHandle);
    EXPECT_EQ(owner.fCalls, 3);
}

TEST_F(LuaEnvironment, RelationSpecsAreAppliedBeforeTheHooks)
{
    run("create('A', 0) create('B', 0) create('C', 0) createSyncSpecParam('Rel') "
        "syncCommit('Rel', {syncCopy('A', 'B'), syncAdd('A', 'B', 'C')}) flushModelSync() "
        "seen = -1 onChange('C', function() seen = m.C end)");
    run("m.A = 0.25");
    fEnvironment->sendNotifications();
    EXPECT_EQ(floatOf("B"), 0.25f);
    EXPECT_EQ(floatOf("C"), 0.5f);
    EXPECT_EQ(value("return seen"), LuaValue(0.5));
    run("m.A = 0.5 flushModelSync()");
    EXPECT_EQ(floatOf("B"), 0.5f);
}

TEST_F(LuaEnvironment, BadRelationSpecsReachTheScript)
{
    run("create('Rel', 'c 1')");
    const std::string error = errorOf("cpp:createRelationSpecParam(nameToId('Rel'))");
    EXPECT_EQ(error.rfind(methodError("createRelationSpecParam", "Expected space"), 0), 0u) << error;
    EXPECT_EQ(errorOf("cpp:createRelationSpecParam(123456)"),
              methodError("createRelationSpecParam", "hookRelationSpecParam() invalid id 123456"));
}

TEST_F(LuaEnvironment, DebugEntriesOfTheStateGoWithTheEnvironment)
{
    run("luaCallstackEnable(true) function f() cpp:get(1) end");
    errorOf("f()");
    lua_State* state = fEnvironment->getLuaState()->getState();
    const std::vector<std::string> lines = fLog.messages();
    const auto heading = std::find(lines.begin(), lines.end(), "Lua Callstack");
    ASSERT_NE(heading, lines.end());
    EXPECT_EQ(*(heading + 1), "  Lua Callstack -1: get:-1");
    EXPECT_EQ(*(heading + 2), "  Lua Callstack 1: f:1");
    EXPECT_EQ(*(heading + 3), "  Lua Callstack 1: (null):1");

    fEnvironment.reset();
    fLog.clear();
    // Called on the state pointer kept from before the reset.
    logLuaCallstack(state); // only a key now: the frames went with the environment
    EXPECT_EQ(fLog.messages(), (std::vector<std::string>{"Lua Callstack"}));
}

// The lines of the log that the script trace wrote.
std::vector<std::string> traceLines(const LogCapture& iLog)
{
    std::vector<std::string> lines;
    for (const std::string& line : iLog.messages())
        if (line.find("LuaDebug") != std::string::npos)
            lines.push_back(line);
    return lines;
}

TEST_F(LuaEnvironment, TheLineTraceWritesOnlyWhileTracingIsOnAndYieldsToTheCallstack)
{
    // luaTraceEnable alone writes nothing; lines appear only between traceEnable(true) and
    // traceEnable(false).
    run("luaTraceEnable(true) x = 1");
    EXPECT_TRUE(traceLines(fLog).empty());
    run("traceEnable(true) x = 2 traceEnable(false)");
    EXPECT_FALSE(traceLines(fLog).empty());

    fLog.clear();
    // While the callstack is enabled, the line trace writes nothing even with tracing on; turning
    // the callstack off lets it write again.
    run("luaCallstackEnable(true) traceEnable(true) x = 3 traceEnable(false)");
    EXPECT_TRUE(traceLines(fLog).empty());
    run("luaCallstackEnable(false) traceEnable(true) x = 4 traceEnable(false) luaTraceEnable(false)");
    EXPECT_FALSE(traceLines(fLog).empty());
}

// The fields of the report row that begins with iName.
std::vector<std::string> reportRow(const std::string& iReport, const std::string& iName)
{
    // The name is searched for after a newline, so it matches only at the start of a row, and the
    // report's first line can never match.
    const size_t start = iReport.find("\n" + iName);
    if (start == std::string::npos)
        return {};
    const size_t end = iReport.find('\n', start + 1);
    // Without a following newline, the row runs to the end of the report, because substr is given
    // npos.
    const std::string line = iReport.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    std::vector<std::string> fields;
    size_t field = 0;
    // Splits at each tab, and the text after the last tab, possibly empty, is the final field, so
    // a row with six tabs gives seven fields.
    for (size_t tab; (tab = line.find('\t', field)) != std::string::npos; field = tab + 1)
        fields.push_back(line.substr(field, tab - field));
    fields.push_back(line.substr(field));
    return fields;
}

TEST_F(LuaEnvironment, StoppingTheProfilerSavesItsReport)
{
    // Stopping a profiler that never ran still writes a report: a header, an empty line, a TOTAL
    // row and a GlobalScope row, with three newlines in all.
    run("luaProfileEnable(false)");
    // The fixture's globals keep saved files in fFiles by path, so the report is read back from
    // there.
    const std::string empty = fGlobals->fFiles["user:Settings/lua_profile_report.txt"];
    EXPECT_EQ(
        empty.rfind(
            "NAME\tCALLS\tMYCLOCKS%\tMYCLOCKS\tALLCLOCKS%\tALLCLOCKS\tINSIDE\n\nTOTAL\t0\t100.000000\t0\t"
            "100.000000\t0\nGlobalScope\t0\t",
            0),
        0u)
        << empty;
    EXPECT_EQ(std::count(empty.begin(), empty.end(), '\n'), 3);

    // work(3) recurses down to work(0), which with the separate work(0) makes 5 calls in total.
    run("function work(n) if n > 0 then return work(n - 1) + 1 end return 0 end "
        "luaProfileEnable(true) work(3) work(0) luaProfileEnable(false)");
    const std::string report = fGlobals->fFiles["user:Settings/lua_profile_report.txt"];
    const std::vector<std::string> work = reportRow(report, "work_1");
    ASSERT_EQ(work.size(), 7u) << report;
    EXPECT_EQ(work[1], "5"); // calls
    // Field 6 is the INSIDE column, and field 3 below is MYCLOCKS.
    EXPECT_EQ(work[6], "0"); // none active now
    const std::vector<std::string> switcher = reportRow(report, "luaProfileEnable_");
    ASSERT_EQ(switcher.size(), 7u) << report;
    EXPECT_EQ(switcher[6], "1");                         // the call that stopped the profiler was running
    EXPECT_NE(reportRow(report, "GlobalScope")[3], "0"); // the chunk began before the profiler

    // A failure to save the file is raised into the script as an error of luaDebugHookEnable.
    fGlobals->fSaveFailure = "disk full";
    EXPECT_EQ(errorOf("luaProfileEnable(false)"), methodError("luaDebugHookEnable", "disk full"));
}

// Bytes the Lua state holds; it only grows between collections, so an unchanged count means Lua
// allocated nothing.
int luaBytes(lua_State* iState)
{
    // LUA_GCCOUNT gives whole kilobytes and LUA_GCCOUNTB the remaining bytes; for example, 3 KB
    // and 200 bytes read 3 * 1024 + 200 = 3272.
    return lua_gc(iState, LUA_GCCOUNT, 0) * 1024 + lua_gc(iState, LUA_GCCOUNTB, 0);
}

TEST_F(LuaEnvironment, TheAudioStepsAllocateNothingInTheSteadyState)
{
    run("function process() end cpp:create('P', 0) n = 0 onChange('P', function() n = n + 1 end)");
    const int id = fStore->lookupId("P");
    lua_State* state = fEnvironment->getLuaState()->getState();
    fStore->setFloat(id, 1.0f); // a first round grows whatever grows once
    fEnvironment->sendNotifications();
    fEnvironment->callGlobalFunction("process");

    // The collector is stopped so that no collection lowers the count while the loop runs.
    lua_gc(state, LUA_GCSTOP, 0);
    const int before = luaBytes(state);
    {
        NoAllocScope noAlloc;
        for (int block = 0; block < 10; ++block)
        {
            // Each block changes P once, so the first delivery sends exactly one change and the
            // second finds none.
            fStore->setFloat(id, static_cast<float>(block + 2));
            EXPECT_EQ(fEnvironment->sendNotifications(), 1);
            EXPECT_EQ(fEnvironment->sendNotifications(), 0);
            fEnvironment->callGlobalFunction("process");
        }
    }
    EXPECT_EQ(luaBytes(state), before);
    lua_gc(state, LUA_GCRESTART, 0);
    // One hook run from the first round plus ten from the loop gives 11.
    EXPECT_EQ(value("return n"), LuaValue(11));
}

TEST_F(LuaEnvironment, GetAndSetByNameAllocateNothingOnceANameWasUsed)
{
    run("cpp:create('A', 0) cpp:create('B', 0) cpp:create('C', 0) "
        "function process() "
        "  cpp:set('A', cpp:get('A') + 1) cpp:set('B', cpp:get('B') - 1) cpp:set('C', cpp:get('A') > 0) "
        "end");
    lua_State* state = fEnvironment->getLuaState()->getState();
    fEnvironment->callGlobalFunction("process"); // the first use looks the names up

    lua_gc(state, LUA_GCSTOP, 0);
    const int before = luaBytes(state);
    {
        NoAllocScope noAlloc;
        for (int block = 0; block < 10000; ++block)
            fEnvironment->callGlobalFunction("process");
    }
    EXPECT_EQ(luaBytes(state), before);
    lua_gc(state, LUA_GCRESTART, 0);
    // A and B moved by one per call over 10001 calls, one before the loop and 10000 in it; C holds
    // true, which is stored as 1.
    EXPECT_EQ(floatOf("A"), 10001.0f);
    EXPECT_EQ(floatOf("B"), -10001.0f);
    EXPECT_EQ(floatOf("C"), 1.0f);
}

// Cached ids change nothing a script sees: kinds are read at each call, unknown names are not
// remembered, and names are compared up to their first zero byte as before.
TEST_F(LuaEnvironment, CachedNamesBehaveAsFreshLookups)
{
    // K is created as 1, set to text, then set to true; the last get returns 1, so the kind is
    // read at each call and a boolean is stored as a number.
    EXPECT_EQ(run("cpp:create('K', 1) local a = cpp:get('K') cpp:set('K', 'text') "
                  "local b = cpp:get('K') cpp:set('K', true) return a, b, cpp:get('K')"),
              (LuaValueList{1, "text", 1}));
    // The unknown name fails here, yet works once Later is created, so the failure was not
    // remembered.
    EXPECT_EQ(errorOf("cpp:get('Later')"), methodError("get", "ModelGet : Unknown model object! Later"));
    EXPECT_EQ(errorOf("cpp:set('Later', 1)"),
              methodError("set", "setOrCreate() : Unknown model object! : Later"));
    EXPECT_EQ(value("cpp:create('Later', 3) cpp:set('Later', cpp:get('Later') + 1) return cpp:get('Later')"),
              LuaValue(4));
    // The name is cut at its zero byte, so this sets K to 7.
    EXPECT_EQ(value("cpp:set('K\\0ignored', 7) return cpp:get('K')"), LuaValue(7));
    EXPECT_EQ(errorOf("cpp:set('K', {})"), methodError("set", "ModelSet : Unknown type! K"));
    EXPECT_EQ(errorOf("cpp:get('K', 1)"), methodError("get", "get() Bad parameters!"));
    // An entry a script rewrote is looked up again instead of being trusted.
    EXPECT_EQ(run("local found = 0 "
                  "for _, t in pairs(debug.getregistry()) do "
                  "  if type(t) == 'table' and t.K then t.K = 1e300 t.Later = 0/0 found = found + 1 end "
                  "end "
                  "cpp:set('Later', 5) return found, cpp:get('K')"),
              (LuaValueList{1, 7}));
    EXPECT_EQ(floatOf("Later"), 5.0f);
    // A coroutine shares the environment's cache.
    EXPECT_EQ(value("local co = coroutine.create(function() cpp:set('K', cpp:get('K') * 2) end) "
                    "coroutine.resume(co) return cpp:get('K')"),
              LuaValue(14));
}

TEST_F(LuaEnvironment, AStoreAndTheGlobalsAreRequired)
{
    // A missing globals object or a missing store is refused with invalid_argument.
    EXPECT_THROW(createLuaWithModelConnection(fStore, nullptr, nullptr, nullptr, true),
                 std::invalid_argument);
    EXPECT_THROW(createLuaWithModelConnection(nullptr, fGlobals, nullptr, nullptr, true),
                 std::invalid_argument);
}

} // namespace
