#pragma once
// The resource scanner: actions registered with an extension filter, then a scan of a domain that hands
// every file and sub-catalog record to them, in one sorted order, after the whole traversal.
#include <string>

class cResourceCatalogEntry;
class iIOResourceInstance;

// What a scan calls for each record that passes the action's filter: the path of the holding catalog
// (empty at the top, else each sub-catalog's name and "/"), the file's name (empty for a sub-catalog
// record) and the entry. Runs on the scanning thread.
class iScanForResourcesAction
{
public:
    virtual void onResourceFound(const std::string& iPath, const std::string& iName,
                                 const cResourceCatalogEntry& iEntry) = 0;

protected:
    ~iScanForResourcesAction() = default;
};

class iScanForResources
{
public:
    // Not owned: the caller keeps the action alive until the scan returns. An empty or null extension
    // means every record, sub-catalog records included; otherwise the record's name after its last "."
    // must equal it exactly.
    virtual void addAction(iScanForResourcesAction* iAction, const char* iExtension) = 0;
    // Collects the domain's records, then delivers them to each action in registration order. A domain
    // without a folder scans empty; errors of opening the domain and of the actions propagate.
    virtual void scan(iIOResourceInstance* iIO, const char* iDomain, bool iSkipInstallData) = 0;

protected:
    ~iScanForResources() = default;
};
