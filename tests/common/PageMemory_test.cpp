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
size_t presentPages(const cPrefaultedMemory& iMemory)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> present(iMemory.size() / page);
    EXPECT_EQ(mincore(iMemory.data(), iMemory.size(), present.data()), 0);
    size_t n = 0;
    for (unsigned char p : present)
        n += p & 1u;
    return n;
}

TEST(PrefaultedMemory, EveryPageIsPresentZeroedAndPageAligned)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    cPrefaultedMemory memory(3 * page + 1);
    ASSERT_NE(memory.data(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(memory.data()) % page, 0u);
    EXPECT_EQ(memory.size(), 4 * page);
    EXPECT_EQ(presentPages(memory), 4u);
    const auto* bytes = static_cast<const unsigned char*>(memory.data());
    for (size_t i = 0; i < memory.size(); ++i)
        ASSERT_EQ(bytes[i], 0) << i;
}

TEST(PrefaultedMemory, MovingHandsTheBlockOver)
{
    cPrefaultedMemory empty(0);
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.size(), 0u);

    cPrefaultedMemory a(100);
    void* block = a.data();
    static_cast<unsigned char*>(block)[99] = 7;
    cPrefaultedMemory b(std::move(a));
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(b.data(), block);
    cPrefaultedMemory c;
    c = std::move(b);
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(c.data(), block);
    EXPECT_EQ(static_cast<unsigned char*>(c.data())[99], 7);
}
} // namespace
