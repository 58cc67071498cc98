#include "engine/LuaWithModel/LuaBudget.h"

#include "engine/LuaWithModel/LuaHeaders.h"

#include <ctime>

namespace
{

// The registry holds the address of the state's budget under the address of this key, so all the
// script's coroutines draw on one budget.
char gBudgetKey;
// Instructions between two calls of the count hook.
constexpr int kHookStep = 250;
// Instructions between two reads of the thread's CPU time: a read is a system call that costs about as
// much as a few hundred instructions, so it is made rarely.
constexpr int kClockStep = 8000;

// CPU time of the calling thread in nanoseconds: a preempted thread is not charged for the wait.
int64_t threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Charges the instructions since the last call; once the instructions or the CPU time are used up, the
// hook runs at every instruction and fails there, so a script that catches the error (pcall, coroutines)
// meets it again as soon as it runs anything outside the protected call. The time limit bounds the
// instructions that call costly native work (raising errors, for one).
void budgetHook(lua_State* iState, lua_Debug*)
{
    lua_pushlightuserdata(iState, &gBudgetKey);
    lua_rawget(iState, LUA_REGISTRYINDEX);
    auto* budget = static_cast<cLuaBudget*>(lua_touserdata(iState, -1));
    lua_pop(iState, 1);
    if (!budget || !budget->fLimited)
        return;
    const int step = lua_gethookcount(iState);
    budget->fInstructionsLeft -= step;
    budget->fInstructionsToClock -= step;
    if (budget->fInstructionsLeft > 0 && budget->fInstructionsToClock <= 0)
    {
        budget->fInstructionsToClock = kClockStep;
        if (threadCpuNanoseconds() >= budget->fCpuDeadline)
            budget->fInstructionsLeft = 0; // the time is used up: so is the budget
    }
    if (budget->fInstructionsLeft > 0)
    {
        if (lua_gethookcount(iState) != kHookStep)
            lua_sethook(iState, &budgetHook, LUA_MASKCOUNT, kHookStep);
        return;
    }
    lua_sethook(iState, &budgetHook, LUA_MASKCOUNT, 1);
    luaL_error(iState, "the script ran past its budget of instructions and time");
}

} // namespace

void cLuaBudget::attach(lua_State* iState)
{
    lua_pushlightuserdata(iState, &gBudgetKey);
    lua_pushlightuserdata(iState, this);
    lua_rawset(iState, LUA_REGISTRYINDEX);
    // Set before the script runs, so the coroutines it makes inherit the hook.
    lua_sethook(iState, &budgetHook, LUA_MASKCOUNT, kHookStep);
}

void cLuaBudget::start(lua_State* iState, int64_t iInstructions, int64_t iCpuNanoseconds)
{
    fInstructionsLeft = iInstructions;
    fCpuDeadline = threadCpuNanoseconds() + iCpuNanoseconds;
    fInstructionsToClock = kClockStep;
    fLimited = true;
    lua_sethook(iState, &budgetHook, LUA_MASKCOUNT, kHookStep);
}
