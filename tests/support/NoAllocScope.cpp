#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace
{
thread_local int tDepth = 0;
thread_local std::size_t tCount = 0;

void* countedAlloc(std::size_t n)
{
    if (tDepth > 0)
        ++tCount;
    if (n == 0)
        n = 1;
    void* p = std::malloc(n);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* countedAlignedAlloc(std::size_t n, std::align_val_t a)
{
    if (tDepth > 0)
        ++tCount;
    std::size_t align = static_cast<std::size_t>(a);
    if (align < sizeof(void*))
        align = sizeof(void*);
    void* p = nullptr;
    if (posix_memalign(&p, align, n == 0 ? 1 : n) != 0)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new(std::size_t n)
{
    return countedAlloc(n);
}
void* operator new[](std::size_t n)
{
    return countedAlloc(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try
    {
        return countedAlloc(n);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept
{
    return operator new(n, t);
}
void* operator new(std::size_t n, std::align_val_t a)
{
    return countedAlignedAlloc(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a)
{
    return countedAlignedAlloc(n, a);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

namespace qrvtest
{

NoAllocScope::NoAllocScope() : fStart(tCount)
{
    ++tDepth;
}

NoAllocScope::~NoAllocScope()
{
    end();
}

std::size_t NoAllocScope::allocations() const
{
    return tCount - fStart;
}

void NoAllocScope::end()
{
    if (!fOpen)
        return;
    fOpen = false;
    --tDepth;
    std::size_t seen = tCount - fStart;
    EXPECT_EQ(seen, 0u) << "allocation inside a no-allocation scope";
}

std::size_t countedAllocations()
{
    return tCount;
}

} // namespace qrvtest
