/*
 * Counts, per thread, the allocations, frees and blocking locks made while a NoAllocScope is open,
 * and fails the test through gtest expectations when a scope ends with any. The global operator
 * new and delete forms are replaced so that they all go through malloc, posix_memalign and free,
 * and, in the AddressSanitizer build, the sanitizer's malloc and free hooks do the counting. A
 * scope takes a snapshot of the thread's counters when made and compares against it when it ends.
 * The counters are thread-local, so work on other threads never fails a scope.
 */
#include "tests/support/NoAllocScope.h"
#include "tests/support/Sanitizers.h"

#include "platform/common/OmxThreads.h"

#include <gtest/gtest.h>
#if QRV_TEST_ASAN
// The sanitizer runtime's hook registration (g++ ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*iMalloc)(const volatile void*, std::size_t),
                                                         void (*iFree)(const volatile void*));
#endif

#include <cstdlib>
#include <new>

namespace
{
// Number of scopes open on this thread; nothing is counted while it is 0, and nesting works
// because each scope compares against its own snapshot.
thread_local int tDepth = 0;
thread_local std::size_t tCount = 0;
thread_local std::size_t tLocks = 0;

// In the AddressSanitizer build the allocator's hooks see every malloc, calloc, realloc and free (operator
// new and delete included); elsewhere only the replaced operators below count.
#if QRV_TEST_ASAN
constexpr bool kHooked = true;

void countMalloc(const volatile void*, std::size_t)
{
    if (tDepth > 0)
        ++tCount;
}

// A free counts the same as an allocation, so releasing memory inside a scope fails it too.
void countFree(const volatile void*)
{
    if (tDepth > 0)
        ++tCount;
}

// Initialised at static start-up, so the hooks are in place before any test runs.
[[maybe_unused]] const int kHooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(countMalloc, countFree);
#else
constexpr bool kHooked = false;
#endif

// A blocking lock inside the scope is a wait the audio thread must never fall into.
void countLock()
{
    if (tDepth > 0)
        ++tLocks;
}

// The comma expression calls setLockHook during static initialisation and leaves a value to hold.
[[maybe_unused]] const bool kLockHookInstalled = (OmxThreads::setLockHook(countLock), true);

void countOwn()
{
    // In the hooked build the operators below reach malloc, which the sanitizer hooks already
    // count; counting here as well would count each allocation twice.
    if (!kHooked && tDepth > 0)
        ++tCount;
}

void countedFree(void* p)
{
    if (p)
        countOwn();
    std::free(p);
}

void* countedAlloc(std::size_t n)
{
    countOwn();
    // Zero becomes one byte, so a zero-size new still returns a pointer of its own instead of a
    // null that would be taken for failure and throw.
    if (n == 0)
        n = 1;
    void* p = std::malloc(n);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* countedAlignedAlloc(std::size_t n, std::align_val_t a)
{
    countOwn();
    std::size_t align = static_cast<std::size_t>(a);
    // posix_memalign needs an alignment of at least sizeof(void*); on a 64-bit build a requested 4
    // becomes 8.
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
// Every delete form ignores size and alignment and calls free, which also releases memory from
// posix_memalign.
void operator delete(void* p) noexcept
{
    countedFree(p);
}
void operator delete[](void* p) noexcept
{
    countedFree(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    countedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    countedFree(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    countedFree(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    countedFree(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    countedFree(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    countedFree(p);
}

namespace qrvtest
{

NoAllocScope::NoAllocScope() : fStart(tCount), fStartLocks(tLocks)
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
    // Guarded so that an explicit end followed by the destructor checks and lowers the depth once.
    if (!fOpen)
        return;
    fOpen = false;
    // The depth drops before the checks, so when no other scope is open, what a failure report
    // allocates is not counted.
    --tDepth;
    std::size_t seen = tCount - fStart;
    EXPECT_EQ(seen, 0u) << "allocation inside a no-allocation scope";
    EXPECT_EQ(tLocks - fStartLocks, 0u) << "lock inside a no-allocation scope";
}

std::size_t NoAllocScope::locks() const
{
    return tLocks - fStartLocks;
}

std::size_t countedAllocations()
{
    return tCount;
}

} // namespace qrvtest
