#pragma once
// A parameter's listener list: setters walk it without a lock while registrations change it under the
// owner's lock, so no setter ever waits for a registration, nor for another setter's observers.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace Model
{

// Entries are atomic pointers in a block; a null entry is a hole left by a removal, filled by the next
// registration before the list grows. A full block is replaced by a larger copy; replaced blocks stay
// until the list goes, since a walk may still be on one (their sizes add up to less than the last).
template <class tItem> class cListenerList
{
public:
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
            // Sequentially consistent, like the removal's hole (see the store's removal wait).
            if (tItem* item = block->fEntries[i].load(std::memory_order_seq_cst))
                iVisit(item);
        }
    }

    // The writers below run one at a time, under the owner's lock.

    // Puts iItem into the first hole, or appends it.
    void insert(tItem* iItem)
    {
        cBlock* block = fCurrent.load(std::memory_order_relaxed);
        const size_t size = block ? block->fSize.load(std::memory_order_relaxed) : 0;
        for (size_t i = 0; i < size; ++i)
        {
            if (!block->fEntries[i].load(std::memory_order_relaxed))
            {
                block->fEntries[i].store(iItem, std::memory_order_release);
                return;
            }
        }
        if (block && size < block->fCapacity)
        {
            block->fEntries[size].store(iItem, std::memory_order_release);
            block->fSize.store(size + 1, std::memory_order_release);
            return;
        }
        auto larger = std::make_unique<cBlock>(std::max<size_t>(8, 2 * size));
        for (size_t i = 0; i < size; ++i)
            larger->fEntries[i].store(block->fEntries[i].load(std::memory_order_relaxed),
                                      std::memory_order_relaxed);
        larger->fEntries[size].store(iItem, std::memory_order_relaxed);
        larger->fSize.store(size + 1, std::memory_order_relaxed);
        fCurrent.store(larger.get(), std::memory_order_release);
        fBlocks.push_back(std::move(larger));
    }

    // Makes the first entry that iMatches accepts a hole and returns it (null when none matches). A walk
    // still on a replaced block no longer finds it there either.
    template <class tMatch> tItem* removeFirst(const tMatch& iMatches)
    {
        cBlock* block = fCurrent.load(std::memory_order_relaxed);
        const size_t size = block ? block->fSize.load(std::memory_order_relaxed) : 0;
        for (size_t i = 0; i < size; ++i)
        {
            tItem* item = block->fEntries[i].load(std::memory_order_relaxed);
            if (item && iMatches(*item))
            {
                for (auto& old : fBlocks)
                {
                    for (size_t k = 0; k < old->fSize.load(std::memory_order_relaxed); ++k)
                    {
                        if (old->fEntries[k].load(std::memory_order_relaxed) == item)
                            old->fEntries[k].store(nullptr, std::memory_order_seq_cst);
                    }
                }
                return item;
            }
        }
        return nullptr;
    }

    // Entries including holes. // [any]
    size_t size() const
    {
        const cBlock* block = fCurrent.load(std::memory_order_acquire);
        return block ? block->fSize.load(std::memory_order_acquire) : 0;
    }

private:
    struct cBlock
    {
        explicit cBlock(size_t iCapacity)
            : fCapacity(iCapacity), fEntries(std::make_unique<std::atomic<tItem*>[]>(iCapacity))
        {
        }
        const size_t fCapacity;
        std::atomic<size_t> fSize{0};
        std::unique_ptr<std::atomic<tItem*>[]> fEntries;
    };

    std::atomic<cBlock*> fCurrent{nullptr};
    std::vector<std::unique_ptr<cBlock>> fBlocks; // the current one last
};

} // namespace Model
