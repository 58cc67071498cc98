// The lock-free ring with several producers and consumers at once; run under ThreadSanitizer with the
// tsan preset.
#include "platform/common/OmxThreads.h"
#include "tests/common/LockFreeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace
{

using namespace LockFreeTest;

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

// The audio thread's pushes against a message-thread pusher that is pre-empted between reserving and
// publishing: every tryPush returns at once (given up, or in), the audio thread never waits for the
// stalled pusher, and what went in arrives whole and in order once the pusher resumes.
TEST(LockFreeFifoRealtime, TryPushNeverWaitsForAPreemptedPusher)
{
    StartedFifo<Item> ring(64, kNearWrap);
    std::atomic<bool> reserved{false}, resume{false}, audioDone{false};
    std::atomic<int> givenUp{0};
    std::vector<Item> audioIn;
    std::thread message(
        [&]
        {
            const Item held[2] = {{0, 0}, {0, 1}};
            uint32_t start = 0;
            ASSERT_EQ(ring.reserveWrite(2, start), 2);
            reserved.store(true);
            while (!resume.load()) // pre-empted
                OmxThreads::yield();
            ring.publishWrite(start, 2, held);
        });
    std::thread audio(
        [&]
        {
            while (!reserved.load())
                OmxThreads::yield();
            for (uint32_t seq = 0; seq < 20; ++seq)
            {
                const Item item{1, seq};
                if (ring.tryPush(1, &item) == 1)
                    audioIn.push_back(item);
                else
                    givenUp.fetch_add(1);
            }
            audioDone.store(true);
        });
    // The audio thread finishes while the message thread still holds its reservation.
    while (!audioDone.load())
        OmxThreads::yield();
    EXPECT_EQ(givenUp.load(), 20);
    resume.store(true);
    message.join();
    audio.join();
    EXPECT_TRUE(audioIn.empty());
    const Item after{1, 99};
    EXPECT_EQ(ring.tryPush(1, &after), 1);
    std::array<Item, 8> out{};
    ASSERT_EQ(ring.pop(8, out.data()), 3);
    EXPECT_EQ(out[0], (Item{0, 0}));
    EXPECT_EQ(out[1], (Item{0, 1}));
    EXPECT_EQ(out[2], after);
}

// tryPush from one thread racing push from others: nothing is lost or reordered, and every tryPush
// that went in kept its items contiguous.
TEST(LockFreeFifoRealtime, TryPushAmongPushersDeliversWhatWentIn)
{
    StartedFifo<Item> ring(32, 0x7FFFFFF0u);
    constexpr int kEach = 2000;
    std::atomic<int> producing{2};
    std::vector<Item> stream;
    std::thread pusher(
        [&]
        {
            for (uint32_t seq = 0; seq < kEach;)
            {
                const Item item{0, seq};
                if (ring.push(1, &item) == 1)
                    ++seq;
                else
                    OmxThreads::yield();
            }
            producing.fetch_sub(1);
        });
    std::thread audio(
        [&]
        {
            for (uint32_t seq = 0; seq < kEach; ++seq)
            {
                const Item item{1, seq};
                // Given up or in: never waits. Both forms, the one item's and the array's.
                if (seq % 2 == 0)
                    ring.tryPush(item);
                else
                    ring.tryPush(1, &item);
            }
            producing.fetch_sub(1);
        });
    std::array<Item, 16> buffer{};
    for (;;)
    {
        const bool last = producing.load() == 0;
        int n = ring.pop(16, buffer.data());
        stream.insert(stream.end(), buffer.begin(), buffer.begin() + n);
        if (n == 0 && last)
            break;
        if (n == 0)
            OmxThreads::yield();
    }
    pusher.join();
    audio.join();
    int64_t last[2] = {-1, -1};
    int fromPusher = 0;
    for (const Item& item : stream)
    {
        ASSERT_LT(item.fProducer, 2u);
        ASSERT_GT(int64_t(item.fSeq), last[item.fProducer]);
        last[item.fProducer] = item.fSeq;
        fromPusher += item.fProducer == 0 ? 1 : 0;
    }
    EXPECT_EQ(fromPusher, kEach);
}

// A real-time pusher that writes only slots made present ahead, while another thread keeps making them
// present from the moving write position and a consumer reads the slots just written: the prefault
// never writes a slot (it would race the consumer's read), and what went in arrives in order.
TEST(LockFreeFifoRealtime, TryPushPresentRacesPrefaultAheadAndPop)
{
    UntouchedFifo<Item> ring(4096);
    constexpr uint32_t kEach = 20000;
    std::atomic<bool> pushing{true};
    std::atomic<int> wentIn{0};
    std::thread prefaulter(
        [&]
        {
            while (pushing.load(std::memory_order_relaxed))
            {
                ring.prefaultAhead(64);
                OmxThreads::yield();
            }
        });
    std::thread audio(
        [&]
        {
            OmxThreads::RealtimeThreadScope realtime;
            for (uint32_t seq = 0; seq < kEach; ++seq)
                if (ring.tryPushPresent(Item{1, seq}))
                    wentIn.fetch_add(1, std::memory_order_relaxed);
            pushing = false;
        });
    std::vector<Item> stream;
    std::array<Item, 16> buffer{};
    for (;;)
    {
        const bool last = !pushing.load();
        const int n = ring.pop(16, buffer.data());
        stream.insert(stream.end(), buffer.begin(), buffer.begin() + n);
        if (n == 0 && last)
            break;
        if (n == 0)
            OmxThreads::yield();
    }
    audio.join();
    prefaulter.join();
    ASSERT_EQ(int(stream.size()), wentIn.load());
    EXPECT_GT(stream.size(), 0u);
    for (size_t i = 1; i < stream.size(); ++i)
        ASSERT_GT(stream[i].fSeq, stream[i - 1].fSeq);
}

} // namespace
