#include "platform/common/PageMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// Whole pages inside [iData, iData + iBytes) the process has present (mincore), and how many there are.
std::pair<size_t, size_t> presentPagesIn(const void* iData, size_t iBytes)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(iData) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(iData) + iBytes) / page * page;
    std::vector<unsigned char> present((end - begin) / page);
    EXPECT_EQ(mincore(reinterpret_cast<void*>(begin), end - begin, present.data()), 0);
    size_t n = 0;
    for (unsigned char p : present)
        n += p & 1u;
    return {n, present.size()};
}

size_t presentPages(const cPageBlock& iMemory)
{
    return presentPagesIn(iMemory.data(), iMemory.size()).first;
}

// Large enough to come from a fresh mapping of its own, whose pages are absent until touched.
TEST(PageBlock, PrefaultMakesEveryPagePresentAndKeepsTheContents)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    cPageBlock memory(1024 * page + 1);
    ASSERT_NE(memory.data(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(memory.data()) % page, 0u);
    EXPECT_EQ(memory.size(), 1025 * page);
    auto* bytes = static_cast<unsigned char*>(memory.data());
    bytes[0] = 7;
    memory.prefault();
    EXPECT_EQ(presentPages(memory), 1025u);
    EXPECT_EQ(bytes[0], 7);
    memory.prefault(); // again: nothing changes
    EXPECT_EQ(bytes[0], 7);
}

// The pages of the block that iCall makes present, by index (an allocator may have its own records in
// some page of a block already).
template <typename Call> std::vector<size_t> pagesMadePresent(const cPageBlock& iMemory, Call&& iCall)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const auto presence = [&]
    {
        std::vector<unsigned char> present(iMemory.size() / page);
        EXPECT_EQ(mincore(iMemory.data(), iMemory.size(), present.data()), 0);
        return present;
    };
    const std::vector<unsigned char> before = presence();
    iCall();
    const std::vector<unsigned char> after = presence();
    std::vector<size_t> made;
    for (size_t i = 0; i < after.size(); ++i)
        if ((after[i] & 1u) && !(before[i] & 1u))
            made.push_back(i);
    return made;
}

// A range takes every page that holds one of its bytes, and only those; offsets past the end are clamped.
TEST(PageBlock, PrefaultOfARangeTakesThePagesItTouches)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    cPageBlock memory(64 * page);
    EXPECT_EQ(pagesMadePresent(memory, [&] { memory.prefault(10 * page + 1, 12 * page + 1); }),
              (std::vector<size_t>{10, 11, 12}));
    const auto* bytes = static_cast<const unsigned char*>(memory.data());
    memory.prefault(61 * page, 100 * page); // to the end
    EXPECT_EQ(presentPagesIn(bytes + 61 * page, 3 * page).first, 3u);
    EXPECT_EQ(pagesMadePresent(memory, [&] { memory.prefault(30 * page, 30 * page); }),
              std::vector<size_t>{});
}

// Unlike PrefaultPages, the partial pages at either end are taken too, and the bytes keep their values.
TEST(PageBlock, PrefaultPagesHoldingTakesThePartialPagesAtTheEnds)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    cPageBlock memory(32 * page);
    auto* bytes = static_cast<unsigned char*>(memory.data());
    EXPECT_EQ(pagesMadePresent(memory, [&] { PrefaultPages(bytes + 10 * page + 1, 2 * page); }),
              std::vector<size_t>{11}); // the only whole page inside
    bytes[15 * page + 7] = 9;           // page 15 present and written
    EXPECT_EQ(pagesMadePresent(memory, [&] { PrefaultPagesHolding(bytes + 14 * page + 1, 2 * page); }),
              (std::vector<size_t>{14, 16}));
    EXPECT_EQ(bytes[15 * page + 7], 9);
    EXPECT_EQ(pagesMadePresent(memory, [&] { PrefaultPagesHolding(bytes + 20 * page, 0); }),
              std::vector<size_t>{});
}

// The kibibytes the process holds locked: every locked mapping's whole size, present or not.
long lockedKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmLck:", 0) == 0)
            return std::stol(line.substr(6));
    return -1L;
}

// Takes CAP_IPC_LOCK out of this thread's effective capabilities, or puts it back where it is permitted:
// a process with it (root in a container) is not held to the lock limit. Returns whether it was in.
bool setLockCapability(bool iOn)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const uint32_t bit = 1u << CAP_IPC_LOCK;
    const bool was = (data[0].effective & bit) != 0;
    data[0].effective = iOn ? data[0].effective | (data[0].permitted & bit) : data[0].effective & ~bit;
    EXPECT_EQ(syscall(SYS_capset, &header, data), 0);
    return was;
}

