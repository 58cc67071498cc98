#pragma once
// The procedures a GUI window hands on when it does not answer a name itself: HTTP requests (also in
// the background, answering into a string parameter) and the named shared memory regions shared with
// the companion tool, each touched only under its resource lock ("Nimbrel/app", the region's name).
// Message thread only.
#include "engine/LuaWithModel/iHardCodedLuaListener.h"
#include "engine/QuilloGlobals/cHttpDownloadAsync.h"
#include "engine/QuilloGlobals/cSharedMemoryData.h"

#include <map>
#include <memory>
#include <string>

namespace Model
{
class iStore;
}
class iLuaWithModel;
class iQuilloGlobals;

class cLuaWithModelSharedProc : public iHardCodedLuaListener
{
public:
    static constexpr int kRegionSize = 1000;
    // The longest "setSharedMemory" waits for a region's lock held elsewhere.
    static constexpr int kRegionLockWaitMs = 2000;

    cLuaWithModelSharedProc();
    // Stops a running request (its transfer aborted) and waits for its thread.
    ~cLuaWithModelSharedProc() override;

    void proc(const std::string& iName, const Diluculum::LuaValueList& iParams,
              Diluculum::LuaValueList& oResults) override;

    // Calls the named global with the text as its one argument and returns its first result (nil when
    // it gave none); a failed call throws the Lua error. The text never becomes Lua source.
    static Diluculum::LuaValue callGlobalWithText(iLuaWithModel& iScript, const std::string& iFunction,
                                                  const std::string& iText);

    // The region's address (mapped on first use), or none.
    char* getSharedMemoryRegion(const char* iName, int iSize);

protected:
    std::shared_ptr<Model::iStore> fStore;
    std::shared_ptr<iLuaWithModel> fScript;
    // The globals whose resource locks guard the regions; the process-wide object when none is set.
    std::shared_ptr<iQuilloGlobals> fGlobals;
    // Each try's time limit of asynchronous requests.
    int fTryTimeoutMs = cHttpDownloadAsync::kTryTimeoutMs;
    // The wait for a region's lock.
    int fRegionLockWaitMs = kRegionLockWaitMs;

private:
    void httpRequestAsync(const Diluculum::LuaValueList& iParams);
    void getSharedMemory(const Diluculum::LuaValueList& iParams, Diluculum::LuaValueList& oResults);
    void setSharedMemory(const Diluculum::LuaValueList& iParams, Diluculum::LuaValueList& oResults);
    // The named global function called with the text as its one argument; its first result, or false
    // when it gave none (nil included).
    bool callWithText(const std::string& iFunction, const std::string& iText, std::string& oResult);
    iQuilloGlobals& globals();

    std::shared_ptr<cHttpDownloadAsync> fDownload;
    std::shared_ptr<iQuilloHTTP> fHttp;
    std::map<std::string, cSharedMemoryData> fSharedMemory;
};
