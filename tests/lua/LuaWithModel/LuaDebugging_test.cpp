/*
 * Checks the Lua debugging support: callstack logging, line and call tracing, and the profiler
 * report. The fixture opens a debug state for its LuaState, registers logStack as a global C
 * function and captures every log line in fLog. Each test then switches the trace, callstack and
 * profile modes through hooks() and compares the captured lines or the parsed report. rowsOf turns
 * the tab-separated report into rows keyed by name, so tests can pick single columns. The last
 * test runs two states on two threads at once and checks that each report counts only its own
 * calls.
 */
#include "engine/LuaWithModel/LuaDebugging.h"

#include "engine/LuaWithModel/LuaState.h"
#include "tests/common/LogCapture.h"
#include "tests/lua/LuaTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Diluculum;

namespace
{

// Lua-callable C function: logs the callstack of whichever state calls it and returns no values to
// Lua.
int logStack(lua_State* iState)
{
    logLuaCallstack(iState);
    return 0;
}

// A state opened for debugging with the global logStack().
class LuaDebugging : public ::testing::Test
{
protected:
    // All modes are off after construction; the test that never calls hooks() gets only the
    // heading.
    LuaDebugging()
    {
        openLuaDebugState(fLua.getState());
        lua_register(fLua.getState(), "logStack", logStack);
    }
    // Closes the debug state opened in the constructor, so a test that closes it early must reopen
    // it before it ends.
    ~LuaDebugging() override { closeLuaDebugState(fLua.getState()); }

    // Arguments go through in the order trace, callstack, profile; passing all false turns every
    // mode off again.
    void hooks(bool iTrace, bool iCallstack, bool iProfile)
    {
        updateLuaDebugHook(fLua.getState(), iTrace, iCallstack, iProfile);
    }

