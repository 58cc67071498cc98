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
} // namespace

std::shared_ptr<iObserverHandle> cStore::createObserverHandle(iObserver* iDefaultTarget, bool iImmediate)
{
    return std::make_shared<cInternalDataPerObserver>(*this, iDefaultTarget, !iImmediate);
}

void cStore::refuseHandle()
{
    QRV_THROW(std::runtime_error("observer handle missing or made by another store"));
}

void cStore::addListener(const std::shared_ptr<iObserverHandle>& iHandle, int iId, int iUserId,
                         iObserver* iTarget)
{
    cInternalDataPerObserver& handle = handleOf(iHandle);
    if (!isValidId(iId))
        QRV_THROW(std::runtime_error("addListener() no such model param id: " + std::to_string(iId)));
    addRegistration(handle, iId, iUserId, iTarget, false);
}

void cStore::addTickListener(const std::shared_ptr<iObserverHandle>& iHandle, int iId, int iUserId,
                             iObserver* iTarget, const std::atomic<bool>* iWhile)
{
    cInternalDataPerObserver& handle = handleOf(iHandle);
    if (!isValidId(iId))
        QRV_THROW(std::runtime_error("addTickListener() no such model param id: " + std::to_string(iId)));
    if (!handle.isDeferred())
        QRV_THROW(std::invalid_argument("tick listeners need a deferred handle"));
    iObserver* target = iTarget ? iTarget : handle.getDefaultTarget();
    if (fMonitorOn.load(std::memory_order_relaxed) && monitorCovers(iId))
        monitorListener(true, iId, handle, iUserId);
    if (!handle.addTick(iId, iUserId, target, iWhile))
        return;
    try
    {
        addRegistration(handle, iId, 0, handle.getTickFanOut(), true);
    }
    catch (...)
    {
        // Not registered after all (its caller frees it), and the next one makes the registration again.
        handle.cancelFirstTick(iId, iUserId, target);
        throw;
    }
}

bool cStore::removeTickListenerOf(const std::shared_ptr<iObserverHandle>& iHandle, int iId, int iUserId,
                                  iObserver* iTarget)
{
    cInternalDataPerObserver& handle = handleOf(iHandle);
    if (isValidId(iId) && fMonitorOn.load(std::memory_order_relaxed) && monitorCovers(iId))
        monitorListener(false, iId, handle, iUserId);
    return handle.removeTick(iId, iUserId, iTarget ? iTarget : handle.getDefaultTarget());
}

void cStore::addRegistration(cInternalDataPerObserver& iHandle, int iId, int iUserId, iObserver* iTarget,
                             bool iFanOut)
{
    // A tick fan-out stands for the tick listeners, which are logged instead.
    if (!iFanOut && fMonitorOn.load(std::memory_order_relaxed) && monitorCovers(iId))
        monitorListener(true, iId, iHandle, iUserId);

    cNotificationItem* item = iHandle.takeFreeItem();
    item->fTarget = iTarget ? iTarget : iHandle.getDefaultTarget();
    item->fHandle = &iHandle;
    item->fUserId = iUserId;
    item->fFanOut = iFanOut;
    item->fId.store(iId);

    cObjectSlot& slot = fSlots[iId];
    OmxThreads::MutexLock lock(slot.fListMutex);
    if (iHandle.isDeferred())
    {
        slot.fDeferredListeners.insert(item);
        slot.fNumDeferred.fetch_add(1);
        if (!iFanOut)
            slot.fNumDeferredBesidesFanOuts.fetch_add(1);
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
    cObjectSlot& slot = fSlots[iId];
    auto ofThisHandle = [&](const cNotificationItem& iItem)
    { return iItem.fHandle == &iHandle && iItem.fId.load() == iId && iMatches(iItem); };
    cListenerList<cNotificationItem>::cRemoval removal;
    {
        OmxThreads::MutexLock lock(slot.fListMutex);
        if (iHandle.isDeferred())
        {
            removal = slot.fDeferredListeners.removeFirst(ofThisHandle);
            if (removal.fItem)
            {
                // Each write reads one of the counts, so their order does not matter.
                if (!removal.fItem->fFanOut)
                    slot.fNumDeferredBesidesFanOuts.fetch_sub(1);
                slot.fNumDeferred.fetch_sub(1);
            }
        }
        else
        {
            removal = slot.fImmediateListeners.removeFirst(ofThisHandle);
            if (removal.fItem)
                slot.fNumImmediate.fetch_sub(1);
        }
    }
    // A tick fan-out stands for the tick listeners, which were logged as they went.
    if ((!removal.fItem || !removal.fItem->fFanOut) && fMonitorOn.load(std::memory_order_relaxed) &&
        monitorCovers(iId))
        monitorListener(false, iId, iHandle, iUserId);
    if (!removal.fItem)
        return false;
    // No setter calls or queues the registration from here on; the visits under way are waited for with
    // no lock held, since a visited observer may register on this parameter. With a deferred one's
    // running dispatch on another thread waited for too, the observer is never called once this returns.
    // Two threads that each remove, from inside an observer, the registration the other is visiting would
    // wait for each other; no observer here does.
    cListenerList<cNotificationItem>::finishRemoval(removal);
    if (iHandle.isDeferred())
        iHandle.releaseRemoved(removal.fItem);
    else
        iHandle.freeItem(removal.fItem);
    return true;
}

void cStore::notifyListeners(const cObjectSlot& iSlot, bool iImmediate, bool iDeferred, bool iFanOuts)
{
    if (iImmediate)
        iSlot.fImmediateListeners.forEach(
            [](cNotificationItem* iItem)
            {
                const int id = iItem->fId.load();
                if (id != -1)
                    iItem->fTarget->objectChanged(id, iItem->fUserId);
            });
    if (iDeferred)
        iSlot.fDeferredListeners.forEach(
            [iFanOuts](cNotificationItem* iItem)
            {
                if (iItem->fId.load() != -1 && (iFanOuts || !iItem->fFanOut))
                    iItem->fHandle->queue(iItem);
            });
}

bool cStore::setTickAfterFirstTry(int iId, float iValue, uint64_t iOld)
{
    const bool published = fSlots[iId].publishFloatFurther(iValue, fRetiredStrings, iOld);
    if (published)
        notify(iId, false);
    else
        fGivenUpWrites.fetch_add(1, std::memory_order_relaxed);
    return published;
}

bool cStore::setTickSlowly(int iId, float iValue)
{
    cObjectSlot& slot = fSlots[iId];
    if (slot.keepsFloat(iValue))
    {
        if (fMonitorOn.load(std::memory_order_relaxed))
            setFloatSlowly(iId, iValue);
        return false;
    }
    // The monitor's road queues the fan-outs as well; the dispatch with ticks passes them over.
    if (fMonitorOn.load(std::memory_order_relaxed))
    {
        setValue(iId, cValue(iValue));
        return true;
    }
    const bool published = slot.publishFloat(iValue, fRetiredStrings);
    if (published)
        notify(iId, false);
    else
        fGivenUpWrites.fetch_add(1, std::memory_order_relaxed);
    return published;
}

bool cStore::hasPendingNotifications(const std::shared_ptr<iObserverHandle>& iHandle) const
{
    return handleOf(iHandle).hasQueued();
}

} // namespace Model
