#pragma once

#include "tools/globals_standin/abcQuilloGlobalsStandIn.h"
#include "platform/common/OmxFiles.h"

// The process-wide services as luarun offers them: the resources of a domain are the files below
// <root>/<domain>/, read-only; flat and non-flat names are both paths below that folder. Without a root
// every resource is missing.
class cLuarunGlobals : public abcQuilloGlobalsStandIn
{
public:
    cLuarunGlobals() : abcQuilloGlobalsStandIn("luarun") {}

    static void setRoot(const OmxFiles::Path& iRoot);

    void getTextResource(const char* iDomain, const char* iName, bool iFlat, std::string& oText) override;
    bool resourceExists(const char* iDomain, const char* iName, bool iFlat) override;
    bool isResourceLocked(const char* iDomain, const char* iName, bool iFlat) override;
    void saveTextResource(const char* iDomain, const char* iName, bool iFlat,
                          const std::string& iText) override;
    void removeResource(const char* iDomain, const char* iName, bool iFlat) override;
    int64_t getResourceSize(const char* iDomain, const char* iName, bool iFlat) override;
    std::string getResourceModifiedTime(const char* iDomain, const char* iName, bool iFlat) override;
    std::string getResourceHash(const char* iDomain, const char* iName, bool iFlat) override;
    void getFlatFileList(const char* iDomain, const char* iExtension, bool iFlat,
                         std::vector<std::string>& oNames) override;
    void writeModelDebugDump(std::shared_ptr<Model::iStore>& iStore, bool iForce,
                             std::vector<int>* iIds) override;

private:
    // The file of a resource; throws for names that would leave the domain's folder.
    OmxFiles::Path fileOf(const char* iDomain, const char* iName) const;
    [[noreturn]] void refuseWrite(const char* iOperation) const;
};
