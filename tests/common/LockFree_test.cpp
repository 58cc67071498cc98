#include "platform/common/LockFree.h"

#include "tests/common/LockFreeTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <numeric>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace
{

using namespace LockFreeTest;

// A 32-byte record like the sample manager's load jobs.
struct Job
{
    int64_t fKey;
    uint64_t fSupplier;
    int32_t fFirst;
    int32_t fCount;
    int32_t fPriority;
    int32_t fSpare;
    bool operator==(const Job&) const = default;
};
static_assert(sizeof(Job) == 32);

std::vector<Item> items(uint32_t iFirst, int iCount)
{
    std::vector<Item> v(static_cast<size_t>(iCount));
    for (int i = 0; i < iCount; ++i)
        v[size_t(i)] = Item{0, iFirst + uint32_t(i)};
    return v;
}

// Pops everything into a vector.
template <typename T> std::vector<T> drain(cLockFreeFifo<T>& iRing)
{
    std::vector<T> out(size_t(iRing.getCapacity()) + 1);
    out.resize(size_t(iRing.pop(int(out.size()), out.data())));
    return out;
}

// Whole pages of the ring's slots the process has present (mincore), and how many there are.
template <typename T> std::pair<size_t, size_t> presentSlotPages(const UntouchedFifo<T>& iRing)
{
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(iRing.slots()) + page - 1) / page * page;
    const uintptr_t end = reinterpret_cast<uintptr_t>(iRing.slots() + iRing.getCapacity()) / page * page;
    std::vector<unsigned char> present((end - begin) / page);
    EXPECT_EQ(mincore(reinterpret_cast<void*>(begin), end - begin, present.data()), 0);
    return {
        size_t(std::count_if(present.begin(), present.end(), [](unsigned char p) { return (p & 1u) != 0; })),
        present.size()};
}