// A fresh private mapping of iPages pages, none present yet; null when the system has none.
unsigned char* mapAbsentPages(size_t iPages)
{
    void* mapping = mmap(nullptr, iPages * size_t(sysconf(_SC_PAGESIZE)), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapping == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapping);
}

// The fallback where the kernel cannot make pages present in one call: every absent page of the range
// comes in, in windows of the lowered lock limit, with the contents it had; pages the process held
// locked before stay locked, at the range's start and between absent pages alike.
TEST(PageBlock, LockingMakesTheAbsentPagesPresentAndKeepsTheContents)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t pages = 64;
    unsigned char* bytes = mapAbsentPages(pages);
    ASSERT_NE(bytes, nullptr);
    void* mapping = bytes;
    for (size_t p : {0, 1, 30, 63})
        bytes[p * page + 5] = static_cast<unsigned char>(p + 1);
    // Pages 0, 1 and 30 locked, as a host holding its memory locked would have them (through the kernel
    // itself: the sanitizers' mlock does nothing).
    ASSERT_EQ(syscall(SYS_mlock, bytes, 2 * page), 0);
    ASSERT_EQ(syscall(SYS_mlock, bytes + 30 * page, page), 0);
    const long lockedBefore = lockedKiB();
    ASSERT_GE(lockedBefore, long(3 * page / 1024));

    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &limit), 0);
    rlimit lowered = limit;
    if (lowered.rlim_cur == RLIM_INFINITY || lowered.rlim_cur > 8 * page)
        lowered.rlim_cur = 8 * page; // windows of 8 pages at most
    ASSERT_EQ(setrlimit(RLIMIT_MEMLOCK, &lowered), 0);
    // Held to the limit, which the pages locked above and a whole window of absent ones exceed.
    const bool capable = setLockCapability(false);
    const auto at = [&](size_t iPage) { return reinterpret_cast<uintptr_t>(bytes + iPage * page); };
    const bool populated = PageMemoryDetail::PopulateByLocking(at(0), at(62));
    setLockCapability(capable);
    ASSERT_EQ(setrlimit(RLIMIT_MEMLOCK, &limit), 0);

    EXPECT_TRUE(populated);
    EXPECT_EQ(presentPagesIn(bytes, 62 * page).first, 62u);
    EXPECT_EQ(presentPagesIn(bytes + 62 * page, page).first, 0u); // past the range
    for (size_t p = 0; p < pages; ++p)
        for (size_t offset : {size_t(0), size_t(5), page - 1})
        {
            const bool marked = offset == 5 && (p == 0 || p == 1 || p == 30 || p == 63);
            ASSERT_EQ(bytes[p * page + offset], marked ? p + 1 : 0u) << p << " " << offset;
        }
    EXPECT_EQ(lockedKiB(), lockedBefore);
    syscall(SYS_munlock, bytes, 2 * page);
    syscall(SYS_munlock, bytes + 30 * page, page);
    munmap(mapping, pages * page);
}

// Memory a host locked on fault (mlock2 MLOCK_ONFAULT, mlockall MCL_ONFAULT) is absent and locked: the
// fallback leaves it alone, so it keeps its lock, and makes the unlocked pages around it present.
TEST(PageBlock, LockingLeavesMemoryLockedOnFaultLocked)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t pages = 32;
    unsigned char* bytes = mapAbsentPages(pages);
    ASSERT_NE(bytes, nullptr);
    const long lockedBefore = lockedKiB();
    constexpr int kLockOnFault = 1; // MLOCK_ONFAULT
    ASSERT_EQ(syscall(SYS_mlock2, bytes + 8 * page, 8 * page, kLockOnFault), 0);
    ASSERT_EQ(lockedKiB(), lockedBefore + long(8 * page / 1024));
    ASSERT_EQ(presentPagesIn(bytes, pages * page).first, 0u);

    EXPECT_TRUE(PageMemoryDetail::PopulateByLocking(reinterpret_cast<uintptr_t>(bytes),
                                                    reinterpret_cast<uintptr_t>(bytes + pages * page)));
    EXPECT_EQ(lockedKiB(), lockedBefore + long(8 * page / 1024));
    EXPECT_EQ(presentPagesIn(bytes, 8 * page).first, 8u);
    EXPECT_EQ(presentPagesIn(bytes + 8 * page, 8 * page).first, 0u); // left to their first touch
    EXPECT_EQ(presentPagesIn(bytes + 16 * page, 16 * page).first, 16u);
    munmap(bytes, pages * page);
}

