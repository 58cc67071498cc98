/*
 * Dispatches named Lua procedures: blocking HTTP calls that return the answer, one background
 * download at a time through cHttpDownloadAsync, and reads and writes of named shared memory
 * regions. Regions are mapped on first use into fSharedMemory, and each access first takes the
 * region's resource lock from the globals. A write reads the current text, passes it to a named
 * Lua global, and stores that function's returned text back. The destructor stops the download
 * before the regions are released.
 */
#include "engine/QuilloGlobals/cLuaWithModelSharedProc.h"
#include "engine/LuaWithModel/LuaState.h"
#include "engine/LuaWithModel/LuaUtils.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OmxThreads.h"

#include <cstring>
#include <stdexcept>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;

namespace
{

// Resource domain of the region locks; the resource is the region's name.
const char* const kRegionLockDomain = "Nimbrel/app";
const int kRegionLockRetryMs = 10;

// Each key and value of the Lua table becomes one field, both taken as strings.
tHttpFields fieldsOf(const LuaValue& iTable)
{
    tHttpFields fields;
    for (const auto& [key, value] : iTable.asTable())
        fields.emplace_back(key.asString(), value.asString());
    return fields;
}

} // namespace

cLuaWithModelSharedProc::cLuaWithModelSharedProc() = default;

cLuaWithModelSharedProc::~cLuaWithModelSharedProc()
{
    // Joins the download's thread first, so it no longer runs while members are destroyed.
    if (fDownload)
        fDownload->stopAndWait();
    fSharedMemory.clear();
}

iQuilloGlobals& cLuaWithModelSharedProc::globals()
{
    // Fetched on first use and kept, so this holder keeps that globals object alive.
    if (!fGlobals)
        fGlobals = getQuilloGlobals();
    return *fGlobals;
}

void cLuaWithModelSharedProc::proc(const std::string& iName, const LuaValueList& iParams,
                                   LuaValueList& oResults)
{
    // Missing parameters read as nil here, whereas the asynchronous and shared memory procedures
    // use at(), which throws.
    auto param = [&](size_t iIndex) -> const LuaValue&
    {
        static const LuaValue kNil;
        return iIndex < iParams.size() ? iParams[iIndex] : kNil;
    };
    if (iName == "httpGet")
    {
        // Index 0 is not read; the request blocks the calling thread until its answer or the
        // timeout.
        const std::string url = param(1).asString();
        fHttp = createQuilloHTTP();
        std::string answer;
        fHttp->request(answer, url, {}, false, cHttpDownloadAsync::kTryTimeoutMs);
        oResults.push_back(LuaValue(answer));
    }
    else if (iName == "httpRequest")
    {
        const std::string url = param(1).asString();
        // Index 2 is not read; the POST flag is at 3 and the fields table at 4.
        const bool post = param(3).asBoolean();
        const tHttpFields fields = fieldsOf(param(4));
        fHttp = createQuilloHTTP();
        std::string answer;
        fHttp->request(answer, url, fields, post, cHttpDownloadAsync::kTryTimeoutMs);
        oResults.push_back(LuaValue(answer));
    }
    else if (iName == "httpRequestAsync")
        httpRequestAsync(iParams);
    else if (iName == "getSharedMemory")
        getSharedMemory(iParams, oResults);
    else if (iName == "setSharedMemory")
        setSharedMemory(iParams, oResults);
    else if (iName.empty())
        ShowAlert("Err empty proc func name!");
    else
        QRV_THROW(std::runtime_error("No such proc: " + iName));
}

void cLuaWithModelSharedProc::httpRequestAsync(const LuaValueList& iParams)
{
    // Fewer than 7 parameters throw here, before a running download is touched.
    const std::string resultName = iParams.at(1).asString();
    const std::string url = iParams.at(2).asString();
    const bool post = iParams.at(4).asBoolean();
    const tHttpFields fields = fieldsOf(iParams.at(5));
    const int attempts = iParams.at(6).asInteger();

    if (fDownload)
    {
        // The alert only warns; the old request is still stopped and joined, so this call blocks
        // until its transfer aborts.
        if (fDownload->isRunning())
            ShowAlert("httpRequestAsync - Old thread still alive!");
        // The replaced request ends before it is released; its answer is dropped.
        fDownload->stopAndWait();
    }
    fHttp = createQuilloHTTP();
    // Each download gets a new HTTP object, so its stop flag aborts only that download's transfer.
    fDownload = std::make_shared<cHttpDownloadAsync>(fStore, resultName, fHttp, url, fields, post, attempts,
                                                     fTryTimeoutMs);
    fDownload->setPriority(-2); // below normal
    // Returns at once; the answer arrives later in the store parameter resultName.
    fDownload->start();
}

