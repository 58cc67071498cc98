#include "platform/common/PageMemory.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <utility>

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

// Makes the whole pages [iBegin, iEnd) present. One call faults every page in (kernels from 5.14); before
// that, with iWriteBack, writing one byte per page back as it was does, which only memory no other thread
// writes meanwhile may have done to it; without, locking the pages does.
void populate(uintptr_t iBegin, uintptr_t iEnd, bool iWriteBack)
{
    if (iEnd <= iBegin)
        return;
    if (madvise(reinterpret_cast<void*>(iBegin), iEnd - iBegin, MADV_POPULATE_WRITE) == 0)
        return;
    if (!iWriteBack)
    {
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

bool PageMemoryDetail::PopulateByLocking(uintptr_t iBegin, uintptr_t iEnd)
{
    const size_t page = pageSize();
    // A window's presence is read in one call; a window stays within what the process may lock at once.
    constexpr size_t kWindowPages = 256;
    size_t window = kWindowPages * page;
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        window = std::clamp(size_t(limit.rlim_cur) / page * page, page, window);
    unsigned char present[kWindowPages];
    for (uintptr_t at = iBegin; at < iEnd;)
    {
        const size_t bytes = std::min(window, iEnd - at);
        const size_t pages = bytes / page;
        if (mincore(reinterpret_cast<void*>(at), bytes, present) != 0)
            return false;
        // Only runs of absent pages are locked and unlocked: a present page (the host may hold it locked)
        // keeps its lock, wherever it lies in the window, since unlocking is not counted.
        bool refused = false;
        int error = 0;
        for (size_t first = 0; first < pages && !refused;)
        {
            if (present[first] & 1u)
            {
                ++first;
                continue;
            }
            size_t last = first + 1;
            while (last < pages && !(present[last] & 1u))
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
    if (!iData || iBytes == 0)
        return;
    const size_t page = pageSize();
    populate(reinterpret_cast<uintptr_t>(iData) / page * page,
             (reinterpret_cast<uintptr_t>(iData) + iBytes + page - 1) / page * page, false);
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
