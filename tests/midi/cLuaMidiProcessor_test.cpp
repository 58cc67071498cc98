/*
 * Exercises cLuaMidiProcessor, a block whose Lua script has process(time, status, data1, data2,
 * spare) called once per input MIDI event and sends output through proc('pushMidiEvent', ...). The
 * LuaMidi fixture creates blocks through MidiBlocks, queues input with at, reads a block's output
 * with run or pull, and registers itself as the alert presenter so that every script error lands
 * in fAlerts instead of being shown. The tests cover value conversion, model hooks, error reports
 * that leave the block running, the budget that stops runaway loops, the output capacity and a
 * steady state with no allocation.
 */
#include "platform/audio/BlockMidiProcessing/cLuaMidiProcessor.h"
#include "engine/LuaWithModel/LuaHeaders.h"
#include "engine/LuaWithModel/LuaState.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "tests/midi/MidiBlockTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

namespace
{

using namespace qrvtest;

// Pushes each event back unchanged, so the output equals the input.
const char* const kTransparent = "function process(time, status, data1, data2, spare) proc('pushMidiEvent', "
                                 "time, status, data1, data2, spare) end";

class LuaMidi : public MidiBlocks, public iAlertPresenter
{
protected:
    LuaMidi()
    {
        // Clears alert state left by earlier tests before capturing, so each test sees only its
        // own alerts.
        ResetAlertStateForTests();
        SetAlertPresenter(this);
    }
    // Unregisters so that no alert reaches a destroyed fixture.
    ~LuaMidi() override { SetAlertPresenter(nullptr); }
    bool showAlertBox(const std::string&, const std::string& iText) override
    {
        fAlerts.push_back(iText);
        return true;
    }
    void showErrorBox(const std::string&, const std::string& iText) override { fAlerts.push_back(iText); }

    std::shared_ptr<Block::iBlock> script(const std::string& iText)
    {
        // Creates a block named Lua that runs iText; a script that fails while loading raises its
        // alert during this call.
        return make("cLuaMidiProcessor", "Lua", iText);
    }
    // The alert texts after the general error text, which each must begin with.
    std::vector<std::string> alerts()
    {
        std::vector<std::string> texts;
        const std::string general = GetGeneralErrorMessage(false);
        for (const std::string& text : fAlerts)
        {
            // rfind at position 0 tests for a prefix; the min keeps substr in range when a text is
            // shorter than the general message.
            EXPECT_EQ(text.rfind(general, 0), 0u) << text;
            texts.push_back(text.substr(std::min(general.size(), text.size())));
        }
        fAlerts.clear();
        return texts;
    }

