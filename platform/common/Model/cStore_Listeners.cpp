// Listener registration, notification of changes and dispatch of deferred handles.
#include "platform/common/Model/cInternalDataPerObserver.h"
#include "platform/common/Model/cStore.h"

#include "platform/common/LogUtils.h"

#include <stdexcept>

namespace Model
{

namespace
{
// Holds the delivery mutex (when immediate observers will run) and then the list mutex, in the
// store's lock order, releasing both in reverse.
class cNotifyLock
{
public:
    cNotifyLock(OmxThreads::Mutex& ioDelivery, cObjectSlot& ioSlot) : fDelivery(ioDelivery), fSlot(ioSlot)
    {
        fDelivering = fSlot.fNumImmediate.load() > 0;
        if (fDelivering)
            fDelivery.lock();
        fSlot.fListMutex.lock();
        if (!fDelivering && fSlot.fNumImmediate.load() > 0)
        {
            // An immediate listener arrived meanwhile: never wait for the delivery mutex while
            // holding a list mutex.
            fSlot.fListMutex.unlock();
            fDelivery.lock();
            fDelivering = true;
            fSlot.fListMutex.lock();
        }
    }
    ~cNotifyLock()
    {
        fSlot.fListMutex.unlock();
        if (fDelivering)
            fDelivery.unlock();
    }
    cNotifyLock(const cNotifyLock&) = delete;
    cNotifyLock& operator=(const cNotifyLock&) = delete;

private:
    OmxThreads::Mutex& fDelivery;
    cObjectSlot& fSlot;
    bool fDelivering;
};

// Fills the first hole, or appends.
void insertItem(std::vector<cNotificationItem*>& ioList, cNotificationItem* iItem)
{
    for (auto& entry : ioList)
    {
        if (!entry)
        {
            entry = iItem;
            return;
        }
    }
    ioList.push_back(iItem);
}

cNotificationItem** findItem(std::vector<cNotificationItem*>& ioList, const cInternalDataPerObserver& iHandle,
                             int iId)
{
    for (auto& entry : ioList)
    {
        if (entry && entry->fHandle == &iHandle && entry->fId.load() == iId)
            return &entry;
    }
    return nullptr;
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
        insertItem(slot.fDeferredListeners, item);
    else
    {
        insertItem(slot.fImmediateListeners, item);
        slot.fNumImmediate.fetch_add(1);
    }
    slot.fNumListeners.fetch_add(1);
}

void cStore::removeListener(const std::shared_ptr<iObserverHandle>& iHandle, int iId)
{
    removeListenerOf(handleOf(iHandle), iId);
}

void cStore::removeListenerOf(cInternalDataPerObserver& iHandle, int iId)
{
    if (!isValidId(iId))
        return;
    if (fMonitorOn.load(std::memory_order_relaxed) && monitorCovers(iId))
        monitorListener(false, iId, iHandle, 0);

    cObjectSlot& slot = fSlots[iId];
    OmxThreads::MutexLock lock(slot.fListMutex);
    bool immediate = false;
    cNotificationItem** entry = findItem(slot.fDeferredListeners, iHandle, iId);
    if (!entry)
    {
        entry = findItem(slot.fImmediateListeners, iHandle, iId);
        immediate = entry != nullptr;
    }
    if (!entry)
        return;
    cNotificationItem* item = *entry;
    *entry = nullptr;
    if (immediate)
        slot.fNumImmediate.fetch_sub(1);
    slot.fNumListeners.fetch_sub(1);
    if (item->fQueued.load())
        item->fId.store(-1); // the handle's next dispatch skips and frees it
    else
        iHandle.freeItem(item);
}

void cStore::notify(int iId)
{
    cObjectSlot& slot = fSlots[iId];
    if (slot.fNumListeners.load() == 0)
        return;
    cNotifyLock lock(fDeliveryMutex, slot);
    // Lengths are read again at each step: an observer may register on this parameter.
    for (size_t i = 0; i < slot.fImmediateListeners.size(); ++i)
    {
        cNotificationItem* item = slot.fImmediateListeners[i];
        if (item)
            item->fTarget->objectChanged(item->fId.load(), item->fUserId);
    }
    for (size_t i = 0; i < slot.fDeferredListeners.size(); ++i)
    {
        cNotificationItem* item = slot.fDeferredListeners[i];
        if (item && item->fId.load() != -1)
            item->fHandle->queue(item);
    }
}

int cStore::dispatchNotifications(const std::shared_ptr<iObserverHandle>& iHandle)
{
    return handleOf(iHandle).dispatch();
}

} // namespace Model