// A ring made untouched takes no page until it is used or prefaulted, and works as any other.
TEST(LockFreeFifo, AnUntouchedRingTakesItsPagesWhenPrefaulted)
{
    UntouchedFifo<Job> ring(65536);
    EXPECT_LE(presentSlotPages(ring).first, 1u); // an allocator's own records at most
    const std::vector<Job> in{{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    EXPECT_EQ(ring.push(2, in.data()), 2);
    ring.prefault();
    const auto [present, pages] = presentSlotPages(ring);
    EXPECT_EQ(present, pages);
    EXPECT_EQ(drain(ring), in);
}

// Ahead of the write position, only the pages of the slots asked for are made present; a round asked for
// makes them all present.
TEST(LockFreeFifo, PrefaultAheadMakesOnlyTheNextSlotsPagesPresent)
{
    UntouchedFifo<Item> ring(65536);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const int perPage = int(page / sizeof(Item));
    ring.prefaultAhead(4 * perPage);
    const auto [ahead, pages] = presentSlotPages(ring);
    EXPECT_GE(ahead, 3u);
    EXPECT_LE(ahead, 5u);
    ASSERT_GT(pages, 16u);
    ring.prefaultAhead(ring.getCapacity());
    const auto [all, total] = presentSlotPages(ring);
    EXPECT_EQ(all, total);
}

// ---------------------------------------------------------------------------------------------------
// Single-thread behaviour, at counters starting far from and close to the wrap points.

class LockFreeFifoAt : public ::testing::TestWithParam<uint32_t>
{
};

TEST_P(LockFreeFifoAt, FillsCompletelyThenRefusesThenTakesOneAfterAPop)
{
    StartedFifo<Item> ring(8, GetParam());
    std::vector<Item> in = items(100, 9);
    EXPECT_EQ(ring.push(8, in.data()), 8);
    EXPECT_EQ(ring.getCount(), 8);
    EXPECT_EQ(ring.push(1, &in[8]), 0);
    Item first{};
    EXPECT_EQ(ring.pop(1, &first), 1);
    EXPECT_EQ(first, in[0]);
    EXPECT_EQ(ring.push(1, &in[8]), 1);
    EXPECT_EQ(drain(ring), std::vector<Item>(in.begin() + 1, in.end()));
    EXPECT_EQ(ring.pop(1, &first), 0);
}

TEST_P(LockFreeFifoAt, PartialPushTakesTheFirstItemsThatFit)
{
    StartedFifo<Item> ring(8, GetParam());
    std::vector<Item> in = items(0, 14);
    ASSERT_EQ(ring.push(4, in.data()), 4);
    EXPECT_EQ(ring.push(10, in.data() + 4), 4);
    EXPECT_EQ(drain(ring), std::vector<Item>(in.begin(), in.begin() + 8));
}

TEST_P(LockFreeFifoAt, PopWithoutOutputDiscardsAndCounts)
{
    StartedFifo<Item> ring(8, GetParam());
    std::vector<Item> in = items(0, 6);
    ring.push(6, in.data());
    EXPECT_EQ(ring.pop(4, nullptr), 4);
    EXPECT_EQ(ring.pop(ring.getCount(), nullptr), 2); // the scratch pad's clear
    EXPECT_EQ(ring.getCount(), 0);
    EXPECT_EQ(ring.pop(4, nullptr), 0);
}

TEST_P(LockFreeFifoAt, NonPositiveCountsDoNothing)
{
    StartedFifo<Item> ring(4, GetParam());
    Item item{1, 2};
    EXPECT_EQ(ring.push(0, &item), 0);
    EXPECT_EQ(ring.push(-3, &item), 0);
    ring.push(1, &item);
    EXPECT_EQ(ring.pop(0, &item), 0);
    EXPECT_EQ(ring.pop(-1, nullptr), 0);
    EXPECT_EQ(ring.getCount(), 1);
}

// Random pushes and pops of random sizes against a model queue, many times round the ring.
TEST_P(LockFreeFifoAt, MatchesAModelQueueOverManyRounds)
{
    StartedFifo<Item> ring(16, GetParam());
    std::deque<Item> model;
    std::mt19937 random(GetParam());
    uint32_t next = 0;
    std::array<Item, 24> buffer{};
    for (int step = 0; step < 4000; ++step)
    {
        int count = int(random() % 24);
        if (random() % 2)
        {
            std::vector<Item> in = items(next, count);
            int expected = std::min(count, 16 - int(model.size()));
            ASSERT_EQ(ring.push(count, in.data()), expected);
            model.insert(model.end(), in.begin(), in.begin() + expected);
            next += uint32_t(expected);
        }
        else
        {
            int expected = std::min(count, int(model.size()));
            ASSERT_EQ(ring.pop(count, buffer.data()), expected);
            for (int i = 0; i < expected; ++i, model.pop_front())
                ASSERT_EQ(buffer[size_t(i)], model.front());
        }
        ASSERT_EQ(ring.getCount(), int(model.size()));
    }
}

// A pusher pre-empted between its reservation and its publish: tryPush gives up at once instead of
// waiting behind it, and works again once it has published.
TEST_P(LockFreeFifoAt, TryPushGivesUpWhileAnotherPusherHoldsAReservation)
{
    StartedFifo<Item> ring(8, GetParam());
    const auto held = items(100, 3);
    uint32_t start = 0;
    ASSERT_EQ(ring.reserveWrite(3, start), 3);
    const Item own{1, 7};
    const Item single{1, 8};
    {
        qrvtest::NoAllocScope scope;
        EXPECT_EQ(ring.tryPush(1, &own), 0);
        EXPECT_FALSE(ring.tryPush(single));
    }
    EXPECT_EQ(ring.getCount(), 0);
    ring.publishWrite(start, 3, held.data());
    EXPECT_EQ(ring.tryPush(1, &own), 1);
    EXPECT_TRUE(ring.tryPush(single));
    auto expected = held;
    expected.push_back(own);
    expected.push_back(single);
    EXPECT_EQ(drain(ring), expected);
}

// One item at a time, as the store's notifications go: in order around the end of the slots, refused
// when full, and the pop of one item takes the oldest.
TEST_P(LockFreeFifoAt, TryPushOfOneItemKeepsOrderAndRefusesWhenFull)
{
    StartedFifo<Item> ring(4, GetParam());
    const auto seven = items(0, 7);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(ring.tryPush(seven[size_t(i)]));
    EXPECT_FALSE(ring.tryPush(seven[4]));
    Item first{};
    ASSERT_EQ(ring.pop(1, &first), 1);
    EXPECT_EQ(first, seven[0]);
    for (int i = 4; i < 7; ++i)
    {
        Item out{};
        EXPECT_TRUE(ring.tryPush(seven[size_t(i)]));
        if (i < 6)
        {
            ASSERT_EQ(ring.pop(1, &out), 1);
            EXPECT_EQ(out, seven[size_t(i - 3)]);
        }
    }
    EXPECT_EQ(drain(ring), (std::vector<Item>{seven[3], seven[4], seven[5], seven[6]}));
}

TEST_P(LockFreeFifoAt, TryPushTakesWhatFitsAndNothingWhenFull)
{
    StartedFifo<Item> ring(4, GetParam());
    const auto six = items(0, 6);
    EXPECT_EQ(ring.tryPush(6, six.data()), 4);
    EXPECT_EQ(ring.tryPush(1, six.data()), 0);
    EXPECT_EQ(ring.tryPush(0, six.data()), 0);
    EXPECT_EQ(drain(ring), items(0, 4));
}

// Only the items published before a count was read, however many more have come since; a bound the
// pops have passed takes nothing.
TEST_P(LockFreeFifoAt, PopBelowTakesOnlyWhatWasPublishedBeforeTheBound)
{
    StartedFifo<Item> ring(8, GetParam());
    const auto in = items(0, 6);
    ring.push(3, in.data());
    const uint32_t bound = ring.getPublished();
    ring.push(3, in.data() + 3);
    std::vector<Item> out(8);
    {
        qrvtest::NoAllocScope scope;
        EXPECT_EQ(ring.popBelow(bound, 1, out.data()), 1);
        EXPECT_EQ(ring.popBelow(bound, 8, out.data() + 1), 2);
        EXPECT_EQ(ring.popBelow(bound, 8, out.data()), 0);
    }
    EXPECT_EQ(std::vector<Item>(out.begin(), out.begin() + 3), items(0, 3));
    EXPECT_EQ(drain(ring), items(3, 3));
    EXPECT_EQ(ring.popBelow(bound, 8, out.data()), 0);
}

// A push that must take no page fault goes only into slots made present ahead of the write position:
// exactly as many as asked for, across the end of the slots and the counters' wrap, and once a whole
// round has been asked for or written, every slot for good.
TEST_P(LockFreeFifoAt, TryPushPresentTakesOnlySlotsMadePresentAhead)
{
    StartedFifo<Item> ring(8, GetParam());
    const auto in = items(0, 16);
    EXPECT_FALSE(ring.tryPushPresent(in[0]));
    ring.prefaultAhead(0);
    EXPECT_FALSE(ring.tryPushPresent(in[0]));
    ring.prefaultAhead(3);
    {
        qrvtest::NoAllocScope scope;
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(ring.tryPushPresent(in[size_t(i)])) << i;
        EXPECT_FALSE(ring.tryPushPresent(in[3]));
    }
    // Asking for less than is already ahead changes nothing; more reaches further.
    ring.prefaultAhead(2);
    EXPECT_TRUE(ring.tryPushPresent(in[3]));
    EXPECT_TRUE(ring.tryPushPresent(in[4]));
    EXPECT_FALSE(ring.tryPushPresent(in[5]));
    EXPECT_EQ(drain(ring), items(0, 5));
    // Two more, still short of a round: at the starts near the wraps they lie either side of the end of
    // the slots.
    ring.prefaultAhead(2);
    EXPECT_TRUE(ring.tryPushPresent(in[5]));
    EXPECT_TRUE(ring.tryPushPresent(in[6]));
    EXPECT_FALSE(ring.tryPushPresent(in[7]));
    EXPECT_EQ(drain(ring), items(5, 2));
    // A round written or asked for: every slot is present from now on.
    ring.prefaultAhead(1);
    for (int i = 7; i < 15; ++i)
        EXPECT_TRUE(ring.tryPushPresent(in[size_t(i)])) << i;
    EXPECT_FALSE(ring.tryPushPresent(in[15])); // full
    EXPECT_EQ(drain(ring), items(7, 8));
    EXPECT_TRUE(ring.tryPushPresent(in[15]));
}

// Slots that a waiting push wrote are present too: a prefault starts from the write position.
TEST_P(LockFreeFifoAt, PrefaultAheadCountsFromTheWritePosition)
{
    StartedFifo<Item> ring(8, GetParam());
    const auto in = items(0, 6);
    ring.prefaultAhead(2);
    EXPECT_EQ(ring.push(4, in.data()), 4);
    EXPECT_FALSE(ring.tryPushPresent(in[4]));
    ring.prefaultAhead(1);
    EXPECT_TRUE(ring.tryPushPresent(in[4]));
    EXPECT_FALSE(ring.tryPushPresent(in[5]));
    EXPECT_EQ(drain(ring), items(0, 5));
}

INSTANTIATE_TEST_SUITE_P(Counters, LockFreeFifoAt,
                         ::testing::Values(0u, 0x7FFFFFFFu - 5, kNearWrap, 0xFFFFFFFFu),
                         [](const auto& iInfo) { return "start_" + std::to_string(iInfo.param); });

TEST(LockFreeFifo, CarriesThirtyTwoByteJobsIntact)
{
    cLockFreeFifo<Job> ring(4);
    std::vector<Job> in{{-1, ~0ull, 3, 0x7FFFFFFF, 1, 0}, {1LL << 40, 0x1234, 0, 2, 4, -7}};
    EXPECT_EQ(ring.push(2, in.data()), 2);
    EXPECT_EQ(drain(ring), in);
}

TEST(LockFreeFifo, ZeroCapacityHoldsNothing)
{
    cLockFreeFifo<Item> ring(0);
    Item item{1, 1};
    EXPECT_EQ(ring.push(1, &item), 0);
    EXPECT_EQ(ring.pop(1, &item), 0);
}

TEST(LockFreeFifo, PushAndPopAllocateNothing)
{
    cLockFreeFifo<Item> ring(64);
    std::vector<Item> in = items(0, 48);
    std::vector<Item> out(48);
    qrvtest::NoAllocScope scope;
    for (int round = 0; round < 100; ++round)
    {
        ASSERT_EQ(ring.push(48, in.data()), 48);
        ASSERT_EQ(ring.pop(40, out.data()), 40);
        ASSERT_EQ(ring.pop(8, nullptr), 8);
        ASSERT_EQ(ring.getCount(), 0);
    }
}

// ---------------------------------------------------------------------------------------------------
// grow

TEST(LockFreeFifoGrow, KeepsWrappedItemsInOrder)
{
    StartedFifo<Item> ring(8, 0xFFFFFFFCu);
    std::vector<Item> in = items(0, 7);
    ASSERT_EQ(ring.push(7, in.data()), 7); // counters pass 2^32 during this push
    Item first{};
    ASSERT_EQ(ring.pop(1, &first), 1);
    ring.grow(ring, 16);
    EXPECT_EQ(ring.getCapacity(), 16);
    EXPECT_EQ(ring.getCount(), 6);
    std::vector<Item> more = items(7, 10);
    EXPECT_EQ(ring.push(10, more.data()), 10);
    std::vector<Item> expected(in.begin() + 1, in.end());
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(drain(ring), expected);
}

TEST(LockFreeFifoGrow, ToASmallerCapacityKeepsTheOldest)
{
    cLockFreeFifo<Item> ring(8);
    std::vector<Item> in = items(0, 6);
    ring.push(6, in.data());
    ring.grow(ring, 4);
    EXPECT_EQ(drain(ring), std::vector<Item>(in.begin(), in.begin() + 4));
}

TEST(LockFreeFifoGrow, FromAnotherRingLeavesTheSourceAlone)
{
    StartedFifo<Item> source(4, kNearWrap);
    std::vector<Item> in = items(0, 4);
    source.push(4, in.data());
    cLockFreeFifo<Item> ring(2);
    ring.grow(source, 8);
    EXPECT_EQ(drain(ring), in);
    EXPECT_EQ(drain(source), in);
}

TEST(LockFreeFifoGrow, FromEmptyGivesAnEmptyRingOfTheNewCapacity)
{
    cLockFreeFifo<Item> ring(16384);
    ring.grow(ring, 16384);
    EXPECT_EQ(ring.getCount(), 0);
    std::vector<Item> in = items(0, 16384);
    EXPECT_EQ(ring.push(16384, in.data()), 16384);
}

} // namespace
