#include "platform/audio/KVSampler/cAEOMACSample.h"
#include "platform/audio/KVSampler/scAESampleManager.h"
#include "platform/common/OmxThreads.h"
#include "tests/sampler/SamplerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
constexpr int kFrames = 30 * 2048;

struct cRaceFixture
{
    cRaceFixture()
    {
        cOMACEncoderSettings settings;
        settings.fCodeBits = 4;
        fEncoded = cOMACEncoder(settings).Encode(qrvtest::TestSignal(kFrames, 2), 44100.0f);
        auto stream = std::make_shared<qrvtest::cMemoryStream>(fEncoded.fFile);
        stream->fRecord = false;
        fManager.OnSampleResourceFound("s.omac", qrvtest::MemoryEntry("s.omac", stream),
                                       [](const std::string&) { return cAESampleEntry{}; });
        fSample = fManager.FindSample("s");
    }
    cOMACEncoded fEncoded;
    scAESampleManager fManager;
    iAESampleDataSupplier* fSample = nullptr;
};

// The audio thread plays the sample as a voice would while the worker loads ahead of it: reads racing
// the worker's loads of the same clusters, some served by underruns, all equal to the encoder's decode.
TEST(SamplerRaces, WorkerLoadsAgainstReadsAndUnderruns)
{
    cRaceFixture f;
    f.fManager.Start();
    std::vector<float> left(1024), right(1024);
    for (int round = 0; round < 3; ++round)
    {
        f.fSample->ChangeUseCount(1);
        f.fSample->RequestLoad(2, 0, 32768);
        // As the trigger does: the heads first, then reads (later clusters may still underrun).
        while (!f.fSample->IsLoaded(0, 2048))
            std::this_thread::yield();
        int p = 0;
        while (p < kFrames)
        {
            f.fSample->RequestLoad(1, p, 32768);
            const int n = f.fSample->ReadStereo(p, 1024, left.data(), right.data());
            ASSERT_GT(n, 0);
            for (int i = 0; i < n && p + i < kFrames; ++i)
                ASSERT_EQ(left[size_t(i)], f.fEncoded.fLeft[size_t(p + i)]) << p + i;
            p += n;
        }
        f.fSample->ChangeUseCount(-1); // registers for an unload: the next round reopens
    }
    f.fManager.Stop();
}

// An offline render's blocking load on the audio thread against the worker opening, loading and
// unloading the same sample: both may open the data at once (the first stays), an unload in progress
// answers busy until it is over, and what the blocking load reports as loaded reads as the encoder
// decoded it.
TEST(SamplerRaces, BlockingLoadsAgainstTheWorker)
{
    cRaceFixture f;
    f.fManager.Start();
    std::vector<float> left(2048), right(2048);
    int busy = 0;
    for (int round = 0; round < 200; ++round)
    {
        f.fSample->ChangeUseCount(1); // the slot's use
        f.fSample->RequestLoad(3, 0, 32768);
        eBlockingLoad result;
        while ((result = f.fSample->LoadBlocking(0, 32768)) == eBlockingLoad_Busy)
            ++busy;
        ASSERT_EQ(result, eBlockingLoad_Done) << round;
        ASSERT_TRUE(f.fSample->IsLoaded(0, 32768)) << round;
        const int p = 2048 * (round % 16);
        ASSERT_EQ(f.fSample->ReadStereo(p, 2048, left.data(), right.data()), 2048);
        ASSERT_EQ(left[7], f.fEncoded.fLeft[size_t(p + 7)]) << round;
        f.fSample->ChangeUseCount(-1); // registers for an unload, which the next round may meet
    }
    f.fManager.Stop();
    RecordProperty("busy", busy);
}

// Counts the load steps the worker runs.
class cCountingSupplier : public qrvtest::cFakeSupplier
{
public:
    cCountingSupplier() : cFakeSupplier("counted") {}
    int RunLoadJob(const cAESampleLoadJob& iJob, int) override
    {
        fRuns.fetch_add(1);
        return iJob.fCount;
    }
    std::atomic<int> fRuns{0};
};

// A job the worker has taken from its ring but not yet put into its sets is still waiting: "idle" comes
// only after every pushed job ran.
TEST(SamplerRaces, IsIdleWaitsForJobsOnTheirWayIntoTheSets)
{
    scAESampleManager manager;
    cCountingSupplier supplier;
    manager.Start();
    constexpr int kJobs = 64; // a batch: the worker takes a while to put them into its sets
    cAESampleLoadJob jobs[kJobs];
    for (int round = 0; round < 1000; ++round)
    {
        for (int j = 0; j < kJobs; ++j)
            jobs[j] = cAESampleLoadJob{1, 0, &supplier, j, 1};
        manager.PushLoadJobs(kJobs, jobs);
        while (!manager.IsIdle())
        {
        }
        ASSERT_EQ(supplier.fRuns.load(), (round + 1) * kJobs) << "idle too early in round " << round;
    }
    manager.Stop();
}

