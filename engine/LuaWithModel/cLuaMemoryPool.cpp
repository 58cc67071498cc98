/*
 * Carves the pool's single page block into blocks whose headers chain them by address: fPrevious
 * reaches the block before, the size reaches the block after, and a closing header of size 0 ends
 * the chain. allocate finds a class through the bitmaps, unlinks a block and trims off its tail.
 * release merges the block with its free neighbours and relinks it. reallocate shrinks or grows in
 * place where it can, and otherwise allocates, copies and releases. Every path leaves no two free
 * blocks side by side; only the reach and prefault marks are atomic.
 */
#include "engine/LuaWithModel/cLuaMemoryPool.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

// A block: its header, then its payload. The payload of a free block holds its list links. Blocks lie
// end to end; a used block of size 0 closes the pool, so every block has a next one.
struct cLuaMemoryPool::cBlock
{
    cBlock* fPrevious; // the block before it in memory, null for the first
    size_t fSize;      // payload bytes, a multiple of 16; kFreeBit while free
    // These are valid only while the block is free: in a used block these bytes begin the payload,
    // which is why the header ends at fNextFree.
    cBlock* fNextFree;
    cBlock* fPreviousFree;
};

namespace
{
constexpr size_t kAlign = 16;
constexpr size_t kFreeBit = 1;
constexpr size_t kHeader = offsetof(cLuaMemoryPool::cBlock, fNextFree);
// A freed block must hold its two list links in its payload, so no payload is smaller than 16
// bytes.
constexpr size_t kMinPayload = sizeof(cLuaMemoryPool::cBlock) - kHeader;
static_assert(kHeader == kAlign && kMinPayload == kAlign);
// Sizes below this share the first level, 16 bytes apart.
constexpr size_t kSmallSize = size_t(kAlign) << 4;

size_t sizeOf(const cLuaMemoryPool::cBlock* iBlock)
{
    return iBlock->fSize & ~kFreeBit;
}
bool isFree(const cLuaMemoryPool::cBlock* iBlock)
{
    return (iBlock->fSize & kFreeBit) != 0;
}
void* payloadOf(cLuaMemoryPool::cBlock* iBlock)
{
    return reinterpret_cast<unsigned char*>(iBlock) + kHeader;
}
cLuaMemoryPool::cBlock* blockOf(void* iPayload)
{
    return reinterpret_cast<cLuaMemoryPool::cBlock*>(static_cast<unsigned char*>(iPayload) - kHeader);
}
cLuaMemoryPool::cBlock* nextOf(cLuaMemoryPool::cBlock* iBlock)
{
    return reinterpret_cast<cLuaMemoryPool::cBlock*>(static_cast<unsigned char*>(payloadOf(iBlock)) +
                                                     sizeOf(iBlock));
}
int highestBit(size_t iValue)
{
    // For a 64-bit unsigned long long this gives the index of the top bit, e.g. 9 for 600. Callers
    // pass only sizes of at least 256, never the 0 that __builtin_clzll does not allow.
    return 63 - __builtin_clzll(iValue);
}
// The payload size a request takes; 0 when it is larger than any block can be.
size_t blockSize(size_t iBytes, size_t iCapacity)
{
    if (iBytes > iCapacity)
        return 0;
    // Rounds up to 16: 1 byte gives 16 and 17 gives 32, while 0 gives 0 and then becomes the 16 of
    // kMinPayload.
    const size_t size = (iBytes + kAlign - 1) & ~(kAlign - 1);
    return size < kMinPayload ? kMinPayload : size;
}
} // namespace

cLuaMemoryPool::cLuaMemoryPool(size_t iBytes)
{
    if (iBytes < kMinBytes)
        throw std::invalid_argument("cLuaMemoryPool: at least 4096 bytes");
    // Rounding down to 16 keeps the closing header aligned; 4100 bytes become 4096.
    iBytes &= ~(kAlign - 1);
    fPages = cPageBlock(iBytes);
    fMemory = static_cast<unsigned char*>(fPages.data());
    cBlock* first = reinterpret_cast<cBlock*>(fMemory);
    // For 4096 bytes, the free block's header takes bytes 0 to 15, its payload the next 4064 (the
    // capacity), and the closing header the last 16.
    cBlock* last = reinterpret_cast<cBlock*>(fMemory + iBytes - kHeader);
    fCapacity = iBytes - 2 * kHeader;
    first->fPrevious = nullptr;
    first->fSize = fCapacity | kFreeBit;
    last->fPrevious = first;
    last->fSize = 0;
    insert(first);
    // The first block's header and the links that insert has just written count as reached.
    fReach.store(sizeof(cBlock), std::memory_order_relaxed);
}

void cLuaMemoryPool::prefault()
{
    fPages.prefault();
    fPrefaulted.store(fPages.size(), std::memory_order_relaxed);
}

