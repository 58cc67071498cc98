/*
 * Measures what crossing between C++ and a Lua environment tied to a model store costs: sending
 * notifications with no hook and with one onChange hook, calling an empty global function, and
 * reading plus writing a store value from Lua, set against the same work on a plain Lua table.
 * Each benchmark builds its own cEnvironment, runs its setup script with doString, and times only
 * the loop after it.
 */
#include "engine/LuaWithModel/LuaState.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "tools/luarun/cLuarunGlobals.h"
#include "platform/common/Model/iStore.h"

#include <benchmark/benchmark.h>

namespace
{

// Round trips made by one Lua call, so the cost of entering Lua is spread thin.
const int kRoundTrips = 1000;

// Holds a store of 1000 objects and the Lua connection bound to it, so benchmarks can look up ids
// and set values directly.
struct cEnvironment
{
    cEnvironment()
        : fStore(Model::createStore(1000)),
          fEnvironment(createLuaWithModelConnection(fStore, std::make_shared<cLuarunGlobals>(), nullptr,
                                                    nullptr, true))
    {
    }

    // Calls the global function iName with the number argument, as an owner calls into the script.
    void call(const char* iName, double iArgument)
    {
        lua_State* state = fEnvironment->getLuaState()->getState();
        lua_getglobal(state, iName);
        lua_pushnumber(state, iArgument);
        // One argument and no results; a failed call leaves its message on top of the stack, and
        // that message is thrown.
        if (lua_pcall(state, 1, 0, 0) != 0)
            throw std::runtime_error(lua_tostring(state, -1));
    }

    std::shared_ptr<Model::iStore> fStore;
    std::shared_ptr<iLuaWithModel> fEnvironment;
};

void BM_SendNotificationsEmpty(benchmark::State& ioState)
{
    cEnvironment lua;
    for (auto _ : ioState)
        benchmark::DoNotOptimize(lua.fEnvironment->sendNotifications());
}
BENCHMARK(BM_SendNotificationsEmpty);

void BM_SendNotificationsOneHook(benchmark::State& ioState)
{
    cEnvironment lua;
    lua.fEnvironment->doString("create('P', 0) n = 0 onChange('P', function() n = n + 1 end)");
    const int id = lua.fStore->lookupId("P");
    float value = 0.0f;
    for (auto _ : ioState)
    {
        // Adding one each pass makes every set a real change, so each sendNotifications has the
        // hook to run.
        lua.fStore->setFloat(id, value += 1.0f);
        benchmark::DoNotOptimize(lua.fEnvironment->sendNotifications());
    }
}
BENCHMARK(BM_SendNotificationsOneHook);

void BM_CallGlobalProcessEmpty(benchmark::State& ioState)
{
    cEnvironment lua;
    lua.fEnvironment->doString("function process() end");
    for (auto _ : ioState)
        lua.fEnvironment->callGlobalFunction("process");
}
BENCHMARK(BM_CallGlobalProcessEmpty);

void BM_CppGetSetRoundTrip(benchmark::State& ioState)
{
    cEnvironment lua;
    lua.fEnvironment->doString(
        "cpp:create('V', 0) "
        "function roundTrips(n) for i = 1, n do cpp:set('V', cpp:get('V') + 1) end end");
    for (auto _ : ioState)
        lua.call("roundTrips", kRoundTrips);
    // Items count round trips: with 1000 per iteration, 5000 iterations report 5,000,000 items.
    ioState.SetItemsProcessed(ioState.iterations() * kRoundTrips);
}
BENCHMARK(BM_CppGetSetRoundTrip);

// The peer: the same read-modify-write on a field of a plain Lua table.
void BM_LuaTableRoundTrip(benchmark::State& ioState)
{
    cEnvironment lua;
    lua.fEnvironment->doString("t = {V = 0} function roundTrips(n) for i = 1, n do t.V = t.V + 1 end end");
    for (auto _ : ioState)
        lua.call("roundTrips", kRoundTrips);
    ioState.SetItemsProcessed(ioState.iterations() * kRoundTrips);
}
BENCHMARK(BM_LuaTableRoundTrip);

} // namespace
