#include "platform/common/PageMemory.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace
{
size_t pageSize()
{
    return size_t(sysconf(_SC_PAGESIZE));
}

// Straight to the kernel: the sanitizers' runtimes answer mlock and munlock themselves, doing nothing.
int lockPages(void* iAt, size_t iBytes, bool iLock)
{
    return int(syscall(iLock ? SYS_mlock : SYS_munlock, iAt, iBytes));
}

using tAddressRanges = cLockedMappings::tRanges;

// Calls iLine with each line of the file (without its newline); false when it cannot be opened.
template <typename tLine> bool forEachLine(const char* iPath, tLine&& iLine)
{
    FILE* file = std::fopen(iPath, "re");
    if (!file)
        return false;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length = 0;
    while ((length = getline(&line, &capacity, file)) >= 0)
    {
        if (length > 0 && line[length - 1] == '\n')
            line[--length] = 0;
        iLine(line);
    }
    std::free(line);
    std::fclose(file);
    return true;
}

// The kibibytes the process holds locked (VmLck: the whole size of every locked mapping, present or not).
long lockedKiB()
{
    long kib = -1;
    forEachLine("/proc/self/status",
                [&](const char* iLine)
                {
                    if (std::strncmp(iLine, "VmLck:", 6) == 0)
                        kib = std::strtol(iLine + 6, nullptr, 10);
                });
    return kib;
}

// Whether a line of /proc/self/smaps starts a mapping ("start-end perms ...", lower-case hex), and its
// bounds.
bool mappingBounds(const char* iLine, uintptr_t& oStart, uintptr_t& oEnd)
{
    if (!((*iLine >= '0' && *iLine <= '9') || (*iLine >= 'a' && *iLine <= 'f')))
        return false;
    char* dash = nullptr;
    const uintptr_t start = std::strtoull(iLine, &dash, 16);
    if (*dash != '-')
        return false;
    oStart = start;
    oEnd = std::strtoull(dash + 1, nullptr, 16);
    return true;
}

// Whether a mapping's "VmFlags:" line names it locked ("lo"; memory locked on fault is too).
bool flagsSayLocked(const char* iLine)
{
    const size_t length = std::strlen(iLine);
    return std::strstr(iLine, " lo ") || (length >= 3 && std::strcmp(iLine + length - 3, " lo") == 0);
}

std::atomic<size_t> gMappingWalks{0};

// The locked mappings, absent pages of memory locked on fault included: a walk of every mapping of the
// process (tens of milliseconds with thousands). False when that cannot be read.
bool readLockedMappings(tAddressRanges& oLocked)
{
    oLocked.clear();
    gMappingWalks.fetch_add(1, std::memory_order_relaxed);
    uintptr_t start = 0, end = 0;
    bool sawFlags = false;
    const bool read =
        forEachLine("/proc/self/smaps",
                    [&](const char* iLine)
                    {
                        if (mappingBounds(iLine, start, end) || std::strncmp(iLine, "VmFlags:", 8) != 0)
                            return;
                        sawFlags = true;
                        if (flagsSayLocked(iLine))
                            oLocked.emplace_back(start, end);
                    });
    // In address order, for isInside (the file lists them so already).
    std::sort(oLocked.begin(), oLocked.end());
    // Without the flags (kernels before 3.8) a locked mapping cannot be told from the others.
    return read && sawFlags;
}

// The locked mappings as iLocked keeps them, or none when the process holds nothing locked (most: known
// from its status alone). Null when they cannot be read.
const tAddressRanges* lockedMappings(cLockedMappings& ioLocked)
{
    static const tAddressRanges kNone;
    const long kib = lockedKiB();
    if (kib <= 0)
        return kib == 0 ? &kNone : nullptr;
    return ioLocked.ranges();
}

// Whether iAt is inside one of the ranges, which are in address order and do not overlap.
bool isInside(const tAddressRanges& iRanges, uintptr_t iAt)
{
    auto after = std::upper_bound(iRanges.begin(), iRanges.end(), iAt,
                                  [](uintptr_t iValue, const auto& iRange) { return iValue < iRange.first; });
    return after != iRanges.begin() && iAt < std::prev(after)->second;
}

// Makes the whole pages [iBegin, iEnd) present. One call faults every page in (kernels from 5.14); before
// that, with iWriteBack, writing one byte per page back as it was does, which only memory no other thread
// writes meanwhile may have done to it; without, locking the pages does.
void populate(uintptr_t iBegin, uintptr_t iEnd, bool iWriteBack, cLockedMappings* ioLocked = nullptr)
{
    if (iEnd <= iBegin)
        return;
    if (madvise(reinterpret_cast<void*>(iBegin), iEnd - iBegin, MADV_POPULATE_WRITE) == 0)
        return;
    if (!iWriteBack)
    {
        if (ioLocked)
            PageMemoryDetail::PopulateByLocking(iBegin, iEnd, *ioLocked);
        else
            PageMemoryDetail::PopulateByLocking(iBegin, iEnd);
        return;
    }
    for (uintptr_t at = iBegin; at < iEnd; at += pageSize())
    {
        auto* byte = reinterpret_cast<volatile unsigned char*>(at);
        *byte = *byte;
    }
}
} // namespace