// Memory prefaulted a window at a time while the process holds memory locked: the keeper walks the
// process's mappings once for all the windows, and still leaves the locked pages alone.
TEST(PageBlock, LockingWalksTheMappingsOncePerKeeper)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t pages = 64;
    unsigned char* bytes = mapAbsentPages(pages);
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(syscall(SYS_mlock2, bytes + 20 * page, 4 * page, 1 /* MLOCK_ONFAULT */), 0);
    const long lockedBefore = lockedKiB();
    const auto at = [&](size_t iPage) { return reinterpret_cast<uintptr_t>(bytes + iPage * page); };

    cLockedMappings keeper;
    const size_t walksBefore = PageMemoryDetail::MappingWalkCount();
    for (size_t window = 0; window < pages; window += 8)
        EXPECT_TRUE(PageMemoryDetail::PopulateByLocking(at(window), at(window + 8), keeper)) << window;
    EXPECT_EQ(PageMemoryDetail::MappingWalkCount() - walksBefore, 1u);
    EXPECT_EQ(presentPagesIn(bytes, 20 * page).first, 20u);
    EXPECT_EQ(presentPagesIn(bytes + 20 * page, 4 * page).first, 0u); // locked on fault: left alone
    EXPECT_EQ(presentPagesIn(bytes + 24 * page, 40 * page).first, 40u);
    EXPECT_EQ(lockedKiB(), lockedBefore);
    // Without a keeper each call walks them.
    EXPECT_TRUE(PageMemoryDetail::PopulateByLocking(at(0), at(8)));
    EXPECT_TRUE(PageMemoryDetail::PopulateByLocking(at(8), at(16)));
    EXPECT_EQ(PageMemoryDetail::MappingWalkCount() - walksBefore, 3u);
    munmap(bytes, pages * page);
}

TEST(PageBlock, MovingHandsTheBlockOver)
{
    cPageBlock empty(0);
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.size(), 0u);

    cPageBlock a(100);
    void* block = a.data();
    static_cast<unsigned char*>(block)[99] = 7;
    cPageBlock b(std::move(a));
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(b.data(), block);
    cPageBlock c;
    c = std::move(b);
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(c.data(), block);
    EXPECT_EQ(static_cast<unsigned char*>(c.data())[99], 7);
}

// Counts the items alive; made with a value no zeroed memory holds.
struct cCountedItem
{
    static inline int sAlive = 0;
    int fValue = 7;
    cCountedItem() { ++sAlive; }
    ~cCountedItem() { --sAlive; }
};

struct alignas(64) cWideItem
{
    int fValue;
};

TEST(PrefaultedArray, MakesTheItemsAsNewDoesWithTheirPagesPresent)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    {
        // Large enough for a mapping of its own: every whole page present once the items are made.
        const size_t count = 512 * page / sizeof(cCountedItem);
        tPrefaultedArray<cCountedItem> items = MakePrefaultedArray<cCountedItem>(count);
        EXPECT_EQ(cCountedItem::sAlive, int(count));
        EXPECT_EQ(items[0].fValue, 7);
        EXPECT_EQ(items[count - 1].fValue, 7);
        const auto [present, pages] = presentPagesIn(items.get(), count * sizeof(cCountedItem));
        EXPECT_EQ(present, pages);
    }
    EXPECT_EQ(cCountedItem::sAlive, 0); // every item destroyed with the array

    // Value-initialised as new T[n]() does: zeros, over-aligned items at their alignment.
    tPrefaultedArray<cWideItem> wide = MakePrefaultedArray<cWideItem>(1000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.get()) % 64, 0u);
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(wide[i].fValue, 0) << i;
    EXPECT_EQ(MakePrefaultedArray<int>(0).get_deleter().fCount, 0u);
}

// A count whose bytes do not fit a size_t fails as new T[n] does, never as a short block.
TEST(PrefaultedArray, RefusesACountWhoseSizeOverflows)
{
    const size_t wraps = SIZE_MAX / sizeof(cWideItem) + 1; // times 64: exactly 2^64, i.e. 0 bytes
    EXPECT_THROW(MakePrefaultedArray<cWideItem>(wraps, false), std::bad_array_new_length);
}

// Default-initialised trivial items are not written, so their pages stay absent until used.
TEST(PrefaultedArray, LeavesUnwrittenItemsUntouched)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t count = 512 * page;
    tPrefaultedArray<unsigned char> bytes = MakePrefaultedArray<unsigned char>(count, false);
    const auto [present, pages] = presentPagesIn(bytes.get(), count);
    EXPECT_LT(present, pages / 2); // an allocator may fill the start of a block
    bytes[count - 1] = 1;
    EXPECT_EQ(bytes[count - 1], 1);
}
} // namespace
