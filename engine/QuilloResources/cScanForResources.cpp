/*
 * Walks a domain's catalog tree and reports its records to the registered actions. traverse fills
 * a map keyed by (path, name): first the catalog's files and packed files, then a record of its
 * own for each sub-catalog that opens and is not ignored, followed by the records below it. Only
 * after the whole walk does scan hand the map, in key order, to each action in turn.
 */
#include "engine/QuilloResources/cScanForResources.h"
#include "engine/QuilloResources/ResourceCatalogs.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"

namespace
{

std::u16string nameOf(iZRResourceCatalog& iCatalog, int iIndex)
{
    int32_t name[kResourceNameBufferSize] = {};
    iCatalog.getResourceName(iIndex, name);
    return WideStringFromIntArray(name);
}

bool startsWith(const std::u16string& iText, const char16_t* iStart)
{
    return iText.compare(0, std::char_traits<char16_t>::length(iStart), iStart) == 0;
}

} // namespace

void cScanForResources::addAction(iScanForResourcesAction* iAction, const char* iExtension)
{
    fActions.emplace_back(iAction, iExtension ? iExtension : "");
}

bool cScanForResources::passes(const std::string& iName, const std::string& iExtension)
{
    // An empty filter also passes sub-catalog records, whose name is empty; any other filter fails
    // them, since they have no dot. Matching is case-sensitive: "a.tar.gz" passes "gz" but not
    // "tar.gz".
    if (iExtension.empty())
        return true;
    const size_t dot = iName.rfind('.');
    return dot != std::string::npos && iName.compare(dot + 1, std::string::npos, iExtension) == 0;
}

void cScanForResources::scan(iIOResourceInstance* iIO, const char* iDomain, bool iSkipInstallData)
{
    QRV_TRACE("Scanning %s", iDomain);
    const std::shared_ptr<iZRResourceCatalog> catalog = openResourceCatalog(*iIO, iDomain);
    // A missing catalog ends the scan before any action is called.
    if (!catalog)
        return;
    tRecords records;
    traverse(records, u"", catalog, iSkipInstallData, 0);
    for (const auto& [action, extension] : fActions)
    {
        for (const auto& [key, entry] : records)
        {
            if (passes(key.second, extension))
                action->onResourceFound(key.first, key.second, entry);
        }
    }
}

void cScanForResources::traverse(tRecords& ioRecords, const std::u16string& iPrefix,
                                 const std::shared_ptr<iZRResourceCatalog>& iCatalog, bool iSkipInstallData,
                                 int iDepth)
{
    QRV_TRACE("Scanning for resources in %s", UTF8FromWideString(iPrefix).c_str());
    // Depths 0 to 9 are walked; a catalog at depth 10 adds nothing.
    if (iDepth >= kMaxDepth)
        return;
    const int count = iCatalog->getResourceCount();
    const std::string prefix = UTF8FromWideString(iPrefix);
    for (int i = 0; i < count; ++i)
    {
        const std::string name = UTF8FromWideString(nameOf(*iCatalog, i));
        const size_t dot = name.rfind('.');
        // The "qpak" test is case-sensitive, so a sub-catalog named "x.QPAK" gets only its
        // sub-catalog record.
        const bool packed = dot != std::string::npos && name.compare(dot + 1, std::string::npos, "qpak") == 0;
        // A packed file in a folder is both a file record and, below, a sub-catalog.
        if (!iCatalog->isSubCatalog(i) || packed)
            ioRecords.insert_or_assign({prefix, name}, cResourceCatalogEntry(iCatalog, i));
    }
    for (int i = 0; i < count; ++i)
    {
        if (!iCatalog->isSubCatalog(i))
            continue;
        const std::u16string name = nameOf(*iCatalog, i);
        const std::shared_ptr<iZRResourceCatalog> sub(iCatalog->openSubCatalog(i));
        if (!sub)
        {
            QRV_TRACE("Warning: could not open catalog %s.", UTF8FromWideString(name).c_str());
            continue;
        }
        if (startsWith(name, u"IGNORE") || (iSkipInstallData && startsWith(name, u"installData")))
        {
            QRV_TRACE("Ignoring catalog %s.", UTF8FromWideString(name).c_str());
            continue;
        }
        // Prefixes chain: "art" at the top gives "art/", and "ui" below it gives "art/ui/".
        const std::u16string subPrefix = iPrefix + name + u"/";
        // Its empty name sorts this record before the files recorded under the same path; a later
        // record with an equal key replaces an earlier one.
        ioRecords.insert_or_assign({UTF8FromWideString(subPrefix), std::string()},
                                   cResourceCatalogEntry(iCatalog, i));
        traverse(ioRecords, subPrefix, sub, iSkipInstallData, iDepth + 1);
    }
}
