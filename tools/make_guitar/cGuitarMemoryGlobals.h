#pragma once
// The guitar data served from memory, for tests, benchmarks and fuzzing: "app" files by flat name,
// texts, existence and shared user resources made once per globals and name (the cache of the real
// globals, without the disk).
#include "tools/globals_standin/abcQuilloGlobalsStandIn.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

// One cache entry over bytes held elsewhere: the object is made on the first acquire.
class cMemorySharedResource : public iSharedUserResource
{
public:
    cMemorySharedResource(const std::string* iBytes, std::string iName, tUserResourceCreator iCreator,
                          const void* iContext, int* ioNumCreated)
        : fBytes(iBytes), fName(std::move(iName)), fCreator(iCreator), fContext(iContext),
          fNumCreated(ioNumCreated)
    {
    }
    iUserResourceBase* acquire() override
    {
        ++fHolds;
        if (!fObject)
        {
            ++*fNumCreated;
            fObject =
                fBytes ? fCreator(static_cast<int>(fBytes->size()), fBytes->data(), fName.c_str(), fContext)
                       : fCreator(0, nullptr, fName.c_str(), fContext);
        }
        return fObject.get();
    }
    void release() override { --fHolds; }
    int getHolds() const { return fHolds; }

private:
    const std::string* fBytes;
    std::string fName;
    tUserResourceCreator fCreator;
    const void* fContext;
    int* fNumCreated;
    std::shared_ptr<iUserResourceBase> fObject;
    int fHolds = 0;
};

// Keeps the entries of a files map by "domain:name".
class cMemorySharedResources
{
public:
    std::shared_ptr<iSharedUserResource> get(const std::map<std::string, std::string>& iFiles,
                                             const std::string& iKey, const char* iName,
                                             tUserResourceCreator iCreator, const void* iContext)
    {
        auto& entry = fEntries[iKey];
        if (!entry)
        {
            const auto file = iFiles.find(iKey);
            entry = std::make_shared<cMemorySharedResource>(file == iFiles.end() ? nullptr : &file->second,
                                                            iName, iCreator, iContext, &fNumCreated);
        }
        return entry;
    }
    // Objects made so far.
    int fNumCreated = 0;

private:
    std::map<std::string, std::shared_ptr<cMemorySharedResource>> fEntries;
};

class cGuitarMemoryGlobals : public abcQuilloGlobalsStandIn
{
public:
    cGuitarMemoryGlobals() : abcQuilloGlobalsStandIn("guitar data") {}

    static std::string key(const char* iDomain, const char* iName)
    {
        return std::string(iDomain) + ":" + iName;
    }
    // Adds the files of a content map ("Guitar/X.wav" is served as "X.wav").
    void addContent(const std::map<std::string, std::string>& iContent)
    {
        for (const auto& [path, bytes] : iContent)
            fFiles[key("app", path.substr(path.rfind('/') + 1).c_str())] = bytes;
    }

    void getTextResource(const char* iDomain, const char* iName, bool, std::string& oText) override
    {
        const auto file = fFiles.find(key(iDomain, iName));
        if (file == fFiles.end())
            throw std::runtime_error(std::string("no such resource ") + iName);
        oText = std::string(file->second.c_str());
    }
    bool resourceExists(const char* iDomain, const char* iName, bool) override
    {
        return fFiles.count(key(iDomain, iName)) != 0;
    }
    std::shared_ptr<iSharedUserResource> getSharedUserResource(const char* iDomain, const char* iName, bool,
                                                               tUserResourceCreator iCreator,
                                                               const void* iContext, int) override
    {
        return fResources.get(fFiles, key(iDomain, iName), iName, iCreator, iContext);
    }

    std::map<std::string, std::string> fFiles;
    cMemorySharedResources fResources;
};
