#include "platform/common/PageMemory.h"

#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

cPrefaultedMemory::cPrefaultedMemory(size_t iBytes)
{
    if (iBytes == 0)
        return;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t bytes = (iBytes + page - 1) / page * page;
    void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        throw std::bad_alloc();
    // One call faults every page in (kernels from 5.14); before that, one write per page does it.
    if (madvise(data, bytes, MADV_POPULATE_WRITE) != 0)
        for (size_t at = 0; at < bytes; at += page)
            static_cast<volatile unsigned char*>(data)[at] = 0;
    fData = data;
    fBytes = bytes;
}

cPrefaultedMemory::~cPrefaultedMemory()
{
    if (fData)
        munmap(fData, fBytes);
}

cPrefaultedMemory::cPrefaultedMemory(cPrefaultedMemory&& ioOther) noexcept
    : fData(std::exchange(ioOther.fData, nullptr)), fBytes(std::exchange(ioOther.fBytes, 0))
{
}

cPrefaultedMemory& cPrefaultedMemory::operator=(cPrefaultedMemory&& ioOther) noexcept
{
    if (this != &ioOther)
    {
        if (fData)
            munmap(fData, fBytes);
        fData = std::exchange(ioOther.fData, nullptr);
        fBytes = std::exchange(ioOther.fBytes, 0);
    }
    return *this;
}
