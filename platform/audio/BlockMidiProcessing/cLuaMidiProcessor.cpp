/*
 * Runs a Lua script as a MIDI filter block. The constructor opens the script environment with its
 * own memory pool, attaches the budget and runs the argument text once under the larger init
 * limits. Each processEvents then restarts the budget, lets the model hooks run, clears the output
 * and calls the script's global process once per incoming event. The script's output reaches
 * fOutEvents only through proc or procNumbers with "pushMidiEvent". Exceptions raised while the
 * script runs are caught here and shown as alerts, so the graph keeps running.
 */
#include "platform/audio/BlockMidiProcessing/cLuaMidiProcessor.h"

#include "engine/LuaWithModel/LuaBudget.h"
#include "engine/LuaWithModel/LuaExceptions.h"
#include "engine/LuaWithModel/LuaHeaders.h"
#include "engine/LuaWithModel/LuaState.h"
#include "engine/LuaWithModel/LuaUtils.h"
#include "midi/MidiCurves.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <new>
#include <stdexcept>
#include <string_view>

namespace Block
{

namespace
{

// An allocation failure of the system or of the script's pool.
bool isOutOfMemory(const std::exception& iError)
{
    // Either kind counts, so the alert's general message can tell memory exhaustion apart from
    // other script errors.
    return dynamic_cast<const std::bad_alloc*>(&iError) ||
           dynamic_cast<const Diluculum::LuaMemoryError*>(&iError);
}

uint8_t lowByte(double iValue)
{
    // Keeps the low eight bits of the saturated integer, so 256 becomes 0 and 400 becomes 144;
    // nothing is range-checked here.
    return static_cast<uint8_t>(SaturatingFloatToInt(iValue) & 0xFF);
}

} // namespace

cLuaMidiProcessor::cLuaMidiProcessor(const cBlockSpec& iSpec) : abcMidiFilter(iSpec)
{
    fLua = createLuaWithModelConnection(iSpec.fStore, iSpec.fGlobals, this, nullptr, true, kScriptPoolBytes);
    lua_State* state = fLua->getLuaState()->getState();
    // Attached before the script text runs, so the construction chunk is already charged.
    fBudget.attach(state);
    try
    {
        fBudget.start(state, kInitInstructionBudget, kInitCpuNanoseconds);
        fLua->doString(iSpec.fArgs);
    }
    catch (const std::exception& e)
    {
        // A failed script still leaves a constructed block; if process was never defined, every
        // later block fails in lua_pcall and is reported in turn.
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
    // Same rules as proc, on raw doubles: only iValues[0] to iValues[4] are read, and extra values
    // are ignored.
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
    // Element 0 is never read and the five values sit at 1 to 5, so fewer than six elements cannot
    // carry them; elements past the sixth are ignored.
    if (iParams.size() < 6)
        throw std::runtime_error("pushMidiEvent needs five values: time, status, data1, data2, spare");
    pushEvent(iParams[1].asNumber(), iParams[2].asNumber(), iParams[3].asNumber(), iParams[4].asNumber(),
              iParams[5].asNumber());
}

void cLuaMidiProcessor::runEvents(lua_State* iState, int iInCount, const cMidiEvent* iInEvents)
{
    // Stack height before the loop, restored if a call fails so the error value does not stay on
    // the script's stack.
    const int top = lua_gettop(iState);
    for (int i = 0; i < iInCount; ++i)
    {
        const cMidiEvent& event = iInEvents[i];
        // Looked up raw in the globals for each event, bypassing any metatable, so a script that
        // replaces process mid-block is called with the new function from the next event on.
        lua_pushstring(iState, "process");
        lua_rawget(iState, LUA_GLOBALSINDEX);
        lua_pushnumber(iState, event.fTime);
        lua_pushnumber(iState, event.fStatus);
        lua_pushnumber(iState, event.fData1);
        lua_pushnumber(iState, event.fData2);
        lua_pushnumber(iState, event.fSpare);
        // Five arguments and no results: on success the call consumes the function and its
        // arguments, leaving the stack at top for the next event.
        const int status = lua_pcall(iState, 5, 0, 0);
        if (status != 0)
        {
            try
            {
                // Turns the Lua error into a C++ exception; the stack is trimmed back and the
                // exception is rethrown, so the rest of this block's events are not processed.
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

void cLuaMidiProcessor::prepare(double, int)
{
    if (fLua)
        fLua->prefaultMemory();
}

void cLuaMidiProcessor::processEvents(int, int, int iInCount, const cMidiEvent* iInEvents)
{
    lua_State* state = fLua->getLuaState()->getState();
    try
    {
        // The hooks and process share one block's budget.
        fBudget.start(state, kBlockInstructionBudget, kBlockCpuNanoseconds);
        // Model notifications reach the script first, inside the budget started above.
        fLua->sendNotifications();
        fOutEvents.clear(); // what the hooks pushed is not this block's output
        runEvents(state, iInCount, iInEvents);
        fLua->stepGarbageCollector();
    }
    catch (const std::exception& e)
    {
        // Events pushed before the failure stay in fOutEvents; the next block starts again with a
        // fresh budget.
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
