#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QRV_SANITIZER_HEAP_HOOK 1
// The sanitizer runtimes export it; g++ 12 ships no header that declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*iMallocHook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*iFreeHook)(const volatile void*));
#endif

namespace
{
thread_local int tDepth = 0;
thread_local std::size_t tCount = 0;

void noteAllocation()
{
    if (tDepth > 0)
        ++tCount;
}

#ifdef QRV_SANITIZER_HEAP_HOOK
// The sanitizer's heap sees every malloc, calloc, realloc and free (C libraries included) and every
// operator new and delete, which end there; a release counts as much as an allocation.
void heapHook(const volatile void*, std::size_t)
{
    noteAllocation();
}
void releaseHook(const volatile void*)
{
    noteAllocation();
}
const bool kHeapHooked = __sanitizer_install_malloc_and_free_hooks(&heapHook, &releaseHook) != 0;
#else
const bool kHeapHooked = false;
#endif

void* countedAlloc(std::size_t n)
{
    if (!kHeapHooked)
        noteAllocation();
    if (n == 0)
        n = 1;
    void* p = std::malloc(n);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* countedAlignedAlloc(std::size_t n, std::align_val_t a)
{
    if (!kHeapHooked)
        noteAllocation();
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
