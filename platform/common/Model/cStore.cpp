/*
 * Implements the store's names, its non-inline writes and reads, and the idle turns that prefault
 * deferred handles. nameToId registers names under fNamesMutex into fNameTable and a lock-free
 * open-addressing index that findName reads. Writes meet in setValue (or the float paths), which
 * skip an equal value, tell the monitor, publish through the slot with fRetiredStrings holding the
 * strings replaced, then notify or count a given-up write. releaseRetiredValues later lets those
 * strings go. prefaultQueuesAhead visits the listed deferred handles, while unlistDeferredHandle
 * waits out the one being visited.
 */
#include "platform/common/Model/cStore.h"

#include "platform/common/LogUtils.h"
#include "platform/common/Model/cString.h"

#include <cstring>
#include <stdexcept>

namespace Model
{

namespace
{
// Objects handed over by handle at once (graph roots, lent sample memory): a handful in practice.
constexpr int kLiveObjectCapacity = 1024;

// The value takes the string's first reference.
cValue makeStringValue(const void* iData, int iLength)
{
    return cValue(new cString(iData, iLength));
}
} // namespace

std::shared_ptr<iStore> createStore(int iNumReservedObjects)
{
    return std::make_shared<cStore>(iNumReservedObjects);
}

// A count of zero or less reserves no slots and no names, so every id check then fails.
cStore::cStore(int iNumReservedObjects)
    : fSlots(MakePrefaultedArray<cObjectSlot>(
          static_cast<size_t>(iNumReservedObjects > 0 ? iNumReservedObjects : 0))),
      fNumReservedObjects(iNumReservedObjects > 0 ? iNumReservedObjects : 0),
      fLiveObjects(kLiveObjectCapacity)
{
    // The reservation keeps fNameTable from reallocating under findName's unlocked reads; nameToId
    // refuses a name before the table would outgrow it.
    fNameTable.reserve(static_cast<size_t>(fNumReservedObjects));
    // Twice the reservation keeps the probes short and always leaves an empty slot to end a miss.
    size_t size = 2;
    // The smallest power of two at least twice the reservation: 100 reserved gives 256 entries and
    // mask 255; 0 reserved gives 2.
    while (size < 2 * static_cast<size_t>(fNumReservedObjects))
        size *= 2;
    fNameIndex = MakePrefaultedArray<std::atomic<int32_t>>(size);
    for (size_t i = 0; i < size; ++i)
        fNameIndex[i].store(-1, std::memory_order_relaxed);
    fNameIndexMask = static_cast<uint32_t>(size - 1);
}

int cStore::findName(std::string_view iName) const
{
    // Linear probing wrapped by the mask; it ends because fewer names than entries exist, so a -1
    // entry is always reached.
    for (uint32_t i = std::hash<std::string_view>()(iName) & fNameIndexMask;; i = (i + 1) & fNameIndexMask)
    {
        // Acquire: the name's table entry was written before its id was published here.
        const int id = fNameIndex[i].load(std::memory_order_acquire);
        if (id < 0)
            return -1;
        if (*fNameTable[static_cast<size_t>(id)] == iName)
            return id;
    }
}

void cStore::indexName(int iId)
{
    uint32_t i = std::hash<std::string_view>()(*fNameTable[static_cast<size_t>(iId)]) & fNameIndexMask;
    // Relaxed loads suffice here because only fNamesMutex holders write the index.
    while (fNameIndex[i].load(std::memory_order_relaxed) >= 0)
        i = (i + 1) & fNameIndexMask;
    fNameIndex[i].store(iId, std::memory_order_release);
}

cStore::~cStore() = default;

int cStore::nameToId(const char* iName, bool iCreate)
{
    OmxThreads::MutexLock lock(fNamesMutex);
    std::string name(iName ? iName : "");
    // Under the lock no other name can enter between this look-up and the insertion below.
    if (const int found = findName(name); found >= 0 || !iCreate)
        return found;
    // With 100 reserved, ids 0 to 98 are handed out and the 100th new name throws, so at most
    // reservation minus one names exist.
    int id = fNumObjects.load();
    // Checked before the name is entered, so a refused name stays unknown.
    if (id + 1 >= fNumReservedObjects)
        QRV_THROW(
            std::runtime_error("id+1>=fNumReservedObjects  (you need to set a higher fNumReservedObjects "
                               "(MaxModelObjects.txt))"));
    fNameTable.push_back(std::make_shared<std::string>(std::move(name)));
    indexName(id);
    // Counted only after the name is indexed, so isValidId never accepts an id whose name is not
    // yet findable.
    fNumObjects.fetch_add(1);
    return id;
}

int cStore::createObject(const char* iName, int iKind)
{
    int id = nameToId(iName, true);
    // An existing name returns its id, and a string kind then resets it to the empty text.
    if (iKind == eObjectKind_String)
        setString(id, "", -1);
    return id;
}

int cStore::lookupId(const char* iName)
{
    return findName(iName ? iName : "");
}

const char* cStore::idToName(int iId) const
{
    OmxThreads::MutexLock lock(fNamesMutex);
    // The pointer stays valid because names are never removed and each std::string lives behind
    // its own shared_ptr.
    if (iId < 0 || iId >= static_cast<int>(fNameTable.size()))
        return "";
    return fNameTable[static_cast<size_t>(iId)]->c_str();
}

bool cStore::isString(int iId) const
{
    if (!isValidId(iId))
        return false;
    return fSlots[iId].holdsString();
}

void cStore::setFloatAfterFirstTry(int iId, float iValue, uint64_t iOld)
{
    changed(iId, fSlots[iId].publishFloatFurther(iValue, fRetiredStrings, iOld));
}

void cStore::setFloatSlowly(int iId, float iValue)
{
    cObjectSlot& slot = fSlots[iId];
    // With the monitor on, a differing value goes through setValue so the monitor can report it.
    if (fMonitorOn.load(std::memory_order_relaxed))
    {
        if (!slot.holdsFloat(iValue))
            setValue(iId, cValue(iValue));
        return;
    }
    if (!slot.keepsFloat(iValue))
        changed(iId, slot.publishFloat(iValue, fRetiredStrings));
}

void cStore::setString(int iId, const void* iData, int iLength)
{
    if (!isValidId(iId))
        return;
    if (iLength == -1)
    {
        const char* text = iData ? static_cast<const char*>(iData) : "";
        setValue(iId, makeStringValue(text, static_cast<int>(std::strlen(text)) + 1));
    }
    else
        setValue(iId, makeStringValue(iData, iLength > 0 ? iLength : 0));
}

// String reads work on the current string in place: they take no reference, so they never free one.
void cStore::getString(int iId, std::string& oText) const
{
    // Cleared first, so an invalid id or a slot without a string yields empty text.
    oText.clear();
    if (isValidId(iId))
        fSlots[iId].withString(
            [&](const iString* iString)
            {
                if (iString)
                    iString->getString(oText);
            });
}

int cStore::getBlob(int iId, void* oBuffer, int iMaxBytes) const
{
    if (!isValidId(iId))
        return 0;
    return fSlots[iId].withString([&](const iString* iString)
                                  { return iString ? iString->copyTo(oBuffer, iMaxBytes) : 0; });
}

int cStore::getLength(int iId) const
{
    if (!isValidId(iId))
        return 0;
    return fSlots[iId].withString([](const iString* iString) { return iString ? iString->length() : 0; });
}

void cStore::getValue(int iId, cValue& oValue) const
{
    if (isValidId(iId))
        oValue = fSlots[iId].read();
    else
        oValue.clear();
}

cValue cStore::getValue(int iId) const
{
    cValue value;
    getValue(iId, value);
    return value;
}

void cStore::setValue(int iId, const cValue& iValue)
{
    if (!isValidId(iId))
        return;
    cObjectSlot& slot = fSlots[iId];
    bool unordered = false;
    // An equal value publishes and notifies nothing; an unordered one is only reported to the
    // monitor.
    if (slot.holds(iValue, &unordered))
    {
        if (unordered && fMonitorOn.load(std::memory_order_relaxed) && monitorCovers(iId))
            monitorIgnoredWrite(iId, iValue, slot.read());
        return;
    }
    if (fMonitorOn.load(std::memory_order_relaxed) && monitorCovers(iId))
        monitorChange(iId, iValue, slot.read());
    changed(iId, slot.publish(iValue, fRetiredStrings));
}

int cStore::releaseRetiredValues()
{
    return fRetiredStrings.releaseUnread();
}

void cStore::listDeferredHandle(cInternalDataPerObserver* iHandle)
{
    OmxThreads::MutexLock lock(fHandlesMutex);
    fDeferredHandles.push_back(iHandle);
}

void cStore::unlistDeferredHandle(cInternalDataPerObserver* iHandle)
{
    fHandlesMutex.lock();
    // The lock is dropped while waiting so the prefault's cPrefaulted can take it and clear
    // fPrefaulting; once erased, the handle is not visited again.
    while (fPrefaulting == iHandle)
    {
        fHandlesMutex.unlock();
        OmxThreads::yield();
        fHandlesMutex.lock();
    }
    std::erase(fDeferredHandles, iHandle);
    fHandlesMutex.unlock();
}

void cStore::prefaultQueuesAhead()
{
    OmxThreads::MutexLock turn(fIdleTurnMutex);
    // Lets the handle's end go on, however its prefault leaves.
    struct cPrefaulted
    {
        cStore& fStore;
        ~cPrefaulted()
        {
            OmxThreads::MutexLock lock(fStore.fHandlesMutex);
            fStore.fPrefaulting = nullptr;
        }
    };
    // By position: a handle made or ended meanwhile may be visited in the next turn instead.
    for (size_t i = 0;; ++i)
    {
        cInternalDataPerObserver* handle = nullptr;
        {
            OmxThreads::MutexLock lock(fHandlesMutex);
            if (i >= fDeferredHandles.size())
                return;
            handle = fDeferredHandles[i];
            // Set under the same lock unlistDeferredHandle checks, so an end that starts after
            // this waits for the prefault.
            fPrefaulting = handle;
        }
        // Its destructor clears fPrefaulting even when prefaultQueueAhead throws.
        const cPrefaulted prefaulted{*this};
        handle->prefaultQueueAhead();
    }
}

} // namespace Model
