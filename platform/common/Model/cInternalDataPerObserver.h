#pragma once
// The observer handle of a store: its 8192 registrations, their free list and, when deferred, the
// lock-free queue of registrations whose parameters changed since the last dispatch.
#include "platform/common/LockFree.h"
#include "platform/common/Model/iObserver.h"
#include "platform/common/Model/iObserverHandle.h"
#include "platform/common/OmxThreads.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Model
{

class cStore;
class cInternalDataPerObserver;

// One registration: free (id -1, no handle), registered, or registered and queued.
struct cNotificationItem
{
    std::atomic<int32_t> fQueued{0};
    // -1 while free, or after removal while still queued.
    std::atomic<int32_t> fId{-1};
    int32_t fUserId = 0;
    iObserver* fTarget = nullptr;
    cInternalDataPerObserver* fHandle = nullptr;
};

class cInternalDataPerObserver final : public iObserverHandle
{
public:
    static constexpr int kMaxListeners = 8192;

    cInternalDataPerObserver(cStore& iStore, iObserver* iDefaultTarget, bool iDeferred);
    // Removes every registration still alive from the store.
    ~cInternalDataPerObserver() override;

    cStore& getStore() const { return *fStore; }
    bool isDeferred() const { return fDeferred; }
    iObserver* getDefaultTarget() const { return fDefaultTarget; }

    // Takes a free item; throws std::runtime_error when all are in use.
    cNotificationItem* takeFreeItem(); // [any]
    // Makes the item free and returns it to the free list.
    void freeItem(cNotificationItem* ioItem); // [any]
    // Queues the item unless it is queued already (changes coalesce until dispatched).
    void queue(cNotificationItem* ioItem); // [any]
    // Delivers the queued items; see iStore::dispatchNotifications.
    int dispatch(); // [any]

private:
    // Makes the item free (id -1, not queued, no target, no handle).
    static void clearItem(cNotificationItem* ioItem); // [any]
    // Moves the items a dispatch released into the free list; fMutex held.
    void takeReleased();
    // Puts items taken by a dispatch back at the end of the queue, still marked queued.
    void requeue(cNotificationItem* const* iItems, int iCount);

    cStore* fStore;
    iObserver* fDefaultTarget;
    bool fDeferred;
    OmxThreads::Mutex fMutex; // guards fNotificationItemsFree
    std::unique_ptr<cNotificationItem[]> fItems;
    std::vector<cNotificationItem*> fNotificationItemsFree;
    cLockFreeFifo<cNotificationItem*> fQueue;
    // Items a dispatch found removed while queued, on their way back to the free list.
    cLockFreeFifo<cNotificationItem*> fReleased;
    std::unique_ptr<cNotificationItem*[]> fDispatchScratch;
    // A dispatch from inside one of this handle's own deliveries would reuse the scratch array.
    std::atomic<bool> fDispatching{false};
};

} // namespace Model