    // Alert texts in arrival order, emptied by each call to alerts().
    std::vector<std::string> fAlerts;
};

TEST_F(LuaMidi, ATransparentScriptPassesEveryEvent)
{
    auto lua = script(kTransparent);
    at(0, 1, 0x90, 60, 100);
    at(0, 2, 0xB3, 7, 127);
    EXPECT_EQ(run(lua, 0), (std::vector<tEvent>{{1, 0x90, 60, 100}, {2, 0xB3, 7, 127}}));
    EXPECT_EQ(run(lua, 0), (std::vector<tEvent>{{1, 0x90, 60, 100}, {2, 0xB3, 7, 127}}));
    EXPECT_TRUE(alerts().empty());
}

TEST_F(LuaMidi, PushedValuesAreTruncatedAndSaturated)
{
    auto lua = script("function process() "
                      "  proc('pushMidiEvent', 3.7, 144, 60, 100, 0) "
                      "  proc('pushMidiEvent', 1e12, 400, -1, 0/0, 255.9) "
                      "  proc('pushMidiEvent', 0, 0x90, 61, 1, 0, 'more is ignored') "
                      "  proc('somethingElse', 1, 2) "
                      "  cppProc.pushMidiEvent(-5, 0x80, 60, 0, 0) "
                      "end");
    at(0, 0, 0x90, 1, 1);
    // 3.7 truncates to 3, 1e12 becomes INT32_MAX, status 400 comes out as 0x90, -1 as 0xFF and NaN
    // as 0. A sixth argument is ignored, an unknown proc name pushes nothing, and
    // cppProc.pushMidiEvent keeps the negative time -5.
    EXPECT_EQ(run(lua, 0),
              (std::vector<tEvent>{
                  {3, 0x90, 60, 100}, {INT32_MAX, 0x90, 0xFF, 0}, {0, 0x90, 61, 1}, {-5, 0x80, 60, 0}}));
    EXPECT_TRUE(alerts().empty());
}

TEST_F(LuaMidi, WhatModelHooksPushIsDropped)
{
    auto lua =
        script("cpp:create('P', 0) onChange('P', function() proc('pushMidiEvent', 0, 144, 1, 1, 0) end) " +
               std::string(kTransparent));
    set("P", 1.0f);
    at(0, 4, 0x80, 60, 0);
    // The hook fires on set, outside process, so its note-on never reaches the output; only the
    // queued note-off passes.
    EXPECT_EQ(run(lua, 0), (std::vector<tEvent>{{4, 0x80, 60, 0}}));
}

TEST_F(LuaMidi, ScriptErrorsAreShownAndTheBlockRunsOn)
{
    // Broken syntax raises one alert at creation, but the block is still made and can be run.
    auto broken = script("function process( end");
    std::vector<std::string> texts = alerts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("cLuaMidiProcessor script init exception: Lua doString exception: ", 0), 0u)
        << texts[0];
    at(0, 0, 0x90, 60, 100);
    at(0, 1, 0x90, 61, 100);
    EXPECT_EQ(run(broken, 0), std::vector<tEvent>{});
    texts = alerts();
    ASSERT_EQ(texts.size(), 1u); // the first event ends the block
    EXPECT_EQ(texts[0].rfind("cLuaMidiProcessor process exception: Lua  ", 0), 0u) << texts[0];
    EXPECT_EQ(run(broken, 64), std::vector<tEvent>{}); // no input: no call, no alert
    EXPECT_TRUE(alerts().empty());
}

TEST_F(LuaMidi, PushWithFewerThanFiveValuesIsAScriptError)
{
    // Four values instead of five are a script error, so the block gives no output.
    auto lua = script("function process(t) proc('pushMidiEvent', t, 144, 60, 100) end");
    at(0, 0, 0x90, 60, 100);
    EXPECT_EQ(run(lua, 0), std::vector<tEvent>{});
    const std::vector<std::string> texts = alerts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("pushMidiEvent needs five values"), std::string::npos) << texts[0];
    auto typed =
        make("cLuaMidiProcessor", "Typed", "function process() proc('pushMidiEvent', 'x', 1, 2, 3, 4) end");
    at(64, 0, 0x90, 60, 100);
    // A string where the time belongs is rejected too, with a single alert.
    EXPECT_EQ(run(typed, 64), std::vector<tEvent>{});
    ASSERT_EQ(alerts().size(), 1u);
}

TEST_F(LuaMidi, RunawayScriptsEndWithinTheirBudget)
{
    // A top-level endless loop is stopped while the script loads.
    auto topLevel = script("while true do end");
    std::vector<std::string> texts = alerts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("ran past its budget"), std::string::npos) << texts[0];

    auto loop =
        make("cLuaMidiProcessor", "Loop",
             "n = 0 function process(t, s, d1, d2, sp) n = n + 1 if n == 1 then while true do end end "
             "proc('pushMidiEvent', t, s, d1, d2, sp) end");
    at(0, 0, 0x90, 60, 100);
    at(64, 0, 0x90, 62, 100);
    EXPECT_EQ(run(loop, 0), std::vector<tEvent>{});
    texts = alerts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("cLuaMidiProcessor process exception: Loop  ", 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find("ran past its budget"), std::string::npos) << texts[0];
    // The next block runs normally, so the state stays usable after a budget stop; the event comes
    // out with time 0 within its block.
    EXPECT_EQ(run(loop, 64), (std::vector<tEvent>{{0, 0x90, 62, 100}}));
}

