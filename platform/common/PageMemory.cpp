#include "platform/common/PageMemory.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include <sys/mman.h>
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

// Makes the whole pages [iBegin, iEnd) present. One call faults every page in (kernels from 5.14); before
// that, with iWriteBack, writing one byte per page back as it was does, which only memory no other thread
// writes meanwhile may have done to it.
void populate(uintptr_t iBegin, uintptr_t iEnd, bool iWriteBack)
{
    if (iEnd <= iBegin)
        return;
    if (madvise(reinterpret_cast<void*>(iBegin), iEnd - iBegin, MADV_POPULATE_WRITE) == 0 || !iWriteBack)
        return;
    for (uintptr_t at = iBegin; at < iEnd; at += pageSize())
    {
        auto* byte = reinterpret_cast<volatile unsigned char*>(at);
        *byte = *byte;
    }
}
} // namespace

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
