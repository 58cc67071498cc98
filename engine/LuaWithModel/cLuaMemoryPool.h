#pragma once
// A bounded heap for one Lua state, taken from the system allocator once, when it is made: its lua_Alloc
// serves every request from that memory and never calls the system allocator, so a script on the audio
// thread allocates in bounded time and without a lock. A request it cannot serve fails, which Lua reports
// as "not enough memory".
//
// Two-level segregated fit with boundary tags: free blocks sit in lists by size class (a power of two
// split in 16 steps), found through two bitmaps; a freed block merges with its free neighbours at once.
// Every operation is O(1) apart from the copy of a block that must move to grow.
#include "platform/common/PageMemory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class cLuaMemoryPool
{
public:
    // iBytes of memory for blocks and their headers; std::invalid_argument below kMinBytes.
    explicit cLuaMemoryPool(size_t iBytes);
    ~cLuaMemoryPool();
    cLuaMemoryPool(const cLuaMemoryPool&) = delete;
    cLuaMemoryPool& operator=(const cLuaMemoryPool&) = delete;

    static constexpr size_t kMinBytes = 4096;

    // The lua_Alloc of a state over this pool; iUserData is the pool. // [any]
    static void* luaAlloc(void* iUserData, void* iBlock, size_t iOldSize, size_t iNewSize);

    // 16-byte aligned; null when no free block is large enough. // [any]
    void* allocate(size_t iBytes);
    // A block of this pool, or null. // [any]
    void release(void* iBlock);
    // Shrinks in place (which never fails) and grows in place where the next block is free, else moves
    // the block; null when it cannot grow, the block staying as it was. Null iBlock allocates; a size of 0
    // releases and gives null. // [any]
    void* reallocate(void* iBlock, size_t iBytes);

    // Makes every page of the pool present: a script fills its heap as it runs, on the audio thread too,
    // where a page's first touch would cost a fault. Called when processing is prepared, not at boot,
    // where most of the pool is not needed yet.
    void prefault();
    // Makes present the pages from the pool's start to iAhead bytes past the highest byte its blocks have
    // reached: a script uses a small part of its pool, and pages it never reaches need not be resident.
    // Blocks are carved from the low end first, so the reach grows slowly; calling this again from a
    // thread that is not the pool's own (the message thread's idle) keeps the margin while the script
    // runs. Cheap when nothing is missing. // [any]
    void prefaultAhead(size_t iAhead);
    // Bytes from the pool's start that its blocks and their headers have written so far. // [any]
    size_t getReach() const { return fReach.load(std::memory_order_relaxed); }

    // The largest block the empty pool gives.
    size_t getCapacity() const { return fCapacity; }
    // Bytes of the live blocks (each rounded up to 16, at least 16).
    size_t getBytesInUse() const { return fBytesInUse; }
    size_t getPeakBytesInUse() const { return fPeakBytesInUse; }
    // Blocks given out or grown so far, and requests refused.
    uint64_t getAllocationCount() const { return fAllocationCount; }
    uint64_t getFailureCount() const { return fFailureCount; }

    // A block's header (defined with the pool's code).
    struct cBlock;

private:
    static constexpr int kSecondLevelLog2 = 4;
    static constexpr int kSecondLevelCount = 1 << kSecondLevelLog2;
    static constexpr int kFirstLevelCount = 40;

    static void mapping(size_t iSize, int& oFirst, int& oSecond);
    cBlock* findFree(size_t iSize);
    void insert(cBlock* iBlock);
    void remove(cBlock* iBlock);
    // Merges a free block with the free blocks around it.
    cBlock* mergePrevious(cBlock* iBlock);
    void mergeNext(cBlock* iBlock);
    // Cuts a used block to iSize, freeing the rest when it can hold a block; the caller counts the use.
    void trim(cBlock* iBlock, size_t iSize);
    void noteUse(size_t iAdded);
    // Moves the reach past iBlock and the header that follows it.
    void noteReach(const cBlock* iBlock);

    cPageBlock fPages;
    unsigned char* fMemory = nullptr;
    size_t fCapacity = 0;
    uint64_t fFirstLevelMap = 0;
    uint32_t fSecondLevelMaps[kFirstLevelCount] = {};
    cBlock* fFree[kFirstLevelCount][kSecondLevelCount] = {};
    size_t fBytesInUse = 0;
    size_t fPeakBytesInUse = 0;
    uint64_t fAllocationCount = 0;
    uint64_t fFailureCount = 0;
    // Written by the thread that runs the script, read by the one that prefaults.
    std::atomic<size_t> fReach{0};
    std::atomic<size_t> fPrefaulted{0};
};
