/*
 * Keeps debug records per lua_State in one process-wide table behind a mutex and fills them from
 * Lua hook functions. The trace hook logs indented calls, returns and lines. The call-stack hook
 * keeps a frame vector, and the profile hook adds counters per function on top of the same frames.
 * updateLuaDebugHook chooses the hook; logLuaCallstack and buildLuaProfileReport read the records.
 * openLuaDebugState and closeLuaDebugState bracket a main state's life, so coroutines find their
 * owner and all of its entries are erased together.
 */
#include "engine/LuaWithModel/LuaDebugging.h"

#include "platform/common/LogUtils.h"
#include "platform/common/OmxThreads.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

namespace
{

// Counters of one function; they wrap like the 32-bit counters they stand for and print signed.
struct cProfileRecord
{
    // Raised on call and lowered on return, so a value above 1 means the function is active
    // recursively.
    uint32_t fInside = 0;    // calls of the function active now
    uint32_t fMyClocks = 0;  // instructions executed in the function itself
    uint32_t fAllClocks = 0; // instructions executed while it was active once (not recursively)
    uint32_t fCalls = 0;
};

// One active script call.
struct cFrame
{
    int32_t fLineAtEntry;
    std::string fName;
    int32_t fCurrentLine;
    // Points into fProfile of the same entry. std::map keeps node addresses until the map is
    // cleared, which is why the report nulls this pointer in every frame.
    cProfileRecord* fRecord; // set by the profiler until its next report
};

// Everything kept for one lua_State.
struct cStateEntry
{
    // Taken from the registry key when the entry is made; a state with no key counts as its own
    // owner.
    lua_State* fOwner = nullptr; // the main state of the environment the state belongs to
    std::string fIndentation;
    std::vector<cFrame> fFrames; // oldest first
    std::map<std::string, cProfileRecord> fProfile;
    uint32_t fTotalCount = 0;
    uint32_t fGlobalScopeCount = 0;
};

// Its address keys the main state in every state's registry, so coroutines find their environment.
const char kOwnerRegistryKey = 0;

// Coroutines share the main state's registry, so the key that openLuaDebugState set is visible
// from each of them.
lua_State* ownerOf(lua_State* iState)
{
    lua_pushlightuserdata(iState, const_cast<char*>(&kOwnerRegistryKey));
    lua_rawget(iState, LUA_REGISTRYINDEX);
    lua_State* owner = static_cast<lua_State*>(lua_touserdata(iState, -1));
    lua_pop(iState, 1);
    return owner ? owner : iState;
}

class cLuaDebugTables
{
public:
    OmxThreads::Mutex fMutex;

    // The entry of iState, made empty on first use. Call with fMutex held.
    cStateEntry& entryFor(lua_State* iState)
    {
        auto found = fEntries.find(iState);
        if (found != fEntries.end())
            return found->second;
        // operator[] makes a default entry; the owner is looked up only this once, when the entry
        // is new.
        cStateEntry& entry = fEntries[iState];
        entry.fOwner = ownerOf(iState);
        return entry;
    }

    // Call with fMutex held.
    cStateEntry* findEntry(lua_State* iState)
    {
        auto found = fEntries.find(iState);
        return found == fEntries.end() ? nullptr : &found->second;
    }

