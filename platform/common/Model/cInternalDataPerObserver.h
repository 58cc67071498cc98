#pragma once
// The observer handle of a store: up to 8192 registrations, their free list and, when deferred, the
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
    // kQueued while in its handle's queue (or taken by a dispatch that has not yet looked at it);
    // kRemoved once a removal left it to the dispatch. Changed only by atomic read-modify-writes, so a
    // dispatch and a removal agree on which of them frees it.
    static constexpr int32_t kQueued = 1;
    static constexpr int32_t kRemoved = 2;
    std::atomic<int32_t> fQueued{0};
    // -1 while free.
    std::atomic<int32_t> fId{-1};
    int32_t fUserId = 0;
    iObserver* fTarget = nullptr;
    cInternalDataPerObserver* fHandle = nullptr;
    // The next older item on its handle's carry list while it is carried there, then on its released
    // list if a dispatch finds it removed.
    cNotificationItem* fCarryNext = nullptr;
    // While carried: the queue's published count when it was carried. Its thread's earlier pushes into
    // the queue lie below it.
    uint32_t fCarryStamp = 0;
    // The handle's tick fan-out (see cInternalDataPerObserver::addTick); set before it is listed.
    bool fFanOut = false;
};

class cInternalDataPerObserver final : public iObserverHandle
{
public:
    static constexpr int kMaxListeners = 8192;
    // Registrations are made a page at a time as they are needed: most handles hold a few dozen, and a
    // store makes a handle per script, window and block.
    static constexpr int kItemsPerChunk = 128;
    // Tick listeners a handle can hold.
    static constexpr int kMaxTicks = 1024;

    cInternalDataPerObserver(cStore& iStore, iObserver* iDefaultTarget, bool iDeferred);
    // Removes every registration still alive from the store.
    ~cInternalDataPerObserver() override;

    cStore& getStore() const { return *fStore; }
    bool isDeferred() const { return fDeferred; }
    iObserver* getDefaultTarget() const { return fDefaultTarget; }

    // Takes a free item, making more when all are in use; throws std::runtime_error when all
    // kMaxListeners are. // [any]
    cNotificationItem* takeFreeItem();
    // Makes the item free and returns it to the free list.
    void freeItem(cNotificationItem* ioItem); // [any]
    // Frees an item taken out of the store's lists, once no setter can queue it any more: left to the
    // dispatch when queued, else freed after a dispatch on another thread that may hold it has ended. //
    // [any]
    void releaseRemoved(cNotificationItem* ioItem);
    // Queues the item unless it is queued already (changes coalesce until dispatched). On a real-time
    // thread it never waits: an item the queue does not take at once is carried to the next dispatch.
    void queue(cNotificationItem* ioItem); // [any]
    // Delivers the queued items; see iStore::dispatchNotifications. Inline up to the one load that finds
    // nothing queued, which is what most calls find (the audio thread makes dozens of them a block).
    int dispatch() { return fSignalled.load(std::memory_order_relaxed) != 0 ? dispatchQueued() : 0; } // [any]
    // Whether a dispatch would find items queued. // [any]
    bool hasQueued() const
    {
        return fSignalled.load(std::memory_order_relaxed) != 0 &&
               (fQueue.getCount() != 0 || fCarried.load(std::memory_order_relaxed) != nullptr ||
                fOwedItems.load(std::memory_order_relaxed) != 0);
    }

