#include "platform/common/LockFree.h"

#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace
{

// An 8-byte record like the MIDI scratch pad's events: who pushed it and its running number.
struct Item
{
    uint32_t fProducer;
    uint32_t fSeq;
    bool operator==(const Item&) const = default;
};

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

// Opens the ring's counters at a chosen start, so a test can run it across the 2^32 wrap.
template <typename T> class StartedFifo : public cLockFreeFifo<T>
{
public:
    StartedFifo(int iCapacity, uint32_t iStart) : cLockFreeFifo<T>(iCapacity, iStart) {}
};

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

constexpr uint32_t kNearWrap = 0xFFFFFFFFu - 5;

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

// ---------------------------------------------------------------------------------------------------
// Several threads at once. Kept short for the sanitizer run; QRV_STRESS_ROUNDS raises the amount of
// work for a longer local soak.

int stressRounds()
{
    const char* rounds = std::getenv("QRV_STRESS_ROUNDS");
    return rounds ? std::max(1, std::atoi(rounds)) : 1;
}

struct RaceCase
{
    int fProducers;
    int fConsumers;
    int fCapacity;
    uint32_t fStart;
};

// What one pusher delivered in one call: its first running number and how many.
struct Chunk
{
    uint32_t fFirst;
    int fCount;
};

class LockFreeFifoRace : public ::testing::TestWithParam<RaceCase>
{
protected:
    static constexpr int kPerProducer = 3000;

    // Each producer pushes its numbers 0..kPerProducer-1 in blocks of random size, retrying what did
    // not fit; each consumer pops random amounts. Returns the consumers' streams.
    static int perProducer() { return kPerProducer * stressRounds(); }

    std::vector<std::vector<Item>> run(std::vector<std::vector<Chunk>>& oChunks)
    {
        const RaceCase& c = GetParam();
        const int perProducer = LockFreeFifoRace::perProducer();
        const int total = perProducer * c.fProducers;
        StartedFifo<Item> ring(c.fCapacity, c.fStart);
        std::atomic<int> popped{0};
        std::vector<std::vector<Item>> streams(size_t(c.fConsumers));
        oChunks.assign(size_t(c.fProducers), {});
        std::vector<std::thread> threads;
        for (int p = 0; p < c.fProducers; ++p)
            threads.emplace_back(
                [&, p]
                {
                    std::mt19937 random(uint32_t(p) + 1);
                    std::vector<Item> block;
                    for (int seq = 0; seq < perProducer;)
                    {
                        int n = std::min(perProducer - seq, 1 + int(random() % 13));
                        block.clear();
                        for (int i = 0; i < n; ++i)
                            block.push_back(Item{uint32_t(p), uint32_t(seq + i)});
                        int pushed = ring.push(n, block.data());
                        if (pushed > 0)
                            oChunks[size_t(p)].push_back(Chunk{uint32_t(seq), pushed});
                        else
                            OmxThreads::yield();
                        seq += pushed;
                    }
                });
        for (int k = 0; k < c.fConsumers; ++k)
            threads.emplace_back(
                [&, k]
                {
                    std::mt19937 random(uint32_t(k) + 100);
                    std::array<Item, 17> buffer{};
                    while (popped.load() < total)
                    {
                        int n = ring.pop(1 + int(random() % 17), buffer.data());
                        if (n == 0)
                            OmxThreads::yield();
                        streams[size_t(k)].insert(streams[size_t(k)].end(), buffer.begin(),
                                                  buffer.begin() + n);
                        popped += n;
                    }
                });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(ring.getCount(), 0);
        return streams;
    }

    // Every number of every producer arrived exactly once, and within one consumer each producer's
    // numbers rise (pops take the oldest items).
    void expectDelivered(const std::vector<std::vector<Item>>& iStreams)
    {
        std::vector<std::vector<int>> seen(size_t(GetParam().fProducers),
                                           std::vector<int>(size_t(perProducer())));
        for (const std::vector<Item>& stream : iStreams)
        {
            std::vector<int64_t> last(seen.size(), -1);
            for (const Item& item : stream)
            {
                ASSERT_LT(item.fProducer, seen.size());
                ASSERT_LT(item.fSeq, uint32_t(perProducer()));
                ASSERT_GT(int64_t(item.fSeq), last[item.fProducer]);
                last[item.fProducer] = item.fSeq;
                ++seen[item.fProducer][item.fSeq];
            }
        }
        for (const std::vector<int>& counts : seen)
            for (int count : counts)
                ASSERT_EQ(count, 1);
    }
};

void PrintTo(const RaceCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fProducers << " producers, " << iCase.fConsumers << " consumers, capacity "
             << iCase.fCapacity << ", counters from " << iCase.fStart;
}

TEST_P(LockFreeFifoRace, DeliversEveryItemOnceAndInOrder)
{
    std::vector<std::vector<Chunk>> chunks;
    expectDelivered(run(chunks));
}

INSTANTIATE_TEST_SUITE_P(Threads, LockFreeFifoRace,
                         ::testing::Values(RaceCase{2, 2, 16, 0}, RaceCase{3, 3, 8, kNearWrap},
                                           RaceCase{4, 2, 1024, 0x7FFFFFF0u}));

// With one consumer its stream is the ring's order: every push lands as one contiguous run.
class LockFreeFifoOneConsumerRace : public LockFreeFifoRace
{
};

TEST_P(LockFreeFifoOneConsumerRace, KeepsEachPushContiguous)
{
    std::vector<std::vector<Chunk>> chunks;
    std::vector<std::vector<Item>> streams = run(chunks);
    expectDelivered(streams);
    const std::vector<Item>& stream = streams[0];
    std::vector<std::vector<size_t>> position(chunks.size(), std::vector<size_t>(size_t(perProducer())));
    for (size_t i = 0; i < stream.size(); ++i)
        position[stream[i].fProducer][stream[i].fSeq] = i;
    for (size_t p = 0; p < chunks.size(); ++p)
        for (const Chunk& chunk : chunks[p])
            for (int i = 1; i < chunk.fCount; ++i)
                ASSERT_EQ(position[p][chunk.fFirst + uint32_t(i)], position[p][chunk.fFirst] + size_t(i))
                    << "producer " << p << " chunk at " << chunk.fFirst;
}

INSTANTIATE_TEST_SUITE_P(Threads, LockFreeFifoOneConsumerRace,
                         ::testing::Values(RaceCase{2, 1, 16, 0}, RaceCase{4, 1, 64, kNearWrap}));

} // namespace