    // Unlike the two lookups above, this takes the lock itself. It erases the main state's entry
    // and those of its coroutines.
    void eraseOwnedBy(lua_State* iOwner)
    {
        OmxThreads::MutexLock lock(fMutex);
        for (auto entry = fEntries.begin(); entry != fEntries.end();)
        {
            if (entry->first == iOwner || entry->second.fOwner == iOwner)
                entry = fEntries.erase(entry);
            else
                ++entry;
        }
    }

private:
    std::map<lua_State*, cStateEntry> fEntries;
};

cLuaDebugTables& tables()
{
    // Built on first use; a function-local static is initialised once even when both threads
    // arrive together.
    static cLuaDebugTables sTables;
    return sTables;
}

const char* nameOf(const lua_Debug* iRecord)
{
    // Lua leaves name null when it cannot tell how the function was reached.
    return iRecord->name ? iRecord->name : "(null)";
}

void traceEvent(cStateEntry& ioEntry, const lua_Debug* iRecord)
{
    const char* name = nameOf(iRecord);
    switch (iRecord->event)
    {
    case LUA_HOOKCALL:
        QRV_TRACE("%sLuaDebugCall %d { %s", ioEntry.fIndentation.c_str(), iRecord->currentline, name);
        // Adds one space per open call. A return removes it before printing, so the closing brace
        // lines up with its call.
        ioEntry.fIndentation += ' ';
        break;
    case LUA_HOOKRET:
    case LUA_HOOKTAILRET:
        // Guards returns of calls that began before the hook was installed.
        if (!ioEntry.fIndentation.empty())
            ioEntry.fIndentation.pop_back();
        QRV_TRACE(iRecord->event == LUA_HOOKRET ? "%sLuaDebugCalR %d } %s" : "%sLuaDebugCalT %d } %s",
                  ioEntry.fIndentation.c_str(), iRecord->currentline, name);
        break;
    case LUA_HOOKLINE:
        QRV_TRACE("%sLuaDebugLine %d", ioEntry.fIndentation.c_str(), iRecord->currentline);
        break;
    default:
        break;
    }
}

void trackCallstack(cStateEntry& ioEntry, const lua_Debug* iRecord)
{
    std::vector<cFrame>& frames = ioEntry.fFrames;
    switch (iRecord->event)
    {
    case LUA_HOOKCALL:
        // The line at entry and the current line start equal; line events then move only
        // fCurrentLine.
        frames.push_back(cFrame{iRecord->currentline, nameOf(iRecord), iRecord->currentline, nullptr});
        break;
    case LUA_HOOKRET:
    case LUA_HOOKTAILRET:
        // Same guard: a return with no recorded frame leaves the stack empty.
        if (!frames.empty())
            frames.pop_back();
        break;
    case LUA_HOOKLINE:
        if (!frames.empty())
            frames.back().fCurrentLine = iRecord->currentline;
        break;
    default:
        break;
    }
}

void profileEvent(cStateEntry& ioEntry, const lua_Debug* iRecord)
{
    std::vector<cFrame>& frames = ioEntry.fFrames;
    // The record is released before trackCallstack pops the frame that points at it.
    const bool isReturn = iRecord->event == LUA_HOOKRET || iRecord->event == LUA_HOOKTAILRET;
    if (isReturn && !frames.empty() && frames.back().fRecord)
        --frames.back().fRecord->fInside;

    trackCallstack(ioEntry, iRecord);

    if (iRecord->event == LUA_HOOKCALL)
    {
        char key[512];
        std::snprintf(key, sizeof(key), "%s_%d", iRecord->name ? iRecord->name : "<unnamed>",
                      iRecord->currentline);
        // The record is made zeroed on its first call.
        cProfileRecord& record = ioEntry.fProfile[key];
        ++record.fCalls;
        ++record.fInside;
        // trackCallstack has just pushed this frame, so back() exists.
        frames.back().fRecord = &record;
    }
    else if (iRecord->event == LUA_HOOKCOUNT)
    {
        // With a hook count of 1, this runs once per instruction.
        ++ioEntry.fTotalCount;
        if (frames.empty())
        {
            // Instructions run while no recorded frame is active.
            ++ioEntry.fGlobalScopeCount;
            return;
        }
        if (frames.back().fRecord)
            ++frames.back().fRecord->fMyClocks;
        // Only a function active exactly once gains: recursion does not count its time twice.
        for (cFrame& frame : frames)
            if (frame.fRecord && frame.fRecord->fInside == 1)
                ++frame.fRecord->fAllClocks;
    }
}

// Runs one hook event under the tables' lock. Hooks never raise: a failure (of the log, say) is dropped.
template <class tHandler> void handleEvent(lua_State* iState, lua_Debug* iRecord, tHandler iHandler)
{
    try
    {
        // "n" fills the name and "l" fills currentline, which all three handlers read.
        lua_getinfo(iState, "nl", iRecord);
        cLuaDebugTables& debugTables = tables();
        // Held across the handler, since entryFor requires the lock.
        OmxThreads::MutexLock lock(debugTables.fMutex);
        iHandler(debugTables.entryFor(iState), iRecord);
    }
    catch (...)
    {
    }
}

void luaTraceHook(lua_State* iState, lua_Debug* iRecord)
{
    handleEvent(iState, iRecord, traceEvent);
}

void luaCallstackHook(lua_State* iState, lua_Debug* iRecord)
{
    handleEvent(iState, iRecord, trackCallstack);
}

void luaProfileHook(lua_State* iState, lua_Debug* iRecord)
{
    handleEvent(iState, iRecord, profileEvent);
}

float percentOf(uint32_t iCount, uint32_t iTotal)
{
    // Casts through int32_t so a wrapped counter prints as a negative share, matching the signed
    // columns: 50 of 200 gives 25.0. A zero total yields a non-finite float.
    return static_cast<float>(static_cast<int32_t>(iCount)) * 100.0f /
           static_cast<float>(static_cast<int32_t>(iTotal));
}

void appendRow(std::string& ioReport, const char* iFormat, ...) __attribute__((format(printf, 2, 3)));

void appendRow(std::string& ioReport, const char* iFormat, ...)
{
    char row[512];
    va_list args;
    va_start(args, iFormat);
    // Rows longer than 511 characters are cut.
    std::vsnprintf(row, sizeof(row), iFormat, args);
    va_end(args);
    ioReport += row;
}

} // namespace