    // Declared before fLua, so the capture is built first and destroyed last and sees every line
    // the state logs.
    qrvtest::LogCapture fLog;
    LuaState fLua;
};

const char* const kNested = "function a()\n"
                            "  logStack()\n"
                            "end\n"
                            "function b()\n"
                            "  a()\n"
                            "end\n"
                            "b()\n";

TEST_F(LuaDebugging, CallstackListsActiveCallsNewestFirst)
{
    // Only the callstack mode is on, so logStack writes the heading and one line per active frame.
    hooks(false, true, false);
    fLua.doString(kNested);
    EXPECT_EQ(fLog.messages(), (std::vector<std::string>{"Lua Callstack", "  Lua Callstack -1: logStack:-1",
                                                         "  Lua Callstack 2: a:2", "  Lua Callstack 5: b:5",
                                                         "  Lua Callstack 7: (null):3"}));
}

// With every mode off, logStack still writes the heading but no frames.
TEST_F(LuaDebugging, WithoutTheModeOnlyTheHeadingIsLogged)
{
    fLua.doString(kNested);
    EXPECT_EQ(fLog.messages(), (std::vector<std::string>{"Lua Callstack"}));
}

TEST_F(LuaDebugging, TraceIndentsEvenWhileTracingIsOffAndYieldsToTheCallstack)
{
    // Trace mode alone logs nothing while SetTraceEnabled is false, yet the call depth is still
    // tracked, as the indentation below shows.
    hooks(true, false, false);
    fLua.doString("function f()\n  return 1\nend\nf()\n");
    EXPECT_TRUE(fLog.messages().empty());

    // Once enabled, each call logs its depth and an opening brace, each line its number, and each
    // return a closing brace, indented by depth: the chunk at depth 1 and f at depth 2.
    SetTraceEnabled(true);
    fLua.doString("f()");
    SetTraceEnabled(false);
    const std::vector<std::string> lines = fLog.messages();
    EXPECT_EQ(lines, (std::vector<std::string>{"LuaDebugCall 1 { (null)", " LuaDebugLine 1",
                                               " LuaDebugCall 2 { f", "  LuaDebugLine 2",
                                               " LuaDebugCalR 2 } f", "LuaDebugCalR 1 } (null)"}));

    fLog.clear();
    // With the callstack mode on as well, tracing yields and nothing is logged even while it is
    // enabled.
    hooks(true, true, false);
    SetTraceEnabled(true);
    fLua.doString("f()");
    SetTraceEnabled(false);
    EXPECT_TRUE(fLog.messages().empty());
}

// The rows of a report by name: the fields after the name.
std::map<std::string, std::vector<std::string>> rowsOf(const std::string& iReport)
{
    std::map<std::string, std::vector<std::string>> rows;
    // Skips the heading line; if the report had no newline, npos + 1 would wrap to 0 and the first
    // line would be read as a row.
    size_t start = iReport.find('\n') + 1;
    while (start < iReport.size())
    {
        size_t end = iReport.find('\n', start);
        const std::string line =
            iReport.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::vector<std::string> fields;
        size_t field = 0;
        // Splits on tabs: a line without tabs yields one field, and a trailing tab yields an empty
        // last field.
        for (size_t tab; (tab = line.find('\t', field)) != std::string::npos; field = tab + 1)
            fields.push_back(line.substr(field, tab - field));
        fields.push_back(line.substr(field));
        // Empty lines, such as the blank one after the heading, are skipped, and a repeated name
        // overwrites the earlier row.
        if (!line.empty())
            rows[fields[0]] = std::vector<std::string>(fields.begin() + 1, fields.end());
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return rows;
}

// With nothing profiled, the report holds the heading, a blank line, a TOTAL row with zero calls
// and 100 percent shares, and a GlobalScope row, and no other rows.
TEST_F(LuaDebugging, AReportWithoutARunHasTheTotalsOnly)
{
    const std::string report = buildLuaProfileReport(fLua.getState());
    EXPECT_EQ(
        report.rfind(
            "NAME\tCALLS\tMYCLOCKS%\tMYCLOCKS\tALLCLOCKS%\tALLCLOCKS\tINSIDE\n\nTOTAL\t0\t100.000000\t0\t"
            "100.000000\t0\nGlobalScope\t0\t",
            0),
        0u);
    EXPECT_EQ(rowsOf(report).size(), 2u);
}

TEST_F(LuaDebugging, ProfileCountsCallsAndInstructions)
{
    // The functions are defined before profiling starts, so only the calls in the second chunk are
    // counted.
    fLua.doString("function leaf()\n"
                  "  local x = 1\n"
                  "end\n"
                  "function rec(n)\n"
                  "  if n > 0 then rec(n - 1) end\n"
                  "end\n"
                  "unnamed = function() end\n");
    hooks(false, false, true);
    fLua.doString("leaf() leaf() rec(2) pcall(unnamed)");
    hooks(false, false, false);
    const std::string report = buildLuaProfileReport(fLua.getState());
    auto rows = rowsOf(report);

    // Field indices follow the heading after NAME: 0 CALLS, 1 MYCLOCKS%, 2 MYCLOCKS, 3 ALLCLOCKS%,
    // 4 ALLCLOCKS, 5 INSIDE. Each row is named by the function and a line number, as the report
    // writes them.
    ASSERT_TRUE(rows.count("leaf_2")) << report;
    EXPECT_EQ(rows["leaf_2"][0], "2"); // CALLS
    EXPECT_EQ(rows["leaf_2"][5], "0"); // INSIDE
    ASSERT_TRUE(rows.count("rec_5"));
    // rec(2) calls rec(1), which calls rec(0): three calls in all.
    EXPECT_EQ(rows["rec_5"][0], "3");
    // rec's own instructions: those of the outermost call count towards ALLCLOCKS, the nested ones not.
    EXPECT_LT(std::stoi(rows["rec_5"][4]), std::stoi(rows["rec_5"][2]));
    // The function called through pcall has no name and is listed as <unnamed>.
    EXPECT_TRUE(rows.count("<unnamed>_7"));
    EXPECT_GT(std::stoi(rows["TOTAL"][2]), 0);

    // The next report starts over for the functions but keeps counting the totals.
    const int firstTotal = std::stoi(rows["TOTAL"][2]);
    // The second profiling run calls only leaf, once.
    hooks(false, false, true);
    fLua.doString("leaf()");
    hooks(false, false, false);
    rows = rowsOf(buildLuaProfileReport(fLua.getState()));
    EXPECT_FALSE(rows.count("rec_5"));
    EXPECT_EQ(rows["leaf_2"][0], "1");
    EXPECT_GT(std::stoi(rows["TOTAL"][2]), firstTotal);
}

TEST_F(LuaDebugging, ClosingAStateErasesItsEntriesAndThoseOfItsCoroutines)
{
    hooks(false, false, true);
    fLua.doString("co = coroutine.create(function() logStack() coroutine.yield() end) coroutine.resume(co)");
    hooks(false, false, false);
    // Fetches the suspended coroutine's thread; the global co keeps it alive after the pop, and
    // the pop restores the stack.
    lua_getglobal(fLua.getState(), "co");
    lua_State* coroutine = lua_tothread(fLua.getState(), -1);
    lua_pop(fLua.getState(), 1);
    fLog.clear();
    // Only the profile mode was on while these frames were recorded; the callstack mode never was.
    logLuaCallstack(coroutine);
    EXPECT_GT(fLog.messages().size(), 1u); // the coroutine's own frames are kept

    // Closing the main state also drops the coroutine's entries and resets the profile totals, so
    // both callstacks print only the heading.
    closeLuaDebugState(fLua.getState());
    fLog.clear();
    logLuaCallstack(coroutine);
    logLuaCallstack(fLua.getState());
    EXPECT_EQ(fLog.messages(), (std::vector<std::string>{"Lua Callstack", "Lua Callstack"}));
    EXPECT_EQ(rowsOf(buildLuaProfileReport(fLua.getState()))["TOTAL"][2], "0");
    // Reopened so the fixture's destructor has a debug state to close.
    openLuaDebugState(fLua.getState());
}

TEST(LuaDebuggingThreads, StatesOnTwoThreadsShareTheTables)
{
    // Each run owns its LuaState and debug state. f(5) recurses down to f(0), six calls, and the
    // loop makes 200 such runs: 1200 calls in each report.
    auto run = []
    {
        LuaState lua;
        openLuaDebugState(lua.getState());
        updateLuaDebugHook(lua.getState(), false, false, true);
        lua.doString("local function f(n) if n > 0 then return f(n - 1) end end for i = 1, 200 do f(5) end");
        updateLuaDebugHook(lua.getState(), false, false, false);
        const std::string report = buildLuaProfileReport(lua.getState());
        closeLuaDebugState(lua.getState());
        return report;
    };
    std::string first, second;
    // first is written by the other thread and read only after join.
    std::thread other([&] { first = run(); });
    second = run();
    other.join();
    EXPECT_EQ(rowsOf(first)["f_1"][0], "1200");
    EXPECT_EQ(rowsOf(second)["f_1"][0], "1200");
}

} // namespace
