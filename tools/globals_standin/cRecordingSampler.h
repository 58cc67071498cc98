/*
 * Provides the manager and stack makers that setSamplerMakers takes, as inert objects that only
 * leave traces in one process-wide event log. Every trace goes through note(), which appends under
 * the mutex of a function-local static cState, so managers and stacks made on any thread share one
 * ordered log. The log outlives uninstall() and is emptied only by clearEvents(), so a test clears
 * it before the step it checks. The stacks play nothing and report no loading, and the manager
 * answers each sample lookup with null and reports itself idle.
 */
#pragma once
// A sampler stand-in for tools and tests of the globals: the manager records the records a scan hands it,
// its start and its stops, the stacks keep their name, key offset and pitch ratio. install() makes it the
// sampler the globals build with; events() tells what happened, in order.
#include "engine/QuilloGlobals/SamplerMakers.h"
#include "engine/QuilloResources/iScanForResources.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class cRecordingSampler
{
public:
    class cStack final : public iMultiSample
    {
    public:
        cStack(const std::string& iName, const std::string& iText, int iKeyOffset)
            : fName(iName), fText(iText), fKeyOffset(iKeyOffset)
        {
        }
        double GetPitchRatio() override { return fPitchRatio; }
        void SetPitchRatio(double iRatio) override { fPitchRatio = iRatio; }
        // Nothing to play: no layers, no suppliers.
        bool PickByPosition(float, iSampleDataLayer**, float*, float*) override { return false; }
        bool GetAltByVelocity(int, bool, float*, iSampleDataLayer**) override { return false; }
        void ChangeUseCountAll(int, const char*) override {}
        // Writes zero through all three out pointers, so each must point at valid storage.
        void GetLoadStatus(int* oHeads, int* oFull, int* oTotal, const char*, bool) override
        {
            *oHeads = *oFull = *oTotal = 0;
        }
        void RequestLoadAll(int, int, int, const char*) override {}
        const float* GetChannelGains() override { return fGains; }
        float EvalFirstLayer() override { return -90.28511f; }
        float EvalLastLayer() override { return -90.28511f; }

        std::string fName;
        std::string fText;
        int fKeyOffset;
        // Starts at 1.0 and changes only through SetPitchRatio, so a test reads back exactly what
        // the globals set.
        double fPitchRatio = 1.0;
        // Nine unity gains are listed; GetChannelGains hands out this array itself, so it stays
        // readable for as long as the stack lives.
        float fGains[kAENumVoiceChannels] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    };

    // Because it is also a scan action, the same object both serves as the sample manager and
    // receives the catalog records the scanner reports.
    class cManager final : public iAESampleManager, public iScanForResourcesAction
    {
    public:
        void Start() override { note("start"); }
        // No samples: nothing to find, load or unload.
        iAESampleDataSupplier* FindSample(const std::string&) override { return nullptr; }
        iAESampleDataSupplier* GetSplicedSample(iAESampleDataSupplier*, int, iAESampleDataSupplier*,
                                                int) override
        {
            return nullptr;
        }
        iAESampleDataSupplier* GetLoopedSample(iAESampleDataSupplier*, int, int) override { return nullptr; }
        void PushLoadJobs(int, const cAESampleLoadJob*) override {}
        bool RegisterForUnload(iAESampleDataSupplier*, int*) override { return false; }
        void RequestYield() override {}
        void Stop() override { note("stop"); }
        bool IsIdle() override { return true; }
        void onResourceFound(const std::string& iPath, const std::string& iName,
                             const cResourceCatalogEntry&) override
        {
            // Path and name are joined with no separator, e.g. path "kits/a/" and name "snare"
            // give "record kits/a/snare".
            note("record " + iPath + iName);
        }
    };

    // Passes the addresses of the two private static makers; the globals call them when they build
    // their sampler.
    static void install() { setSamplerMakers({&createSampleManager, &createStack}); }
    static void uninstall() { setSamplerMakers({}); }

    // Returns a copy taken under the lock, so the caller can read it while other threads keep
    // noting.
    static std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> lock(state().fMutex);
        return state().fEvents;
    }
    static void clearEvents()
    {
        std::lock_guard<std::mutex> lock(state().fMutex);
        state().fEvents.clear();
    }

private:
    struct cState
    {
        std::mutex fMutex;
        std::vector<std::string> fEvents;
    };
    static cState& state()
    {
        // A function-local static is initialized once, on first use, and that initialization is
        // thread-safe in C++11 and later.
        static cState instance;
        return instance;
    }
    static void note(const std::string& iEvent)
    {
        std::lock_guard<std::mutex> lock(state().fMutex);
        state().fEvents.push_back(iEvent);
    }
    static std::shared_ptr<iAESampleManager>
    createSampleManager(const std::shared_ptr<iScanForResources>& iScanner)
    {
        auto manager = std::make_shared<cManager>();
        // The scanner gets only a raw pointer; the returned shared pointer is what keeps the
        // manager alive, so it must outlive the scanner's use of it.
        iScanner->addAction(manager.get(), nullptr);
        note("manager");
        return manager;
    }
    // The unnamed int, float and manager arguments are ignored; only the name, text and key offset
    // are kept.
    static std::shared_ptr<iMultiSample> createStack(const std::string& iName, const std::string& iText, int,
                                                     float, int iKeyOffset, iAESampleManager*)
    {
        note("stack " + iName);
        return std::make_shared<cStack>(iName, iText, iKeyOffset);
    }
};