char* cLuaWithModelSharedProc::getSharedMemoryRegion(const char* iName, int iSize)
{
    auto found = fSharedMemory.find(iName);
    if (found == fSharedMemory.end())
    {
        // The region is built from the name and size only when it is missing; later calls with
        // another size reuse the first entry.
        found = fSharedMemory.try_emplace(iName, iName, iSize).first;
        QRV_TRACE("Created shared memory: %s", iName);
    }
    return found->second.getAddress(iSize);
}

void cLuaWithModelSharedProc::getSharedMemory(const LuaValueList& iParams, LuaValueList& oResults)
{
    const std::string name = iParams.at(1).asString();
    // Does not wait: a lock held elsewhere yields no result, the same as an empty region.
    const auto lock = globals().lockResource(kRegionLockDomain, name.c_str(), false);
    if (!lock)
        return;
    // A null address or an empty text yields no results.
    if (const char* address = getSharedMemoryRegion(name.c_str(), 0))
    {
        // A region written by someone else need not hold a zero byte: stop at the mapped end.
        const size_t mapped = fSharedMemory.at(name).getMappedSize();
        // With 1000 bytes mapped and no zero byte, the text is 1000 characters long.
        const std::string text(address, strnlen(address, mapped));
        if (!text.empty())
            oResults.push_back(LuaValue(text));
    }
}

void cLuaWithModelSharedProc::setSharedMemory(const LuaValueList& iParams, LuaValueList& oResults)
{
    const std::string name = iParams.at(2).asString();
    const std::string function = iParams.at(3).asString();
    // A lock held elsewhere for longer fails the call rather than freezing the message thread.
    std::shared_ptr<cResourceLock> lock;
    // Retries every 10 ms. With fRegionLockWaitMs 2000, the throw comes after 200 sleeps, when the
    // next try also fails.
    for (int waited = 0; !(lock = globals().lockResource(kRegionLockDomain, name.c_str(), false));
         waited += kRegionLockRetryMs)
    {
        if (waited >= fRegionLockWaitMs)
            QRV_THROW(std::runtime_error("setSharedMemory: the lock of region " + name +
                                         " was not free within " + std::to_string(fRegionLockWaitMs) +
                                         " ms"));
        OmxThreads::sleep(kRegionLockRetryMs);
    }

    char* address = getSharedMemoryRegion(name.c_str(), kRegionSize);
    const size_t mapped = fSharedMemory.at(name).getMappedSize();
    const std::string current(address, strnlen(address, mapped));
    std::string next;
    // A nil result leaves the region unchanged and returns no result.
    if (!callWithText(function, current, next))
        return;
    // One byte is kept for the terminating zero. With 1000 bytes mapped, text of up to 999 bytes
    // fits; 1000 bytes throws and the region keeps its old text.
    if (next.size() + 1 > mapped)
        QRV_THROW(std::runtime_error("setSharedMemory: text of " + std::to_string(next.size()) +
                                     " bytes does not fit the region " + name));
    // Copying the zero byte ends the text there, so the tail of a longer old text is not read
    // back.
    std::memcpy(address, next.c_str(), next.size() + 1);
    oResults.push_back(LuaValue(true));
}

Diluculum::LuaValue cLuaWithModelSharedProc::callGlobalWithText(iLuaWithModel& iScript,
                                                                const std::string& iFunction,
                                                                const std::string& iText)
{
    // The text reaches the function as a value, never as part of Lua source.
    lua_State* state = iScript.getLuaState()->getState();
    // The top is saved so that both the success and the error path restore the stack to it.
    const int top = lua_gettop(state);
    lua_pushlstring(state, iFunction.data(), iFunction.size());
    // rawget skips any metamethods of the globals table. A missing global leaves nil, and calling
    // it fails in lua_pcall.
    lua_rawget(state, LUA_GLOBALSINDEX);
    lua_pushlstring(state, iText.data(), iText.size());
    // One argument and one result: extra results are dropped, and no result becomes nil.
    const int status = lua_pcall(state, 1, 1, 0);
    LuaValue result;
    try
    {
        Diluculum::Impl::ThrowOnLuaError(state, status);
        result = Diluculum::ToLuaValue(state, -1);
    }
    catch (...)
    {
        // Restores the stack before rethrowing, so a failing call does not leave values on the Lua
        // stack.
        lua_settop(state, top);
        throw;
    }
    lua_settop(state, top);
    return result;
}

bool cLuaWithModelSharedProc::callWithText(const std::string& iFunction, const std::string& iText,
                                           std::string& oResult)
{
    const LuaValue result = callGlobalWithText(*fScript, iFunction, iText);
    // Nil means the function wants no change.
    if (result.type() == LUA_TNIL)
        return false;
    oResult = result.asString();
    return true;
}
