#include "platform/common/PageMemory.h"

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
    const size_t page = pageSize();
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(iData) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(iData) + iBytes) / page * page;
    if (!iData || end <= begin)
        return;
    // One call faults every page in (kernels from 5.14); before that, writing one byte per page back as
    // it was does.
    if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0)
        return;
    for (uintptr_t at = begin; at < end; at += page)
    {
        auto* byte = reinterpret_cast<volatile unsigned char*>(at);
        *byte = *byte;
    }
}

void cPageBlock::prefault() const
{
    PrefaultPages(fData, fBytes);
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
