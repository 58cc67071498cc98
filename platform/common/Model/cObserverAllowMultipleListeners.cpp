/*
 * Fans one store registration per id out to many entries: init sizes a fixed pool and per-id
 * heads, addListener takes an entry from the free stack and registers with the store only for an
 * id's first entry, and objectChanged walks that id's list. Entries removed while a walk is under
 * way are only flagged, and sweepRemoved unlinks them once the outermost walk returns. The id's
 * store registration is dropped when its last entry goes.
 */
#include "platform/common/Model/cObserverAllowMultipleListeners.h"

#include "platform/common/OmxThreads.h"

#include <stdexcept>
#include <string>

namespace Model
{

cObserverAllowMultipleListeners::~cObserverAllowMultipleListeners()
{
    clear();
}

void cObserverAllowMultipleListeners::clear()
{
    // An id has a store registration exactly when it has entries or kept one idle, so only those
    // are removed.
    if (fStore && fHandle)
    {
        for (int id = 0; id < fNumHeads; ++id)
        {
            if (fHeads[id] || fKeptRegistered[id])
                fStore->removeListener(fHandle, id);
        }
    }
    fEntries.reset();
    fFreeEntries.reset();
    fHeads.reset();
    fKeptRegistered.reset();
    fRemovedEntries.reset();
    fNumHeads = fMaximum = fUsed = fNumRemoved = 0;
    fStore.reset();
    fHandle.reset();
}

void cObserverAllowMultipleListeners::init(const std::shared_ptr<iStore>& iStore,
                                           const std::shared_ptr<iObserverHandle>& iHandle, int iMaxSize)
{
    // Clearing first lets init be called again, dropping the earlier registrations and arrays.
    clear();
    fStore = iStore;
    fHandle = iHandle;
    fMaximum = iMaxSize > 0 ? iMaxSize : 0;
    fEntries = MakePrefaultedArray<cEntry>(static_cast<size_t>(fMaximum));
    fFreeEntries = MakePrefaultedArray<cEntry*>(static_cast<size_t>(fMaximum));
    fRemovedEntries = MakePrefaultedArray<cEntry*>(static_cast<size_t>(fMaximum));
    for (int i = 0; i < fMaximum; ++i)
        fFreeEntries[i] = &fEntries[i];
    // Heads cover every reserved object, so ids added to the store later still have a list.
    fNumHeads = fStore->getNumReservedObjects();
    fHeads = MakePrefaultedArray<cEntry*>(static_cast<size_t>(fNumHeads));
    fKeptRegistered = MakePrefaultedArray<bool>(static_cast<size_t>(fNumHeads));
}

void cObserverAllowMultipleListeners::addListener(int iId, int iUserId, iObserver* iTarget)
{
    if (fUsed >= fMaximum)
        throw std::runtime_error("cObserverAllowMultipleListeners  (you need to set a higher iMaxSize)");
    if (iId < 0 || iId >= fStore->getNumObjects() || iId >= fNumHeads)
        throw std::runtime_error("cObserverAllowMultipleListeners::addListener()  invalid id " +
                                 std::to_string(iId));
    // The entry is filled but fUsed is raised only at the end, so a store refusal that throws
    // leaves it on the free stack.
    cEntry* entry = fFreeEntries[fUsed];
    entry->fUserId = iUserId;
    entry->fTarget = iTarget;
    entry->fId = iId;
    entry->fRemoved = false;
    if (!fHeads[iId])
    {
        // Registered first, so a refused registration leaves the fan-out unchanged.
        if (!fKeptRegistered[iId])
            fStore->addListener(fHandle, iId, iUserId, this);
        fKeptRegistered[iId] = false;
        entry->fNext = nullptr;
    }
    else
        entry->fNext = fHeads[iId];
    fHeads[iId] = entry;
    ++fUsed;
}

void cObserverAllowMultipleListeners::removeListener(int iId, int iUserId, iObserver* iTarget)
{
    // An id out of range finds nothing and so throws not found.
    cEntry* entry = (iId >= 0 && iId < fNumHeads) ? fHeads[iId] : nullptr;
    for (; entry; entry = entry->fNext)
    {
        // Flagged entries are passed over, so two removals of the same pair within one walk take
        // two different entries.
        if (!entry->fRemoved && entry->fUserId == iUserId && entry->fTarget == iTarget)
            break;
    }
    if (!entry)
        throw std::runtime_error("cObserverAllowMultipleListeners::removeListener()  not found");
    entry->fRemoved = true;
    // Unlinking now would clear fNext under a walk that is still following it.
    if (fCallDepth > 0)
        fRemovedEntries[fNumRemoved++] = entry;
    else
        unlink(entry);
}

void cObserverAllowMultipleListeners::unlink(cEntry* ioEntry)
{
    cEntry** link = &fHeads[ioEntry->fId];
    while (*link != ioEntry)
        link = &(*link)->fNext;
    *link = ioEntry->fNext;
    if (!fHeads[ioEntry->fId])
    {
        // Off the audio thread the idle registration is removed at once; on it, addListener later
        // reuses it without registering again.
        if (OmxThreads::isRealtimeThread())
            fKeptRegistered[ioEntry->fId] = true;
        else
            fStore->removeListener(fHandle, ioEntry->fId);
    }
    ioEntry->fNext = nullptr;
    ioEntry->fId = -1;
    // Pushing back onto the free stack keeps slots 0 .. fUsed - 1 taken, whatever order entries
    // are freed in.
    fFreeEntries[--fUsed] = ioEntry;
}

void cObserverAllowMultipleListeners::sweepRemoved()
{
    while (fNumRemoved > 0)
        unlink(fRemovedEntries[--fNumRemoved]);
}

void cObserverAllowMultipleListeners::objectChanged(int iId, int)
{
    // The user id the store passes is ignored: each entry is called with its own.
    if (iId < 0 || iId >= fNumHeads)
        return;
    struct cDepth
    {
        cObserverAllowMultipleListeners& fOwner;
        cDepth(cObserverAllowMultipleListeners& iOwner) : fOwner(iOwner) { ++fOwner.fCallDepth; }
        ~cDepth()
        {
            // Only the outermost walk sweeps, so a nested walk of the same list never sees entries
            // unlinked.
            if (--fOwner.fCallDepth == 0)
                fOwner.sweepRemoved();
        }
    } depth(*this);
    // Nothing is unlinked while we walk, and new entries go in front of the head, so fNext holds.
    for (cEntry* entry = fHeads[iId]; entry; entry = entry->fNext)
    {
        if (!entry->fRemoved)
            entry->fTarget->objectChanged(iId, entry->fUserId);
    }
}

} // namespace Model
