// Sample streaming through the sampler's data layer, on a 5-second stereo hit held by 200 suppliers:
// frames per second read through windows (one core), the cost of an underrun next to a read of a loaded
// cluster, the manager's latency from a priority-1 push to the cluster's state 0 while 1,000 priority-4
// jobs wait (median and 99th percentile), and clusters loaded per second by the worker.
#include "platform/audio/KVSampler/cAESampleWindow.h"
#include "platform/audio/KVSampler/scAESampleManager.h"
#include "tests/sampler/SamplerTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace
{
constexpr int kSuppliers = 200;
constexpr int kFrames = 5 * 44100;

const std::vector<uint8_t>& File()
{
    static const std::vector<uint8_t> file =
        cOMACEncoder(cOMACEncoderSettings{}).Encode(qrvtest::TestSignal(kFrames, 2), 44100.0f).fFile;
    return file;
}

// A manager holding kSuppliers compressed suppliers of the file, each in use with its data open.
struct cKit
{
    cKit()
    {
        for (int i = 0; i < kSuppliers; ++i)
        {
            auto stream = std::make_shared<qrvtest::cMemoryStream>(File());
            stream->fRecord = false;
            // Built with snprintf: g++ 12 at -O3 sees a false overlap in a string concatenation here.
            char file[32];
            std::snprintf(file, sizeof(file), "s%d.omac", i);
            const std::string name(file, std::strlen(file) - 5);
            fManager.OnSampleResourceFound(file, qrvtest::MemoryEntry(file, stream, int64_t(i) << 20),
                                           nullptr);
            auto* sample = static_cast<cAEOMACSample*>(fManager.FindSample(name));
            sample->ChangeUseCount(1);
            sample->RunLoadJob(cAESampleLoadJob{1, 0, sample, 0, 1}, 0); // opens the data, loads cluster 0
            fSamples.push_back(sample);
        }
    }
    ~cKit()
    {
        fManager.Stop();
        for (cAEOMACSample* sample : fSamples)
            sample->ChangeUseCount(-1);
    }
    void LoadAll()
    {
        for (cAEOMACSample* sample : fSamples)
            sample->RunLoadJob(cAESampleLoadJob{1, 0, sample, 0, kAEToTheEnd}, 0);
    }
    scAESampleManager fManager;
    std::vector<cAEOMACSample*> fSamples;
};

template <class tClock> double Seconds(tClock iFrom)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - iFrom).count();
}

// 200 voices reading 64 frames per block through their windows at step 1 (clusters loaded).
void BM_WindowStreaming(benchmark::State& ioState)
{
    cKit kit;
    kit.LoadAll();
    std::vector<std::unique_ptr<cAESampleWindow>> windows;
    for (cAEOMACSample* sample : kit.fSamples)
    {
        windows.push_back(std::make_unique<cAESampleWindow>());
        windows.back()->Reset(44100.0);
        windows.back()->Start(sample, 1.0, 0);
    }
    int position = 0;
    for (auto _ : ioState)
    {
        for (auto& window : windows)
            for (int f = 0; f < 64; f += 4)
                window->Fill(position + f, 4 + 3);
        position = (position + 64) % (kFrames - 128);
        benchmark::ClobberMemory();
    }
    for (auto& window : windows)
        window->Reset(44100.0);
    ioState.counters["frames/s"] =
        benchmark::Counter(double(kSuppliers) * 64, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WindowStreaming);

// One 64-frame read per cluster of a freshly opened sample: every read loads its cluster (arg 1), or
// the same reads with every cluster already loaded (arg 0).
void BM_ReadWithUnderrun(benchmark::State& ioState)
{
    const bool underrun = ioState.range(0) != 0;
    cKit kit;
    const int clusters = (kFrames + 2047) / 2048;
    float left[64], right[64];
    for (auto _ : ioState)
    {
        ioState.PauseTiming();
        for (cAEOMACSample* sample : kit.fSamples)
        {
            sample->OpenData();
            if (!underrun)
                sample->RunLoadJob(cAESampleLoadJob{1, 0, sample, 0, kAEToTheEnd}, 0);
        }
        ioState.ResumeTiming();
        for (cAEOMACSample* sample : kit.fSamples)
            for (int c = 0; c < clusters; ++c)
                benchmark::DoNotOptimize(sample->ReadStereo(c * 2048, 64, left, right));
    }
    ioState.counters["reads/s"] =
        benchmark::Counter(double(kSuppliers) * clusters, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadWithUnderrun)->ArgName("underrun")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Latency from pushing a priority-1 job to its cluster's state 0 while 1,000 priority-4 jobs wait.
void BM_ManagerUrgentLatency(benchmark::State& ioState)
{
    std::vector<double> latencies;
    for (auto _ : ioState)
    {
        ioState.PauseTiming();
        auto kit = std::make_unique<cKit>();
        std::vector<cAESampleLoadJob> background;
        for (int i = 0; i < 1000; ++i)
        {
            cAEOMACSample* sample = kit->fSamples[size_t(i % kSuppliers)];
            background.push_back(
                cAESampleLoadJob{4, int64_t(i % kSuppliers) << 32, sample, 1 + 2 * (i / kSuppliers), 2});
        }
        kit->fManager.PushLoadJobs(int(background.size()), background.data());
        kit->fManager.Start();
        ioState.ResumeTiming();
        for (int i = 0; i < 50; ++i)
        {
            cAEOMACSample* sample = kit->fSamples[size_t(i * 3)];
            const int position = 100 * 2048; // no background job touches cluster 100
            const auto start = std::chrono::steady_clock::now();
            sample->RequestLoad(1, position + i, 1);
            while (!sample->IsLoaded(position, 1))
                std::this_thread::yield();
            latencies.push_back(Seconds(start));
        }
        ioState.PauseTiming();
        kit.reset();
        ioState.ResumeTiming();
    }
    std::sort(latencies.begin(), latencies.end());
    ioState.counters["median_us"] = latencies[latencies.size() / 2] * 1e6;
    ioState.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)] * 1e6;
}
BENCHMARK(BM_ManagerUrgentLatency)->Iterations(20)->Unit(benchmark::kMillisecond);

// Clusters the worker loads per second: every cluster of 200 suppliers, requested at priority 4.
void BM_ManagerClustersPerSecond(benchmark::State& ioState)
{
    int64_t clusters = 0;
    for (auto _ : ioState)
    {
        ioState.PauseTiming();
        auto kit = std::make_unique<cKit>();
        for (cAEOMACSample* sample : kit->fSamples)
            sample->RequestLoad(4, 0, -1);
        ioState.ResumeTiming();
        kit->fManager.Start();
        while (!kit->fManager.IsIdle())
            std::this_thread::yield();
        ioState.PauseTiming();
        clusters += int64_t(kSuppliers) * ((kFrames + 2047) / 2048 - 1);
        kit.reset();
        ioState.ResumeTiming();
    }
    ioState.counters["clusters/s"] = benchmark::Counter(double(clusters), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ManagerClustersPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
