/*
 * Checks the Lua prelude's functions as scripts see them, through the LuaEnvironmentTest fixture.
 * run, value and errorOf execute Lua, fStore and floatOf inspect the model, fGlobals->fFiles
 * serves resource files, and fEnvironment->sendNotifications delivers change hooks. The tests
 * cover the model proxy m, get, set and create including trees, copy and invalidate, onChange
 * hooks with their shared registrations, the doLater queue, INCLUDE, eval, the sync builders and
 * syncCommit, and the resource and listener wrappers. Errors raised by the prelude arrive in
 * errorOf as a luaThrow method error, which thrown() rebuilds for comparison.
 */
#include "engine/LuaWithModel/LuaPrelude.h"

#include "tests/lua/LuaEnvironmentFixture.h"

using namespace qrvtest;
using Diluculum::LuaValue;
using Diluculum::LuaValueList;

namespace
{

class LuaPrelude : public LuaEnvironmentTest
{
protected:
    // The error the prelude raises, as it reaches the owner through luaThrow.
    static std::string thrown(const std::string& iText) { return methodError("luaThrow", iText); }
};

TEST_F(LuaPrelude, TheModelProxyReadsAndWrites)
{
    // cpp:create makes the parameter directly; m reads and writes it by name, and unknown names
    // fail in the prelude's get or set.
    run("cpp:create('Volume', 0) m.Volume = 0.5");
    EXPECT_EQ(value("return m.Volume"), LuaValue(0.5));
    EXPECT_EQ(errorOf("return m.Missing"), thrown("get : Unknown model object! Missing"));
    EXPECT_EQ(errorOf("m.Missing = 1"), thrown("set : Unknown model object! Missing"));
    // A nil name is shown as (nil) in the message.
    EXPECT_EQ(errorOf("get(nil)"), thrown("get : Unknown model object! (nil)"));
}

TEST_F(LuaPrelude, TreesAreFamiliesOfParameters)
{
    // A list makes a marker parameter Kit holding ModelTreeValueTableId, plus one parameter per
    // element, Kit_1 and Kit_2, which get() gathers back into a list.
    run("create('Kit', {'a', 'b'})");
    EXPECT_EQ(run("return cpp:get('Kit'), cpp:get('Kit_1'), cpp:get('Kit_2')"),
              (LuaValueList{"ModelTreeValueTableId", "a", "b"}));
    EXPECT_EQ(run("local t = get('Kit') return #t, t[1], t[2]"), (LuaValueList{2, "a", "b"}));
    // Setting a shorter list overwrites only the leading elements, so b stays as the second one.
    run("seen = 0 onChange('Kit', function() seen = seen + 1 end) set('Kit', {'c'})");
    EXPECT_EQ(run("local t = get('Kit') return #t, t[1], t[2]"), (LuaValueList{2, "c", "b"}));
    fEnvironment->sendNotifications(); // the marker was written again: its hook hears of the new tree
    EXPECT_EQ(value("return seen"), LuaValue(1));
    // Three elements would need Kit_3, which the two-element tree lacks, so the set is refused.
    EXPECT_EQ(errorOf("set('Kit', {'x', 'y', 'z'})"), thrown("set : Unknown model object! Kit"));
}

TEST_F(LuaPrelude, CreateAttachesMetaInfoAndReturnsTheId)
{
    // create returns the store's id for the new name. The meta table's Default becomes the
    // parameter Gain.Default, and the Set_State flag enrolls Gain in that parameter set.
    const LuaValue id = value("return create('Gain', 0.5, {Default = 0.5, Set_State = true})");
    EXPECT_EQ(id, LuaValue(fStore->lookupId("Gain")));
    EXPECT_EQ(floatOf("Gain.Default"), 0.5f);
    EXPECT_EQ(value("return getParamSet('Set_State')[1]"), LuaValue("Gain"));
    // metaInfo must be a table; a string is refused.
    EXPECT_EQ(errorOf("create('Other', 1, 'meta')"), thrown("setModelTreeValue() metaInfo not table!"));
}

TEST_F(LuaPrelude, CopyInvalidateAndObjectExists)
{
    // copy puts A's value 2 into B, and invalidate changes A itself, here to 3.
    run("create('A', 2) create('B', 0) copy('A', 'B') invalidate('A')");
    EXPECT_EQ(floatOf("B"), 2.0f);
    EXPECT_EQ(floatOf("A"), 3.0f);
    EXPECT_EQ(value("return objectExists('A')"), LuaValue(true));
    EXPECT_EQ(errorOf("objectExists(nil)"), thrown("objectExists() incorrect arg: nil"));
    // For a table, the message appends what a global serialize2 returns, or nothing when
    // serialize2 is not defined.
    EXPECT_EQ(errorOf("objectExists({})"), thrown("objectExists() incorrect arg type table:"));
    EXPECT_EQ(errorOf("function serialize2() return '{...}' end objectExists({})"),
              thrown("objectExists() incorrect arg type table:{...}"));
    // A leading space is refused, and the message prints the name without it.
    EXPECT_EQ(errorOf("objectExists(' A')"), thrown("objectExists() name begins w space: A"));
}

TEST_F(LuaPrelude, HooksOfOneParameterShareOneRegistration)
{
    // Both hooks, tagged a and b, run in registration order on one change.
    run("create('P', 0) order = '' "
        "r1 = onChange('P', function(tag) order = order .. tag end, 'a') "
        "r2 = onChange('P', function(tag) order = order .. tag end, 'b') "
        "m.P = 1");
    fEnvironment->sendNotifications();
    EXPECT_EQ(value("return order"), LuaValue("ab"));
    // Each reference is a pair: the shared registration id, and the hook's index within that
    // registration (1 and 2 here).
    EXPECT_EQ(run("return r1[1] == r2[1], r1[2], r2[2]"), (LuaValueList{true, 1, 2}));

    // Removing r1 leaves r2 hooked on the same registration.
    run("onChangeUnhook(r1) order = '' m.P = 2");
    fEnvironment->sendNotifications();
    EXPECT_EQ(value("return order"), LuaValue("b"));

    // Once the last hook goes, the registration id is free; Q's new registration takes it, and
    // modelHooks maps it to Q.
    run("onChangeUnhook(r2) create('Q', 0) r3 = onChange('Q', function() end)");
    EXPECT_EQ(value("return r3[1] == r1[1] and modelHooks[r3[1]]"), LuaValue("Q")); // the freed id is reused
}

TEST_F(LuaPrelude, UnhookingTwiceLeavesTheOtherHookAlive)
{
    // r1 is unhooked twice, and the second unhook must not reduce the count held for r2.
    run("create('P', 0) n = 0 "
        "r1 = onChange('P', function() end) r2 = onChange('P', function() n = n + 1 end) "
        "onChangeUnhook(r1) onChangeUnhook(r1) m.P = 1");
    // One notification is delivered, which runs only r2's function, and the registration's
    // refCount is 1.
    EXPECT_EQ(fEnvironment->sendNotifications(), 1);
    EXPECT_EQ(value("return n"), LuaValue(1));
    EXPECT_EQ(value("return modelHooks.P.refCount"), LuaValue(1));
}

TEST_F(LuaPrelude, UnhookingAGoneReferenceAlerts)
{
    // A second unhook of the same reference is reported through the global alert, defined here to
    // capture the text, instead of raising an error.
    run("create('P', 0) r = onChange('P', function() end) onChangeUnhook(r) "
        "function alert(text) alerted = text end onChangeUnhook(r)");
    EXPECT_EQ(value("return alerted"), LuaValue("onChangeUnhook() modelName missing for ref1"));
    // onChange checks that its callback is a function.
    EXPECT_EQ(errorOf("onChange('P', 5)"), thrown("onChange func not a function: P: 5"));
}

TEST_F(LuaPrelude, LaterExecuteRunsTheQueueOnce)
{
    // Three jobs are queued, and the second one queues a fourth while it runs.
    run("ran = '' for i = 1, 3 do doLater(function() ran = ran .. i if i == 2 then "
        "doLater(function() ran = ran .. 'x' end) end end) end");
    // laterExecute returns how many jobs it ran. It runs only the three queued before the call,
    // the job queued during the run waits for the next call, and an empty queue gives 0.
    EXPECT_EQ(run("return laterExecute(), ran"), (LuaValueList{3, "123"}));
    EXPECT_EQ(run("return laterExecute(), ran"), (LuaValueList{1, "123x"}));
    EXPECT_EQ(value("return laterExecute()"), LuaValue(0));
}

TEST_F(LuaPrelude, IncludeRunsAFileOnce)
{
    // Resources are looked up under the app: domain.
    fGlobals->fFiles["app:lib.lua"] = "runs = (runs or 0) + 1 return 'lib'";
    fGlobals->fFiles["app:quiet.lua"] = "quietRuns = (quietRuns or 0) + 1";
    // The second INCLUDE returns the stored result without running the file again, so runs stays
    // 1; a file that returns nothing gives true.
    EXPECT_EQ(run("return INCLUDE('lib.lua'), INCLUDE('lib.lua'), runs"), (LuaValueList{"lib", "lib", 1}));
    EXPECT_EQ(run("return INCLUDE('quiet.lua'), INCLUDE('quiet.lua'), quietRuns"),
              (LuaValueList{true, true, 1}));
    fGlobals->fFiles["app:broken.lua"] = "error('inside')";
    const std::string error = errorOf("INCLUDE('broken.lua')");
    // A failing file's error carries a line naming INCLUDE and the file.
    EXPECT_NE(error.find("\nINCLUDE broken.lua "), std::string::npos) << error;
}

TEST_F(LuaPrelude, EvalReportsWhereTheTextCameFrom)
{
    EXPECT_EQ(value("return eval('return 6 * 7')"), LuaValue(42));
    // The syntax error starts with the origin given to eval, followed by the chunk name built from
    // the text.
    const std::string syntax = errorOf("eval('x = = 1', 'my origin')");
    EXPECT_EQ(syntax.rfind(thrown("\nmy origin [string \"x = = 1\"]:1:"), 0), 0u) << syntax;
}

// Builders and the item each builds.
struct BuilderCase
{
    const char* fCall;
    const char* fExpected; // the item's elements joined by spaces
};

// Names each case in googletest output by its Lua call.
void PrintTo(const BuilderCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fCall;
}

// Reuses LuaPrelude's fixture and adds the BuilderCase parameter.
class LuaPreludeBuilders : public LuaPrelude, public ::testing::WithParamInterface<BuilderCase>
{
};

TEST_P(LuaPreludeBuilders, BuildTheirItems)
{
    run("create('A', 0) create('B', 0) create('C', 0)");
    // The builder's list is converted element by element with tostring and joined with spaces for
    // comparison with fExpected.
    EXPECT_EQ(value(std::string("local t = ") + GetParam().fCall +
                    " local s = {} for i = 1, #t do s[i] = tostring(t[i]) end return table.concat(s, ' ')"),
              LuaValue(GetParam().fExpected));
}

INSTANTIATE_TEST_SUITE_P(Table, LuaPreludeBuilders,
                         ::testing::Values(BuilderCase{"syncCopy('A', 'B')", "c A B"},
                                           BuilderCase{"syncAdd('A', 'B', 'C')", "a A B C"},
                                           BuilderCase{"syncFromTo('A', 0, 1, 'B')", "f A 0 1 B 0 1 0.5"},
                                           BuilderCase{"syncFromTo('A', '2', 3, 'B', 4, 5, 0.25)",
                                                       "f A 2 3 B 4 5 0.25"},
                                           BuilderCase{"syncKnob2Gain('A', 'B')", "k A B"},
                                           BuilderCase{"syncGain2Knob('A', 'B')", "l A B"},
                                           BuilderCase{"syncSlider2Gain('A', 'B')", "s A B"},
                                           BuilderCase{"syncGain2Slider('A', 'B')", "t A B"}));

TEST_F(LuaPrelude, BuildersRefuseMissingParameters)
{
    run("create('A', 0)");
    // Each builder names the role of the missing parameter: dst, b, from or src.
    EXPECT_EQ(errorOf("syncCopy('A', 'Z')"), thrown("syncCopy no such dst param Z"));
    EXPECT_EQ(errorOf("syncAdd('A', 'Y', 'A')"), thrown("syncAdd no such b param Y"));
    EXPECT_EQ(errorOf("syncFromTo('Z', 0, 1, 'A')"), thrown("syncFromTo no such from param Z"));
    EXPECT_EQ(errorOf("syncGain2Slider('Z', 'A')"), thrown("syncGain2Slider no such src param Z"));
}

TEST_F(LuaPrelude, SyncCommitWritesIdsAndFixedPointNumbers)
{
    // Ten fillers come first, so A gets id 10, as asserted below.
    for (int i = 0; i < 10; ++i)
        fStore->createObject(("Filler" + std::to_string(i)).c_str(), 0);
    run("create('A', 0) create('B', 0) create('Rel', '') "
        "syncCommit('Rel', {syncFromTo('A', 0, 1, 'B'), {'c', 'Missing', -1}})");
    ASSERT_EQ(fStore->lookupId("A"), 10);
    // Ids and numbers are written in hexadecimal: A's id 10 reads as A, 1 as 10000 and 0.5 as 8000
    // in 16.16 fixed point. The unknown name Missing gives FFFFFFFF, -1 gives FFFF0000, and each
    // item ends with a space.
    EXPECT_EQ(value("return m.Rel"), LuaValue("f A 0 10000 B 0 10000 8000 c FFFFFFFF FFFF0000 "));
}

TEST_F(LuaPrelude, ErrorsAndDomainsOfTheWrappers)
{
    // throw refuses being called with two strings.
    EXPECT_EQ(errorOf("throw('a', 'b')"), thrown("luaThrow() Bad parameters!"));
    EXPECT_EQ(errorOf("getResourceModifiedTime('', 'x', true)"), thrown("getResourceModifiedTime() domain!"));
    EXPECT_EQ(errorOf("getTextResource('', 'x', true)"), thrown("getTextResource() no domain!"));
    // resourceExists reports through its own method error rather than through luaThrow.
    EXPECT_EQ(errorOf("resourceExists(nil, 'x', true)"),
              methodError("resourceExists", "resourceExists() Bad parameters!"));
    // With the file under the user: domain, resourceExists finds it.
    fGlobals->fFiles["user:x"] = "1";
    EXPECT_EQ(value("return resourceExists('user', 'x', false)"), LuaValue(true));
}

TEST_F(LuaPrelude, GetWrapperTypeAsksTheListener)
{
    // The listener's scripted result is returned to Lua, and the call reaches the listener with
    // its name as the only parameter.
    fListener.fResults = {LuaValue("VST")};
    EXPECT_EQ(value("return getWrapperType()"), LuaValue("VST"));
    EXPECT_EQ(fListener.fParams.back(), (LuaValueList{"getWrapperType"}));
}

TEST_F(LuaPrelude, IsEmbeddedWhole)
{
    // The prelude is embedded as kLuaPreludeSize bytes that start with its heading comment and
    // contain modelDebugDump, followed by a terminating zero byte.
    const std::string text(kLuaPrelude, kLuaPreludeSize);
    EXPECT_EQ(text.rfind("-- The prelude", 0), 0u);
    EXPECT_NE(text.find("function modelDebugDump(...)"), std::string::npos);
    EXPECT_EQ(kLuaPrelude[kLuaPreludeSize], '\0');
}

} // namespace
