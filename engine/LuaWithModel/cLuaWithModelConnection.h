#pragma once

#include "engine/LuaWithModel/LuaState.h"
#include "engine/LuaWithModel/cLuaMemoryPool.h"
#include "engine/LuaWithModel/iHardCodedLuaListener.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "platform/common/Model/iObserver.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class cModelSync;
class cAlternativeHandleTarget;

// The script environment and, as the Lua class "cLuaWithModelConnection", the object behind the script
// global cpp: every script method checks its arguments strictly and raises its own text on failure.
class cLuaWithModelConnection : public iLuaWithModel, public Model::iObserver
{
public:
    static constexpr const char* kLuaClassName = "cLuaWithModelConnection";

    typedef Diluculum::LuaValueList tList;
    typedef tList (cLuaWithModelConnection::*tMethod)(const tList&);
    typedef tList (cLuaWithModelConnection::*tStateMethod)(lua_State*, const tList&);
    typedef int (cLuaWithModelConnection::*tFastMethod)(lua_State*);

    // An object bound to nothing, as the class's "new" makes it; every script method refuses to run on it.
    explicit cLuaWithModelConnection(const tList& iIgnored);
    cLuaWithModelConnection(const std::shared_ptr<Model::iStore>& iStore,
                            const std::shared_ptr<iQuilloGlobals>& iGlobals, iHardCodedLuaListener* iListener,
                            const std::shared_ptr<Model::iObserverHandle>& iAlternativeHandle,
                            bool iOpenStandardLibraries, size_t iPoolBytes = 0);
    ~cLuaWithModelConnection() override;

    // The work of one collector step: as much as an allocation of this many KiB would start.
    static constexpr int kGarbageStepKBytes = 16;

    // Publishes cpp and runs the prelude; the environment is usable once it returns.
    void start();

    // iLuaWithModel
    int sendNotifications() override;                                    // [any]
    bool hasPendingNotifications() override;                             // [any]
    void callGlobalFunction(const char* iName) override;                 // [any]
    Diluculum::LuaValueList doString(const std::string& iText) override; // [any]
    Diluculum::LuaValueList doFixedString(const char* iText) override;   // [any]
    Diluculum::LuaState* getLuaState() override { return fLuaState.get(); }
    void stepGarbageCollector() override; // [any]
    bool garbageStepDue() override;       // [any]
    // The pool the script's memory comes from, null when Lua uses the system allocator.
    const cLuaMemoryPool* getMemoryPool() const { return fMemoryPool.get(); }
    void prefaultMemory() override
    {
        if (fMemoryPool)
            fMemoryPool->prefault();
    }
    void prefaultMemoryAhead(size_t iAhead) override
    {
        if (fMemoryPool)
            fMemoryPool->prefaultAhead(iAhead);
    }

    // Model::iObserver: a hooked parameter changed.
    void objectChanged(int iId, int iUserId) override; // [any]

