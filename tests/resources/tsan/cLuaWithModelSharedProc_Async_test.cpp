// The window's background request: a new one replaces a running one, which is stopped and waited for
// first; only the new answer arrives.
#include "engine/QuilloGlobals/cLuaWithModelSharedProc.h"
#include "platform/common/Alert.h"
#include "platform/common/Model/iStore.h"
#include "tests/resources/GlobalsTestSupport.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

namespace
{

using Diluculum::LuaValue;
using Diluculum::LuaValueList;

// Gives the shared proc a store of its own with "Answer" set to "untouched". request() calls the
// "httpRequestAsync" proc with "Answer" as the result parameter, and answer() reads back what was
// delivered.
class cAsyncProcs : public cLuaWithModelSharedProc
{
public:
    cAsyncProcs()
    {
        fStore = Model::createStore(16);
        fStore->setString(fStore->createObject("Answer", 1), "untouched", -1);
    }
    void request(const std::string& iUrl)
    {
        LuaValueList results;
        proc("httpRequestAsync",
             {LuaValue("httpRequestAsync"), LuaValue("Answer"), LuaValue(iUrl), LuaValue(0), LuaValue(false),
              LuaValue(Diluculum::LuaValueMap()), LuaValue(1)},
             results);
        // The async proc returns nothing to Lua; its answer arrives in the store later, from
        // another thread.
        EXPECT_TRUE(results.empty());
    }
    std::string answer()
    {
        std::string text;
        fStore->getString(fStore->lookupId("Answer"), text);
        return text;
    }
};

TEST(SharedProcAsync, ANewRequestStopsTheRunningOneAndOnlyItsAnswerArrives)
{
    // Initialised before any server or proc exists, and cleaned up only after the inner block has
    // destroyed them.
    httpGlobalInit();
    {
        qrvtest::AlertRecorder alerts;
        qrvtest::LoopbackHttpServer server;
        // The first reply is held back for 60 s, so that request is still running when the second
        // one comes.
        server.queue({"first", 60000, 200, ""});
        server.queue({"second", 0, 200, ""});
        cAsyncProcs procs;
        procs.request(server.url("/one"));
        // Wait until the first request has reached the server before replacing it.
        while (server.requests().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        procs.request(server.url("/two"));
        // Replacing a running request raises exactly one alert with this text.
        ASSERT_EQ(alerts.fTexts.size(), 1u);
        EXPECT_EQ(alerts.fTexts[0], "httpRequestAsync - Old thread still alive!");
        // Polls for up to 1000 × 5 ms, about 5 s, for the second answer.
        for (int i = 0; i < 1000 && procs.answer() != "second"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The store holds "second" and never "first", because the stopped request delivered
        // nothing.
        EXPECT_EQ(procs.answer(), "second");
    }
    httpGlobalCleanup();
}

} // namespace
