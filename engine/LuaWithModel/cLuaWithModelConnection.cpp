/*
 * Connects one Lua state, optionally running over a bounded memory pool, to a model store.
 * Construction makes the state and the store's observer handle. start then adds debug support,
 * registry slots for a name cache and a collector step, the cpp class with this object published
 * as the global cpp, the model sync and the prelude. Native code enters the script through
 * protected calls that, on failure, restore the stack top, log the Lua call stack and rethrow.
 * Store changes reach the script through objectChanged, which calls the global luaModelChange once
 * for each listen id hooked to the changed parameter.
 */
#include "engine/LuaWithModel/cLuaWithModelConnection.h"

#include "engine/LuaWithModel/LuaDebugging.h"
#include "engine/LuaWithModel/LuaExceptions.h"
#include "engine/LuaWithModel/LuaPrelude.h"
#include "engine/LuaWithModel/LuaUtils.h"
#include "engine/LuaWithModel/LuaWrappers.h"
#include "engine/LuaWithModel/cAlternativeHandleTarget.h"
#include "platform/common/Model/cModelSync.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/LogUtils.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

namespace
{

typedef cLuaWithModelConnection C;

// The method is a template argument, so each table entry is its own lua_CFunction, which checks
// self before calling.
template <C::tMethod tTarget> std::pair<const LuaValue, LuaValue> method(const char* iName)
{
    return {LuaValue(iName), LuaValue(&Diluculum::MethodWrapper<C, &C::bound<tTarget>>)};
}

// The fast member is tried on the raw stack first, and the listed method runs only when the fast
// member returns -1.
template <C::tFastMethod tFast, C::tMethod tTarget>
std::pair<const LuaValue, LuaValue> fastMethod(const char* iName)
{
    return {LuaValue(iName),
            LuaValue(&Diluculum::FastMethodWrapper<C, &C::boundFast<tFast>, &C::bound<tTarget>>)};
}

// The method also receives the state that made the call, which may be a coroutine's state rather
// than the main one.
template <C::tStateMethod tTarget> std::pair<const LuaValue, LuaValue> stateMethod(const char* iName)
{
    return {LuaValue(iName), LuaValue(&Diluculum::MethodWrapper<C, &C::boundWithState<tTarget>>)};
}

// One step of the collector, which then stays stopped: Lua 5.1 re-arms its automatic collection at the
// end of every step.
int stepCollector(lua_State* iState)
{
    lua_gc(iState, LUA_GCSTEP, cLuaWithModelConnection::kGarbageStepKBytes);
    // With the collector stopped, allocations no longer trigger steps; automatic collection
    // advances only when this function runs.
    lua_gc(iState, LUA_GCSTOP, 0);
    return 0;
}

// The prelude compiled once per process: each environment loads its bytecode instead of parsing the
// text again (the dump keeps the chunk's name and lines, so errors and tracebacks read the same). Empty
// when it cannot be made: the text is run then.
const std::string& preludeBytecode()
{
    // Being a function-local static, it is built once even when several threads call first. It is
    // built on a temporary state with the default allocator, which is closed afterwards.
    static const std::string sBytecode = []
    {
        std::string bytecode;
        lua_State* state = luaL_newstate();
        if (!state)
            return bytecode;
        // On a load error nothing is dumped and the bytecode stays empty, so start runs the text
        // and the error comes out of doString.
        if (luaL_loadbuffer(state, kLuaPrelude, kLuaPreludeSize, "line") == 0)
            lua_dump(
                state,
                [](lua_State*, const void* iPiece, size_t iSize, void* iOut)
                {
                    static_cast<std::string*>(iOut)->append(static_cast<const char*>(iPiece), iSize);
                    // Returning 0 lets the dump go on with the next piece.
                    return 0;
                },
                &bytecode);
        lua_close(state);
        return bytecode;
    }();
    return sBytecode;
}

} // namespace