    // The script methods, reached through these checks that the object is bound.
    template <tMethod tTarget> tList bound(const tList& iParams)
    {
        requireBound();
        return (this->*tTarget)(iParams);
    }
    template <tStateMethod tTarget> tList boundWithState(lua_State* iState, const tList& iParams)
    {
        requireBound();
        return (this->*tTarget)(iState, iParams);
    }
    // An unbound object leaves the call to the general method, which refuses it.
    template <tFastMethod tTarget> int boundFast(lua_State* iState)
    {
        return fLuaState ? (this->*tTarget)(iState) : -1;
    }

private:
    // Runs iChunk's Lua; a failure is logged and thrown as doString's. // [any]
    template <class tChunk> Diluculum::LuaValueList runChunk(tChunk&& iChunk);
    // The script methods run on the thread that runs the script: the audio thread too. // [any]
    // Model methods
    tList get(const tList& iParams);
    tList set(const tList& iParams);
    // The paths of get and set that the audio script takes every block: a known name's cached id and a
    // float, bool or text value, read from the Lua stack; no lock and, for floats, no allocation. They
    // return -1 for anything else (an unknown name, bad arguments), which the general methods report.
    int fastGet(lua_State* iState);
    int fastSet(lua_State* iState);
    // proc with numbers only, offered to the listener's procNumbers; -1 when it is not answered there.
    int fastProc(lua_State* iState);
    tList create(const tList& iParams);
    tList createMeta(const tList& iParams);
    tList nameToId(const tList& iParams);
    tList objectExists(const tList& iParams);
    tList getParamSet(lua_State* iState, const tList& iParams);
    tList onChangeHook(const tList& iParams);
    tList onChangeUnhook(const tList& iParams);
    tList flushCustomObserver(const tList& iParams);
    tList flushModelSync(const tList& iParams);
    tList createRelationSpecParam(const tList& iParams);
    tList truncToFloat(const tList& iParams);
    tList modelDebugDump(const tList& iParams);
    // Resource methods
    tList getTextResource(const tList& iParams);
    tList saveTextResource(const tList& iParams);
    tList removeResource(const tList& iParams);
    tList resourceExists(const tList& iParams);
    tList isResourceLocked(const tList& iParams);
    tList getResourceSize(const tList& iParams);
    tList getResourceModifiedTime(const tList& iParams);
    tList getResourceHash(const tList& iParams);
    tList getFlatFileList(lua_State* iState, const tList& iParams);
    tList clearCache(const tList& iParams);
    // System methods
    tList alert(const tList& iParams);
    tList textEditDialog(const tList& iParams);
    tList trace(const tList& iParams);
    tList traceEnable(const tList& iParams);
    tList debug(const tList& iParams);
    tList luaThrow(const tList& iParams);
    tList luaDebugHookEnable(const tList& iParams);
    tList proc(const tList& iParams);

    friend const Diluculum::LuaValueMap& cppClassTable();

    void requireBound() const;
    // Logs the call stack and raises iText as the method's error.
    [[noreturn]] void fail(const std::string& iText) const;
    // Fails with iBadText unless the arguments match iSignature: 's' string, 'n' number, 'b' boolean, '*'
    // any value; after '|' the rest may be absent or nil; a closing '.' accepts any further arguments.
    void checkArguments(const tList& iParams, const char* iSignature, const char* iBadText) const;
    // Fails unless the name stays inside its domain's folder: no absolute names, no "..".
    void checkResourceName(const char* iMethod, const std::string& iName) const;
    tList setOrCreate(const tList& iParams, bool iCreate);
    // The id of the name (a string) at iIndex of the Lua stack, or -1 when the store does not know it.
    // Ids are never reused, so a found name is cached in a Lua table for the environment's life.
    int cachedId(lua_State* iState, int iIndex);
    // Writes a value of each kind a script can set, with its trace line.
    void writeText(int iId, const char* iName, const char* iText);
    void writeNumber(int iId, const char* iName, double iValue);
    void writeBoolean(int iId, const char* iName, bool iValue);
    void registerHookListener(int iId, const std::string& iName);
    void setGlobalList(lua_State* iState, const char* iGlobal, const std::vector<std::string>& iItems);

    std::shared_ptr<Model::iStore> fStore;
    std::shared_ptr<iQuilloGlobals> fGlobals;
    std::shared_ptr<Model::iObserverHandle> fAlternativeHandle;
    std::shared_ptr<Model::iObserverHandle> fOwnHandle;
    // Before the state, which must close first.
    std::unique_ptr<cLuaMemoryPool> fMemoryPool;
    uint64_t fAllocationsAtLastStep = ~uint64_t(0);
    std::shared_ptr<Diluculum::LuaState> fLuaState;
    iHardCodedLuaListener* fListener = nullptr;
    std::unique_ptr<cModelSync> fModelSync;
    bool fLuaCallstackEnabled = false;
    bool fLuaTraceEnabled = false;
    bool fLuaProfileEnabled = false;
    int fNameCacheRef = LUA_NOREF;   // the name -> id table in the Lua registry
    int fGarbageStepRef = LUA_NOREF; // the function that runs one collector step, in the registry
    // doFixedString's texts and their compiled chunks in the registry.
    std::vector<std::pair<std::string, int>> fFixedChunks;
    std::map<int32_t, std::vector<int32_t>> fLuaListenIdsByParam;
    std::map<int32_t, int32_t> fParamByLuaListenId;
    // The target of the hooks on the alternative handle, made with the handle's first hook; it outlives
    // the environment as long as the handle does.
    std::shared_ptr<cAlternativeHandleTarget> fAlternativeTarget;
};
