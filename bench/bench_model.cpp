// The model store's value path: ns per getFloat and setFloat (with 0, 1 and 10 deferred listeners
// whose handles are not dispatched in between, the audio thread's steady state), per getBlob and
// setString of a short text, and per notification delivered by dispatchNotifications. A bare
// std::atomic<float> is the floor for comparison.
#include "platform/common/Model/iStore.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

class cCounter : public Model::iObserver
{
public:
    void objectChanged(int, int) override { ++fCalls; }
    long fCalls = 0;
};

void BM_AtomicFloatBaseline(benchmark::State& ioState)
{
    std::atomic<float> value{0.0f};
    float i = 0.0f;
    for (auto _ : ioState)
    {
        value.store(i);
        benchmark::DoNotOptimize(value.load());
        i += 1.0f;
    }
}
BENCHMARK(BM_AtomicFloatBaseline);

void BM_GetFloat(benchmark::State& ioState)
{
    auto store = Model::createStore(100);
    int id = store->createObject("x", Model::eObjectKind_Float);
    store->setFloat(id, 0.5f);
    for (auto _ : ioState)
        benchmark::DoNotOptimize(store->getFloat(id));
}
BENCHMARK(BM_GetFloat);

void BM_SetFloat(benchmark::State& ioState)
{
    auto store = Model::createStore(100);
    int id = store->createObject("x", Model::eObjectKind_Float);
    cCounter counter;
    std::vector<std::shared_ptr<Model::iObserverHandle>> handles;
    for (int i = 0; i < ioState.range(0); ++i)
    {
        handles.push_back(store->createObserverHandle(&counter, false));
        store->addListener(handles.back(), id, i, nullptr);
    }
    float value = 0.0f;
    for (auto _ : ioState)
    {
        value = value == 1.0f ? 2.0f : 1.0f; // always a new value
        store->setFloat(id, value);
    }
}
BENCHMARK(BM_SetFloat)->Arg(0)->Arg(1)->Arg(10);

void BM_GetBlob(benchmark::State& ioState)
{
    auto store = Model::createStore(100);
    int id = store->createObject("text", Model::eObjectKind_String);
    store->setString(id, "sixteen bytes...", -1);
    char buffer[32];
    for (auto _ : ioState)
        benchmark::DoNotOptimize(store->getBlob(id, buffer, sizeof buffer));
}
BENCHMARK(BM_GetBlob);

// Each set makes and publishes a new string and lets the one it replaces go.
void BM_SetString(benchmark::State& ioState)
{
    auto store = Model::createStore(100);
    int id = store->createObject("text", Model::eObjectKind_String);
    char text[] = "sixteen bytes..0";
    for (auto _ : ioState)
    {
        text[15] = text[15] == '0' ? '1' : '0'; // always a new value
        store->setString(id, text, -1);
    }
}
BENCHMARK(BM_SetString);

void BM_DispatchNotification(benchmark::State& ioState)
{
    constexpr int kParams = 1000;
    auto store = Model::createStore(kParams + 1);
    cCounter counter;
    auto handle = store->createObserverHandle(&counter, false);
    std::vector<int> ids;
    for (int i = 0; i < kParams; ++i)
    {
        char name[16];
        std::snprintf(name, sizeof(name), "p%d", i);
        ids.push_back(store->createObject(name, Model::eObjectKind_Float));
        store->addListener(handle, ids.back(), i, nullptr);
    }
    float value = 0.0f;
    for (auto _ : ioState)
    {
        ioState.PauseTiming();
        value += 1.0f;
        for (int id : ids)
            store->setFloat(id, value);
        ioState.ResumeTiming();
        benchmark::DoNotOptimize(store->dispatchNotifications(handle));
    }
    ioState.SetItemsProcessed(ioState.iterations() * kParams);
}
BENCHMARK(BM_DispatchNotification);

} // namespace