void cLuaMemoryPool::prefaultAhead(size_t iAhead)
{
    const size_t reach = std::min(getReach(), fPages.size());
    size_t done = fPrefaulted.load(std::memory_order_relaxed);
    // A new margin is taken once half of the last one is used, so most calls do nothing.
    if (done >= fPages.size() || done - std::min(done, reach) >= iAhead / 2)
        return;
    // With 1 MiB of pages, iAhead of 64 KiB, a reach of 10 KiB and 40 KiB already done, the 30 KiB
    // margin is under 32 KiB, so pages from 40 to 74 KiB are made present.
    const size_t target = iAhead < fPages.size() - reach ? reach + iAhead : fPages.size();
    fPages.prefault(done, target);
    // Raises the mark to target unless another caller has raised it further; a failed exchange
    // reloads done, which ends the loop once done reaches target.
    while (done < target && !fPrefaulted.compare_exchange_weak(done, target, std::memory_order_relaxed))
    {
    }
}

void cLuaMemoryPool::noteReach(const cBlock* iBlock)
{
    // The header that trim may write right after the block counts as reached.
    const size_t end = size_t(reinterpret_cast<const unsigned char*>(iBlock) - fMemory) + kHeader +
                       sizeOf(iBlock) + sizeof(cBlock);
    if (end > fReach.load(std::memory_order_relaxed))
        fReach.store(end, std::memory_order_relaxed);
}

cLuaMemoryPool::~cLuaMemoryPool() = default;

void* cLuaMemoryPool::luaAlloc(void* iUserData, void* iBlock, size_t, size_t iNewSize)
{
    cLuaMemoryPool* pool = static_cast<cLuaMemoryPool*>(iUserData);
    // The old size is not needed because each header holds its block's size, and a new size of 0
    // frees, as lua_Alloc expects.
    return pool->reallocate(iBlock, iNewSize);
}

void cLuaMemoryPool::mapping(size_t iSize, int& oFirst, int& oSecond)
{
    if (iSize < kSmallSize)
    {
        oFirst = 0;
        oSecond = static_cast<int>(iSize / kAlign);
        return;
    }
    // Below 256 the classes are exact, size/16, so 48 maps to (0,3). Above that, the first level
    // is the top bit minus 7 and the second is the next four bits: 600 has top bit 9 and 600>>5 is
    // 18, giving class (2,2), which holds 576 to 607.
    const int bit = highestBit(iSize);
    oSecond = static_cast<int>((iSize >> (bit - kSecondLevelLog2)) ^ (size_t(1) << kSecondLevelLog2));
    oFirst = bit - highestBit(kSmallSize) + 1;
}

cLuaMemoryPool::cBlock* cLuaMemoryPool::findFree(size_t iSize)
{
    // Round up to the next class, so that any block of the class found is large enough.
    size_t rounded = iSize;
    if (iSize >= kSmallSize)
        rounded += (size_t(1) << (highestBit(iSize) - kSecondLevelLog2)) - 1;
    int first = 0;
    int second = 0;
    mapping(rounded, first, second);
    if (first < kFirstLevelCount)
    {
        uint32_t secondMap = fSecondLevelMaps[first] & (~0u << second);
        if (!secondMap)
        {
            // Otherwise the lowest non-empty higher level is used, where every class is large
            // enough, so its lowest class is taken.
            const uint64_t firstMap = fFirstLevelMap & (~uint64_t(0) << (first + 1));
            first = firstMap ? __builtin_ctzll(firstMap) : kFirstLevelCount;
            secondMap = first < kFirstLevelCount ? fSecondLevelMaps[first] : 0;
        }
        if (secondMap)
            return fFree[first][__builtin_ctz(secondMap)];
    }
    // Only the request's own class is left, whose blocks may be smaller: the last chance before a
    // failure, so walking it costs nothing a success would pay.
    mapping(iSize, first, second);
    for (cBlock* block = fFree[first][second]; block; block = block->fNextFree)
        if (sizeOf(block) >= iSize)
            return block;
    return nullptr;
}

void cLuaMemoryPool::insert(cBlock* iBlock)
{
    int first = 0;
    int second = 0;
    mapping(sizeOf(iBlock), first, second);
    // Pushes the block at the head of its class's list and sets the class's bits in both maps, so
    // findFree sees it.
    cBlock*& head = fFree[first][second];
    iBlock->fSize |= kFreeBit;
    iBlock->fPreviousFree = nullptr;
    iBlock->fNextFree = head;
    if (head)
        head->fPreviousFree = iBlock;
    head = iBlock;
    fFirstLevelMap |= uint64_t(1) << first;
    fSecondLevelMaps[first] |= 1u << second;
}

