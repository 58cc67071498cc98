#include "platform/common/Model/cInternalDataPerObserver.h"

#include "platform/common/LogUtils.h"
#include "platform/common/Model/cStore.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <utility>

namespace Model
{

namespace
{
// The smallest power of two above iCount: an item is queued at most once, so the queue never fills.
int queueCapacityFor(int iCount)
{
    uint32_t v = static_cast<uint32_t>(iCount);
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return static_cast<int>(v + 1);
}
} // namespace

cInternalDataPerObserver::cInternalDataPerObserver(cStore& iStore, iObserver* iDefaultTarget, bool iDeferred)
    : iObserverHandle(&iStore), fStore(&iStore), fDefaultTarget(iDefaultTarget), fDeferred(iDeferred),
      fQueue(iDeferred ? queueCapacityFor(kMaxListeners) : 0),
      fDispatchScratch(iDeferred ? std::make_unique_for_overwrite<cNotificationItem*[]>(kMaxListeners)
                                 : nullptr)
{
    if (fDeferred)
        fStore->listDeferredHandle(this);
}

cInternalDataPerObserver::~cInternalDataPerObserver()
{
    if (fDeferred)
        fStore->unlistDeferredHandle(this);
    // Removal takes the first registration of this handle on the id, which may be another item
    // than this one, so each item is removed until it is free.
    for (int c = 0; c < fNumChunks; ++c)
    {
        for (int i = 0; i < kItemsPerChunk; ++i)
        {
            const cNotificationItem& item = fChunks[c][i];
            for (int id = item.fId.load(); id != -1; id = item.fId.load())
            {
                if (!fStore->removeListenerOf(*this, id))
                    break;
            }
        }
    }
}

void cInternalDataPerObserver::addChunk()
{
    const int first = fNumChunks * kItemsPerChunk;
    fNotificationItemsFree.reserve(size_t(first + kItemsPerChunk));
    if (fDispatchScratch)
        std::fill_n(fDispatchScratch.get() + first, kItemsPerChunk, nullptr);
    fChunks[fNumChunks] = std::make_unique<cNotificationItem[]>(kItemsPerChunk);
    // Pushed in order, so the chunk's last item is taken first.
    for (int i = 0; i < kItemsPerChunk; ++i)
        fNotificationItemsFree.push_back(&fChunks[fNumChunks][i]);
    ++fNumChunks;
    fItemsMade.store(fNumChunks * kItemsPerChunk, std::memory_order_relaxed);
    // Pushes go all the way round the queue however few registrations there are, but only its next
    // slots need their pages before anything is queued; the idle turns and the dispatches off the audio
    // thread keep them ahead. A handle no one registers on keeps them all absent. On the audio thread too
    // when a block the audio script makes registers there, which allocates its chunk there anyway.
    if (fDeferred)
        fQueue.prefaultAhead(queueAhead());
}

void cInternalDataPerObserver::prefaultQueueAhead()
{
    const int ahead = queueAhead();
    if (ahead == 0)
        return;
    const uint32_t published = fQueue.getPublished();
    const uint32_t carries = fCarries.load(std::memory_order_relaxed);
    // Pushes come in bursts (a host's writes every block, a restore): twice the last turn's, up to the
    // whole queue, which a handle pushed into that fast walks round soon anyway.
    const int64_t since = int64_t(published - fIdlePublished) + int64_t(carries - fIdleCarries);
    fIdlePublished = published;
    fIdleCarries = carries;
    fQueue.prefaultAhead(int(std::min<int64_t>(std::max<int64_t>(ahead, 2 * since), fQueue.getCapacity())));
}

cNotificationItem* cInternalDataPerObserver::takeFreeItem()
{
    OmxThreads::MutexLock lock(fMutex);
    takeReleased();
    if (fNotificationItemsFree.empty() && fNumChunks < kMaxListeners / kItemsPerChunk)
        addChunk();
    if (fNotificationItemsFree.empty())
        QRV_THROW(
            std::runtime_error("c.fNotificationItemsFree.empty()  (you need to set a higher MaxListeners)"));
    cNotificationItem* item = fNotificationItemsFree.back();
    fNotificationItemsFree.pop_back();
    return item;
}

void cInternalDataPerObserver::clearItem(cNotificationItem* ioItem)
{
    ioItem->fId.store(-1);
    ioItem->fQueued.store(0);
    ioItem->fUserId = 0;
    ioItem->fTarget = nullptr;
    ioItem->fHandle = nullptr;
    ioItem->fFanOut = false;
}

void cInternalDataPerObserver::freeItem(cNotificationItem* ioItem)
{
    clearItem(ioItem);
    OmxThreads::MutexLock lock(fMutex);
    fNotificationItemsFree.push_back(ioItem);
}

void cInternalDataPerObserver::releaseRemoved(cNotificationItem* ioItem)
{
    const bool queued = ioItem->fQueued.fetch_or(cNotificationItem::kRemoved) & cNotificationItem::kQueued;
    // A dispatch that took the item before the mark may be calling its observer, even when a change has
    // queued it again since: wait for it to end, unless it is this thread's own (an observer removing a
    // registration of its handle). A dispatch that starts after the mark finds the item removed.
    const uint32_t running = fDispatches.load();
    if ((running & 1) != 0 && fDispatcher.load(std::memory_order_relaxed) != OmxThreads::currentThreadTag())
    {
        while (fDispatches.load() == running)
            OmxThreads::yield();
    }
    // Queued: the dispatch that takes it frees it. Its id stays as it is: by then the item may be another
    // registration's.
    if (!queued)
        freeItem(ioItem);
}

void cInternalDataPerObserver::takeReleased()
{
    for (cNotificationItem* item = fReleased.exchange(nullptr, std::memory_order_acquire); item;
         item = item->fCarryNext)
        fNotificationItemsFree.push_back(item); // room for every item was reserved
}

void cInternalDataPerObserver::freeFromDispatch(cNotificationItem* ioItem)
{
    clearItem(ioItem);
    cNotificationItem* newest = fReleased.load(std::memory_order_relaxed);
    do
        ioItem->fCarryNext = newest;
    while (!fReleased.compare_exchange_weak(newest, ioItem, std::memory_order_release,
                                            std::memory_order_relaxed));
}

void cInternalDataPerObserver::queue(cNotificationItem* ioItem)
{
    // Already queued: nothing to write. The dispatch clears the mark before it calls the observer, so
    // while the mark is seen the call that reads this change is still to come.
    if ((ioItem->fQueued.load() & cNotificationItem::kQueued) != 0)
        return;
    if ((ioItem->fQueued.fetch_or(cNotificationItem::kQueued) & cNotificationItem::kQueued) == 0)
        push(ioItem);
}

void cInternalDataPerObserver::push(cNotificationItem* iItem)
{
    // Behind items already carried, on any thread: one that carried items while marked real-time and
    // pushes now unmarked (a host's other calls on its audio thread) keeps its own order too.
    if (fCarried.load(std::memory_order_acquire) == nullptr)
    {
        if (!OmxThreads::isRealtimeThread())
        {
            fQueue.push(1, &iItem);
            signal();
            return;
        }
        // The audio thread never waits for another thread (a pusher pre-empted between its reservation
        // and its commit would hold its commit back) and takes no page fault.
        if (fQueue.tryPushPresent(iItem))
        {
            signal();
            return;
        }
    }
    fCarries.fetch_add(1, std::memory_order_relaxed);
    iItem->fCarryStamp = fQueue.getPublished();
    cNotificationItem* newest = fCarried.load(std::memory_order_relaxed);
    do
        iItem->fCarryNext = newest;
    while (
        !fCarried.compare_exchange_weak(newest, iItem, std::memory_order_release, std::memory_order_relaxed));
    signal();
}

int cInternalDataPerObserver::takeCarried(int iTaken)
{
    // The caller saw something carried (mostly nothing is: a load finds that without the exchange's
    // locked write). An item carried after the exchange is left to the next dispatch.
    cNotificationItem* newest = fCarried.exchange(nullptr, std::memory_order_acquire);
    if (!newest)
        return 0;
    int count = 0;
    uint32_t bound = newest->fCarryStamp;
    for (const cNotificationItem* item = newest; item; item = item->fCarryNext)
    {
        ++count;
        if (int32_t(item->fCarryStamp - bound) > 0)
            bound = item->fCarryStamp;
    }
    // Every item is queued at most once, so the queue and the carry list together fit the scratch.
    assert(iTaken + count <= kMaxListeners);
    // A thread may have pushed into the queue after this dispatch popped it and then carried its next
    // item: what the queue published before the last stamp goes first. A thread's pushes after its
    // carried items lie at or above every stamp: it pushes into the queue again only once they are taken.
    const int earlier =
        fQueue.popBelow(bound, kMaxListeners - iTaken - count, fDispatchScratch.get() + iTaken);
    int at = iTaken + earlier + count;
    for (cNotificationItem* item = newest; item; item = item->fCarryNext)
        fDispatchScratch[--at] = item;
    return earlier + count;
}

int cInternalDataPerObserver::deliverTaken(int& ioAt, int iEnd, bool iCallFanOuts)
{
    int calls = 0;
    for (; ioAt < iEnd; ++ioAt)
    {
        cNotificationItem* item = fDispatchScratch[ioAt];
        // Cleared first: a change made from now on, the observer's own included, queues it again.
        const int32_t state = item->fQueued.fetch_and(~cNotificationItem::kQueued);
        if (state & cNotificationItem::kRemoved)
        {
            // Removed while queued: handed back to the free list by the next registration, so that a
            // dispatch (on the audio thread too) takes no lock.
            freeFromDispatch(item);
            continue;
        }
        if (item->fFanOut && !iCallFanOuts)
            continue;
        const int id = item->fId.load();
        item->fTarget->objectChanged(id, item->fUserId);
        ++calls;
    }
    return calls;
}

int cInternalDataPerObserver::deliverInOrder(int iCount, int iTicksAt, int iTicksFrom, bool iCallFanOuts)
{
    const int ticksAt = std::min(iTicksAt, iCount);
    int at = 0;
    int calls = 0;
    bool ticking = false;
    try
    {
        calls += deliverTaken(at, ticksAt, iCallFanOuts);
        ticking = iTicksFrom >= 0;
        if (ticking)
            calls += deliverTicks(iTicksFrom);
        ticking = false;
        calls += deliverTaken(at, iCount, iCallFanOuts);
    }
    catch (...)
    {
        // A tick listener that threw owed those after it itself. A fan-out that threw did the same, and
        // the ticks it stands for go first.
        if (ticking)
            keepOwed(at, iCount, 0, iCallFanOuts);
        else if (at < ticksAt && iTicksFrom >= 0)
        {
            oweTicks(iTicksFrom);
            keepOwed(at + 1, iCount, ticksAt - at - 1, iCallFanOuts);
        }
        else
            keepOwed(at + 1, iCount, 0, iCallFanOuts);
        throw;
    }
    return calls;
}

void cInternalDataPerObserver::keepOwed(int iFrom, int iEnd, int iBeforeTicks, bool iCallFanOuts)
{
    cNotificationItem** scratch = fDispatchScratch.get();
    if (iFrom > 0)
        std::copy(scratch + iFrom, scratch + iEnd, scratch);
    fOwedBeforeTicks = iBeforeTicks;
    fOwedCallFanOuts = iCallFanOuts;
    fOwedItems.store(iEnd - iFrom, std::memory_order_relaxed);
    signal();
}

int cInternalDataPerObserver::deliverOwed()
{
    const int items = fOwedItems.load(std::memory_order_relaxed);
    if (items == 0 && fTicksOwedFrom < 0)
        return 0;
    fOwedItems.store(0, std::memory_order_relaxed);
    return deliverInOrder(items, std::exchange(fOwedBeforeTicks, 0), std::exchange(fTicksOwedFrom, -1),
                          fOwedCallFanOuts);
}

int cInternalDataPerObserver::dispatchQueued()
{
    uint32_t idle = 0;
    if (!beginDispatch(idle))
        return 0;
    const cDispatchEnd end{*this, idle};
    const int owed = deliverOwed();
    // Cleared before anything is taken: an item put in from now on raises it again for the next dispatch.
    fSignalled.exchange(0, std::memory_order_acq_rel);

    // The queue is safe to pop without a lock, and the running count keeps a second dispatch out. Carried
    // items follow what the queue published before they were carried: a thread pushes into the queue again
    // only once its carried items are taken, and those pushes are popped after them. One pass: what comes
    // in after it raised the mark again and goes to the next dispatch.
    int taken = std::max(fQueue.pop(kMaxListeners, fDispatchScratch.get()), 0);
    // A thread that may take faults keeps the queue's pages ahead until its next dispatch.
    if (!OmxThreads::isRealtimeThread())
        fQueue.prefaultAhead(queueAhead());
    if (fPauseForTests)
        fPauseForTests(fPauseContext);
    if (fCarried.load(std::memory_order_relaxed) != nullptr)
        taken += takeCarried(taken);
    return owed + deliverInOrder(taken, taken, -1, true);
}

bool cInternalDataPerObserver::addTick(int iId, int iUserId, iObserver* iTarget,
                                       const std::atomic<bool>* iWhile)
{
    OmxThreads::MutexLock lock(fMutex);
    const int tickId = fTickId.load(std::memory_order_relaxed);
    if (tickId != -1 && tickId != iId)
        QRV_THROW(std::invalid_argument("tick listeners of one handle follow one parameter"));
    if (!fTickRoom)
    {
        fTickRoom = std::make_unique<cTick[]>(kMaxTicks);
        fTicks.store(fTickRoom.get(), std::memory_order_release);
    }
    const int count = fNumTicks.load(std::memory_order_relaxed);
    int at = 0;
    while (at < count &&
           (fTickRoom[at].fTarget.load(std::memory_order_relaxed) != nullptr || fTickRoom[at].fRemoving))
        ++at;
    if (at == kMaxTicks)
        QRV_THROW(std::runtime_error("a handle holds at most 1024 tick listeners"));
    // Before the listener is published: a dispatch that sees it reads the id it follows.
    fTickId.store(iId, std::memory_order_relaxed);
    // A hole is reused only after the removal that made it saw no dispatch still calling its listener.
    fTickRoom[at].fUserId = iUserId;
    fTickRoom[at].fWhile = iWhile ? iWhile : &kAlwaysCalled;
    fTickRoom[at].fTarget.store(iTarget, std::memory_order_release);
    if (at == count)
        fNumTicks.store(count + 1, std::memory_order_release);
    return tickId == -1;
}

void cInternalDataPerObserver::cancelFirstTick(int iId, int iUserId, iObserver* iTarget)
{
    removeTick(iId, iUserId, iTarget);
    OmxThreads::MutexLock lock(fMutex);
    const int count = fNumTicks.load(std::memory_order_relaxed);
    // A listener another thread is still removing holds its place, as it did before its target was
    // cleared up front.
    for (int i = 0; i < count; ++i)
        if (fTickRoom[i].fTarget.load(std::memory_order_relaxed) != nullptr || fTickRoom[i].fRemoving)
            return;
    fTickId.store(-1, std::memory_order_relaxed);
}

bool cInternalDataPerObserver::removeTick(int iId, int iUserId, iObserver* iTarget)
{
    cTick* removed = nullptr;
    {
        OmxThreads::MutexLock lock(fMutex);
        if (!fTickRoom || fTickId.load(std::memory_order_relaxed) != iId)
            return false;
        const int count = fNumTicks.load(std::memory_order_relaxed);
        for (int i = 0; i < count && !removed; ++i)
        {
            cTick& tick = fTickRoom[i];
            if (tick.fTarget.load(std::memory_order_relaxed) == iTarget && tick.fUserId == iUserId)
                removed = &tick;
        }
        if (!removed)
            return false;
        // Sequentially consistent like the dispatch's start: a dispatch that began before this store is
        // seen running and waited for, one that begins after it passes the entry over. Marked, not yet a
        // hole: no registration takes the place while a dispatch may still read it.
        removed->fRemoving = true;
        removed->fTarget.store(nullptr, std::memory_order_seq_cst);
    }
    // Without the lock: an observer of the running dispatch may register on this handle.
    const uint32_t running = fDispatches.load();
    if ((running & 1) != 0 && fDispatcher.load(std::memory_order_relaxed) != OmxThreads::currentThreadTag())
    {
        while (fDispatches.load() == running)
            OmxThreads::yield();
    }
    OmxThreads::MutexLock lock(fMutex);
    removed->fRemoving = false;
    return true;
}

void cInternalDataPerObserver::cTickFanOut::objectChanged(int, int)
{
    fOwner.deliverTicks(0);
}

void cInternalDataPerObserver::oweTicks(int iFrom)
{
    fTicksOwedFrom = iFrom;
    signal();
}

int cInternalDataPerObserver::dispatchWithTicks(uint32_t iMark)
{
    return dispatchWithTicksHere(iMark);
}

int cInternalDataPerObserver::deliverQueuedWithTicks(uint32_t iMark)
{
    const int owed = deliverOwed();
    fSignalled.exchange(0, std::memory_order_acq_rel);
    // One pass, as in dispatchQueued: everything is taken before anything is called, so what the calls
    // queue (a tick's pre-pull writing a parameter of this handle) waits for the next dispatch. What was
    // queued before the mark goes before the ticks, as if they had been queued in their place.
    const bool contended = fCarried.load(std::memory_order_relaxed) != nullptr;
    int before = contended ? 0 : std::max(fQueue.popBelow(iMark, kMaxListeners, fDispatchScratch.get()), 0);
    int taken = before + std::max(fQueue.pop(kMaxListeners - before, fDispatchScratch.get() + before), 0);
    if (fPauseForTests)
        fPauseForTests(fPauseContext);
    if (fCarried.load(std::memory_order_relaxed) != nullptr)
        taken += takeCarried(taken);
    if (contended)
        before = taken;
    return owed + deliverInOrder(taken, before, 0, false);
}

} // namespace Model