// The class table of cpp, made once per process.
const LuaValueMap& cppClassTable()
{
    // get, set and proc have fast paths, and getParamSet and getFlatFileList receive the calling
    // state. Each Lua name is that of its member.
    static const LuaValueMap sTable = Diluculum::MakeClassTable<C>(LuaValueMap{
        fastMethod<&C::fastGet, &C::get>("get"),
        fastMethod<&C::fastSet, &C::set>("set"),
        method<&C::create>("create"),
        method<&C::createMeta>("createMeta"),
        method<&C::nameToId>("nameToId"),
        method<&C::objectExists>("objectExists"),
        stateMethod<&C::getParamSet>("getParamSet"),
        method<&C::onChangeHook>("onChangeHook"),
        method<&C::onChangeUnhook>("onChangeUnhook"),
        method<&C::flushCustomObserver>("flushCustomObserver"),
        method<&C::flushModelSync>("flushModelSync"),
        method<&C::createRelationSpecParam>("createRelationSpecParam"),
        method<&C::truncToFloat>("truncToFloat"),
        method<&C::modelDebugDump>("modelDebugDump"),
        method<&C::getTextResource>("getTextResource"),
        method<&C::saveTextResource>("saveTextResource"),
        method<&C::removeResource>("removeResource"),
        method<&C::resourceExists>("resourceExists"),
        method<&C::isResourceLocked>("isResourceLocked"),
        method<&C::getResourceSize>("getResourceSize"),
        method<&C::getResourceModifiedTime>("getResourceModifiedTime"),
        method<&C::getResourceHash>("getResourceHash"),
        stateMethod<&C::getFlatFileList>("getFlatFileList"),
        method<&C::clearCache>("clearCache"),
        method<&C::alert>("alert"),
        method<&C::textEditDialog>("textEditDialog"),
        method<&C::trace>("trace"),
        method<&C::traceEnable>("traceEnable"),
        method<&C::debug>("debug"),
        method<&C::luaThrow>("luaThrow"),
        method<&C::luaDebugHookEnable>("luaDebugHookEnable"),
        fastMethod<&C::fastProc, &C::proc>("proc"),
    });
    return sTable;
}

std::shared_ptr<iLuaWithModel> createLuaWithModelConnection(
    const std::shared_ptr<Model::iStore>& iStore, const std::shared_ptr<iQuilloGlobals>& iGlobals,
    iHardCodedLuaListener* iListener, const std::shared_ptr<Model::iObserverHandle>& iAlternativeHandle,
    bool iOpenStandardLibraries, size_t iPoolBytes)
{
    if (!iStore || !iGlobals)
        throw std::invalid_argument("createLuaWithModelConnection() needs a store and the globals");
    // The constructor makes the state and the store handle; start sets up the Lua side.
    auto environment = std::make_shared<cLuaWithModelConnection>(
        iStore, iGlobals, iListener, iAlternativeHandle, iOpenStandardLibraries, iPoolBytes);
    environment->start(); // a failure destroys the partly built environment with the shared pointer
    return environment;
}

namespace
{
// Atomic, so one thread may set the action while another runs it; null means there is nothing to
// run.
std::atomic<void (*)()> gClearCacheAction{nullptr};
} // namespace

void setClearCacheAction(void (*iAction)())
{
    gClearCacheAction.store(iAction);
}

void runClearCacheAction()
{
    // Loaded once, so the pointer tested is the pointer called.
    if (void (*action)() = gClearCacheAction.load())
        action();
}

// Reached through the class table's "new": such an object has no state, store or pool, and
// requireBound rejects calls on it.
cLuaWithModelConnection::cLuaWithModelConnection(const tList&) {}

cLuaWithModelConnection::cLuaWithModelConnection(
    const std::shared_ptr<Model::iStore>& iStore, const std::shared_ptr<iQuilloGlobals>& iGlobals,
    iHardCodedLuaListener* iListener, const std::shared_ptr<Model::iObserverHandle>& iAlternativeHandle,
    bool iOpenStandardLibraries, size_t iPoolBytes)
    : fStore(iStore), fGlobals(iGlobals), fAlternativeHandle(iAlternativeHandle), fListener(iListener),
      fModelSync(std::make_unique<cModelSync>())
{
    fOwnHandle = fStore->createObserverHandle(this, false);
    // A size of 0 means Lua's default allocator. Otherwise the pool is the allocator's user data
    // and must outlive the state.
    if (iPoolBytes)
    {
        fMemoryPool = std::make_unique<cLuaMemoryPool>(iPoolBytes);
        fLuaState = std::make_shared<Diluculum::LuaState>(&cLuaMemoryPool::luaAlloc, fMemoryPool.get(),
                                                          iOpenStandardLibraries);
    }
    else
        fLuaState = std::make_shared<Diluculum::LuaState>(iOpenStandardLibraries);
}

