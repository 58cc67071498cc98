#pragma once
// An instruction and CPU-time budget for a script that runs on the audio thread: a count hook charges
// it, and once it is used up every further instruction raises a Lua error, so a runaway script costs
// one block, never the thread.
#include <cstdint>

struct lua_State;

class cLuaBudget
{
public:
    // Makes this budget the one iState's hook charges, in every coroutine together; it must outlive the
    // state. Until start, the script runs without a limit. // [any]
    void attach(lua_State* iState);
    // Gives the script iInstructions and iCpuNanoseconds of the calling thread from now on. // [audio]
    void start(lua_State* iState, int64_t iInstructions, int64_t iCpuNanoseconds);

    // What the script may still use; the hook charges it.
    int64_t fInstructionsLeft = 0;
    int64_t fCpuDeadline = 0;         // thread CPU time in ns
    int64_t fInstructionsToClock = 0; // until the CPU time is read again
    bool fLimited = false;
};
