/*
 * Wraps iStore calls into find-or-create lookups by name and into blob helpers that treat a blob
 * as an array of fixed-size items. Appending reads the whole blob, extends it and writes it back
 * with one setString. Handle lists travel as 8-byte items and are turned back into objects through
 * the store's live-object registry.
 */
#include "platform/common/Model/ModelUtils.h"

#include "platform/common/LogUtils.h"
#include "platform/common/Model/ValueText.h"

#include <algorithm>
#include <stdexcept>

namespace Model
{

int nameToIdThrowOnFail(const tStorePtr& iStore, const char* iName)
{
    int id = iStore->lookupId(iName);
    if (id == -1)
        QRV_THROW(std::runtime_error(std::string("No such model param: ") + iName));
    return id;
}

int findOrCreateFloatObject(const tStorePtr& iStore, const char* iName, float iDefault)
{
    int id = iStore->lookupId(iName);
    if (id == -1)
    {
        id = iStore->createObject(iName, eObjectKind_Float);
        iStore->setFloat(id, iDefault);
    }
    return id;
}

int findOrCreateStringObject(const tStorePtr& iStore, const char* iName, const char* iText)
{
    int id = iStore->lookupId(iName);
    if (id == -1)
    {
        id = iStore->createObject(iName, eObjectKind_String);
        iStore->setString(id, iText, -1);
    }
    return id;
}

int findOrCreateFloatChild(const tStorePtr& iStore, const std::string& iBaseName,
                           const std::string& iChildName, float iDefault)
{
    // The child is named base, dot, child, e.g. "Gain" and "Default" give "Gain.Default".
    return findOrCreateFloatObject(iStore, (iBaseName + "." + iChildName).c_str(), iDefault);
}

int findOrCreateStringChild(const tStorePtr& iStore, const std::string& iBaseName,
                            const std::string& iChildName, const char* iText)
{
    return findOrCreateStringObject(iStore, (iBaseName + "." + iChildName).c_str(), iText);
}

void appendIntsToBlob(const tStorePtr& iStore, int iId, const std::vector<int32_t>& iItems)
{
    if (iItems.empty())
        return;
    std::vector<int32_t> all;
    // Existing items come first: a blob holding 3, 5 plus items {7} is rewritten as 3, 5, 7, which
    // is 12 bytes.
    readIntsFromBlob(iStore, iId, all);
    all.insert(all.end(), iItems.begin(), iItems.end());
    iStore->setString(iId, all.data(), static_cast<int>(all.size() * sizeof(int32_t)));
}

void readIntsFromBlob(const tStorePtr& iStore, int iId, std::vector<int32_t>& oItems)
{
    readItemsFromBlob(iStore, iId, oItems);
}

void readPointersFromBlob(const tStorePtr& iStore, int iId, std::vector<uint64_t>& oItems)
{
    readItemsFromBlob(iStore, iId, oItems);
}

void writePointersToBlob(const tStorePtr& iStore, int iId, const std::vector<uint64_t>& iItems)
{
    // An empty vector's data() may be null, so that case writes a null pointer with length 0
    // outright.
    if (iItems.empty())
        iStore->setString(iId, nullptr, 0);
    else
        iStore->setString(iId, iItems.data(), static_cast<int>(iItems.size() * sizeof(uint64_t)));
}

void writeHandlesToBlob(const tStorePtr& iStore, int iId,
                        const std::vector<cLiveObjectRegistry::tHandle>& iHandles)
{
    // The vector goes to writePointersToBlob unchanged, so tHandle has to be uint64_t for this to
    // compile.
    writePointersToBlob(iStore, iId, iHandles);
}

int resolveHandlesFromBlob(const tStorePtr& iStore, int iId, uint32_t iKind, std::vector<void*>& oObjects)
{
    std::vector<cLiveObjectRegistry::tHandle> handles;
    readPointersFromBlob(iStore, iId, handles);
    oObjects.clear();
    int rejected = 0;
    const cLiveObjectRegistry& registry = iStore->getLiveObjects();
    for (auto handle : handles)
    {
        // Handles the registry does not resolve as iKind are only counted, so oObjects can be
        // shorter than the blob.
        if (void* object = registry.resolve(handle, iKind))
            oObjects.push_back(object);
        else
            ++rejected;
    }
    return rejected;
}

int resolveHandlesFromBlob(const tStorePtr& iStore, int iId, uint32_t iKind,
                           cLiveObjectRegistry::tHandle* oHandles, void** oObjects, int iMaxHandles)
{
    // With no room only the count is reported, taken from the byte length, e.g. 40 bytes give 5
    // handles.
    if (iMaxHandles <= 0)
        return iStore->getLength(iId) / static_cast<int>(sizeof(cLiveObjectRegistry::tHandle));
    const int capacity = iMaxHandles * static_cast<int>(sizeof(cLiveObjectRegistry::tHandle));
    // A negative getBlob result counts as nothing copied.
    const int copied = iStore->getBlob(iId, oHandles, capacity);
    int numHandles = (copied > 0 ? copied : 0) / static_cast<int>(sizeof(cLiveObjectRegistry::tHandle));
    // A full copy may have been cut: the blob's own length tells how many handles it holds.
    if (copied == capacity)
        numHandles = std::max(numHandles, iStore->getLength(iId) /
                                              static_cast<int>(sizeof(cLiveObjectRegistry::tHandle)));
    const cLiveObjectRegistry& registry = iStore->getLiveObjects();
    // Only the first iMaxHandles slots are filled while the return can be larger, e.g. a 10-handle
    // blob with iMaxHandles 4 fills 4 slots and returns 10.
    for (int i = 0; i < std::min(numHandles, iMaxHandles); ++i)
        oObjects[i] = registry.resolve(oHandles[i], iKind);
    return numHandles;
}

void getValueAsText(const tStorePtr& iStore, int iId, std::string& oText, int iMaxLength)
{
    if (iStore->isString(iId))
        iStore->getString(iId, oText);
    else
        oText = formatFloatG(iStore->getFloat(iId));
    // Any negative limit other than -1 empties the text.
    if (iMaxLength != -1 && static_cast<int>(oText.size()) > iMaxLength)
        oText.resize(static_cast<size_t>(iMaxLength < 0 ? 0 : iMaxLength));
}

} // namespace Model
