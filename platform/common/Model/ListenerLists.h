#pragma once
// A parameter's listener list: setters walk it without a lock while registrations change it under the
// owner's lock, so no setter ever waits for a registration, nor for another setter's observers.
#include "platform/common/OmxThreads.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Model
{

namespace ListenerListsDetail
{
// The entries this thread is visiting: an observer that removes a registration it is being called for
// must not wait for its own visit. Each visit links to the one it runs inside, so the chain lives on the
// stack and the thread keeps one word (small thread-locals keep the plug-in library's static TLS small).
struct cVisitLink
{
    const void* fEntry;
    const cVisitLink* fOuter;
};
inline thread_local const cVisitLink* tInnermostVisit = nullptr;
} // namespace ListenerListsDetail

// Entries are atomic words in a block, each with a count of the visits under way; a zero word is a hole
// left by a removal, filled by the next registration before the list grows. A full block is replaced by
// a larger copy; replaced blocks stay until the list goes, since a walk may still be on one (their sizes
// add up to less than the last).
template <class tItem> class cListenerList
{
    struct cEntry;

public:
    // Blocks double from 8 entries, so no item is in more blocks than this.
    static constexpr int kMaxBlocks = 48;

    // What a removal took out: the item and every entry that held it.
    struct cRemoval
    {
        tItem* fItem = nullptr;
        cEntry* fEntries[kMaxBlocks] = {};
        int fCount = 0;
    };

    cListenerList() = default;
    cListenerList(const cListenerList&) = delete;
    cListenerList& operator=(const cListenerList&) = delete;

    // Calls iVisit for each entry, in list order. The length is read again at each step: an observer may
    // register on this parameter meanwhile. // [any]
    template <class tVisit> void forEach(tVisit&& iVisit) const
    {
        const cBlock* block = fCurrent.load(std::memory_order_acquire);
        if (!block)
            return;
        for (size_t i = 0; i < block->fSize.load(std::memory_order_acquire); ++i)
        {
            cEntry& entry = block->fEntries[i];
            if (!isLive(entry.fWord.load(std::memory_order_relaxed)))
                continue;
            // Counted before the entry is read again, both sequentially consistent like the removal's
            // mark and its read of the count: a removal that does not see this visit is seen by it.
            cVisit visit(entry);
            const uintptr_t word = entry.fWord.load(std::memory_order_seq_cst);
            if (isLive(word))
                iVisit(reinterpret_cast<tItem*>(word));
        }
    }

    // The writers below run one at a time, under the owner's lock.

    // Puts iItem into the first hole, or appends it.
    void insert(tItem* iItem)
    {
        static_assert(alignof(tItem) > 1, "the low bit of an item's address marks a removal");
        const uintptr_t word = reinterpret_cast<uintptr_t>(iItem);
        cBlock* block = fCurrent.load(std::memory_order_relaxed);
        const size_t size = block ? block->fSize.load(std::memory_order_relaxed) : 0;
        for (size_t i = 0; i < size; ++i)
        {
            if (block->fEntries[i].fWord.load(std::memory_order_relaxed) == 0)
            {
                block->fEntries[i].fWord.store(word, std::memory_order_release);
                return;
            }
        }
        if (block && size < block->fCapacity)
        {
            block->fEntries[size].fWord.store(word, std::memory_order_release);
            block->fSize.store(size + 1, std::memory_order_release);
            return;
        }
        auto larger = std::make_unique<cBlock>(std::max<size_t>(8, 2 * size));
        for (size_t i = 0; i < size; ++i)
        {
            // A removal still waiting leaves a hole here: its walks are on the blocks it marked.
            const uintptr_t old = block->fEntries[i].fWord.load(std::memory_order_relaxed);
            larger->fEntries[i].fWord.store(isLive(old) ? old : 0, std::memory_order_relaxed);
        }
        larger->fEntries[size].fWord.store(word, std::memory_order_relaxed);
        larger->fSize.store(size + 1, std::memory_order_relaxed);
        fCurrent.store(larger.get(), std::memory_order_release);
        fBlocks.push_back(std::move(larger));
    }

    // Takes the first entry that iMatches accepts out of every walk from now on, in every block that
    // holds it (a walk may still be on a replaced one); its place is not filled again until
    // finishRemoval. fItem is null when none matches.
    template <class tMatch> cRemoval removeFirst(const tMatch& iMatches)
    {
        cRemoval removal;
        cBlock* block = fCurrent.load(std::memory_order_relaxed);
        const size_t size = block ? block->fSize.load(std::memory_order_relaxed) : 0;
        for (size_t i = 0; i < size; ++i)
        {
            const uintptr_t word = block->fEntries[i].fWord.load(std::memory_order_relaxed);
            tItem* item = reinterpret_cast<tItem*>(word);
            if (!isLive(word) || !iMatches(*item))
                continue;
            removal.fItem = item;
            // A copy keeps every entry at its index, so older blocks can hold the item only there.
            for (auto& old : fBlocks)
            {
                if (i >= old->fSize.load(std::memory_order_relaxed))
                    continue;
                cEntry& entry = old->fEntries[i];
                if (entry.fWord.load(std::memory_order_relaxed) == word && removal.fCount < kMaxBlocks)
                {
                    entry.fWord.store(word | kRemoving, std::memory_order_seq_cst);
                    removal.fEntries[removal.fCount++] = &entry;
                }
            }
            return removal;
        }
        return removal;
    }

    // Without the owner's lock (a visiting observer may register on this parameter): waits until no
    // other thread is still visiting the removed item, then lets its places be filled again. Only visits
    // that had begun before the removal can be under way, since none begins after it, so this waits for
    // them alone, however busy the setters are. // [any]
    static void finishRemoval(const cRemoval& iRemoval)
    {
        for (int i = 0; i < iRemoval.fCount; ++i)
        {
            cEntry& entry = *iRemoval.fEntries[i];
            const int own = ownVisitsOf(entry);
            while (entry.fVisits.load(std::memory_order_seq_cst) > own)
                OmxThreads::yield();
            // Only this removal changes a marked entry. A block the owner copied meanwhile took a hole
            // in its place; a replaced block is never filled.
            entry.fWord.store(0, std::memory_order_release);
        }
    }

    // Entries including holes. // [any]
    size_t size() const
    {
        const cBlock* block = fCurrent.load(std::memory_order_acquire);
        return block ? block->fSize.load(std::memory_order_acquire) : 0;
    }

private:
    // The low bit of an entry whose item is being removed: walks skip it, and no registration takes its
    // place yet.
    static constexpr uintptr_t kRemoving = 1;

    static bool isLive(uintptr_t iWord) { return iWord != 0 && (iWord & kRemoving) == 0; }

    struct cEntry
    {
        std::atomic<uintptr_t> fWord{0};
        std::atomic<int32_t> fVisits{0};
    };

    // Counts one visit of an entry for its lifetime, an observer's exception included.
    class cVisit
    {
    public:
        explicit cVisit(cEntry& iEntry) : fEntry(iEntry), fLink{&iEntry, ListenerListsDetail::tInnermostVisit}
        {
            fEntry.fVisits.fetch_add(1, std::memory_order_seq_cst);
            ListenerListsDetail::tInnermostVisit = &fLink;
        }
        ~cVisit()
        {
            ListenerListsDetail::tInnermostVisit = fLink.fOuter;
            fEntry.fVisits.fetch_sub(1, std::memory_order_seq_cst);
        }
        cVisit(const cVisit&) = delete;
        cVisit& operator=(const cVisit&) = delete;

    private:
        cEntry& fEntry;
        const ListenerListsDetail::cVisitLink fLink;
    };

    static int ownVisitsOf(const cEntry& iEntry)
    {
        int own = 0;
        for (const auto* link = ListenerListsDetail::tInnermostVisit; link; link = link->fOuter)
            own += link->fEntry == &iEntry ? 1 : 0;
        return own;
    }

    struct cBlock
    {
        explicit cBlock(size_t iCapacity)
            : fCapacity(iCapacity), fEntries(std::make_unique<cEntry[]>(iCapacity))
        {
        }
        const size_t fCapacity;
        std::atomic<size_t> fSize{0};
        std::unique_ptr<cEntry[]> fEntries;
    };

    std::atomic<cBlock*> fCurrent{nullptr};
    std::vector<std::unique_ptr<cBlock>> fBlocks; // the current one last
};

} // namespace Model