// Catching the budget's error, in a protected call or a coroutine, does not buy more time; neither do
// instructions that are costly in native work.
TEST_F(LuaMidi, ProtectedCallsAndCoroutinesShareTheBudget)
{
    for (const char* body :
         {"while true do pcall(function() while true do end end) end",
          "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
          "local co = coroutine.wrap(function() while true do coroutine.yield() end end) "
          "while true do pcall(co) end",
          // Cheap in instructions, costly in native work: the time limit ends it.
          "while true do pcall(error, 'again') end"})
    {
        // Drops the alert from the previous body so that exactly one is counted per body.
        fAlerts.clear();
        auto top = make("cLuaMidiProcessor", "Top", body);
        std::vector<std::string> texts = alerts();
        ASSERT_EQ(texts.size(), 1u) << body;
        EXPECT_NE(texts[0].find("ran past its budget"), std::string::npos) << texts[0];
        // Removes the block so the next body can reuse the name Top.
        fRoot->removeBlock("Top");
    }
    // The same holds inside process: one alert and no output.
    auto lua = script("function process() while true do pcall(function() while true do end end) end end");
    at(0, 0, 0x90, 60, 100);
    EXPECT_EQ(run(lua, 0), std::vector<tEvent>{});
    const std::vector<std::string> texts = alerts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("ran past its budget"), std::string::npos) << texts[0];
}

TEST_F(LuaMidi, ManyEventsStayInsideTheBudgetAndTheOutputsCapacity)
{
    auto lua = script("function process(t, s, d1, d2, sp) for i = 1, 20 do "
                      "proc('pushMidiEvent', t, s, d1, d2, sp) end end");
    // 127 events, two per time slot, each pushed 20 times: 2540 pushes, which fill the output to
    // kMaxMidiEventsPerBlock without an alert.
    for (int i = 0; i < 127; ++i)
        at(0, i / 2, 0x90, i, 100);
    EXPECT_EQ(run(lua, 0).size(), static_cast<size_t>(Block::kMaxMidiEventsPerBlock));
    EXPECT_TRUE(alerts().empty());
}

// Bytes the Lua state holds; it only grows between collections.
int luaBytes(lua_State* iState)
{
    // LUA_GCCOUNT gives whole kilobytes and LUA_GCCOUNTB the remaining bytes, so together they
    // give the exact byte count.
    return lua_gc(iState, LUA_GCCOUNT, 0) * 1024 + lua_gc(iState, LUA_GCCOUNTB, 0);
}

TEST_F(LuaMidi, TheTransparentScriptAllocatesNothingPerBlock)
{
    auto lua = script(kTransparent);
    constexpr int kBlocks = 1000;
    // Queues 1001 blocks of 127 events each, with channel, note and velocity changing with block
    // and index.
    for (int b = 0; b <= kBlocks; ++b)
        for (int i = 0; i < 127; ++i)
            at(b * 64, i / 2, 0x90 | (i & 15), (b + i) % 128, 1 + i);
    int count = 0;
    cMidiEvent* events = nullptr;
    pull(lua, 0, &count, &events); // warm-up
    lua_State* state =
        dynamic_cast<Block::cLuaMidiProcessor&>(*lua).getEnvironment()->getLuaState()->getState();
    // With collection stopped the byte count can only rise, so an unchanged count means the Lua
    // state allocated nothing.
    lua_gc(state, LUA_GCSTOP, 0);
    const int before = luaBytes(state);
    int64_t total = 0;
    {
        // Covers only the steady-state pulls; setup and the warm-up pull happen outside it.
        NoAllocScope noAlloc;
        for (int b = 1; b <= kBlocks; ++b)
        {
            pull(lua, b * 64, &count, &events);
            total += count;
        }
    }
    EXPECT_EQ(luaBytes(state), before);
    // Every one of the 127 events in each block passes, 127000 in all.
    EXPECT_EQ(total, int64_t{kBlocks} * 127);
    EXPECT_TRUE(alerts().empty());
}

} // namespace
