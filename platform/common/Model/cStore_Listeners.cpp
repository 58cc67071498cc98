// Listener registration, notification of changes and dispatch of deferred handles.
#include "platform/common/Model/ListenerLists.h"
#include "platform/common/Model/cInternalDataPerObserver.h"
#include "platform/common/Model/cStore.h"

#include "platform/common/LogUtils.h"

#include <stdexcept>
#include <utility>

namespace Model
{

namespace
{
template <class tMatch>
cNotificationItem** findItem(std::vector<cNotificationItem*>& ioList, const cInternalDataPerObserver& iHandle,
                             int iId, const tMatch& iMatches)
{
    for (auto& entry : ioList)
    {
        if (entry && entry->fHandle == &iHandle && entry->fId.load() == iId && iMatches(*entry))
            return &entry;
    }
    return nullptr;
}

bool anyItem(const cNotificationItem&)
{
    return true;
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
    if (handle.isDeferred())
        insertListener(slot.fListMutex, slot.fDeferredListeners, slot.fNumDeferred, item);
    else
        insertListener(fDeliveryMutex, slot.fImmediateListeners, slot.fNumImmediate, item);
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
    if (iHandle.isDeferred())
    {
        OmxThreads::MutexLock lock(slot.fListMutex);
        if (cNotificationItem** entry = findItem(slot.fDeferredListeners, iHandle, iId, iMatches))
        {
            cNotificationItem* item = std::exchange(*entry, nullptr);
            slot.fNumDeferred.fetch_sub(1);
            if (item->fQueued.load())
                item->fId.store(-1); // the handle's next dispatch skips and frees it
            else
                iHandle.freeItem(item);
            return true;
        }
        return false;
    }
    // Waits for a running immediate delivery, so the observer is never called after this returns.
    OmxThreads::MutexLock lock(fDeliveryMutex);
    if (cNotificationItem** entry = findItem(slot.fImmediateListeners, iHandle, iId, iMatches))
    {
        cNotificationItem* item = std::exchange(*entry, nullptr);
        slot.fNumImmediate.fetch_sub(1);
        iHandle.freeItem(item);
        return true;
    }
    return false;
}

void cStore::notify(int iId)
{
    cObjectSlot& slot = fSlots[iId];
    if (slot.fNumImmediate.load() > 0)
    {
        OmxThreads::MutexLock lock(fDeliveryMutex);
        // The length is read again at each step: an observer may register on this parameter.
        for (size_t i = 0; i < slot.fImmediateListeners.size(); ++i)
        {
            cNotificationItem* item = slot.fImmediateListeners[i];
            if (item)
                item->fTarget->objectChanged(item->fId.load(), item->fUserId);
        }
    }
    if (slot.fNumDeferred.load() > 0)
    {
        OmxThreads::MutexLock lock(slot.fListMutex);
        for (cNotificationItem* item : slot.fDeferredListeners)
        {
            if (item && item->fId.load() != -1)
                item->fHandle->queue(item);
        }
    }
}

int cStore::dispatchNotifications(const std::shared_ptr<iObserverHandle>& iHandle)
{
    return handleOf(iHandle).dispatch();
}

} // namespace Model
