/*
 * Tests that NoAllocScope turns allocations, frees and blocking locks inside it into non-fatal
 * test failures, while a try-lock and plain stack work stay quiet, plus a TempRoot round trip.
 * Each reporting case runs its scope in a helper, so the expected failure is raised when the scope
 * closes inside EXPECT_NONFATAL_FAILURE.
 */
#include "tests/support/NoAllocScope.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TempRoot.h"

#include "platform/common/OmxThreads.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
void allocateInsideScope()
{
    qrvtest::NoAllocScope scope;
    auto p = std::make_unique<int[]>(64);
    p[0] = 1;
}

#if QRV_TEST_ASAN
void mallocInsideScope()
{
    qrvtest::NoAllocScope scope;
    // The volatile pointer keeps the malloc and free pair from being dropped as unused, so both
    // reach the sanitizer's hooks.
    void* volatile p = std::malloc(64);
    std::free(p);
}
#endif

void freeInsideScope(int* iOwned)
{
    qrvtest::NoAllocScope scope;
    delete iOwned;
}

void lockInsideScope(OmxThreads::Mutex& ioMutex)
{
    qrvtest::NoAllocScope scope;
    OmxThreads::MutexLock lock(ioMutex);
}
} // namespace

TEST(NoAllocScope, ReportsAnAllocation)
{
    EXPECT_NONFATAL_FAILURE(allocateInsideScope(), "allocation inside a no-allocation scope");
}

TEST(NoAllocScope, ReportsAFree)
{
    // Allocated outside the scope, so only the delete inside freeInsideScope can trigger the
    // report.
    int* owned = new int(3);
    EXPECT_NONFATAL_FAILURE(freeInsideScope(owned), "allocation inside a no-allocation scope");
}

TEST(NoAllocScope, ReportsMallocAndFreeInTheSanitizerBuild)
{
#if QRV_TEST_ASAN
    EXPECT_NONFATAL_FAILURE(mallocInsideScope(), "allocation inside a no-allocation scope");
#else
    GTEST_SKIP() << "the C allocator is counted through the sanitizer's hooks only";
#endif
}

TEST(NoAllocScope, CountsEachMallocCallocReallocAndFree)
{
#if QRV_TEST_ASAN
    // Static, because the statement given to EXPECT_NONFATAL_FAILURE cannot refer to local
    // variables.
    static std::size_t seen = 0;
    EXPECT_NONFATAL_FAILURE(
        {
            qrvtest::NoAllocScope scope;
            void* volatile a = std::malloc(16);
            void* volatile b = std::calloc(4, 8);
            a = std::realloc(a, 4096); // a moving realloc: one allocation and one free
            std::free(a);
            std::free(b);
            seen = scope.allocations();
        },
        "allocation inside a no-allocation scope");
    // Counts malloc, calloc, the realloc and the two frees, one each: at least 5.
    EXPECT_GE(seen, 5u);
#else
    GTEST_SKIP() << "the C allocator is counted through the sanitizer's hooks only";
#endif
}

TEST(NoAllocScope, ReportsABlockingLock)
{
    OmxThreads::Mutex mutex;
    EXPECT_NONFATAL_FAILURE(lockInsideScope(mutex), "lock inside a no-allocation scope");
}

TEST(NoAllocScope, AllowsTryLock)
{
    OmxThreads::Mutex mutex;
    qrvtest::NoAllocScope scope;
    // tryLock never waits, so the scope must not count it as a lock.
    ASSERT_TRUE(mutex.tryLock());
    mutex.unlock();
    EXPECT_EQ(scope.locks(), 0u);
}

TEST(NoAllocScope, QuietWithoutAllocation)
{
    // Declared before the scope opens, so its zeroing falls outside it; the loop then writes only
    // to the stack.
    int buffer[16] = {};
    qrvtest::NoAllocScope scope;
    for (int i = 0; i < 16; ++i)
        buffer[i] = i * 2;
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(buffer[15], 30);
}

TEST(TempRoot, PointsHomeAndXdgInsideAndCleansUp)
{
    std::string root;
    {
        qrvtest::TempRoot tr;
        root = tr.path();
        EXPECT_EQ(std::string(std::getenv("HOME")), tr.sub("home"));
        EXPECT_EQ(std::string(std::getenv("XDG_CONFIG_HOME")), tr.sub("home/.config"));
        std::string f = tr.writeFile("a/b/c.txt", "xyz");
        EXPECT_EQ(qrvtest::TempRoot::readFile(f), "xyz");
    }
    // The destructor removed the folder and everything written below it.
    EXPECT_FALSE(std::filesystem::exists(root));
    // HOME was put back, so it no longer points into the removed root.
    EXPECT_NE(std::string(std::getenv("HOME") ? std::getenv("HOME") : ""), root + "/home");
}
