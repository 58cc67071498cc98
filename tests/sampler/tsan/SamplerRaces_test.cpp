#include "platform/audio/KVSampler/scAESampleManager.h"
#include "platform/common/OmxThreads.h"
#include "tests/sampler/SamplerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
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
} // namespace
