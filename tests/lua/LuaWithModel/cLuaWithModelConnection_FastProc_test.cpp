/*
 * Tests proc's number-only path. When every argument after the name is a number, the listener's
 * procNumbers is offered the call first. Calls it declines, calls with other argument types and
 * calls with too many numbers go through the general recording proc instead. The second test
 * checks that, once the listener stops recording, repeated number-only calls make no heap
 * allocations.
 */
#include "tests/lua/LuaEnvironmentFixture.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

namespace
{

using namespace qrvtest;
using Diluculum::LuaValue;
using Diluculum::LuaValueList;

// Answers "fast" with numbers itself; everything else goes to the recording proc.
class cFastListener : public cRecordingListener
{
public:
    // Declines every name except 'fast'. Outside the scope it records the numbers and accepts;
    // inside, it accepts without copying, since recording would allocate.
    bool procNumbers(const char* iName, int iCount, const double* iValues) override
    {
        if (std::string(iName) != "fast" || fInScope)
            return fInScope && std::string(iName) == "fast";
        fFast.emplace_back(iValues, iValues + iCount);
        return true;
    }
    std::vector<std::vector<double>> fFast;
    bool fInScope = false; // answers without recording, so the measured calls allocate nothing
};

class LuaFastProc : public LuaEnvironmentTest
{
protected:
    LuaFastProc()
    {
        // Replaces the fixture's environment with one whose listener is fFastListener, so proc
        // calls reach the overrides above.
        fEnvironment = createLuaWithModelConnection(fStore, fGlobals, &fFastListener, nullptr, true);
    }
    cFastListener fFastListener;
};

TEST_F(LuaFastProc, NumberOnlyCallsAreOfferedFirstAndTheRestTakeTheGeneralPath)
{
    EXPECT_EQ(run("return proc('fast', 1, 2.5)"), LuaValueList{});
    EXPECT_EQ(run("return cppProc.fast()"), LuaValueList{});
    // Only numbers follow the name, so this is a fast call; the listener still sees 'fast' because
    // the name stops at the zero byte.
    EXPECT_EQ(run("return proc('fast\\0tail', 3)"), LuaValueList{}); // names end at a zero on both paths
    ASSERT_EQ(fFastListener.fFast.size(), 3u);
    EXPECT_EQ(fFastListener.fFast[0], (std::vector<double>{1.0, 2.5}));
    EXPECT_TRUE(fFastListener.fFast[1].empty());
    EXPECT_TRUE(fFastListener.fNames.empty());

    fFastListener.fResults = {LuaValue(7)};
    EXPECT_EQ(run("return proc('fast', 'text')"), LuaValueList{LuaValue(7)});
    EXPECT_EQ(run("return proc('slow', 1)"), LuaValueList{LuaValue(7)});
    // Nine numbers are more than the fast path takes, so this call is recorded by the general
    // path.
    EXPECT_EQ(run("return proc('fast', 1, 2, 3, 4, 5, 6, 7, 8, 9)"), LuaValueList{LuaValue(7)});
    EXPECT_EQ(fFastListener.fNames, (std::vector<std::string>{"fast", "slow", "fast"}));
    EXPECT_EQ(fFastListener.fParams[1], (LuaValueList{LuaValue("slow"), LuaValue(1)}));
    EXPECT_EQ(fFastListener.fFast.size(), 3u);
}

TEST_F(LuaFastProc, NumberOnlyCallsAllocateNothing)
{
    run("function work() for i = 1, 100 do proc('fast', i, 2, 3, 4, 5) end end");
    // One call before the scope, so anything allocated on first use is done before counting
    // starts.
    fEnvironment->callGlobalFunction("work");
    fFastListener.fInScope = true;
    NoAllocScope noAlloc;
    for (int i = 0; i < 100; ++i)
        fEnvironment->callGlobalFunction("work");
    EXPECT_EQ(noAlloc.allocations(), 0u);
}

} // namespace
