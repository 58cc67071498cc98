/*
 * Tests the methods that cLuaWithModelConnection gives scripts through the cpp object and the
 * global helpers. The areas covered are argument checks for each method and proc dispatch to a
 * listener. They also include refusal on unbound, deleted or foreign objects, model get, set and
 * create with metadata, and parameter sets. Resources and file lists go through the fake globals,
 * and there are checks for cache clearing, tracing, luaThrow, alerts and the text editor. The
 * LuaEnvironmentTest fixture supplies the model store fStore, the recording globals fGlobals, the
 * listener fListener and the log fLog. Its run, value, errorOf and floatOf helpers execute chunks
 * and read the results.
 */
#include "engine/LuaWithModel/cLuaWithModelConnection.h"

#include "platform/common/Alert.h"
#include "platform/common/Model/ModelUtils.h"
#include "tests/lua/LuaEnvironmentFixture.h"

using namespace qrvtest;
using Diluculum::LuaValue;
using Diluculum::LuaValueList;

namespace
{

// A call with wrong arguments, the method the error names and its text; an empty text: no check.
struct BadArgumentCase
{
    // Lua chunk run against the environment.
    const char* fCall;
    // Method name the error prefix must carry.
    const char* fMethod;
    // Expected message; an empty text makes the test require that the call succeeds instead.
    const char* fText;
};

// Prints only the chunk, so a failing row is identified by its call in the test output.
void PrintTo(const BadArgumentCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fCall;
}

class CppBadArguments : public LuaEnvironmentTest, public ::testing::WithParamInterface<BadArgumentCase>
{
};

TEST_P(CppBadArguments, RaiseTheMethodsTextBeforeReachingAnything)
{
    const BadArgumentCase& c = GetParam();
    // V is created as 1 so the test can show that a refused call changed nothing, and the log is
    // cleared so only this call's lines are searched.
    run("cpp:create('V', 1)");
    fLog.clear();
    const std::string error = errorOf(c.fCall);
    if (*c.fText == 0)
    {
        EXPECT_EQ(error, "(no error)");
        return;
    }
    EXPECT_EQ(error, methodError(c.fMethod, c.fText));
    // A refused call logs the Lua call stack and reaches neither the globals nor the listener.
    const std::vector<std::string> lines = fLog.messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Lua Callstack"), lines.end());
    EXPECT_TRUE(fGlobals->fCalls.empty());
    EXPECT_TRUE(fListener.fNames.empty());
    EXPECT_EQ(floatOf("V"), 1.0f);
}

// One row per argument check; the createMeta texts separate a bad name or attribute (1) from a bad
// value type (2), and the last row uses a dot, so 'V' arrives as self and the self check fails
// first.
INSTANTIATE_TEST_SUITE_P(
    EveryMethod, CppBadArguments,
    ::testing::Values(
        BadArgumentCase{"cpp:get(1)", "get", "get() Bad parameters!"},
        BadArgumentCase{"cpp:get('V', 'W')", "get", "get() Bad parameters!"},
        BadArgumentCase{"cpp:set('V')", "set", "setOrCreate Bad parameters!"},
        BadArgumentCase{"cpp:set(1, 2)", "set", "setOrCreate Bad parameters!"},
        BadArgumentCase{"cpp:create('V', 1, 2)", "create", "setOrCreate Bad parameters!"},
        BadArgumentCase{"cpp:createMeta('V', 1, 2)", "createMeta", "createMeta Bad parameters 1!"},
        BadArgumentCase{"cpp:createMeta('V', 'Default')", "createMeta", "createMeta Bad parameters 1!"},
        BadArgumentCase{"cpp:createMeta('V', 'Default', true)", "createMeta", "createMeta Bad parameters 2!"},
        BadArgumentCase{"cpp:nameToId(1)", "nameToId", "nameToId() Bad parameters!"},
        BadArgumentCase{"cpp:objectExists()", "objectExists", "objectExists() Bad parameters!"},
        BadArgumentCase{"cpp:getParamSet(true)", "getParamSet", "getParamSet() Bad parameters!"},
        BadArgumentCase{"cpp:onChangeHook('V', '1')", "onChangeHook", "onChangeHook() Bad parameters!"},
        BadArgumentCase{"cpp:onChangeUnhook('1')", "onChangeUnhook", "onChangeUnhook() Bad parameters!"},
        BadArgumentCase{"cpp:flushCustomObserver(1, {})", "flushCustomObserver", ""},
        BadArgumentCase{"cpp:flushModelSync('x')", "flushModelSync", ""},
        BadArgumentCase{"cpp:createRelationSpecParam('V')", "createRelationSpecParam",
                        "createRelationSpecParam() Bad parameters!"},
        BadArgumentCase{"cpp:truncToFloat('0.1')", "truncToFloat", "truncToFloat() Bad parameters!"},
        BadArgumentCase{"cpp:modelDebugDump(1, 2)", "modelDebugDump", ""},
        BadArgumentCase{"cpp:getTextResource('app', 'a.lua')", "getTextResource",
                        "getTextResource() Bad parameters!"},
        BadArgumentCase{"cpp:getTextResource('app', 'a.lua', true, 1)", "getTextResource",
                        "getTextResource() Bad parameters!"},
        BadArgumentCase{"cpp:saveTextResource('user', 'a.txt', false)", "saveTextResource",
                        "Bad parameters!"},
        BadArgumentCase{"cpp:removeResource('user', 1, false)", "removeResource",
                        "removeResource() Bad parameters!"},
        BadArgumentCase{"cpp:resourceExists(nil, 'a', true)", "resourceExists",
                        "resourceExists() Bad parameters!"},
        BadArgumentCase{"cpp:isResourceLocked('user', 'a', 'yes')", "isResourceLocked",
                        "isResourceLocked() Bad parameters!"},
        BadArgumentCase{"cpp:getResourceSize('user', 'a')", "getResourceSize",
                        "getResourceSize() Bad parameters!"},
        BadArgumentCase{"cpp:getResourceModifiedTime('user')", "getResourceModifiedTime",
                        "getResourceModifiedTime() Bad parameters!"},
        BadArgumentCase{"cpp:getResourceHash('user', 'a', 0)", "getResourceHash",
                        "getResourceHash() Bad parameters!"},
        BadArgumentCase{"cpp:getFlatFileList('app')", "getFlatFileList", "getFlatFileList() Bad parameters!"},
        BadArgumentCase{"cpp:getFlatFileList('app', 'lua', 1)", "getFlatFileList",
                        "getFlatFileList() Bad parameters!"},
        BadArgumentCase{"cpp:alert(1)", "alert", "alert() Bad parameters!"},
        BadArgumentCase{"cpp:textEditDialog('text')", "textEditDialog", "textEditDialog() Bad parameters!"},
        BadArgumentCase{"cpp:trace()", "trace", "trace() Bad parameters!"},
        BadArgumentCase{"cpp:traceEnable(1)", "traceEnable", "traceEnable() Bad parameters!"},
        BadArgumentCase{"cpp:debug(1, 'x', {})", "debug", ""},
        BadArgumentCase{"cpp:luaThrow('a', 'b')", "luaThrow", "luaThrow() Bad parameters!"},
        BadArgumentCase{"cpp:luaDebugHookEnable(1)", "luaDebugHookEnable",
                        "luaDebugHookEnable() Bad parameters!"},
        BadArgumentCase{"cpp:luaDebugHookEnable(true, 1)", "luaDebugHookEnable",
                        "luaDebugHookEnable() Bad parameters!"},
        BadArgumentCase{"cpp:proc()", "proc", "proc() Bad parameters!"},
        BadArgumentCase{"cpp:proc(1, 'x')", "proc", "proc() Bad parameters!"},
        BadArgumentCase{"cpp.get('V')", "get",
                        "Type mismatch: 'userdata' was expected but 'string' was found."}));

TEST_F(LuaEnvironmentTest, ProcWithoutAListenerFailsWhateverItsArguments)
{
    // Built without a listener, proc fails before looking at its arguments, so even an empty call
    // gets the listener text rather than the bad-parameters one.
    makeEnvironment(false);
    EXPECT_EQ(errorOf("cpp:proc('x', 1)"), methodError("proc", "Expected hardCodedListener!"));
    EXPECT_EQ(errorOf("cpp:proc()"), methodError("proc", "Expected hardCodedListener!"));
}

TEST_F(LuaEnvironmentTest, ProcPassesTheWholeArgumentListAndReturnsTheResults)
{
    fListener.fResults = {LuaValue(1), LuaValue("two")};
    // The listener receives the name as the first parameter followed by the rest, and its results
    // become the call's return values.
    EXPECT_EQ(run("return proc('doIt', 5, 'x')"), (LuaValueList{1, "two"}));
    ASSERT_EQ(fListener.fNames, std::vector<std::string>{"doIt"});
    EXPECT_EQ(fListener.fParams[0], (LuaValueList{"doIt", 5, "x"}));
    // cppProc.other takes the name from the field, giving the same call as proc('other', true).
    EXPECT_EQ(run("return cppProc.other(true)"), (LuaValueList{1, "two"}));
    EXPECT_EQ(fListener.fParams[1], (LuaValueList{"other", true}));
    // A failure text set on the listener becomes the Lua error of the call.
    fListener.fFailure = "no can do";
    EXPECT_EQ(errorOf("proc('x')"), methodError("proc", "no can do"));
}

TEST_F(LuaEnvironmentTest, EveryMethodOfAnUnboundObjectRefusesToRun)
{
    // Calls every function in the class's __index except new, delete and __gc on an object made
    // with new, which is not bound to the environment; each must fail with 'not bound', and the
    // chunk returns the name and error of the first that does not.
    const LuaValueList r =
        run("local o = cLuaWithModelConnection.new(1, 'x') local count = 0 "
            "for name, f in pairs(cLuaWithModelConnection.__index) do "
            "  if type(f) == 'function' and name ~= 'new' and name ~= 'delete' and name ~= '__gc' then "
            "    local ok, err = pcall(f, o, 'V', 1, true) "
            "    if ok or not string.find(err, 'not bound', 1, true) then return name, err end "
            "    count = count + 1 "
            "  end "
            "end "
            "o:delete() return count");
    // 32 functions were checked, so adding or removing a method changes this count.
    EXPECT_EQ(r, (LuaValueList{32}));
}

TEST_F(LuaEnvironmentTest, DeletedObjectsAndForeignSelvesAreRefused)
{
    // The second delete does nothing, and a function called through pcall has no name, hence the
    // empty '' in the prefix.
    EXPECT_EQ(value("local o = cLuaWithModelConnection.new() o:delete() o:delete() "
                    "local ok, err = pcall(o.get, o, 'V') return err"),
              LuaValue("Error found when calling '': Object of class 'cLuaWithModelConnection' used after it "
                       "was deleted"));
    EXPECT_EQ(errorOf("cpp.get(io.stdout, 'V')"),
              methodError("get", "Userdata that is not an object of class 'cLuaWithModelConnection' found"));
}

TEST_F(LuaEnvironmentTest, DeletingOrCollectingCppLeavesTheEnvironmentWorking)
{
    // Deleting cpp, calling its __gc directly and collecting it must leave the connection working
    // once the same value is put back under its global name.
    run("cpp:delete() cpp.__gc(cpp) local keep = cpp cpp = nil collectgarbage() cpp = keep");
    EXPECT_EQ(value("cpp:create('V', 2) return cpp:get('V')"), LuaValue(2));
}

TEST_F(LuaEnvironmentTest, GetReturnsNumbersAndTexts)
{
    run("cpp:create('F', 0.5) cpp:create('S', '')");
    // An empty string comes back as a string.
    EXPECT_EQ(run("return cpp:get('F'), cpp:get('S')"), (LuaValueList{0.5, ""}));
    EXPECT_EQ(errorOf("cpp:get('Missing')"), methodError("get", "ModelGet : Unknown model object! Missing"));
}

TEST_F(LuaEnvironmentTest, SetAndCreateFollowTheValueType)
{
    // set converts by the value's type: true stores 1.0 into the float F.
    run("cpp:create('F', 0) cpp:set('F', true)");
    EXPECT_EQ(floatOf("F"), 1.0f);
    // A string turns F into a string object.
    run("cpp:set('F', 'text')");
    EXPECT_TRUE(fStore->isString(fStore->lookupId("F")));
    EXPECT_EQ(value("return cpp:get('F')"), LuaValue("text"));

    EXPECT_EQ(errorOf("cpp:set('Missing', 1)"),
              methodError("set", "setOrCreate() : Unknown model object! : Missing"));
    // create on an existing name leaves its value, so Missing stays 1.
    run("cpp:create('Missing', 1) cpp:create('Missing', 2)");
    EXPECT_EQ(floatOf("Missing"), 1.0f);

    // create with a table makes a float 0, while set with a table is an error.
    run("cpp:create('T', {})");
    EXPECT_EQ(floatOf("T"), 0.0f);
    EXPECT_FALSE(fStore->isString(fStore->lookupId("T")));
    EXPECT_EQ(errorOf("cpp:set('T', {})"), methodError("set", "ModelSet : Unknown type! T"));
    // The value is stored as a float, hence the comparison with 0.1f.
    run("cpp:set('F', 0.1)");
    EXPECT_EQ(floatOf("F"), 0.1f);
}

TEST_F(LuaEnvironmentTest, CreateMetaAddsAttributesAndSetMembership)
{
    // A Set_ attribute appends the parameter's id to a blob object of that name whatever the value
    // ({} or 1), so Volume's id appears twice.
    run("cpp:create('Volume', 0) cpp:createMeta('Volume', 'Set_State', {}) cpp:createMeta('Volume', "
        "'Set_State', 1)");
    std::vector<int32_t> ids;
    Model::readIntsFromBlob(fStore, fStore->lookupId("Set_State"), ids);
    const int volume = fStore->lookupId("Volume");
    EXPECT_EQ(ids, (std::vector<int32_t>{volume, volume}));

    // Other attributes become objects named like Volume.Default; the repeated create leaves 0.75,
    // and a string value makes a string object.
    run("cpp:createMeta('Volume', 'Default', 0.75) cpp:createMeta('Volume', 'Default', 0.25) "
        "cpp:createMeta('Volume', 'Type', 'dB')");
    EXPECT_EQ(floatOf("Volume.Default"), 0.75f);
    EXPECT_EQ(value("return cpp:get('Volume.Type')"), LuaValue("dB"));
    EXPECT_EQ(errorOf("cpp:createMeta('Nope', 'Set_State', 1)"),
              methodError("createMeta", "No such model param: Nope"));
}

TEST_F(LuaEnvironmentTest, GetParamSetListsNamesAndSkipsIdsOutOfRange)
{
    run("cpp:create('A', 0) cpp:create('B', 0) cpp:createMeta('B', 'Set_Mine', 0) cpp:createMeta('A', "
        "'Set_Mine', 0)");
    const int setId = fStore->lookupId("Set_Mine");
    // Two ids with no object behind them are appended; getParamSet skips them, so only B and A
    // come back, in the order they joined.
    Model::appendIntsToBlob(fStore, setId, {99999, -5});
    EXPECT_EQ(run("local s = getParamSet('Set_Mine') return #s, s[1], s[2]"), (LuaValueList{2, "B", "A"}));
    EXPECT_EQ(value("return #getParamSet('A')"), LuaValue(0));       // a float, not a set
    EXPECT_EQ(value("return #getParamSet('Nothing')"), LuaValue(0)); // absent
}

TEST_F(LuaEnvironmentTest, NameToIdObjectExistsAndTruncToFloat)
{
    run("cpp:create('A', 0) cpp:create('B', 0)");
    EXPECT_EQ(
        run("return cpp:nameToId('B'), cpp:nameToId('Z'), cpp:objectExists('A'), cpp:objectExists('Z')"),
        (LuaValueList{fStore->lookupId("B"), -1, true, false}));
    // truncToFloat rounds the double through float, so 0.1 returns the float's exact value.
    EXPECT_EQ(value("return truncToFloat(0.1)"), LuaValue(static_cast<double>(0.1f)));
}

TEST_F(LuaEnvironmentTest, ResourcesAreReadThroughTheGlobals)
{
    // The fake globals key files by 'domain:name'.
    fGlobals->fFiles["app:a.txt"] = "hello";
    EXPECT_EQ(value("return cpp:getTextResource('app', 'a.txt', true, true)"), LuaValue("hello"));
    EXPECT_EQ(errorOf("cpp:getTextResource('app', 'b.txt', true)"),
              methodError("getTextResource", "getTextResource() no such resource: app b.txt"));
    EXPECT_EQ(
        run("return cpp:resourceExists('app', 'a.txt', true), cpp:resourceExists('app', 'b.txt', true)"),
        (LuaValueList{true, false}));
    EXPECT_EQ(run("return cpp:getResourceSize('app', 'a.txt', true)"), (LuaValueList{5}));
    // Size, modified time and hash report a missing resource as a default value plus a message
    // instead of raising, unlike getTextResource.
    EXPECT_EQ(run("return cpp:getResourceSize('app', 'b.txt', true)"),
              (LuaValueList{0, "getResourceSize() no such resource: app b.txt"}));
    EXPECT_EQ(run("return cpp:getResourceModifiedTime('app', 'b.txt', true)"),
              (LuaValueList{"", "getResourceModifiedTime() no such resource: app b.txt"}));
    EXPECT_EQ(run("return cpp:getResourceHash('app', 'a.txt', false)"), (LuaValueList{"hash of hello"}));
    EXPECT_EQ(run("return cpp:getResourceHash('app', 'b.txt', false)"),
              (LuaValueList{"", "getResourceHash() no such resource: app b.txt"}));
    fGlobals->fLocked.insert("user:lock.txt");
    EXPECT_EQ(value("return cpp:isResourceLocked('user', 'lock.txt', false)"), LuaValue(true));
}

TEST_F(LuaEnvironmentTest, SavingAndRemovingReturnTheirFailures)
{
    // Success returns nothing; the second remove returns its failure text as a value instead of
    // raising.
    EXPECT_TRUE(run("return cpp:saveTextResource('user', 'Presets/p.txt', false, 'data')").empty());
    EXPECT_EQ(fGlobals->fFiles["user:Presets/p.txt"], "data");
    EXPECT_TRUE(run("return cpp:removeResource('user', 'Presets/p.txt', false)").empty());
    EXPECT_EQ(value("return cpp:removeResource('user', 'Presets/p.txt', false)"),
              LuaValue("removeResource() exception: not found"));
    // Save failures from the globals, a known text or an unknown exception, are returned the same
    // way.
    fGlobals->fSaveFailure = "disk full";
    EXPECT_EQ(value("return cpp:saveTextResource('user', 'p.txt', false, 'x')"), LuaValue("disk full"));
    fGlobals->fSaveFailsUnknown = true;
    EXPECT_EQ(value("return cpp:saveTextResource('user', 'p.txt', false, 'x')"),
              LuaValue("saveTextResource: unknown exception"));
}

// A resource name that would leave its domain's folder.
class CppResourceNames : public LuaEnvironmentTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(CppResourceNames, AreRefusedByEveryResourceMethod)
{
    // The name goes into a long-bracket string so that backslashes pass through unescaped.
    run(std::string("bad = [[") + GetParam() + "]]");
    const char* const methods[] = {"getTextResource", "resourceExists",          "isResourceLocked",
                                   "getResourceSize", "getResourceModifiedTime", "getResourceHash",
                                   "removeResource"};
    for (const char* method : methods)
        EXPECT_EQ(errorOf(std::string("cpp:") + method + "('user', bad, false)"),
                  methodError(method, std::string(method) + "() bad resource name: " + GetParam()));
    EXPECT_EQ(
        errorOf("cpp:saveTextResource('user', bad, false, 'x')"),
        methodError("saveTextResource", std::string("saveTextResource() bad resource name: ") + GetParam()));
    // No request reached the globals for any of the names.
    EXPECT_TRUE(fGlobals->fCalls.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, CppResourceNames,
                         ::testing::Values("../outside.txt", "/etc/passwd", "Presets/../../x", "a\\..\\..\\b",
                                           "C:/x", ""));

TEST_F(LuaEnvironmentTest, FileListsAndParamSetsArriveAsFreshTables)
{
    fGlobals->fFlatFiles = {"a.lua", "b.lua"};
    // Each call builds a new table, so a ~= b, and the helper leaves no _getFlatFileListReturn
    // global behind.
    EXPECT_EQ(run("local a = getFlatFileList('app', 'lua') local b = getFlatFileList('app', 'lua', false) "
                  "return #a, a[2], a ~= b, _getFlatFileListReturn"),
              (LuaValueList{2, "b.lua", true, LuaValue()}));
    // The last call passed false, so the globals saw a non-flat request.
    EXPECT_FALSE(fGlobals->fLastListFlat);
    run("cpp:getFlatFileList('app', 'lua')");
    EXPECT_TRUE(fGlobals->fLastListFlat); // flat unless told otherwise
}

TEST_F(LuaEnvironmentTest, ClearCacheRunsTheInstalledActionAndKeepsTheEnvironmentsGlobals)
{
    // clearCache runs the installed action, counted by fakeGlobalsReleases.
    const int releases = fakeGlobalsReleases();
    run("clearCache()");
    EXPECT_EQ(fakeGlobalsReleases(), releases + 1);
    run("modelDebugDump()"); // still served by the object the environment was made with
    // The dump reaches fStore through fGlobals, without forcing and with no id list.
    EXPECT_EQ(fGlobals->fDumpedStore, fStore.get());
    EXPECT_FALSE(fGlobals->fDumpForced);
    EXPECT_EQ(fGlobals->fDumpIds, nullptr);

    setClearCacheAction(nullptr);
    run("clearCache()"); // nothing installed: nothing happens
    EXPECT_EQ(fakeGlobalsReleases(), releases + 1);
}

TEST_F(LuaEnvironmentTest, TraceAndTraceEnableWriteTheirLines)
{
    // trace writes only while tracing is on, so 'hidden' must not appear.
    run("cpp:trace('hidden')");
    run("cpp:traceEnable(true) cpp:trace('shown') cpp:traceEnable(false)");
    const std::vector<std::string> lines = fLog.messages();
    auto has = [&](const std::string& iLine)
    { return std::find(lines.begin(), lines.end(), iLine) != lines.end(); };
    EXPECT_FALSE(has("LUA_TRACE:hidden"));
    EXPECT_TRUE(has("LUA_TRACE:shown"));
    // traceEnable logs 'pre' only if tracing was on before the change and 'post' only if it is on
    // after, so enabling logs only post and disabling only pre.
    EXPECT_FALSE(has("lua traceEnable(1) pre"));
    EXPECT_TRUE(has("lua traceEnable(1) post"));
    EXPECT_TRUE(has("lua traceEnable(0) pre"));
    EXPECT_FALSE(has("lua traceEnable(0) post"));
}

TEST_F(LuaEnvironmentTest, LuaThrowRaisesItsTextAsARunTimeError)
{
    EXPECT_EQ(errorOf("cpp:luaThrow('my own text')"), methodError("luaThrow", "my own text"));
}

TEST_F(LuaEnvironmentTest, AlertsAndTheTextEditorGoThroughThePresenters)
{
    // Resets the shared alert state so that earlier tests cannot affect this alert.
    ResetAlertStateForTests();
    run("alert('careful', 1, nil, 2)");
    const std::vector<std::string> lines = fLog.messages();
    // The log line joins the text and the first extra argument.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "careful: 1"), lines.end());
    // The three mouse flags are set so the test can show that the dialog clears them all.
    run("cpp:create('MouseDown', 1) cpp:create('RMouseDown', 1) cpp:create('MMouseDown', 1)");
    // The callback has run by the time textEditDialog returns, and it receives the initial text.
    EXPECT_EQ(value("local got textEditDialog('keep', 'title', function(t) got = t end) return got"),
              LuaValue("keep"));
    EXPECT_EQ(floatOf("MouseDown") + floatOf("RMouseDown") + floatOf("MMouseDown"), 0.0f);
}

} // namespace
