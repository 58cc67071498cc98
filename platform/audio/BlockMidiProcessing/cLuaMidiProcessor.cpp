#include "platform/audio/BlockMidiProcessing/cLuaMidiProcessor.h"

#include "engine/LuaWithModel/LuaExceptions.h"
#include "engine/LuaWithModel/LuaHeaders.h"
#include "engine/LuaWithModel/LuaState.h"
#include "engine/LuaWithModel/LuaUtils.h"
#include "midi/MidiCurves.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <ctime>
#include <new>
#include <stdexcept>
#include <string_view>

namespace Block
{

namespace
{

// The registry holds the address of the block's budget under the address of this key, so all the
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
    auto* budget = static_cast<cLuaMidiProcessor::cBudget*>(lua_touserdata(iState, -1));
    lua_pop(iState, 1);
    if (!budget)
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

// An allocation failure of the system or of the script's pool.
bool isOutOfMemory(const std::exception& iError)
{
    return dynamic_cast<const std::bad_alloc*>(&iError) ||
           dynamic_cast<const Diluculum::LuaMemoryError*>(&iError);
}

uint8_t lowByte(double iValue)
{
    return static_cast<uint8_t>(SaturatingFloatToInt(iValue) & 0xFF);
}

} // namespace

cLuaMidiProcessor::cLuaMidiProcessor(const cBlockSpec& iSpec) : abcMidiFilter(iSpec)
{
    fLua = createLuaWithModelConnection(iSpec.fStore, iSpec.fGlobals, this, nullptr, true, kScriptPoolBytes);
    lua_State* state = fLua->getLuaState()->getState();
    lua_pushlightuserdata(state, &gBudgetKey);
    lua_pushlightuserdata(state, &fBudget);
    lua_rawset(state, LUA_REGISTRYINDEX);
    try
    {
        setBudget(state, kInitInstructionBudget, kInitCpuNanoseconds);
        fLua->doString(iSpec.fArgs);
    }
    catch (const std::exception& e)
    {
        reportScriptFailure(GetGeneralErrorMessage(isOutOfMemory(e)) +
                            "cLuaMidiProcessor script init exception: " + e.what());
    }
    catch (...)
    {
        reportScriptFailure(GetGeneralErrorMessage(false) + "cLuaMidiProcessor script initunknown exception");
    }
    addBlockListener(iSpec.fObserverHandleA, Model::findOrCreateFloatObject(iSpec.fStore, "TimeStamp", 0.0f),
                     0, this);
}

cLuaMidiProcessor::~cLuaMidiProcessor()
{
    removeBlockListeners();
}

void cLuaMidiProcessor::setBudget(lua_State* iState, int iInstructions, int64_t iCpuNanoseconds)
{
    fBudget.fInstructionsLeft = iInstructions;
    fBudget.fCpuDeadline = threadCpuNanoseconds() + iCpuNanoseconds;
    fBudget.fInstructionsToClock = kClockStep;
    lua_sethook(iState, &budgetHook, LUA_MASKCOUNT, kHookStep);
}

void cLuaMidiProcessor::objectChanged(int, int)
{
    wake(0);
}

void cLuaMidiProcessor::reportScriptFailure(const std::string& iText)
{
    ShowAlert(iText);
}

void cLuaMidiProcessor::pushEvent(double iTime, double iStatus, double iData1, double iData2, double iSpare)
{
    cMidiEvent event;
    event.fTime = SaturatingFloatToInt(iTime);
    event.fStatus = lowByte(iStatus);
    event.fData1 = lowByte(iData1);
    event.fData2 = lowByte(iData2);
    event.fSpare = lowByte(iSpare);
    fOutEvents.push(event); // beyond the list's capacity: dropped and counted
}

bool cLuaMidiProcessor::procNumbers(const char* iName, int iCount, const double* iValues)
{
    if (std::string_view(iName) != "pushMidiEvent")
        return true; // not ours: ignored, as proc does
    if (iCount < 5)
        return false; // proc raises the error
    pushEvent(iValues[0], iValues[1], iValues[2], iValues[3], iValues[4]);
    return true;
}

void cLuaMidiProcessor::proc(const std::string& iName, const Diluculum::LuaValueList& iParams,
                             Diluculum::LuaValueList&)
{
    if (iName != "pushMidiEvent")
        return;
    if (iParams.size() < 6)
        throw std::runtime_error("pushMidiEvent needs five values: time, status, data1, data2, spare");
    pushEvent(iParams[1].asNumber(), iParams[2].asNumber(), iParams[3].asNumber(), iParams[4].asNumber(),
              iParams[5].asNumber());
}

void cLuaMidiProcessor::runEvents(lua_State* iState, int iInCount, const cMidiEvent* iInEvents)
{
    const int top = lua_gettop(iState);
    for (int i = 0; i < iInCount; ++i)
    {
        const cMidiEvent& event = iInEvents[i];
        lua_pushstring(iState, "process");
        lua_rawget(iState, LUA_GLOBALSINDEX);
        lua_pushnumber(iState, event.fTime);
        lua_pushnumber(iState, event.fStatus);
        lua_pushnumber(iState, event.fData1);
        lua_pushnumber(iState, event.fData2);
        lua_pushnumber(iState, event.fSpare);
        const int status = lua_pcall(iState, 5, 0, 0);
        if (status != 0)
        {
            try
            {
                Diluculum::Impl::ThrowOnLuaError(iState, status);
            }
            catch (...)
            {
                lua_settop(iState, top);
                throw;
            }
        }
    }
}

void cLuaMidiProcessor::processEvents(int, int, int iInCount, const cMidiEvent* iInEvents)
{
    lua_State* state = fLua->getLuaState()->getState();
    try
    {
        // The hooks and process share one block's budget.
        setBudget(state, kBlockInstructionBudget, kBlockCpuNanoseconds);
        fLua->sendNotifications();
        fOutEvents.clear(); // what the hooks pushed is not this block's output
        runEvents(state, iInCount, iInEvents);
        fLua->stepGarbageCollector();
    }
    catch (const std::exception& e)
    {
        reportScriptFailure(GetGeneralErrorMessage(isOutOfMemory(e)) +
                            "cLuaMidiProcessor process exception: " + getName() + "  " + e.what());
    }
    catch (...)
    {
        reportScriptFailure(GetGeneralErrorMessage(false) +
                            "cLuaMidiProcessor processunknown exception: " + getName());
    }
}

std::shared_ptr<iBlock> createLuaMidiProcessorBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createLuaMidiProcessorBlock");
    return std::make_shared<cLuaMidiProcessor>(iSpec);
}

} // namespace Block