void openLuaDebugState(lua_State* iState)
{
    // Set in the main state's registry, so coroutines made from it later map to it.
    lua_pushlightuserdata(iState, const_cast<char*>(&kOwnerRegistryKey));
    lua_pushlightuserdata(iState, iState);
    lua_rawset(iState, LUA_REGISTRYINDEX);
    cLuaDebugTables& debugTables = tables();
    OmxThreads::MutexLock lock(debugTables.fMutex);
    // Reopening clears only the indentation; frames and profile records stay.
    debugTables.entryFor(iState).fIndentation.clear();
}

void closeLuaDebugState(lua_State* iState)
{
    // Erases the main state's entry together with those of every coroutine that recorded it as
    // owner.
    tables().eraseOwnedBy(iState);
}

void updateLuaDebugHook(lua_State* iState, bool iTrace, bool iCallstack, bool iProfile)
{
    // A count of 1 gives an event after every instruction. With no line mask, frames' current
    // lines stay at their entry lines in this mode.
    if (iProfile)
        lua_sethook(iState, luaProfileHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
    else if (iCallstack) // also with the trace on: the call stack wins
        lua_sethook(iState, luaCallstackHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE, 0);
    else if (iTrace)
        lua_sethook(iState, luaTraceHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE, 0);
    else
        lua_sethook(iState, nullptr, 0, 0);
}

void logLuaCallstack(lua_State* iState)
{
    // The heading is logged even when the state has no entry.
    LogMessage("Lua Callstack");
    cLuaDebugTables& debugTables = tables();
    OmxThreads::MutexLock lock(debugTables.fMutex);
    const cStateEntry* entry = debugTables.findEntry(iState);
    if (!entry)
        return;
    // Walks the frames from the back, so the newest call comes first.
    for (auto frame = entry->fFrames.rbegin(); frame != entry->fFrames.rend(); ++frame)
        LogMessage("  Lua Callstack %d: %s:%d", frame->fCurrentLine, frame->fName.c_str(),
                   frame->fLineAtEntry);
}

std::string buildLuaProfileReport(lua_State* iState)
{
    std::string report = "NAME\tCALLS\tMYCLOCKS%\tMYCLOCKS\tALLCLOCKS%\tALLCLOCKS\tINSIDE\n";
    cLuaDebugTables& debugTables = tables();
    OmxThreads::MutexLock lock(debugTables.fMutex);
    cStateEntry& entry = debugTables.entryFor(iState);
    const uint32_t total = entry.fTotalCount;
    const int32_t totalShown = static_cast<int32_t>(total);
    // The total row has no INSIDE column; its share columns are fixed at 100.
    appendRow(report, "\n%s\t%d\t%f\t%d\t%f\t%d", "TOTAL", 0, 100.0, totalShown, 100.0, totalShown);
    const float globalShare = percentOf(entry.fGlobalScopeCount, total);
    const int32_t globalShown = static_cast<int32_t>(entry.fGlobalScopeCount);
    appendRow(report, "\n%s\t%d\t%f\t%d\t%f\t%d", "GlobalScope", 0, globalShare, globalShown, globalShare,
              globalShown);
    // std::map order: the rows come sorted by key.
    for (const auto& [key, record] : entry.fProfile)
        appendRow(report, "\n%s\t%d\t%f\t%d\t%f\t%d\t%d", key.c_str(), static_cast<int32_t>(record.fCalls),
                  percentOf(record.fMyClocks, total), static_cast<int32_t>(record.fMyClocks),
                  percentOf(record.fAllClocks, total), static_cast<int32_t>(record.fAllClocks),
                  static_cast<int32_t>(record.fInside));
    // Only the records go; fTotalCount and fGlobalScopeCount keep growing. Frames' pointers are
    // nulled because they would dangle, so the returns of calls still active no longer lower any
    // fInside.
    entry.fProfile.clear();
    for (cFrame& frame : entry.fFrames)
        frame.fRecord = nullptr;
    return report;
}
