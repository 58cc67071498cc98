/*
 * Checks OmxRand against a reference generator computed here: state = state * 214013 + 2531011
 * modulo 2^32, each value being bits 16 to 30 of the new state. The tests pin seed 1 on a new
 * thread, restarting with srand, the 0..32767 range, and that seeding on one thread leaves another
 * thread's sequence where it was.
 */
#include "platform/common/Random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace
{

std::vector<int> expectedSequence(uint32_t iSeed, int iCount)
{
    std::vector<int> values;
    uint32_t state = iSeed;
    for (int i = 0; i < iCount; ++i)
    {
        // The product is formed in 64 bits and cut to 32, which wraps modulo 2^32; seed 1 gives 1
        // * 214013 + 2531011 = 2745024.
        state = static_cast<uint32_t>(uint64_t(state) * 214013u + 2531011u);
        // 2745024 >> 16 is 41, the first value expected for seed 1; the modulo keeps 15 bits.
        values.push_back(static_cast<int>((state >> 16) % 32768u));
    }
    return values;
}

std::vector<int> draw(int iCount)
{
    std::vector<int> values;
    for (int i = 0; i < iCount; ++i)
        values.push_back(OmxRand::rand());
    return values;
}

TEST(Random, EachThreadStartsWithSeedOne)
{
    // A fresh thread, so other tests on this thread cannot have moved the state.
    std::vector<int> values;
    std::thread([&] { values = draw(20); }).join();
    ASSERT_EQ(values.size(), 20u);
    EXPECT_EQ(values[0], 41);
    EXPECT_EQ(values[1], 18467);
    EXPECT_EQ(values[2], 6334);
    EXPECT_EQ(values, expectedSequence(1, 20));
}

TEST(Random, SrandRestartsTheSequence)
{
    OmxRand::srand(666);
    EXPECT_EQ(draw(50), expectedSequence(666, 50));
    OmxRand::srand(1);
    EXPECT_EQ(draw(3), (std::vector<int>{41, 18467, 6334}));
    OmxRand::srand(0xFFFFFFFFu);
    EXPECT_EQ(draw(10), expectedSequence(0xFFFFFFFFu, 10));
}

TEST(Random, ValuesStayInRange)
{
    OmxRand::srand(12345);
    for (int i = 0; i < 100000; ++i)
    {
        const int v = OmxRand::rand();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
    }
}

TEST(Random, ThreadsHaveIndependentState)
{
    OmxRand::srand(666);
    const std::vector<int> before = draw(5);
    std::vector<int> other;
    std::thread(
        [&]
        {
            OmxRand::srand(99);
            other = draw(5);
        })
        .join();
    // Continues this thread's seed-666 sequence at its sixth value, unmoved by the other thread's
    // srand(99).
    const std::vector<int> after = draw(5);

    const std::vector<int> expected666 = expectedSequence(666, 10);
    EXPECT_EQ(before, std::vector<int>(expected666.begin(), expected666.begin() + 5));
    EXPECT_EQ(after, std::vector<int>(expected666.begin() + 5, expected666.end()));
    EXPECT_EQ(other, expectedSequence(99, 5));
}

} // namespace
