#pragma once
// Helpers over iStore: find-or-create by name, blobs read and written as lists of fixed-size items,
// and the value text of the model dump.
#include "platform/common/Model/cLiveObjectRegistry.h"
#include "platform/common/Model/iStore.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Model
{

using tStorePtr = std::shared_ptr<iStore>;

// A model float read as an int (counts, selections, stamps, notes): truncated toward zero, NaN as 0,
// values beyond the int range clamped to it. A plain cast of those is undefined.
inline int truncateToInt(float iValue) // [any]
{
    if (!(iValue == iValue))
        return 0;
    if (iValue >= 2147483648.0f)
        return std::numeric_limits<int>::max();
    if (iValue <= -2147483648.0f)
        return std::numeric_limits<int>::min();
    return static_cast<int>(iValue);
}

// The id, or std::runtime_error "No such model param: <name>".
int nameToIdThrowOnFail(const tStorePtr& iStore, const char* iName); // [any]

// An existing parameter keeps its value; a new one gets the default (or text).
int findOrCreateFloatObject(const tStorePtr& iStore, const char* iName, float iDefault);     // [any]
int findOrCreateStringObject(const tStorePtr& iStore, const char* iName, const char* iText); // [any]
// The same for iBaseName + "." + iChildName.
int findOrCreateFloatChild(const tStorePtr& iStore, const std::string& iBaseName,
                           const std::string& iChildName,
                           float iDefault); // [any]
int findOrCreateStringChild(const tStorePtr& iStore, const std::string& iBaseName,
                            const std::string& iChildName,
                            const char* iText); // [any]

// Reads the blob as whole items of sizeof(T) bytes (a remainder is ignored), following a writer that
// changes its length meanwhile.
template <typename T>
void readItemsFromBlob(const tStorePtr& iStore, int iId, std::vector<T>& oItems) // [any]
{
    size_t n = static_cast<size_t>(iStore->getLength(iId)) / sizeof(T);
    oItems.resize(n);
    for (;;)
    {
        size_t again = static_cast<size_t>(iStore->getLength(iId)) / sizeof(T);
        if (again == oItems.size())
            break;
        oItems.resize(again);
    }
    if (oItems.empty())
        return;
    // A writer may still shorten the blob before the copy: keep only the whole items copied.
    int copied = iStore->getBlob(iId, oItems.data(), static_cast<int>(oItems.size() * sizeof(T)));
    oItems.resize(static_cast<size_t>(copied > 0 ? copied : 0) / sizeof(T));
}

// Appends the items to the blob read as int32 items; nothing (and no notification) for an empty list.
void appendIntsToBlob(const tStorePtr& iStore, int iId, const std::vector<int32_t>& iItems); // [any]
void readIntsFromBlob(const tStorePtr& iStore, int iId, std::vector<int32_t>& oItems);       // [any]
// 8-byte MIDI event records; a template so the model does not depend on the MIDI layer's record.
template <typename tMidiEvent>
void readMidiEventsFromBlob(const tStorePtr& iStore, int iId, std::vector<tMidiEvent>& oEvents) // [any]
{
    static_assert(sizeof(tMidiEvent) == 8, "MIDI events travel as 8-byte records");
    readItemsFromBlob(iStore, iId, oEvents);
}
// 8-byte items. They are never addresses: objects handed over by blob travel as registry handles.
void readPointersFromBlob(const tStorePtr& iStore, int iId, std::vector<uint64_t>& oItems); // [any]
// An empty list writes an empty value.
void writePointersToBlob(const tStorePtr& iStore, int iId, const std::vector<uint64_t>& iItems); // [any]

// Writes handles of the store's live-object registry.
void writeHandlesToBlob(const tStorePtr& iStore, int iId,
                        const std::vector<cLiveObjectRegistry::tHandle>& iHandles); // [any]
// Reads handles and resolves each as iKind; only live objects reach oObjects, in blob order. Returns
// the number of handles rejected (forged, stale or of another kind).
int resolveHandlesFromBlob(const tStorePtr& iStore, int iId, uint32_t iKind,
                           std::vector<void*>& oObjects); // [any]

// A float as "%g", a string as its text; cut to iMaxLength characters unless iMaxLength is -1.
void getValueAsText(const tStorePtr& iStore, int iId, std::string& oText, int iMaxLength); // [any]

} // namespace Model