    // Tick listeners: observers of one parameter that changes every block (the block clock), called in
    // the order they were added (a removal's place is taken by the next). A change of that parameter
    // queues the handle's one fan-out registration, which calls them all; a dispatch with ticks calls
    // them itself, without the queue. Returns true for the first, for which the caller registers
    // getTickFanOut() on iId. Throws std::invalid_argument for another parameter than the first one's,
    // std::runtime_error when kMaxTicks are held. // [message]
    bool addTick(int iId, int iUserId, iObserver* iTarget, const std::atomic<bool>* iWhile = nullptr);
    // Removes the tick listener added with exactly these; once it returns, no dispatch calls it (one
    // running on another thread has ended). False when there is none. // [message]
    bool removeTick(int iId, int iUserId, iObserver* iTarget);
    // Undoes the addTick that returned true when the fan-out could not be registered. // [message]
    void cancelFirstTick(int iId, int iUserId, iObserver* iTarget);
    iObserver* getTickFanOut() { return &fTickFanOut; }
    // Where the tick of a block falls among the queued changes: take it before the tick's write.
    uint32_t getMark() const { return fQueue.getPublished(); } // [audio]
    // A dispatch for a block whose tick changed after iMark was taken: what was queued before the mark,
    // then the tick listeners, then the rest. The fan-out, if a write queued it, is dropped: its ticks
    // are these. When the queue was contended (items carried) everything taken goes before the ticks.
    // Like every dispatch, it starts with what an observer's throw left owed. // [audio]
    int dispatchWithTicks(uint32_t iMark);
    // dispatchWithTicks of iFirst, then of iSecond: the block step's two handles, every block, inline in
    // its caller. When the first throws, the second is not dispatched. // [audio]
    [[gnu::always_inline]] static void dispatchBothWithTicks(cInternalDataPerObserver& iFirst,
                                                             uint32_t iFirstMark,
                                                             cInternalDataPerObserver& iSecond,
                                                             uint32_t iSecondMark)
    {
        iFirst.dispatchWithTicksHere(iFirstMark);
        iSecond.dispatchWithTicksHere(iSecondMark);
    }

    // Keeps the queue's pages present ahead of its write position, for at least twice the registrations
    // made and twice what was pushed since the last turn, so that a real-time setter (which carries an
    // item rather than write a slot whose page is absent) finds the queue's next slots ready. The store's
    // idle turn, for each deferred handle, one turn at a time. // [message]
    void prefaultQueueAhead();