void cLuaWithModelConnection::start()
{
    lua_State* state = fLuaState->getState();
    openLuaDebugState(state);
    lua_newtable(state);
    // The name cache table lives in the registry, out of a script's reach, and is found later
    // through fNameCacheRef.
    fNameCacheRef = luaL_ref(state, LUA_REGISTRYINDEX);
    lua_pushcfunction(state, &stepCollector);
    // In Lua 5.1, pushing a C function builds a new closure, so keeping one in the registry lets
    // each collector step push it without allocating.
    fGarbageStepRef = luaL_ref(state, LUA_REGISTRYINDEX);
    Diluculum::RegisterClass<C>(state, cppClassTable());
    // The box is not owned by Lua, so collecting the global never deletes this object.
    Diluculum::PublishObject(state, "cpp", this);
    fModelSync->init(fStore);
    if (const std::string& bytecode = preludeBytecode(); !bytecode.empty())
        doString(bytecode);
    else
        doString(std::string(kLuaPrelude, kLuaPreludeSize));
}

cLuaWithModelConnection::~cLuaWithModelConnection()
{
    if (!fLuaState)
        return; // made by "new": bound to nothing
    // Runs first, while the Lua state still exists.
    closeLuaDebugState(fLuaState->getState());
    // The alternative handle lives on with its owner and keeps the hooks' registrations (removing by
    // parameter could take the owner's own one instead): their target goes deaf and stays until the
    // handle is gone.
    if (fAlternativeTarget)
        cAlternativeHandleTarget::retire(fAlternativeTarget, fAlternativeHandle);
    // The members go in reverse order: hook maps, relation slots, Lua state, handles, globals, store.
}

bool cLuaWithModelConnection::hasPendingNotifications()
{
    // Either the model sync has queued work, or the store holds notifications for this
    // environment's own handle.
    return fModelSync->hasPending() || fStore->hasPendingNotifications(fOwnHandle);
}

int cLuaWithModelConnection::sendNotifications()
{
    try
    {
        // The model sync runs before the store dispatches. An exception from either is logged with
        // the Lua call stack and rethrown.
        fModelSync->doSync();
        return fStore->dispatchNotifications(fOwnHandle);
    }
    catch (const std::exception& e)
    {
        logLuaCallstack(fLuaState->getState());
        QRV_THROW(Diluculum::LuaError(e.what()));
    }
    catch (...)
    {
        logLuaCallstack(fLuaState->getState());
        QRV_THROW(std::runtime_error("Lua sendNotifications exception (...)"));
    }
}

