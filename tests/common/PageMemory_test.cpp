#include "platform/common/PageMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace
{
// Pages of the block the process has present (mincore), out of all of them.
size_t presentPages(const cPageBlock& iMemory)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> present(iMemory.size() / page);
    EXPECT_EQ(mincore(iMemory.data(), iMemory.size(), present.data()), 0);
    size_t n = 0;
    for (unsigned char p : present)
        n += p & 1u;
    return n;
}

// Large enough to come from a fresh mapping of its own, whose pages are absent until touched.
TEST(PageBlock, PrefaultMakesEveryPagePresentAndKeepsTheContents)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    cPageBlock memory(1024 * page + 1);
    ASSERT_NE(memory.data(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(memory.data()) % page, 0u);
    EXPECT_EQ(memory.size(), 1025 * page);
    auto* bytes = static_cast<unsigned char*>(memory.data());
    bytes[0] = 7;
    memory.prefault();
    EXPECT_EQ(presentPages(memory), 1025u);
    EXPECT_EQ(bytes[0], 7);
    memory.prefault(); // again: nothing changes
    EXPECT_EQ(bytes[0], 7);
}

TEST(PageBlock, MovingHandsTheBlockOver)
{
    cPageBlock empty(0);
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.size(), 0u);

    cPageBlock a(100);
    void* block = a.data();
    static_cast<unsigned char*>(block)[99] = 7;
    cPageBlock b(std::move(a));
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(b.data(), block);
    cPageBlock c;
    c = std::move(b);
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(c.data(), block);
    EXPECT_EQ(static_cast<unsigned char*>(c.data())[99], 7);
}
} // namespace