// The audio thread asks for loads while a message-thread producer keeps pushing batches: its pushes
// never wait (each goes in or is given up and counted), and every job that went in runs. Distinct first
// clusters keep equal jobs from merging, so the runs count the jobs exactly.
TEST(SamplerRaces, AudioThreadPushesNeverWaitForTheMessageThread)
{
    scAESampleManager manager;
    cCountingSupplier supplier;
    manager.Start();
    constexpr int kBatches = 200;
    constexpr int kBatch = 32;
    constexpr int kAudioJobs = 3000;
    std::thread message(
        [&]
        {
            cAESampleLoadJob jobs[kBatch];
            for (int b = 0; b < kBatches; ++b)
            {
                for (int j = 0; j < kBatch; ++j)
                    jobs[j] = cAESampleLoadJob{3, 0, &supplier, b * kBatch + j, 1};
                manager.PushLoadJobs(kBatch, jobs);
            }
        });
    std::thread audio(
        [&]
        {
            OmxThreads::RealtimeThreadScope realtime;
            for (int i = 0; i < kAudioJobs; ++i)
            {
                const cAESampleLoadJob job{2, 0, &supplier, 1000000 + i, 1};
                manager.PushLoadJobs(1, &job);
            }
        });
    message.join();
    audio.join();
    while (!manager.IsIdle())
        std::this_thread::yield();
    manager.Stop();
    EXPECT_EQ(supplier.fRuns.load(), kBatches * kBatch + kAudioJobs - manager.GetRealtimeGiveUps());
}

// A user leaving and coming back while the worker unloads: a reader that saw IsLoaded reads whole data,
// and the use count always ends where the users left it.
TEST(SamplerRaces, UnloadAgainstAReturningUser)
{
    cRaceFixture f;
    f.fManager.Start();
    std::atomic<bool> done{false};
    std::thread other(
        [&]
        {
            for (int i = 0; i < 2000; ++i)
            {
                f.fSample->ChangeUseCount(1);
                f.fSample->RequestLoad(1, 0, 4096);
                f.fSample->ChangeUseCount(-1);
            }
            done.store(true);
        });
    std::vector<float> left(2048), right(2048);
    int reads = 0;
    while (!done.load())
    {
        f.fSample->ChangeUseCount(1);
        f.fSample->RequestLoad(1, 0, 2048);
        if (f.fSample->IsLoaded(0, 2048))
        {
            ASSERT_EQ(f.fSample->ReadStereo(0, 2048, left.data(), right.data()), 2048);
            ASSERT_EQ(left[100], f.fEncoded.fLeft[100]);
            ++reads;
        }
        f.fSample->ChangeUseCount(-1);
    }
    other.join();
    f.fManager.Stop();
    auto* sample = dynamic_cast<cAEOMACSample*>(f.fSample);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->GetUseCount(), 0);
    RecordProperty("reads", reads);
}

// A file whose reads of more than one cluster's bytes (the loader's runs) wait at a gate the test opens.
class cGatedStream : public qrvtest::cMemoryStream
{
public:
    using cMemoryStream::cMemoryStream;
    int readAt(int64_t iPosition, int iCount, void* oBuffer) override
    {
        if (iCount > kAEMaxClusterBytes)
        {
            std::unique_lock<std::mutex> lock(fMutex);
            fHolding = true;
            fChanged.notify_all();
            // Bounded, so that a reader waiting for the run ends the test instead of hanging it.
            fTimedOut = !fChanged.wait_for(lock, std::chrono::seconds(5), [&] { return fOpen; });
        }
        return cMemoryStream::readAt(iPosition, iCount, oBuffer);
    }
    void WaitUntilHolding()
    {
        std::unique_lock<std::mutex> lock(fMutex);
        fChanged.wait(lock, [&] { return fHolding; });
    }
    bool Open()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fOpen = true;
        fChanged.notify_all();
        return !fTimedOut;
    }

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fHolding = false;
    bool fOpen = false;
    bool fTimedOut = false;
};

// The loader held in the middle of reading a run: the audio thread plays through the run's clusters (and
// those after it, which it reads into the payload itself) without waiting for the loader, and every
// frame is the encoder's; then the loader finishes and its clusters read the same.
TEST(SamplerRaces, UnderrunsNeverWaitForTheLoadersRun)
{
    cOMACEncoderSettings settings;
    settings.fCodeBits = 4;
    const cOMACEncoded encoded = cOMACEncoder(settings).Encode(qrvtest::TestSignal(kFrames, 2), 44100.0f);
    auto stream = std::make_shared<cGatedStream>(encoded.fFile);
    stream->fRecord = false;
    qrvtest::cFakeManager manager;
    cAESampleLocation location;
    location.fName = "s";
    location.fOMACEntry = qrvtest::MemoryEntry("s.omac", stream);
    cAEOMACSample sample(&manager, location);
    sample.ChangeUseCount(1);
    sample.RunLoadJob(cAESampleLoadJob{1, 0, &sample, 0, 1}, 0); // opens, loads cluster 0 alone
    std::thread loader([&] { sample.RunLoadJob(cAESampleLoadJob{1, 0, &sample, 1, kAEToTheEnd}, 0); });
    stream->WaitUntilHolding();

    std::vector<float> left(1024), right(1024);
    const auto playFrom = [&](int iFrom)
    {
        for (int p = iFrom; p < kFrames;)
        {
            const int n = sample.ReadStereo(p, 1024, left.data(), right.data());
            ASSERT_GT(n, 0);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(left[size_t(i)], encoded.fLeft[size_t(p + i)]) << p + i;
            p += n;
        }
    };
    {
        OmxThreads::RealtimeThreadScope realtime;
        playFrom(2048);
    }
    EXPECT_TRUE(stream->Open()) << "the audio thread waited for the loader";
    loader.join();
    EXPECT_TRUE(sample.IsLoaded(0, kFrames));
    playFrom(0);
    sample.ChangeUseCount(-1);
}

} // namespace