    // The queue itself, for tests that hold a push half-way. A test's pusher that commits into it
    // directly then raises the mark, as push does.
    cLockFreeFifo<cNotificationItem*>& getQueueForTests() { return fQueue; }
    void signalForTests() { signal(); }
    // Called by each dispatch between popping the queue and taking the carried items, so that tests can
    // change parameters in that window (none: no call).
    using tPauseForTests = void (*)(void* iContext);
    void setDispatchPauseForTests(tPauseForTests iPause, void* iContext)
    {
        fPauseForTests = iPause;
        fPauseContext = iContext;
    }

private:
    // Makes the item free (id -1, not queued, no target, no handle).
    static void clearItem(cNotificationItem* ioItem); // [any]
    int dispatchQueued();                             // [any]
    // Marks a dispatch running; false when one already is. The dispatch ends with endDispatch(iIdle).
    // Inline in each dispatch: the block handles are dispatched twice every block.
    [[gnu::always_inline]] bool beginDispatch(uint32_t& oIdle)
    {
        // One exchange both keeps a second dispatch out and marks this one running (odd), as the
        // removal's mark is seen by it or sees it. Until the count is even again only this thread writes
        // it, so the end is a plain release.
        oIdle = fDispatches.load(std::memory_order_relaxed);
        if ((oIdle & 1) != 0 || !fDispatches.compare_exchange_strong(oIdle, oIdle + 1))
            return false;
        fDispatcher.store(OmxThreads::currentThreadTag(), std::memory_order_relaxed);
        return true;
    }
    void endDispatch(uint32_t iIdle)
    {
        fDispatcher.store(nullptr, std::memory_order_relaxed);
        fDispatches.store(iIdle + 2, std::memory_order_release);
    }
    // Ends the dispatch begun with fIdle when it goes, however the dispatch leaves.
    struct cDispatchEnd
    {
        cInternalDataPerObserver& fHandle;
        uint32_t fIdle;
        ~cDispatchEnd() { fHandle.endDispatch(fIdle); }
    };
    // dispatchWithTicks, inline in it and in dispatchBothWithTicks.
    [[gnu::always_inline]] int dispatchWithTicksHere(uint32_t iMark)
    {
        uint32_t idle = 0;
        if (!beginDispatch(idle))
            return 0;
        const cDispatchEnd end{*this, idle};
        // Most blocks queue nothing on the block handles but their ticks.
        if (fSignalled.load(std::memory_order_relaxed) == 0)
            return deliverTicks(0);
        return deliverQueuedWithTicks(iMark);
    }
    // Calls the items of the dispatch scratch from ioAt up to iEnd (see dispatchQueued); fan-outs only
    // when iCallFanOuts. ioAt follows the item being called, so that a throw leaves it at the thrower.
    int deliverTaken(int& ioAt, int iEnd, bool iCallFanOuts);
    // Calls the first iCount items of the dispatch scratch with, unless iTicksFrom is -1, the tick
    // listeners from the iTicksFrom-th on after the first iTicksAt of them. When an observer throws, what
    // is left is owed to the next dispatch in the same order, so changes made meanwhile stay behind it.
    int deliverInOrder(int iCount, int iTicksAt, int iTicksFrom, bool iCallFanOuts);
    // Keeps the items iFrom..iEnd of the dispatch scratch for the next dispatch, at the scratch's start:
    // still marked queued, so no change queues them again before they are called. Tick listeners owed as
    // well go after the first iBeforeTicks of them.
    void keepOwed(int iFrom, int iEnd, int iBeforeTicks, bool iCallFanOuts);
    // Calls what a throw left owed, items and tick listeners, in their order; inside a running dispatch,
    // before it takes anything.
    int deliverOwed();
    // dispatchWithTicks past its start when something is queued or owed: the common case, nothing but
    // the ticks, stays short without it.
    [[gnu::noinline]] int deliverQueuedWithTicks(uint32_t iMark);
    // Calls the tick listeners from the iFrom-th on; inside a running dispatch. When one throws, those
    // after it are owed. Inline in the dispatches (the block handles' every block).
    [[gnu::always_inline]] int deliverTicks(int iFrom);
    // Makes the next dispatch begin with the tick listeners from the iFrom-th on.
    void oweTicks(int iFrom);
    // Moves the items a dispatch released into the free list; fMutex held.
    void takeReleased();
    // Makes an item a dispatch found removed free and puts it on the released list, without a lock. //
    // [any]
    void freeFromDispatch(cNotificationItem* ioItem);
    // Puts an item marked queued into the queue: waiting behind earlier pushers, or on a real-time
    // thread, carrying it when the queue does not take it at once; behind carried items, carrying it
    // on any thread. // [any]
    void push(cNotificationItem* iItem);
    // Raises fSignalled once an item is in the queue or carried. An exchange, so that a dispatch that
    // reads any later pusher's mark also sees this pusher's item.
    void signal() { fSignalled.exchange(1, std::memory_order_release); }
    // Moves the carried items into the dispatch scratch from iTaken on, oldest first, behind the queue's
    // items that were published before any of them was carried; returns how many in all.
    int takeCarried(int iTaken);
    // Makes the next chunk of items free; fMutex held. A deferred handle's queue gets its pages ahead for
    // the registrations made.
    void addChunk();
    // The queue entries kept present ahead of its write position for the registrations made: between
    // two prefaults of a thread that dispatches, each is pushed at most twice (once before a dispatch
    // takes it and once after).
    int queueAhead() const { return 2 * fItemsMade.load(std::memory_order_relaxed); }

