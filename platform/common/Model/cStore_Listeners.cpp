// Listener registration, notification of changes and dispatch of deferred handles.
#include "platform/common/Model/ListenerLists.h"
#include "platform/common/Model/cInternalDataPerObserver.h"
#include "platform/common/Model/cStore.h"

#include "platform/common/LogUtils.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>

namespace Model
{

namespace
{
bool anyItem(const cNotificationItem&)
{
    return true;
}

// The slots whose listeners this thread is walking, innermost last: an observer that removes a
// registration of the parameter it is told about must not wait for its own walk.
constexpr int kMaxNestedWalks = 64;
thread_local const cObjectSlot* tWalks[kMaxNestedWalks];
thread_local int tWalkDepth = 0;

// Counts a walk of the slot's lists for its lifetime.
class cSlotWalk
{
public:
    explicit cSlotWalk(cObjectSlot& iSlot) : fSlot(iSlot)
    {
        fSlot.fWalkers.fetch_add(1); // before the lists are read: see waitForOtherWalks
        if (tWalkDepth < kMaxNestedWalks)
            tWalks[tWalkDepth] = &fSlot;
        ++tWalkDepth;
    }
    ~cSlotWalk()
    {
        --tWalkDepth;
        fSlot.fWalkers.fetch_sub(1);
    }
    cSlotWalk(const cSlotWalk&) = delete;
    cSlotWalk& operator=(const cSlotWalk&) = delete;

private:
    cObjectSlot& fSlot;
};

// Waits until no walk of other threads on the slot may still hold a registration that was just made a
// hole: a walk counts itself before it reads an entry, and the hole was made before this reads the
// count, so any walk it does not see will not find the registration. Called with no lock held, since a
// walking observer may register on the same parameter. Two threads removing registrations of one
// parameter from inside its own observers would wait for each other; no observer here does.
void waitForOtherWalks(const cObjectSlot& iSlot)
{
    // The hole's store, the walk's increment and entry loads and this load are all sequentially
    // consistent, so they cannot pass one another.
    int own = 0;
    for (int i = 0; i < std::min(tWalkDepth, kMaxNestedWalks); ++i)
        own += tWalks[i] == &iSlot ? 1 : 0;
    while (iSlot.fWalkers.load() > own)
        OmxThreads::yield();
}
} // namespace

std::shared_ptr<iObserverHandle> cStore::createObserverHandle(iObserver* iDefaultTarget, bool iImmediate)
{
    return std::make_shared<cInternalDataPerObserver>(*this, iDefaultTarget, !iImmediate);
}

cInternalDataPerObserver& cStore::handleOf(const std::shared_ptr<iObserverHandle>& iHandle) const
{
    auto* handle = dynamic_cast<cInternalDataPerObserver*>(iHandle.get());
    if (!handle || &handle->getStore() != this)
        QRV_THROW(std::runtime_error("observer handle missing or made by another store"));
    return *handle;
}

void cStore::addListener(const std::shared_ptr<iObserverHandle>& iHandle, int iId, int iUserId,
                         iObserver* iTarget)
{
    cInternalDataPerObserver& handle = handleOf(iHandle);
    if (!isValidId(iId))
        QRV_THROW(std::runtime_error("addListener() no such model param id: " + std::to_string(iId)));
    if (fMonitorOn.load(std::memory_order_relaxed) && monitorCovers(iId))
        monitorListener(true, iId, handle, iUserId);

    cNotificationItem* item = handle.takeFreeItem();
    item->fTarget = iTarget ? iTarget : handle.getDefaultTarget();
    item->fHandle = &handle;
    item->fUserId = iUserId;
    item->fId.store(iId);

    cObjectSlot& slot = fSlots[iId];
    OmxThreads::MutexLock lock(slot.fListMutex);
    if (handle.isDeferred())
    {
        slot.fDeferredListeners.insert(item);
        slot.fNumDeferred.fetch_add(1);
    }
    else
    {
        slot.fImmediateListeners.insert(item);
        slot.fNumImmediate.fetch_add(1);
    }
}

void cStore::removeListener(const std::shared_ptr<iObserverHandle>& iHandle, int iId)
{
    removeListenerOf(handleOf(iHandle), iId);
}

bool cStore::removeListenerOf(cInternalDataPerObserver& iHandle, int iId)
{
    return removeMatching(iHandle, iId, 0, anyItem);
}

bool cStore::removeListenerOf(const std::shared_ptr<iObserverHandle>& iHandle, int iId, int iUserId,
                              iObserver* iTarget)
{
    cInternalDataPerObserver& handle = handleOf(iHandle);
    iObserver* target = iTarget ? iTarget : handle.getDefaultTarget();
    return removeMatching(handle, iId, iUserId,
                          [&](const cNotificationItem& iItem)
                          { return iItem.fTarget == target && iItem.fUserId == iUserId; });
}

template <class tMatch>
bool cStore::removeMatching(cInternalDataPerObserver& iHandle, int iId, int iUserId, const tMatch& iMatches)
{
    if (!isValidId(iId))
        return false;
    if (fMonitorOn.load(std::memory_order_relaxed) && monitorCovers(iId))
        monitorListener(false, iId, iHandle, iUserId);

    cObjectSlot& slot = fSlots[iId];
    auto ofThisHandle = [&](const cNotificationItem& iItem)
    { return iItem.fHandle == &iHandle && iItem.fId.load() == iId && iMatches(iItem); };
    cNotificationItem* item = nullptr;
    {
        OmxThreads::MutexLock lock(slot.fListMutex);
        if (iHandle.isDeferred())
        {
            item = slot.fDeferredListeners.removeFirst(ofThisHandle);
            if (item)
                slot.fNumDeferred.fetch_sub(1);
        }
        else
        {
            item = slot.fImmediateListeners.removeFirst(ofThisHandle);
            if (item)
                slot.fNumImmediate.fetch_sub(1);
        }
    }
    if (!item)
        return false;
    // After this no setter calls or queues the registration; with a deferred one's running dispatch on
    // another thread waited for, the observer is never called once this returns.
    waitForOtherWalks(slot);
    if (iHandle.isDeferred())
        iHandle.releaseRemoved(item);
    else
        iHandle.freeItem(item);
    return true;
}

void cStore::notify(int iId)
{
    cObjectSlot& slot = fSlots[iId];
    const bool immediate = slot.fNumImmediate.load() > 0;
    const bool deferred = slot.fNumDeferred.load() > 0;
    if (!immediate && !deferred)
        return;
    cSlotWalk walk(slot);
    if (immediate)
        slot.fImmediateListeners.forEach(
            [](cNotificationItem* iItem)
            {
                const int id = iItem->fId.load();
                if (id != -1)
                    iItem->fTarget->objectChanged(id, iItem->fUserId);
            });
    if (deferred)
        slot.fDeferredListeners.forEach(
            [](cNotificationItem* iItem)
            {
                if (iItem->fId.load() != -1)
                    iItem->fHandle->queue(iItem);
            });
}

int cStore::dispatchNotifications(const std::shared_ptr<iObserverHandle>& iHandle)
{
    return handleOf(iHandle).dispatch();
}

} // namespace Model