const cLockedMappings::tRanges* cLockedMappings::ranges()
{
    std::lock_guard lock(fMutex);
    if (!fRead)
    {
        fReadable = readLockedMappings(fRanges);
        fRead = true;
    }
    return fReadable ? &fRanges : nullptr;
}

size_t PageMemoryDetail::MappingWalkCount()
{
    return gMappingWalks.load(std::memory_order_relaxed);
}

bool PageMemoryDetail::PopulateByLocking(uintptr_t iBegin, uintptr_t iEnd)
{
    cLockedMappings locked;
    return PopulateByLocking(iBegin, iEnd, locked);
}

bool PageMemoryDetail::PopulateByLocking(uintptr_t iBegin, uintptr_t iEnd, cLockedMappings& ioLocked)
{
    const size_t page = pageSize();
    // A window's presence is read in one call; a window stays within what the process may lock at once.
    constexpr size_t kWindowPages = 256;
    size_t window = kWindowPages * page;
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        window = std::clamp(size_t(limit.rlim_cur) / page * page, page, window);
    unsigned char present[kWindowPages];
    // Pages in a locked mapping are left alone: unlocking is not counted, so locking them and unlocking
    // again would take away the lock their owner (the host) holds, present or absent (locked on fault).
    const tAddressRanges* locked = lockedMappings(ioLocked);
    if (!locked)
        return false;
    const auto leftAlone = [&](uintptr_t iPageAt, unsigned char iPresent)
    { return (iPresent & 1u) || isInside(*locked, iPageAt); };
    for (uintptr_t at = iBegin; at < iEnd;)
    {
        const size_t bytes = std::min(window, iEnd - at);
        const size_t pages = bytes / page;
        if (mincore(reinterpret_cast<void*>(at), bytes, present) != 0)
            return false;
        // Only runs of absent pages outside locked mappings are locked and unlocked.
        bool refused = false;
        int error = 0;
        const auto pageAt = [&](size_t iPage) { return at + iPage * page; };
        for (size_t first = 0; first < pages && !refused;)
        {
            if (leftAlone(pageAt(first), present[first]))
            {
                ++first;
                continue;
            }
            size_t last = first + 1;
            while (last < pages && !leftAlone(pageAt(last), present[last]))
                ++last;
            void* run = reinterpret_cast<void*>(at + first * page);
            const size_t length = (last - first) * page;
            refused = lockPages(run, length, true) != 0;
            error = errno;
            // Also after a failure: a lock that failed while faulting the pages in leaves them locked.
            lockPages(run, length, false);
            first = last;
        }
        if (refused)
        {
            // Memory the process holds locked elsewhere counts against the limit: smaller windows.
            if (error != ENOMEM || window == page)
                return false;
            window = window / 2 / page * page;
            continue;
        }
        at += bytes;
    }
    return true;
}

cPageBlock::cPageBlock(size_t iBytes)
{
    if (iBytes == 0)
        return;
    const size_t page = pageSize();
    const size_t bytes = (iBytes + page - 1) / page * page;
    fData = ::operator new(bytes, std::align_val_t(page));
    fBytes = bytes;
}

void PrefaultPages(void* iData, size_t iBytes)
{
    if (!iData)
        return;
    const size_t page = pageSize();
    populate((reinterpret_cast<uintptr_t>(iData) + page - 1) / page * page,
             (reinterpret_cast<uintptr_t>(iData) + iBytes) / page * page, true);
}

void PrefaultPagesHolding(void* iData, size_t iBytes)
{
    cLockedMappings locked;
    PrefaultPagesHolding(iData, iBytes, locked);
}

void PrefaultPagesHolding(void* iData, size_t iBytes, cLockedMappings& ioLocked)
{
    if (!iData || iBytes == 0)
        return;
    const size_t page = pageSize();
    populate(reinterpret_cast<uintptr_t>(iData) / page * page,
             (reinterpret_cast<uintptr_t>(iData) + iBytes + page - 1) / page * page, false, &ioLocked);
}

void cPageBlock::prefault() const
{
    PrefaultPages(fData, fBytes);
}

void cPageBlock::prefault(size_t iFrom, size_t iTo) const
{
    const size_t page = pageSize();
    const size_t from = std::min(iFrom, fBytes) / page * page;
    const size_t to = std::min((std::min(iTo, fBytes) + page - 1) / page * page, fBytes);
    const auto data = reinterpret_cast<uintptr_t>(fData);
    if (from < to)
        populate(data + from, data + to, false);
}

cPageBlock::~cPageBlock()
{
    release();
}

void cPageBlock::release()
{
    if (fData)
        ::operator delete(fData, std::align_val_t(pageSize()));
    fData = nullptr;
    fBytes = 0;
}

cPageBlock::cPageBlock(cPageBlock&& ioOther) noexcept
    : fData(std::exchange(ioOther.fData, nullptr)), fBytes(std::exchange(ioOther.fBytes, 0))
{
}

cPageBlock& cPageBlock::operator=(cPageBlock&& ioOther) noexcept
{
    if (this != &ioOther)
    {
        release();
        fData = std::exchange(ioOther.fData, nullptr);
        fBytes = std::exchange(ioOther.fBytes, 0);
    }
    return *this;
}
