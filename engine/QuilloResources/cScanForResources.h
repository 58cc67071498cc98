#pragma once
// The scanner over a domain's catalogs: the top catalog and nine levels of sub-catalogs below it
// (folders, packed files and the folders inside them). Records sort by path, then name, bytewise.
#include "engine/QuilloResources/iScanForResources.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class iZRResourceCatalog;

class cScanForResources final : public iScanForResources
{
public:
    static constexpr int kMaxDepth = 10;

    void addAction(iScanForResourcesAction* iAction, const char* iExtension) override;
    void scan(iIOResourceInstance* iIO, const char* iDomain, bool iSkipInstallData) override;

private:
    using tRecords = std::map<std::pair<std::string, std::string>, cResourceCatalogEntry>;

    static void traverse(tRecords& ioRecords, const std::u16string& iPrefix,
                         const std::shared_ptr<iZRResourceCatalog>& iCatalog, bool iSkipInstallData,
                         int iDepth);
    static bool passes(const std::string& iName, const std::string& iExtension);

    std::vector<std::pair<iScanForResourcesAction*, std::string>> fActions;
};
