#include "tests/support/NoAllocScope.h"
#include "tests/support/TempRoot.h"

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

// What C code does with the system heap, as Lua's default allocator does.
void reallocateInsideScope()
{
    void* block = std::malloc(16);
    {
        qrvtest::NoAllocScope scope;
        block = std::realloc(block, 4096);
        static_cast<char*>(block)[0] = 1;
    }
    std::free(block);
}
void releaseInsideScope()
{
    void* block = std::malloc(16);
    static_cast<char*>(block)[0] = 1;
    qrvtest::NoAllocScope scope;
    std::free(block);
}
} // namespace

TEST(NoAllocScope, ReportsAnAllocation)
{
    EXPECT_NONFATAL_FAILURE(allocateInsideScope(), "allocation inside a no-allocation scope");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
TEST(NoAllocScope, ReportsTheSystemHeapUnderTheSanitizers)
{
    EXPECT_NONFATAL_FAILURE(reallocateInsideScope(), "allocation inside a no-allocation scope");
    EXPECT_NONFATAL_FAILURE(releaseInsideScope(), "allocation inside a no-allocation scope");
}
#endif

TEST(NoAllocScope, QuietWithoutAllocation)
{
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
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_NE(std::string(std::getenv("HOME") ? std::getenv("HOME") : ""), root + "/home");
}
