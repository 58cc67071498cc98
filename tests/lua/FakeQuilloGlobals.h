/*
 * Keeps resources as a map of texts keyed "domain:name" and answers each call from it, logging
 * every resource call as "operation domain:name" in fCalls. Reading, sizing, hashing or dating a
 * missing resource makes find throw std::runtime_error, and removing a missing one throws too.
 * Tests fill fFiles, fLocked and fFlatFiles before a call and read fCalls and the dump fields
 * after it. Setting fSaveFailure or fSaveFailsUnknown makes saving throw before anything is
 * stored.
 */
#pragma once
// An in-memory stand-in for the globals object: resources are texts keyed by domain and
// name, every call is recorded, and saving can be made to fail.
#include "tools/globals_standin/abcQuilloGlobalsStandIn.h"

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace qrvtest
{

class cFakeQuilloGlobals : public abcQuilloGlobalsStandIn
{
public:
    cFakeQuilloGlobals() : abcQuilloGlobalsStandIn("fake globals") {}

    // The single key used by fFiles, fLocked and the call log.
    static std::string key(const char* iDomain, const char* iName)
    {
        return std::string(iDomain) + ":" + iName;
    }

    // The unnamed bool is ignored here and in the other lookups.
    void getTextResource(const char* iDomain, const char* iName, bool, std::string& oText) override
    {
        record("getTextResource", iDomain, iName);
        // Going through c_str() cuts the text at its first zero byte.
        oText = std::string(find(iDomain, iName).c_str());
    }
    bool resourceExists(const char* iDomain, const char* iName, bool) override
    {
        record("resourceExists", iDomain, iName);
        return fFiles.count(key(iDomain, iName)) != 0;
    }
    bool isResourceLocked(const char* iDomain, const char* iName, bool) override
    {
        record("isResourceLocked", iDomain, iName);
        return fLocked.count(key(iDomain, iName)) != 0;
    }
    void saveTextResource(const char* iDomain, const char* iName, bool, const std::string& iText) override
    {
        record("saveTextResource", iDomain, iName);
        // Throws an int, which no catch of std::exception handles. This check comes before
        // fSaveFailure, so it wins when both are set.
        if (fSaveFailsUnknown)
            throw 42;
        if (!fSaveFailure.empty())
            throw std::runtime_error(fSaveFailure);
        fFiles[key(iDomain, iName)] = iText;
    }
    void removeResource(const char* iDomain, const char* iName, bool) override
    {
        record("removeResource", iDomain, iName);
        // erase returns 0 for a missing key.
        if (!fFiles.erase(key(iDomain, iName)))
            throw std::runtime_error("removeResource() exception: not found");
    }
    int64_t getResourceSize(const char* iDomain, const char* iName, bool) override
    {
        record("getResourceSize", iDomain, iName);
        return static_cast<int64_t>(find(iDomain, iName).size());
    }
    std::string getResourceModifiedTime(const char* iDomain, const char* iName, bool) override
    {
        record("getResourceModifiedTime", iDomain, iName);
        // Called only so that a missing resource throws; the time text is fixed.
        find(iDomain, iName);
        return "2024-01-02 - 03-04-05";
    }
    std::string getResourceHash(const char* iDomain, const char* iName, bool) override
    {
        record("getResourceHash", iDomain, iName);
        return "hash of " + find(iDomain, iName);
    }
    void getFlatFileList(const char* iDomain, const char* iExtension, bool iFlat,
                         std::vector<std::string>& oNames) override
    {
        // The extension is logged where other calls log the name. Names from fFlatFiles are
        // appended to oNames, not replacing what it held, whatever the domain or extension.
        record("getFlatFileList", iDomain, iExtension);
        fLastListFlat = iFlat;
        oNames.insert(oNames.end(), fFlatFiles.begin(), fFlatFiles.end());
    }
    void writeModelDebugDump(std::shared_ptr<Model::iStore>& iStore, bool iForce,
                             std::vector<int>* iIds) override
    {
        // Logged without a domain or name.
        fCalls.push_back("writeModelDebugDump");
        fDumpedStore = iStore.get();
        fDumpForced = iForce;
        fDumpIds = iIds;
    }

    std::map<std::string, std::string> fFiles;
    std::set<std::string> fLocked;
    std::vector<std::string> fFlatFiles;
    std::string fSaveFailure;
    bool fSaveFailsUnknown = false;
    bool fLastListFlat = false;
    const Model::iStore* fDumpedStore = nullptr;
    // Both start values differ from what a call may store, so a test can see that the call
    // overwrote them: false here, and nullptr in place of the non-null marker in fDumpIds.
    bool fDumpForced = true;
    std::vector<int>* fDumpIds = reinterpret_cast<std::vector<int>*>(1);
    std::vector<std::string> fCalls; // "operation domain:name"

private:
    void record(const char* iOperation, const char* iDomain, const char* iName)
    {
        fCalls.push_back(std::string(iOperation) + " " + key(iDomain, iName));
    }
    const std::string& find(const char* iDomain, const char* iName) const
    {
        auto file = fFiles.find(key(iDomain, iName));
        if (file == fFiles.end())
            throw std::runtime_error("no such resource " + key(iDomain, iName));
        return file->second;
    }
};

// How often the clear-cache action the fixtures install has run.
inline int& fakeGlobalsReleases()
{
    // One counter for the whole process, and nothing here resets it.
    static int sReleases = 0;
    return sReleases;
}

} // namespace qrvtest
