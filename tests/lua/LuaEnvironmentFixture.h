#pragma once
// A script environment over a fresh store and the fake globals, with a recording procedure listener.
#include "engine/LuaWithModel/LuaState.h"
#include "engine/LuaWithModel/iHardCodedLuaListener.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "platform/common/Model/iStore.h"
#include "tests/common/LogCapture.h"
#include "tests/lua/FakeQuilloGlobals.h"
#include "tests/lua/LuaTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace qrvtest
{

// Records proc calls and answers with fResults, or throws when fFailure is set.
class cRecordingListener : public iHardCodedLuaListener
{
public:
    void proc(const std::string& iName, const Diluculum::LuaValueList& iParams,
              Diluculum::LuaValueList& oResults) override
    {
        fNames.push_back(iName);
        fParams.push_back(iParams);
        if (!fFailure.empty())
            throw std::runtime_error(fFailure);
        oResults.insert(oResults.end(), fResults.begin(), fResults.end());
    }

    std::vector<std::string> fNames;
    std::vector<Diluculum::LuaValueList> fParams;
    Diluculum::LuaValueList fResults;
    std::string fFailure;
};

class LuaEnvironmentTest : public ::testing::Test
{
protected:
    LuaEnvironmentTest()
    {
        fGlobals = std::make_shared<cFakeQuilloGlobals>();
        setClearCacheAction([] { ++fakeGlobalsReleases(); });
        fStore = Model::createStore(kCapacity);
    }

    // Makes (again) the environment under test; with iPoolBytes its memory comes from a pool that size.
    void makeEnvironment(bool iWithListener = true,
                         const std::shared_ptr<Model::iObserverHandle>& iAlternativeHandle = nullptr,
                         size_t iPoolBytes = 0)
    {
        fEnvironment.reset();
        fEnvironment = createLuaWithModelConnection(fStore, fGlobals, iWithListener ? &fListener : nullptr,
                                                    iAlternativeHandle, true, iPoolBytes);
    }

    Diluculum::LuaValueList run(const std::string& iText)
    {
        if (!fEnvironment)
            makeEnvironment();
        return fEnvironment->doString(iText);
    }

    // The first result of the text.
    Diluculum::LuaValue value(const std::string& iText)
    {
        const Diluculum::LuaValueList results = run(iText);
        return results.empty() ? Diluculum::LuaValue() : results[0];
    }

    // The error text of a text that must fail, as the environment reports it.
    std::string errorOf(const std::string& iText)
    {
        try
        {
            run(iText);
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return "(no error)";
    }

    // The environment's report of a method's error.
    static std::string methodError(const std::string& iMethod, const std::string& iText)
    {
        return "Lua doString exception: Error found when calling '" + iMethod + "': " + iText;
    }

    float floatOf(const char* iName) { return fStore->getFloat(fStore->lookupId(iName)); }

    static constexpr int kCapacity = 1000;

    LogCapture fLog;
    std::shared_ptr<cFakeQuilloGlobals> fGlobals;
    std::shared_ptr<Model::iStore> fStore;
    cRecordingListener fListener;
    std::shared_ptr<Model::iObserverHandle> fAlternativeHandle;
    std::shared_ptr<iLuaWithModel> fEnvironment;
};

} // namespace qrvtest
