#include "platform/common/PageMemory.h"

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

void cPageBlock::prefault() const
{
    if (!fData)
        return;
    // One call faults every page in (kernels from 5.14); before that, writing one byte per page back as
    // it was does.
    if (madvise(fData, fBytes, MADV_POPULATE_WRITE) == 0)
        return;
    const size_t page = pageSize();
    auto* bytes = static_cast<volatile unsigned char*>(fData);
    for (size_t at = 0; at < fBytes; at += page)
        bytes[at] = bytes[at];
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
