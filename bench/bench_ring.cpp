// Push/pop throughput of cLockFreeFifo, one thread and several at once, against a mutex-guarded ring
// of the same shape (the peer).
#include "platform/common/LockFree.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace
{

// An 8-byte item, the size the MIDI scratch pad and the pointer queues carry.
struct Item
{
    uint32_t fA;
    uint32_t fB;
};

// The peer: the same bounded ring with one mutex around every operation.
template <typename T> class cMutexFifo
{
public:
    explicit cMutexFifo(int iCapacity) : fItems(size_t(iCapacity)) {}

    int push(int iCount, const T* iItems)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        int n = std::min(iCount, int(fItems.size()) - fSize);
        for (int i = 0; i < n; ++i)
            fItems[(fHead + size_t(fSize + i)) % fItems.size()] = iItems[i];
        fSize += n;
        return n;
    }

    int pop(int iMaxCount, T* oItems)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        int k = std::min(iMaxCount, fSize);
        for (int i = 0; i < k; ++i)
            oItems[i] = fItems[(fHead + size_t(i)) % fItems.size()];
        fHead = (fHead + size_t(k)) % fItems.size();
        fSize -= k;
        return k;
    }

private:
    std::mutex fMutex;
    std::vector<T> fItems;
    size_t fHead = 0;
    int fSize = 0;
};

constexpr int kCapacity = 4096;

// A caller that must deliver everything yields when nothing moved, as the program's callers do; a
// hot retry would starve the thread whose copy it waits for.
int retried(int iMoved)
{
    if (iMoved == 0)
        OmxThreads::yield();
    return iMoved;
}

// Every thread pushes a batch, then pops a batch, retrying until both are complete, so the ring is
// empty again when all threads are done. Several threads make it several producers and consumers.
template <typename Ring> void pushPopBatches(benchmark::State& ioState)
{
    static Ring ring(kCapacity);
    const int batch = int(ioState.range(0));
    std::array<Item, 64> in{};
    std::array<Item, 64> out{};
    for (int i = 0; i < batch; ++i)
        in[size_t(i)] = Item{uint32_t(ioState.thread_index()), uint32_t(i)};
    for (auto _ : ioState)
    {
        for (int done = 0; done < batch;)
            done += retried(ring.push(batch - done, in.data() + done));
        for (int done = 0; done < batch;)
            done += retried(ring.pop(batch - done, out.data() + done));
        benchmark::DoNotOptimize(out.data());
    }
    ioState.SetItemsProcessed(int64_t(ioState.iterations()) * batch);
}

// Half the threads only push, the other half only pop: the hand-over between threads that the sample
// manager's job ring and the scratch pads see.
template <typename Ring> void producersAndConsumers(benchmark::State& ioState)
{
    static Ring ring(kCapacity);
    const int batch = int(ioState.range(0));
    const bool producer = ioState.thread_index() % 2 == 0;
    std::array<Item, 64> items{};
    for (auto _ : ioState)
    {
        for (int done = 0; done < batch;)
        {
            done += retried(producer ? ring.push(batch - done, items.data() + done)
                                     : ring.pop(batch - done, items.data() + done));
        }
        benchmark::DoNotOptimize(items.data());
    }
    ioState.SetItemsProcessed(int64_t(ioState.iterations()) * batch);
}

void batches(benchmark::internal::Benchmark* ioBench)
{
    ioBench->Arg(1)->Arg(8)->Arg(64);
}

BENCHMARK(pushPopBatches<cLockFreeFifo<Item>>)->Apply(batches)->Threads(1)->Threads(2)->Threads(4);
BENCHMARK(pushPopBatches<cMutexFifo<Item>>)->Apply(batches)->Threads(1)->Threads(2)->Threads(4);
BENCHMARK(producersAndConsumers<cLockFreeFifo<Item>>)->Apply(batches)->Threads(2)->Threads(4);
BENCHMARK(producersAndConsumers<cMutexFifo<Item>>)->Apply(batches)->Threads(2)->Threads(4);

} // namespace