    cStore* fStore;
    iObserver* fDefaultTarget;
    bool fDeferred;
    OmxThreads::Mutex fMutex; // guards fNotificationItemsFree and the making of chunks
    std::unique_ptr<cNotificationItem[]> fChunks[kMaxListeners / kItemsPerChunk];
    // Chunks made; read without the mutex only by the destructor.
    int fNumChunks = 0;
    // The items those chunks hold, for the queue's prefaults on other threads.
    std::atomic<int32_t> fItemsMade{0};
    // Room for every item made, so that returning one never allocates.
    std::vector<cNotificationItem*> fNotificationItemsFree;
    cLockFreeFifo<cNotificationItem*> fQueue;
    // The newest item that a real-time thread could not push at once (a pusher on another thread was
    // between its reservation and its commit, or the next slot's page is not yet present), linked to the
    // older ones through fCarryNext. Each item is queued at most once and carries its own link, so the
    // list never fills and never allocates. While it holds anything, every push joins it, so the dispatch
    // keeps each thread's own order.
    std::atomic<cNotificationItem*> fCarried{nullptr};
    // Items ever carried, for the idle turn's measure of what the queue is asked to take.
    std::atomic<uint32_t> fCarries{0};
    // The queue's published count and fCarries at the last idle turn; written by the turns alone.
    uint32_t fIdlePublished = 0;
    uint32_t fIdleCarries = 0;
    // Raised after each push or carry, cleared by a dispatch before it takes what is queued: 0 means there
    // is nothing to deliver. Raised spuriously at worst (an item taken by the dispatch that cleared it).
    std::atomic<uint32_t> fSignalled{0};
    // The newest item a dispatch found removed while queued, linked to the older ones through fCarryNext
    // (off the carry list by then), on its way back to the free list, which takes the whole list at once.
    // A list rather than a ring: a ring's slots are written in turn, each page first by whichever
    // dispatch (the audio thread's) reaches it.
    std::atomic<cNotificationItem*> fReleased{nullptr};
    // Room for kMaxListeners items; its pages are touched as chunks are made, on the registering thread
    // rather than in a dispatch.
    std::unique_ptr<cNotificationItem*[]> fDispatchScratch;
    // Raised as each dispatch starts and again as it ends (odd while one runs), so only one runs at a
    // time: a dispatch from inside one of this handle's own deliveries would reuse the scratch array. A
    // removal on another thread waits for the dispatch it saw running to end, not for a pause between
    // dispatches.
    std::atomic<uint32_t> fDispatches{0};
    // The thread of the running dispatch (OmxThreads::currentThreadTag), written by it alone: a thread
    // reads its own tag here only while it is the one dispatching.
    std::atomic<const void*> fDispatcher{nullptr};
    // The gate of a tick listener added without one.
    static inline const std::atomic<bool> kAlwaysCalled{true};
    // The tick listeners: room for kMaxTicks, made with the first; a removed one leaves a null target.
    // A dispatch checks only the target and the gate, never null, of each.
    struct cTick
    {
        std::atomic<iObserver*> fTarget{nullptr};
        int fUserId = 0;
        // Called only while this is raised; written with fUserId.
        const std::atomic<bool>* fWhile = &kAlwaysCalled;
        // Removed while a dispatch may still read it: its place is not yet taken. Under fMutex.
        bool fRemoving = false;
    };
    struct cTickFanOut final : iObserver
    {
        explicit cTickFanOut(cInternalDataPerObserver& iOwner) : fOwner(iOwner) {}
        void objectChanged(int, int) override; // [any]
        cInternalDataPerObserver& fOwner;
    };
    std::unique_ptr<cTick[]> fTickRoom; // written under fMutex
    std::atomic<cTick*> fTicks{nullptr};
    std::atomic<int32_t> fNumTicks{0}; // entries in use or left as holes
    std::atomic<int32_t> fTickId{-1};
    cTickFanOut fTickFanOut{*this};
    // The first tick listener a throw left uncalled (-1: none); read and written inside dispatches only.
    int fTicksOwedFrom = -1;
    // Items a throw left uncalled, at the start of the dispatch scratch: written inside dispatches only,
    // read by hasQueued. Owed tick listeners go after the first fOwedBeforeTicks of them; fan-outs among
    // them are called only when fOwedCallFanOuts (not when the ticks were delivered in their place).
    std::atomic<int32_t> fOwedItems{0};
    int fOwedBeforeTicks = 0;
    bool fOwedCallFanOuts = true;
    tPauseForTests fPauseForTests = nullptr;
    void* fPauseContext = nullptr;
};

inline int cInternalDataPerObserver::deliverTicks(int iFrom)
{
    const cTick* ticks = fTicks.load(std::memory_order_acquire);
    if (!ticks)
        return 0;
    const int id = fTickId.load(std::memory_order_relaxed);
    const int count = fNumTicks.load(std::memory_order_acquire);
    int calls = 0;
    for (int i = iFrom; i < count; ++i)
    {
        // Sequentially consistent like the removal's mark and the dispatch's start.
        iObserver* target = ticks[i].fTarget.load(std::memory_order_seq_cst);
        if (!target || !ticks[i].fWhile->load(std::memory_order_acquire))
            continue;
        try
        {
            target->objectChanged(id, ticks[i].fUserId);
        }
        catch (...)
        {
            oweTicks(i + 1);
            throw;
        }
        ++calls;
    }
    return calls;
}

} // namespace Model
