#pragma once
// Entering a registration into a parameter's listener list. A setter on the audio thread takes the list's
// lock for its listener step, so nothing allocates or frees while the lock is held: only pointers move.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Model
{

// Puts iItem into the first hole (null entry) of ioList, or appends it, and counts it in ioCount, all
// under ioMutex. A full list moves into a larger block reserved before the lock is taken; the old block
// is freed after the lock is released. // [any]
template <class tMutex, class tItem>
void insertListener(tMutex& ioMutex, std::vector<tItem*>& ioList, std::atomic<int32_t>& ioCount, tItem* iItem)
{
    std::vector<tItem*> larger;
    for (;;)
    {
        size_t needed = 0;
        {
            std::lock_guard<tMutex> lock(ioMutex);
            auto hole = std::find(ioList.begin(), ioList.end(), nullptr);
            if (hole != ioList.end())
                *hole = iItem;
            else if (ioList.size() < ioList.capacity())
                ioList.push_back(iItem);
            else if (ioList.size() < larger.capacity())
            {
                larger.assign(ioList.begin(), ioList.end());
                larger.push_back(iItem);
                ioList.swap(larger); // larger now holds the old block
            }
            else
                needed = ioList.size() + 1; // grown meanwhile, or nothing reserved yet
            if (needed == 0)
            {
                ioCount.fetch_add(1);
                return; // the old block, if any, is freed here, after the lock
            }
        }
        larger.clear();
        larger.reserve(std::max<size_t>(8, 2 * needed));
    }
}

} // namespace Model