namespace
{

// Pushes a global without metamethods: a script's strict-mode metatable must not raise outside a
// protected call, where Lua would end the process.
void pushRawGlobal(lua_State* iState, const char* iName)
{
    lua_pushstring(iState, iName);
    lua_rawget(iState, LUA_GLOBALSINDEX);
}

// Calls the function below its iArguments arguments in protected mode, discarding its results; a failure
// is the binding layer's error, and leaves no error value on the stack.
void callProtected(lua_State* iState, int iArguments)
{
    // This is the slot below the function. With 3 values on the stack, a function and 1 argument
    // make 5, so top is 3 and an error value left at 4 is removed.
    const int top = lua_gettop(iState) - iArguments - 1;
    const int status = lua_pcall(iState, iArguments, 0, 0);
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

} // namespace

void cLuaWithModelConnection::callGlobalFunction(const char* iName)
{
    lua_State* state = fLuaState->getState();
    // A missing global pushes nil, and calling nil fails inside the protected call, so the failure
    // is thrown rather than ending the process.
    pushRawGlobal(state, iName);
    callProtected(state, 0);
}

bool cLuaWithModelConnection::garbageStepDue()
{
    // Without new blocks there is no new garbage to look for.
    return !fMemoryPool || fMemoryPool->getAllocationCount() != fAllocationsAtLastStep;
}

void cLuaWithModelConnection::stepGarbageCollector()
{
    if (!garbageStepDue())
        return;
    lua_State* state = fLuaState->getState();
    // Protected: the step may run finalisers, and a collection may itself need memory.
    lua_rawgeti(state, LUA_REGISTRYINDEX, fGarbageStepRef);
    callProtected(state, 0);
    // Recorded after the step, so the step's own allocations do not make the next step due.
    if (fMemoryPool)
        fAllocationsAtLastStep = fMemoryPool->getAllocationCount();
}

// Shared by doString and doFixedString. Any exception from the chunk is logged with the message
// prefixed and rethrown as a runtime error after the stack top is restored.
template <class tChunk> LuaValueList cLuaWithModelConnection::runChunk(tChunk&& iChunk)
{
    lua_State* state = fLuaState->getState();
    const int top = lua_gettop(state);
    try
    {
        return iChunk();
    }
    catch (const std::exception& e)
    {
        lua_settop(state, top); // an error value that is not a text stays behind otherwise
        const std::string message = std::string("Lua doString exception: ") + e.what();
        LogMessage("%s", message.c_str());
        logLuaCallstack(state);
        QRV_THROW(std::runtime_error(message));
    }
    catch (...)
    {
        lua_settop(state, top);
        LogMessage("Lua doString exception (...)");
        logLuaCallstack(state);
        QRV_THROW(std::runtime_error("Lua doString exception (...)"));
    }
}

LuaValueList cLuaWithModelConnection::doString(const std::string& iText)
{
    QRV_TRACE_SCOPE("cLuaWithModelConnection::doString");
    return runChunk([&] { return fLuaState->doString(iText); });
}

LuaValueList cLuaWithModelConnection::doFixedString(const char* iText)
{
    // Traced as what it stands for.
    QRV_TRACE_SCOPE("cLuaWithModelConnection::doString");
    return runChunk(
        [&]
        {
            // A linear search of the chunks compiled so far: after its first call, a text runs
            // from its compiled chunk.
            for (const auto& [text, chunk] : fFixedChunks)
                if (text == iText)
                    return fLuaState->doCompiled(chunk);
            // compileString runs before the entry is made, so a text that fails to compile is not
            // cached and is compiled again next time.
            fFixedChunks.emplace_back(iText, fLuaState->compileString(iText));
            return fLuaState->doCompiled(fFixedChunks.back().second);
        });
}

void cLuaWithModelConnection::objectChanged(int iId, int)
{
    QRV_TRACE("lua objectChanged(%s)", fStore->idToName(iId));
    // Only parameters that have hooks have an entry.
    auto hooks = fLuaListenIdsByParam.find(iId);
    if (hooks == fLuaListenIdsByParam.end())
        return;
    lua_State* state = fLuaState->getState();
    // By index: a hook may unhook while it runs.
    for (size_t i = 0; i < hooks->second.size(); ++i)
    {
        const int32_t listenId = hooks->second[i];
        // Makes room for the function and the listen id pushed below.
        if (!lua_checkstack(state, 2))
            throw Diluculum::LuaError("Lua stack exhausted delivering a change");
        pushRawGlobal(state, "luaModelChange");
        lua_pushnumber(state, listenId);
        // A hook's error propagates out of the loop, so the hooks after it in the list miss this
        // change.
        callProtected(state, 1);
    }
}

void cLuaWithModelConnection::requireBound() const
{
    if (!fLuaState)
        throw Diluculum::LuaError("cLuaWithModelConnection object not bound to a script environment");
}

void cLuaWithModelConnection::fail(const std::string& iText) const
{
    logLuaCallstack(fLuaState->getState());
    QRV_THROW(Diluculum::LuaError(iText));
}

// Signature letters: s is a string, n a number, b a boolean and * anything. After |, the rest may
// be nil or absent, and . accepts whatever remains. "sn|b" takes ("x", 3) and ("x", 3, nil) but
// not ("x") or ("x", 3, true, 4); the last fails through the count check below.
void cLuaWithModelConnection::checkArguments(const tList& iParams, const char* iSignature,
                                             const char* iBadText) const
{
    size_t index = 0;
    bool optional = false;
    for (const char* kind = iSignature; *kind; ++kind)
    {
        if (*kind == '|')
        {
            optional = true;
            continue;
        }
        if (*kind == '.')
            return;
        if (index >= iParams.size())
        {
            if (optional)
                return;
            fail(iBadText);
        }
        const int type = iParams[index++].type();
        const bool matches = *kind == '*' || (*kind == 's' && type == LUA_TSTRING) ||
                             (*kind == 'n' && type == LUA_TNUMBER) ||
                             (*kind == 'b' && type == LUA_TBOOLEAN) || (optional && type == LUA_TNIL);
        if (!matches)
            fail(iBadText);
    }
    // Arguments beyond the signature are rejected unless a '.' accepts them.
    if (index != iParams.size())
        fail(iBadText);
}

// Keys run from 1 to n as numbers, so {"a", "b"} becomes a Lua array with "a" at 1 and "b" at 2.
void cLuaWithModelConnection::setGlobalList(lua_State* iState, const char* iGlobal,
                                            const std::vector<std::string>& iItems)
{
    LuaValueMap list;
    for (size_t i = 0; i < iItems.size(); ++i)
        list[LuaValue(static_cast<double>(i + 1))] = LuaValue(iItems[i]);
    Diluculum::PushLuaValue(iState, LuaValue(list));
    lua_setglobal(iState, iGlobal);
}
