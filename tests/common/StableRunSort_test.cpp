/*
 * Checks that StableRunSort::sort orders a raw array exactly as std::stable_sort does and
 * allocates nothing while it runs. Each key is paired with its input index, so any reordering of
 * equal keys changes the pairs and fails the comparison. The helpers build key lists of different
 * shapes, falling, tied, made of sorted runs or random from a fixed seed, which the parameter
 * table feeds to one test.
 */
#include "platform/common/StableRunSort.h"

#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace
{
// An item keyed by its first member; the second is its place in the input, which shows the stability.
using tKeyed = std::pair<int, int>;

std::vector<tKeyed> keyedFrom(const std::vector<int>& iKeys)
{
    std::vector<tKeyed> items;
    for (size_t i = 0; i < iKeys.size(); ++i)
        items.emplace_back(iKeys[i], static_cast<int>(i));
    return items;
}

std::vector<int> interleavedSources(int iSources, int iEach)
{
    // The events of several sources one after another, each in time order, times shared among them.
    std::vector<int> keys;
    for (int s = 0; s < iSources; ++s)
        for (int i = 0; i < iEach; ++i)
            keys.push_back((i * (s + 1)) % 64);
    for (int s = 0; s < iSources; ++s)
        std::sort(keys.begin() + s * iEach, keys.begin() + (s + 1) * iEach);
    return keys;
}

std::vector<int> randomKeys(int iCount, int iRange, unsigned iSeed)
{
    std::mt19937 random(iSeed);
    std::vector<int> keys;
    for (int i = 0; i < iCount; ++i)
        keys.push_back(static_cast<int>(random() % static_cast<unsigned>(iRange)));
    return keys;
}

std::vector<int> descending(int iCount, int iStep)
{
    std::vector<int> keys;
    for (int i = iCount; i > 0; --i)
        keys.push_back(i / iStep);
    return keys;
}

struct cSortCase
{
    const char* fName;
    std::vector<int> fKeys;
};

class StableRunSortTable : public testing::TestWithParam<cSortCase>
{
};

// Every order comes out as a stable sort puts it, equal keys in their input order, with no allocation.
TEST_P(StableRunSortTable, OrdersLikeAStableSort)
{
    std::vector<tKeyed> items = keyedFrom(GetParam().fKeys);
    // Copied before sorting, so both orders start from the same input.
    std::vector<tKeyed> expected = items;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const tKeyed& iA, const tKeyed& iB) { return iA.first < iB.first; });
    {
        // Covers only the sort call; building the expected order may allocate.
        qrvtest::NoAllocScope scope;
        StableRunSort::sort(items.data(), static_cast<int>(items.size()),
                            [](const tKeyed& iA, const tKeyed& iB) { return iA.first < iB.first; });
    }
    EXPECT_EQ(items, expected);
}

// Each case is named by its fName, so names must be unique and usable in a test name.
INSTANTIATE_TEST_SUITE_P(Orders, StableRunSortTable,
                         testing::Values(cSortCase{"Empty", {}}, cSortCase{"One", {5}},
                                         cSortCase{"InOrder", {1, 2, 2, 3, 9}},
                                         cSortCase{"AllEqual", std::vector<int>(50, 7)},
                                         cSortCase{"StrictlyFalling", descending(8000, 1)},
                                         cSortCase{"FallingWithTies", descending(1000, 3)},
                                         cSortCase{"TwoSourcesSharingTimes", {10, 30, 10}},
                                         cSortCase{"EightOrderedSources", interleavedSources(8, 120)},
                                         cSortCase{"RandomWithManyTies", randomKeys(3000, 40, 7)},
                                         cSortCase{"RandomWide", randomKeys(2000, 1 << 20, 11)}),
                         [](const testing::TestParamInfo<cSortCase>& i) { return i.param.fName; });
} // namespace
