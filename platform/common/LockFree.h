#pragma once
// cLockFreeFifo: the bounded multi-producer, multi-consumer ring through which threads hand items to
// each other without a lock.
#include "platform/common/OmxThreads.h"
#include "platform/common/PageMemory.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

// Pushers reserve a range of slots on fWriteReserve, copy, then publish on fWriteCommit in reservation
// order; poppers do the same on fReadReserve and fReadCommit. The counters are unsigned and only grow:
// every comparison is a difference modulo 2^32, so running past 2^32 is harmless. Counter value n lives
// in slot n & (capacity - 1). A full ring holds capacity items.
template <typename T> class cLockFreeFifo
{
    static_assert(std::is_trivially_copyable_v<T>, "items are copied bit for bit");

public:
    // iCapacity: a power of two (0 gives a ring that holds nothing).
    explicit cLockFreeFifo(int iCapacity) : cLockFreeFifo(iCapacity, 0) {}
    // A ring whose slots stay untouched (their pages absent) until prefault() or their first use: a large
    // ring that a boot makes and only real-time code fills needs its pages first when processing is
    // prepared, not at boot.
    struct cUntouched
    {
    };
    cLockFreeFifo(int iCapacity, cUntouched)
        : fCapacity(iCapacity), fItems(MakeUntouchedArray<T>(size_t(iCapacity))), fReadReserve(0),
          fWriteCommit(0), fReadCommit(0), fWriteReserve(0)
    {
        assert(iCapacity >= 0 && iCapacity <= (1 << 30) && (iCapacity & (iCapacity - 1)) == 0);
    }
    ~cLockFreeFifo() = default;
    cLockFreeFifo(const cLockFreeFifo&) = delete;
    cLockFreeFifo& operator=(const cLockFreeFifo&) = delete;

    // Appends up to iCount items in order; returns how many went in (0 when full). Never blocks on a
    // full ring, but yields while an earlier pusher finishes its copy.
    int push(int iCount, const T* iItems) // [any]
    {
        uint32_t c = 0;
        int n = reserveWrite(iCount, c);
        if (n > 0)
            publishWrite(c, n, iItems);
        return n;
    }

    // The push of a thread that must never wait for another: it reserves only while no other pusher is
    // between its reservation and its commit, so its own commit is never held back. Returns how many
    // went in: 0 when the ring is full or another pusher is busy (the caller counts and gives up).
    int tryPush(int iCount, const T* iItems) // [audio]
    {
        uint32_t c = 0;
        const int n = tryReserveWrite(iCount, c);
        if (n > 0)
        {
            copyIn(c, n, iItems);
            fWriteCommit.store(c + uint32_t(n), std::memory_order_release);
        }
        return n;
    }
    // tryPush of one item, stored without a copy call: most pushes carry one (a notification).
    bool tryPush(const T& iItem) // [audio]
    {
        return tryPushOne(iItem, false);
    }
    // tryPush of one item that also gives up when its slot's page was not made present by prefault,
    // prefaultAhead or an earlier push: the first write to a page takes a fault. // [audio]
    bool tryPushPresent(const T& iItem) { return tryPushOne(iItem, true); }

    // Takes up to iMaxCount of the oldest items into oItems, or discards them when oItems is null;
    // returns how many (0 when empty).
    int pop(int iMaxCount, T* oItems) // [any]
    {
        return popWhile(iMaxCount, oItems, [this](uint32_t iAt) { return publishedFrom(iAt); });
    }

    // The running count of items ever published, modulo 2^32: every item whose push returned before
    // the call lies below it. // [any]
    uint32_t getPublished() const { return fWriteCommit.load(std::memory_order_acquire); }

    // Pops like pop, but only items below iBound, a count getPublished() returned. // [any]
    int popBelow(uint32_t iBound, int iMaxCount, T* oItems)
    {
        return popWhile(iMaxCount, oItems,
                        [this, iBound](uint32_t iAt)
                        { return std::min<int64_t>(int32_t(iBound - iAt), publishedFrom(iAt)); });
    }

    // Items published and not yet claimed by a popper (write commit − read reserve).
    int getCount() const // [any]
    {
        uint32_t b = fReadReserve.load(std::memory_order_acquire); // first: the write commit never trails it
        return int(int32_t(fWriteCommit.load(std::memory_order_acquire) - b));
    }

    int getCapacity() const { return fCapacity; } // [any]

    // Makes the slots' pages present, keeping what they hold; cheap once they are. Before processing
    // starts: other threads may push and pop meanwhile. // [any]
    void prefault()
    {
        PrefaultPagesHolding(fItems.get(), size_t(fCapacity) * sizeof(T));
        fAllPresent.store(true, std::memory_order_release);
    }
    // Makes present the pages of the slots that the next iAhead pushed items take, counted from the write
    // position; what an earlier call made present is not asked for again. For a large ring that a
    // real-time pusher fills through tryPushPresent, most of which no push reaches soon. Never on the
    // audio thread; other threads may push and pop meanwhile. // [any]
    void prefaultAhead(int iAhead)
    {
        if (fAllPresent.load(std::memory_order_acquire) || iAhead <= 0)
            return;
        const uint32_t at = fWriteReserve.load(std::memory_order_acquire);
        const uint32_t target = at + uint32_t(std::min(iAhead, int(fCapacity)));
        uint32_t present = fPresentTo.load(std::memory_order_acquire);
        if (int32_t(target - present) <= 0)
            return;
        // Every slot below the write position was written, so its page is present: a whole round
        // written or asked for leaves nothing to do ever again.
        if (uint32_t(target - fFirst) >= uint32_t(fCapacity))
            return prefault();
        const uint32_t from = int32_t(present - at) > 0 ? present : at;
        const uint32_t slot = from & mask();
        const uint32_t count = target - from;
        const uint32_t first = std::min(count, uint32_t(fCapacity) - slot);
        PrefaultPagesHolding(&fItems[slot], size_t(first) * sizeof(T));
        if (count > first)
            PrefaultPagesHolding(&fItems[0], size_t(count - first) * sizeof(T));
        // Published once present. Calls on two threads keep the further end: each covered the way to it
        // from a write position at or behind today's.
        while (int32_t(target - present) > 0 &&
               !fPresentTo.compare_exchange_weak(present, target, std::memory_order_release,
                                                 std::memory_order_acquire))
        {
        }
    }

    // Rebuilds this ring with iNewCapacity slots holding iSource's pending items, oldest first (those
    // beyond the new capacity are dropped). iSource may be this ring. Set-up time only: no other thread
    // may use either ring meanwhile.
    void grow(cLockFreeFifo& iSource, int iNewCapacity)
    {
        cLockFreeFifo temp(iNewCapacity);
        for (uint32_t i = iSource.fReadReserve; i != iSource.fWriteCommit; ++i)
            temp.push(1, &iSource.fItems[i & iSource.mask()]);
        std::swap(fCapacity, temp.fCapacity);
        std::swap(fItems, temp.fItems);
        fReadReserve = temp.fReadReserve.exchange(fReadReserve);
        fWriteCommit = temp.fWriteCommit.exchange(fWriteCommit);
        fReadCommit = temp.fReadCommit.exchange(fReadCommit);
        fWriteReserve = temp.fWriteReserve.exchange(fWriteReserve);
        // The new slots: those the pending items were copied into are present, the rest not yet.
        fFirst = 0;
        fPresentTo.store(fWriteReserve.load());
        fAllPresent.store(false);
    }

protected:
    // All four counters start at iStart instead of 0, so tests can run the ring across the wrap.
    cLockFreeFifo(int iCapacity, uint32_t iStart)
        : fCapacity(iCapacity), fItems(MakePrefaultedArray<T>(size_t(iCapacity), false)), fFirst(iStart),
          fPresentTo(iStart), fReadReserve(iStart), fWriteCommit(iStart), fReadCommit(iStart),
          fWriteReserve(iStart)
    {
        assert(iCapacity >= 0 && iCapacity <= (1 << 30) && (iCapacity & (iCapacity - 1)) == 0);
    }

    const T* slots() const { return fItems.get(); }

    // The two halves of push, apart so that tests can hold a reservation as a pusher pre-empted between
    // them does. Claims up to iCount slots (0: full) starting at oStart.
    int reserveWrite(int iCount, uint32_t& oStart)
    {
        return reserve(
            fWriteReserve, iCount, oStart,
            [this](uint32_t iAt)
            { return int64_t(fCapacity) - int32_t(iAt - fReadCommit.load(std::memory_order_acquire)); });
    }
    // Fills the claimed slots and publishes them once every earlier reserver has.
    void publishWrite(uint32_t iStart, int iCount, const T* iItems)
    {
        copyIn(iStart, iCount, iItems);
        commit(fWriteCommit, iStart, iCount);
    }

private:
    uint32_t mask() const { return uint32_t(fCapacity) - 1; }

    [[gnu::always_inline]] bool tryPushOne(const T& iItem, bool iPresentOnly)
    {
        uint32_t c = 0;
        if (tryReserveWrite(1, c, iPresentOnly) != 1)
            return false;
        fItems[c & mask()] = iItem;
        fWriteCommit.store(c + 1, std::memory_order_release);
        return true;
    }

    // tryPush's reservation of up to iCount slots from oStart on, made only while no other pusher is
    // between its reservation and its commit: nobody reserved before oStart and the commit stands there,
    // and only this pusher moves it on, so its commit is a release store.
    int tryReserveWrite(int iCount, uint32_t& oStart, bool iPresentOnly = false)
    {
        oStart = fWriteReserve.load(std::memory_order_acquire);
        if (oStart != fWriteCommit.load(std::memory_order_acquire))
            return 0;
        if (iPresentOnly && !isPresentBelow(oStart + uint32_t(iCount)))
            return 0;
        const int64_t free =
            int64_t(fCapacity) - int32_t(oStart - fReadCommit.load(std::memory_order_acquire));
        const int n = int(std::min<int64_t>(iCount, free));
        // A failed exchange means another pusher reserved meanwhile: give up rather than wait behind it.
        if (n <= 0 || !fWriteReserve.compare_exchange_strong(oStart, oStart + uint32_t(n)))
            return 0;
        return n;
    }

    // Whether the slots of every counter below iEnd from the write position on are known present. A
    // prefaultAhead publishes no more than a round ahead of the write position, so a count further than
    // half the counters' range behind lies a round or more behind a write position that moved past it,
    // all of whose slots were written.
    bool isPresentBelow(uint32_t iEnd) const
    {
        return fAllPresent.load(std::memory_order_relaxed) ||
               int32_t(fPresentTo.load(std::memory_order_acquire) - iEnd) >= 0;
    }

    int64_t publishedFrom(uint32_t iAt) const
    {
        return int32_t(fWriteCommit.load(std::memory_order_acquire) - iAt);
    }

    // Pops up to iMaxCount items, as many as iAvailable(first counter) allows.
    template <typename Available> int popWhile(int iMaxCount, T* oItems, Available iAvailable)
    {
        uint32_t b = 0;
        int k = reserve(fReadReserve, iMaxCount, b, iAvailable);
        if (k > 0)
        {
            if (oItems)
                copyOut(b, k, oItems);
            commit(fReadCommit, b, k);
        }
        return k;
    }

    // Claims up to iWant counters from ioReserve, as many as iAvailable(start) allows, retrying (with
    // a yield) while other threads move it; returns the number claimed (0: none) and its start.
    template <typename Available>
    static int reserve(std::atomic<uint32_t>& ioReserve, int iWant, uint32_t& oStart, Available iAvailable)
    {
        for (;;)
        {
            oStart = ioReserve.load(std::memory_order_acquire);
            int n = int(std::min<int64_t>(iWant, iAvailable(oStart)));
            if (n <= 0)
                return 0;
            if (ioReserve.compare_exchange_strong(oStart, oStart + uint32_t(n)))
                return n;
            OmxThreads::yield();
        }
    }

    // Copies n items into the slots of counters c.., in at most two runs around the end of the array.
    void copyIn(uint32_t c, int n, const T* iItems)
    {
        uint32_t slot = c & mask();
        int first = std::min(n, int(uint32_t(fCapacity) - slot));
        std::copy_n(iItems, first, &fItems[slot]);
        std::copy_n(iItems + first, n - first, &fItems[0]);
    }

    void copyOut(uint32_t b, int k, T* oItems) const
    {
        uint32_t slot = b & mask();
        if (k == 1)
        {
            *oItems = fItems[slot];
            return;
        }
        int first = std::min(k, int(uint32_t(fCapacity) - slot));
        std::copy_n(&fItems[slot], first, oItems);
        std::copy_n(&fItems[0], k - first, oItems + first);
    }

    // Publishes [from, from + n) once every earlier reserver has published, so commits keep the
    // reservation order and no slot is read before it is written (or reused before it is read).
    static void commit(std::atomic<uint32_t>& ioCounter, uint32_t iFrom, int iCount)
    {
        uint32_t expected = iFrom;
        while (!ioCounter.compare_exchange_weak(expected, iFrom + uint32_t(iCount)))
        {
            expected = iFrom;
            OmxThreads::yield();
        }
    }

    // Each counter on its own cache line: pushers and poppers on different cores would otherwise
    // invalidate each other's line on every reservation.
    static constexpr size_t kLine = 64;

    int32_t fCapacity;
    tPrefaultedArray<T> fItems;
    // The counters start here: with a whole round written after it, every slot has been.
    uint32_t fFirst = 0;
    // The slots of the counters from the write position up to this one are present (prefaultAhead).
    std::atomic<uint32_t> fPresentTo{0};
    std::atomic<bool> fAllPresent{false};
    alignas(kLine) std::atomic<uint32_t> fReadReserve;
    alignas(kLine) std::atomic<uint32_t> fWriteCommit;
    alignas(kLine) std::atomic<uint32_t> fReadCommit;
    alignas(kLine) std::atomic<uint32_t> fWriteReserve;
};