void cLuaMemoryPool::remove(cBlock* iBlock)
{
    int first = 0;
    int second = 0;
    mapping(sizeOf(iBlock), first, second);
    if (iBlock->fNextFree)
        iBlock->fNextFree->fPreviousFree = iBlock->fPreviousFree;
    if (iBlock->fPreviousFree)
        iBlock->fPreviousFree->fNextFree = iBlock->fNextFree;
    else
    {
        // The block was the head, so its successor becomes the head. When the list empties, the
        // class bit is cleared, and the level bit goes with the level's last class.
        fFree[first][second] = iBlock->fNextFree;
        if (!iBlock->fNextFree)
        {
            fSecondLevelMaps[first] &= ~(1u << second);
            if (!fSecondLevelMaps[first])
                fFirstLevelMap &= ~(uint64_t(1) << first);
        }
    }
    iBlock->fSize &= ~kFreeBit;
}

cLuaMemoryPool::cBlock* cLuaMemoryPool::mergePrevious(cBlock* iBlock)
{
    cBlock* previous = iBlock->fPrevious;
    if (!previous || !isFree(previous))
        return iBlock;
    // The earlier neighbour leaves its list first, since its size and so its class change; the
    // caller inserts the merged block.
    remove(previous);
    previous->fSize += kHeader + sizeOf(iBlock);
    // Keeps the backward chain intact: the block after the merged one now points at it.
    nextOf(previous)->fPrevious = previous;
    return previous;
}

void cLuaMemoryPool::mergeNext(cBlock* iBlock)
{
    cBlock* next = nextOf(iBlock);
    if (!isFree(next))
        return;
    remove(next);
    iBlock->fSize += kHeader + sizeOf(next);
    nextOf(iBlock)->fPrevious = iBlock;
}

void cLuaMemoryPool::trim(cBlock* iBlock, size_t iSize)
{
    const size_t size = sizeOf(iBlock);
    // A remainder smaller than a header plus 16 bytes stays inside the block: a 64-byte block cut
    // to 48 keeps all 64.
    if (size < iSize + kHeader + kMinPayload)
        return;
    // A 256-byte block cut to 48 leaves a 192-byte free block: 256 minus 48 minus the new 16-byte
    // header.
    cBlock* rest = reinterpret_cast<cBlock*>(static_cast<unsigned char*>(payloadOf(iBlock)) + iSize);
    rest->fPrevious = iBlock;
    rest->fSize = size - iSize - kHeader;
    iBlock->fSize = iSize;
    nextOf(rest)->fPrevious = rest;
    // Merging first keeps free blocks apart when the remainder sits before a free block, as after
    // a shrink.
    mergeNext(rest);
    insert(rest);
}

void cLuaMemoryPool::noteUse(size_t iAdded)
{
    fBytesInUse += iAdded;
    if (fBytesInUse > fPeakBytesInUse)
        fPeakBytesInUse = fBytesInUse;
    ++fAllocationCount;
}

void* cLuaMemoryPool::allocate(size_t iBytes)
{
    // This is 0 for a request above the capacity, which counts as a failure without any search.
    const size_t size = blockSize(iBytes, fCapacity);
    cBlock* block = size ? findFree(size) : nullptr;
    if (!block)
    {
        ++fFailureCount;
        return nullptr;
    }
    remove(block);
    trim(block, size);
    // Counts the size after trim, which exceeds the request by 16 when the leftover was too small
    // to split.
    noteUse(sizeOf(block));
    noteReach(block);
    return payloadOf(block);
}

void cLuaMemoryPool::release(void* iBlock)
{
    if (!iBlock)
        return;
    cBlock* block = blockOf(iBlock);
    fBytesInUse -= sizeOf(block);
    block = mergePrevious(block);
    mergeNext(block);
    insert(block);
}

void* cLuaMemoryPool::reallocate(void* iBlock, size_t iBytes)
{
    if (!iBlock)
        return iBytes ? allocate(iBytes) : nullptr;
    if (iBytes == 0)
    {
        release(iBlock);
        return nullptr;
    }
    cBlock* block = blockOf(iBlock);
    const size_t size = sizeOf(block);
    const size_t wanted = blockSize(iBytes, fCapacity);
    if (wanted && wanted <= size)
    {
        trim(block, wanted);
        // Shrinking or keeping the size: the use drops by whatever trim cut off, 0 when nothing
        // was split.
        fBytesInUse -= size - sizeOf(block);
        return iBlock;
    }
    cBlock* next = nextOf(block);
    // A 64-byte block before a free 128-byte one spans 64+16+128 = 208, enough for 160. After
    // trim, 160 stay, a 32-byte free block follows, and 96 more bytes are counted.
    if (wanted && isFree(next) && size + kHeader + sizeOf(next) >= wanted)
    {
        mergeNext(block);
        trim(block, wanted);
        noteUse(sizeOf(block) - size);
        noteReach(block);
        return iBlock;
    }
    // This is also reached for a request above the capacity, where allocate fails and the old
    // block stays valid, as lua_Alloc requires.
    void* moved = allocate(iBytes);
    if (!moved)
        return nullptr;
    std::memcpy(moved, iBlock, size < iBytes ? size : iBytes);
    release(iBlock);
    return moved;
}
