#include "platform/audio/KVSampler/cAEOMACSample.h"
#include "platform/audio/KVSampler/cAESampleWindow.h"
#include "platform/audio/KVSampler/scAESampleManager.h"
#include "platform/common/ZRExceptions.h"
#include "tests/common/LogCapture.h"
#include "tests/sampler/SamplerTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <cstring>

namespace
{
using qrvtest::cFakeManager;
using qrvtest::cMemoryStream;

constexpr int kFrames = 40000; // 20 clusters, the last one short

cOMACEncoded Encode(eOMACHeader iHeader, int iChannels = 2, int iFrames = kFrames, float iRate = 44100.0f)
{
    cOMACEncoderSettings settings;
    settings.fHeader = iHeader;
    return cOMACEncoder(settings).Encode(qrvtest::TestSignal(iFrames, iChannels), iRate);
}

// A supplier over an encoded file, with or without its ".pre" companion, in a fake manager.
struct cOMACFixture
{
    explicit cOMACFixture(const cOMACEncoded& iEncoded, bool iWithPre)
        : fEncoded(iEncoded), fStream(std::make_shared<cMemoryStream>(iEncoded.fFile))
    {
        cAESampleLocation location;
        location.fName = "000101_hit_CL_v01a";
        location.fOMACEntry = qrvtest::MemoryEntry("000101_hit_CL_v01a.omac", fStream, 4096);
        location.fOMACKey = 100;
        if (iWithPre)
        {
            fPre = std::make_shared<cMemoryStream>(std::vector<uint8_t>(
                iEncoded.fFile.begin(), iEncoded.fFile.begin() + long(iEncoded.fPreSize)));
            location.fPreEntry = qrvtest::MemoryEntry("000101_hit_CL_v01a.pre", fPre, 0);
            location.fPreKey = 50;
        }
        fSample = std::make_unique<cAEOMACSample>(&fManager, location);
    }
    // Opens the data and loads every cluster through one priority-1 job.
    void LoadAll()
    {
        fSample->ChangeUseCount(1);
        cAESampleLoadJob job{1, 0, fSample.get(), 0, kAEToTheEnd};
        EXPECT_EQ(fSample->RunLoadJob(job, 0), kAEToTheEnd);
    }
    cOMACEncoded fEncoded;
    cFakeManager fManager;
    std::shared_ptr<cMemoryStream> fStream;
    std::shared_ptr<cMemoryStream> fPre;
    std::unique_ptr<cAEOMACSample> fSample;
};

struct cVariant
{
    eOMACHeader fHeader;
    int fChannels;
    bool fWithPre;
};

class OMACVariants : public ::testing::TestWithParam<cVariant>
{
};

TEST_P(OMACVariants, ReadsEqualTheEncodersDecode)
{
    const cVariant v = GetParam();
    cOMACFixture f(Encode(v.fHeader, v.fChannels), v.fWithPre);
    f.LoadAll();
    EXPECT_EQ(f.fSample->GetLength(), kFrames);
    EXPECT_EQ(f.fSample->IsMono(), v.fChannels == 1);
    EXPECT_EQ(f.fSample->GetSampleRate(0), 44100.0f);
    std::vector<float> left(kFrames + 2048), right(kFrames + 2048);
    int p = 0;
    while (p < kFrames)
    {
        const int n = f.fSample->ReadStereo(p, 1024, left.data() + p, right.data() + p);
        ASSERT_GT(n, 0);
        p += n;
    }
    for (int i = 0; i < kFrames; ++i)
    {
        ASSERT_EQ(left[size_t(i)], f.fEncoded.fLeft[size_t(i)]) << i;
        ASSERT_EQ(right[size_t(i)], f.fEncoded.fRight[size_t(i)]) << i;
    }
    EXPECT_EQ(f.fSample->GetUnderrunCount(), 0);
    if (v.fWithPre)
    {
        // Header, table and clusters 0..15 come from the companion; the ".omac" only for later clusters.
        ASSERT_GT(f.fPre->fReads.size(), 3u);
        EXPECT_EQ(f.fPre->fReads[0].first, 0);
        for (const auto& read : f.fStream->fReads)
            EXPECT_GE(read.first + read.second, int64_t(f.fEncoded.fPreSize)) << read.first;
        // Consecutive clusters are read together: fewer reads than clusters, each where the last ended.
        EXPECT_LT(f.fPre->fReads.size(), 3u + 16u); // magic, header, table, then the clusters
        for (size_t i = 4; i < f.fPre->fReads.size(); ++i)
            EXPECT_EQ(f.fPre->fReads[i].first, f.fPre->fReads[i - 1].first + f.fPre->fReads[i - 1].second);
        EXPECT_EQ(f.fPre->fReads.back().first + f.fPre->fReads.back().second, int64_t(f.fEncoded.fPreSize));
    }
}

INSTANTIATE_TEST_SUITE_P(Sampler, OMACVariants,
                         ::testing::Values(cVariant{eOMACHeader_BigEndian, 2, false},
                                           cVariant{eOMACHeader_BigEndian, 1, true},
                                           cVariant{eOMACHeader_LittleEndian, 2, true},
                                           cVariant{eOMACHeader_LittleEndian, 1, false}));

TEST(OMACSample, ReadEdges)
{
    cOMACFixture f(Encode(eOMACHeader_LittleEndian), false);
    f.LoadAll();
    float left[4096], right[4096];
    EXPECT_EQ(f.fSample->ReadStereo(kFrames, 100, left, right), 100);
    EXPECT_EQ(left[99], 0.0f);
    EXPECT_EQ(f.fSample->ReadStereo(-10, 74, left, right), 74); // ten zeros, then block 0
    EXPECT_EQ(left[9], 0.0f);
    EXPECT_EQ(left[10], f.fEncoded.fLeft[0]);
    EXPECT_EQ(f.fSample->ReadStereo(0, 100, left, right), 64);
    EXPECT_EQ(f.fSample->ReadStereo(0, 30, left, right), 30);
    EXPECT_EQ(left[29], f.fEncoded.fLeft[29]);
    EXPECT_EQ(f.fSample->ReadStereo(70, 64, left, right), 64); // from the start of its block
    EXPECT_EQ(left[0], f.fEncoded.fLeft[64]);
    EXPECT_EQ(f.fSample->ReadStereo(1024, 4096, left, right), 1024); // stops at the cluster end
    EXPECT_EQ(f.fSample->AlignPosition(-1), -64);
    EXPECT_EQ(f.fSample->AlignPosition(130), 128);
    EXPECT_EQ(f.fSample->GetLevelAt(-1), 0.0f);
    EXPECT_EQ(f.fSample->GetLevelAt(kFrames + 5000), 0.0f);
    EXPECT_GT(f.fSample->GetLevelAt(0), 0.0f);
    EXPECT_EQ(f.fSample->GetPeakPosition() % 2048, 0);
    EXPECT_EQ(f.fSample->GetBlockSize(), 64);
}

TEST(OMACSample, SilentClusterReadsAsZeros)
{
    std::vector<std::vector<float>> signal = qrvtest::TestSignal(6144, 2);
    std::fill(signal[0].begin() + 2048, signal[0].begin() + 4096, 0.0f);
    std::fill(signal[1].begin() + 2048, signal[1].begin() + 4096, 0.0f);
    cOMACEncoded encoded = cOMACEncoder(cOMACEncoderSettings{}).Encode(signal, 44100.0f);
    cOMACFixture f(encoded, false);
    f.LoadAll();
    std::vector<float> left(2048, 1.0f), right(2048, 1.0f);
    EXPECT_EQ(f.fSample->ReadStereo(2048, 2048, left.data(), right.data()), 2048);
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ(left[size_t(i)] + right[size_t(i)], 0.0f);
}

// The voices' one call for both answers the two calls do, closed (an empty sample at 44.1 kHz) and open.
TEST(OMACSample, LengthAndRateTogetherAnswerAsApart)
{
    cOMACFixture f(Encode(eOMACHeader_LittleEndian, 2, kFrames, 48000.0f), false);
    float rate = 0.0f;
    EXPECT_EQ(f.fSample->GetLengthAndRate(rate), 0);
    EXPECT_EQ(rate, 44100.0f);
    f.LoadAll();
    ASSERT_EQ(f.fSample->GetLength(), kFrames);
    ASSERT_EQ(f.fSample->GetSampleRate(0), 48000.0f);
    EXPECT_EQ(f.fSample->GetLengthAndRate(rate), kFrames);
    EXPECT_EQ(rate, 48000.0f);
}

TEST(OMACSample, LoadStateAndRequests)
{
    cOMACFixture f(Encode(eOMACHeader_BigEndian), true);
    EXPECT_FALSE(f.fSample->IsLoaded(0, 0)); // no use, no data
    EXPECT_EQ(f.fSample->GetLength(), 0);    // closed: an empty sample, not a crash
    EXPECT_EQ(f.fSample->GetPeakPosition(), 0);
    f.fSample->RequestLoad(2, 0, -1);
    ASSERT_EQ(f.fManager.fJobs.size(), 1u);
    EXPECT_EQ(f.fManager.fJobs[0].fCount, kAEToTheEnd);
    EXPECT_EQ(f.fManager.fJobs[0].fResourceKey, 100);
    f.fSample->RequestLoad(1, 0, 32768); // the first 16 clusters: the companion's key
    EXPECT_EQ(f.fManager.fJobs.back().fResourceKey, 50);
    EXPECT_EQ(f.fManager.fJobs.back().fCount, 16);
    f.fSample->RequestLoad(1, -5000, 5000); // before the start: clusters -3..-1 cut away
    EXPECT_EQ(f.fManager.fJobs.back().fFirstCluster, 0);
    EXPECT_EQ(f.fManager.fJobs.back().fCount, 0);

    f.fSample->ChangeUseCount(1);
    // A priority-2 job over 10 clusters takes five steps of two.
    cAESampleLoadJob job{2, 0, f.fSample.get(), 0, 10};
    int progress = 0, steps = 0;
    while (progress < job.fCount)
    {
        progress = f.fSample->RunLoadJob(job, progress);
        ++steps;
    }
    EXPECT_EQ(steps, 5);
    EXPECT_TRUE(f.fSample->IsLoaded(0, 0));
    EXPECT_TRUE(f.fSample->IsLoaded(-100, 20480));
    EXPECT_FALSE(f.fSample->IsLoaded(0, 20481));
    // Loaded clusters make no job; the rest of an open sample is counted exactly.
    const size_t jobs = f.fManager.fJobs.size();
    f.fSample->RequestLoad(3, 0, 20480);
    EXPECT_EQ(f.fManager.fJobs.size(), jobs);
    f.fSample->RequestLoad(4, 100, -1);
    ASSERT_EQ(f.fManager.fJobs.size(), jobs + 1);
    EXPECT_EQ(f.fManager.fJobs.back().fFirstCluster, 10);
    EXPECT_EQ(f.fManager.fJobs.back().fCount, 10);
    // Requested more urgently: a less urgent request makes no job, an equal one does.
    f.fSample->RequestLoad(1, 30000, 10);
    EXPECT_EQ(f.fManager.fJobs.size(), jobs + 2);
    f.fSample->RequestLoad(2, 30000, 10);
    EXPECT_EQ(f.fManager.fJobs.size(), jobs + 2);
    f.fSample->RequestLoad(1, 30000, 10);
    EXPECT_EQ(f.fManager.fJobs.size(), jobs + 3);
    cAESampleLoadJob urgent{1, 0, f.fSample.get(), 10, 10};
    EXPECT_EQ(f.fSample->RunLoadJob(urgent, 0), 10);
    EXPECT_TRUE(f.fSample->IsLoaded(0, kFrames));
}

// A request passes over the clusters seen loaded from the first one on without reading them again, and
// only those: not one another thread is reading, which may fail and be asked for again.
TEST(OMACSample, RequestsPassOverOnlyTheClustersSeenLoadedFromTheFirst)
{
    cOMACFixture f(Encode(eOMACHeader_BigEndian), false);
    f.fSample->ChangeUseCount(1);
    for (int c : {0, 1, 3})
    {
        cAESampleLoadJob job{1, 0, f.fSample.get(), c, 1};
        f.fSample->RunLoadJob(job, 0);
    }
    cAEOMACData& data = *f.fSample->GetOpenData();
    ASSERT_TRUE(data.IsClusterLoaded(1) && data.IsClusterLoaded(3));
    ASSERT_FALSE(data.IsClusterLoaded(2) || data.IsClusterLoaded(4));
    data.Cluster(2).fState.store(kAEClusterLoading);
    const size_t jobs = f.fManager.fJobs.size();
    f.fSample->RequestLoad(1, 0, 8 * 2048); // clusters 0..7: 0 to 3 loaded or being read
    ASSERT_EQ(f.fManager.fJobs.size(), jobs + 1);
    EXPECT_EQ(f.fManager.fJobs.back().fFirstCluster, 4);
    EXPECT_EQ(f.fManager.fJobs.back().fCount, 4);
    // The other thread's read of cluster 2 failed: the next request asks for it again.
    data.Cluster(2).fState.store(kAEClusterNotRequested);
    f.fSample->RequestLoad(1, 2048, 7 * 2048);
    ASSERT_EQ(f.fManager.fJobs.size(), jobs + 2);
    EXPECT_EQ(f.fManager.fJobs.back().fFirstCluster, 2);
    EXPECT_EQ(f.fManager.fJobs.back().fCount, 6);
    // Loaded now, with 3 after it: a request from the start passes over both, up to the requested ones.
    data.Cluster(2).fState.store(0);
    f.fSample->RequestLoad(1, 0, 8 * 2048);
    ASSERT_EQ(f.fManager.fJobs.size(), jobs + 3);
    EXPECT_EQ(f.fManager.fJobs.back().fFirstCluster, 4);
    f.fSample->RequestLoad(2, 0, 4 * 2048);
    EXPECT_EQ(f.fManager.fJobs.size(), jobs + 3);
}

TEST(OMACSample, UnusedSupplierUnloadsUnlessAUserReturns)
{
    cOMACFixture f(Encode(eOMACHeader_BigEndian), false);
    f.LoadAll();
    cAESampleLoadJob job{1, 0, f.fSample.get(), 0, 1};
    f.fSample->ChangeUseCount(-1);
    EXPECT_EQ(f.fManager.fUnloadRegistrations, 1);
    EXPECT_EQ(f.fSample->RunLoadJob(job, 0), 1); // no user: finished at once
    f.fSample->ChangeUseCount(1);
    f.fSample->UnloadIfUnused(f.fManager.fTickets);
    EXPECT_TRUE(f.fSample->IsLoaded(0, 2048)); // the user came back before the check
    f.fSample->ChangeUseCount(-1);
    f.fSample->UnloadIfUnused(f.fManager.fTickets - 1); // a stale ticket
    f.fSample->ChangeUseCount(1);
    EXPECT_TRUE(f.fSample->IsLoaded(0, 2048));
    f.fSample->ChangeUseCount(-1);
    f.fSample->UnloadIfUnused(f.fManager.fTickets);
    f.fSample->ChangeUseCount(1);
    EXPECT_FALSE(f.fSample->IsLoaded(0, 0));
    EXPECT_EQ(f.fSample->GetUseCount(), 1);
}

TEST(OMACSample, UnderrunLoadsOnTheCallingThreadAndAllocatesNothing)
{
    cOMACFixture f(Encode(eOMACHeader_LittleEndian), true);
    f.fSample->ChangeUseCount(1);
    cAESampleLoadJob first{1, 0, f.fSample.get(), 0, 1}; // opens the data and loads cluster 0
    f.fSample->RunLoadJob(first, 0);
    f.fStream->fRecord = false;
    f.fPre->fRecord = false;
    std::vector<float> left(512), right(512);
    {
        qrvtest::NoAllocScope scope;
        for (int p = 0; p < 20480; p += 512)
            f.fSample->ReadStereo(p, 512, left.data(), right.data());
        EXPECT_EQ(scope.allocations(), 0u);
    }
    EXPECT_EQ(f.fSample->GetUnderrunCount(), 9);
    EXPECT_EQ(f.fManager.fYields, 9);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(left[size_t(i)], f.fEncoded.fLeft[size_t(20480 - 512 + i)]);

    qrvtest::LogCapture log;
    SetTraceEnabled(true); // names and lines are built only while tracing
    f.fSample->ReadStereo(20480, 512, left.data(), right.data());
    SetTraceEnabled(false);
    bool traced = false;
    for (const std::string& line : log.messages())
        traced = traced || line == "Warning! Underrun on 000101_hit_CL_v01a, cluster 10.";
    EXPECT_TRUE(traced);
}

// Runs iLetGo on a thread of its own unless the scope ends within iSeconds: a reader that waits for what
// the test holds for ever is let go, so the test fails at once rather than at the program's watchdog.
class cDeadline
{
public:
    cDeadline(int iSeconds, std::function<void()> iLetGo)
        : fThread(
              [this, iSeconds, letGo = std::move(iLetGo)]
              {
                  std::unique_lock<std::mutex> lock(fMutex);
                  if (!fChanged.wait_for(lock, std::chrono::seconds(iSeconds), [this] { return fDone; }))
                  {
                      fPassed.store(true);
                      letGo();
                  }
              })
    {
    }
    ~cDeadline() { end(); }
    // Ends the wait; true when the deadline had passed.
    bool end()
    {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fDone = true;
        }
        fChanged.notify_all();
        if (fThread.joinable())
            fThread.join();
        return fPassed.load();
    }

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fDone = false;
    std::atomic<bool> fPassed{false};
    std::thread fThread;
};

// The loader reads runs of clusters with one call. An underrun on a cluster of a run it holds reads the
// blocks it needs into a scratch of its own and never waits for the run; the loader's clusters stay its
// own. Clusters 1 and 2, which nobody holds, are read into the payload. Clusters 14 and 15 lie in the
// companion.
TEST(OMACSample, AnUnderrunOnClustersTheLoaderHoldsReadsThemWithoutWaiting)
{
    cOMACFixture f(Encode(eOMACHeader_LittleEndian), true);
    f.fSample->ChangeUseCount(1);
    f.fSample->RunLoadJob(cAESampleLoadJob{1, 0, f.fSample.get(), 0, 1}, 0); // opens, loads cluster 0
    f.fStream->fRecord = false;
    f.fPre->fRecord = false;
    cAEOMACData& data = *f.fSample->GetOpenData();
    std::vector<int> unloaded(size_t(data.GetClusterCount()));
    for (int c = 3; c < data.GetClusterCount(); ++c)
    {
        unloaded[size_t(c)] = data.Cluster(c).fState.load();
        data.Cluster(c).fState.store(kAEClusterLoading); // as the loader's claim leaves them mid-read
    }
    std::vector<float> left(2048), right(2048);
    const int counts[] = {1024, 30, 2048, 640}; // short reads decode one block into the reader's own
    int reads = 0, underruns = 0;
    // A reader that waits for the held clusters finds them unloaded after the deadline.
    cDeadline deadline(20,
                       [&]
                       {
                           for (int c = 3; c < data.GetClusterCount(); ++c)
                               data.Cluster(c).fState.store(unloaded[size_t(c)]);
                       });
    {
        qrvtest::NoAllocScope scope;
        for (int p = 2048; p < kFrames; ++reads)
        {
            const int count = counts[reads % 4];
            underruns += !data.IsClusterLoaded(p / 2048);
            const int n = f.fSample->ReadStereo(p, count, left.data(), right.data());
            ASSERT_EQ(n, count < 64 ? count : std::min(count, 2048 - p % 2048)) << p;
            for (int i = 0; i < n && p + i < kFrames; ++i)
            {
                ASSERT_EQ(left[size_t(i)], f.fEncoded.fLeft[size_t(p + i)]) << p + i;
                ASSERT_EQ(right[size_t(i)], f.fEncoded.fRight[size_t(p + i)]) << p + i;
            }
            p += count < 64 ? 64 : n;
        }
        EXPECT_EQ(scope.allocations(), 0u);
    }
    ASSERT_FALSE(deadline.end()) << "the reads waited for the clusters the loader holds";
    EXPECT_TRUE(data.IsClusterLoaded(1) && data.IsClusterLoaded(2));
    for (int c = 3; c < data.GetClusterCount(); ++c)
        EXPECT_EQ(data.Cluster(c).fState.load(), kAEClusterLoading) << c;
    EXPECT_EQ(f.fSample->GetUnderrunCount(), underruns);
    EXPECT_GT(underruns, 20);
}

TEST(OMACSample, AStreamThatCannotReadByOffsetFailsItsJobAndReadsSilence)
{
    cOMACFixture f(Encode(eOMACHeader_BigEndian), false);
    f.LoadAll();
    cOMACFixture g(Encode(eOMACHeader_BigEndian), false);
    g.fSample->ChangeUseCount(1);
    g.fStream->fRefuse = true;
    cAESampleLoadJob job{1, 0, g.fSample.get(), 0, 1};
    EXPECT_ANY_THROW(g.fSample->RunLoadJob(job, 0));
    EXPECT_FALSE(g.fSample->IsLoaded(0, 1));

    // Open, then the stream stops: an underrun read is silence for the whole request.
    f.fSample->ChangeUseCount(0);
    cOMACFixture h(Encode(eOMACHeader_BigEndian), false);
    h.fSample->ChangeUseCount(1);
    h.fSample->RunLoadJob(cAESampleLoadJob{1, 0, h.fSample.get(), 0, 1}, 0);
    h.fStream->fRefuse = true;
    qrvtest::LogCapture log;
    SetTraceEnabled(true);
    std::vector<float> left(1024, 1.0f), right(1024, 1.0f);
    EXPECT_EQ(h.fSample->ReadStereo(4096, 1024, left.data(), right.data()), 1024);
    SetTraceEnabled(false);
    EXPECT_EQ(left[1023] + right[0], 0.0f);
    bool traced = false;
    for (const std::string& line : log.messages())
        traced =
            traced ||
            line ==
                "Warning! Exception caught in cAEOMACSample::ReadStereo for 000101_hit_CL_v01a, offset 4096, "
                "count 1024.";
    EXPECT_TRUE(traced);
    // The failed cluster was not marked loaded: a later read tries again.
    h.fStream->fRefuse = false;
    EXPECT_EQ(h.fSample->ReadStereo(4096, 1024, left.data(), right.data()), 1024);
    EXPECT_EQ(left[5], h.fEncoded.fLeft[4096 + 5]);
}

// Once the last use went the worker may free the data at any moment, so a read at a count of 0, the data
// still open and the unload not yet run, is silence and loads nothing; a user holding a use again reads.
TEST(OMACSample, AReadWithoutAUseReadsSilenceAndLoadsNothing)
{
    cOMACFixture f(Encode(eOMACHeader_BigEndian), false);
    f.fSample->ChangeUseCount(1);
    f.fSample->RunLoadJob(cAESampleLoadJob{1, 0, f.fSample.get(), 0, 1}, 0); // opens, loads cluster 0
    f.fSample->ChangeUseCount(-1);
    ASSERT_EQ(f.fSample->GetUseCount(), 0);
    EXPECT_FALSE(f.fSample->IsLoaded(0, 64));
    std::vector<float> left(1024, 1.0f), right(1024, 1.0f);
    for (const int position : {0, 4096}) // a loaded cluster, and one a read would load
    {
        EXPECT_EQ(f.fSample->ReadStereo(position, 1024, left.data(), right.data()), 1024);
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(left[size_t(i)] + right[size_t(i)], 0.0f) << position << " + " << i;
    }
    EXPECT_EQ(f.fSample->GetUnderrunCount(), 0);
    f.fSample->ChangeUseCount(1);
    EXPECT_TRUE(f.fSample->IsLoaded(0, 64));
    EXPECT_EQ(f.fSample->ReadStereo(0, 1024, left.data(), right.data()), 1024);
    EXPECT_EQ(left[5], f.fEncoded.fLeft[5]);
}

// The worker's unload claims a count of 0 (it becomes 0xC0000000) and only then frees the data; a user
// who comes back in between must not read that data.
TEST(OMACSample, AUserReturningDuringAnUnloadReadsSilence)
{
    cOMACFixture f(Encode(eOMACHeader_BigEndian), false);
    f.LoadAll();
    f.fSample->ChangeUseCount(-1);
    f.fSample->ChangeUseCount(int(0xC0000000u)); // the unload's claim, data not yet freed
    f.fSample->ChangeUseCount(1);                // the returning user
    std::vector<float> left(1024, 1.0f), right(1024, 1.0f);
    EXPECT_EQ(f.fSample->ReadStereo(4096, 1024, left.data(), right.data()), 1024);
    EXPECT_EQ(f.fSample->GetUnderrunCount(), 0);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(left[size_t(i)] + right[size_t(i)], 0.0f) << i;
    // Once the count is back the user reads the data (here still open).
    f.fSample->ChangeUseCount(0x40000000);
    EXPECT_EQ(f.fSample->ReadStereo(4096, 1024, left.data(), right.data()), 1024);
    EXPECT_EQ(left[5], f.fEncoded.fLeft[4096 + 5]);
}

// An offline render's blocking load opens a closed sample and loads just the range, under a use of its
// own (the count is as it was after); data the worker opens afterwards leaves the loaded data in place.
// During an unload it answers busy and touches nothing; a stream that cannot be read fails it.
TEST(OMACSample, BlockingLoadOpensLoadsTheRangeAndKeepsTheFirstData)
{
    cOMACFixture f(Encode(eOMACHeader_BigEndian), true);
    f.fSample->ChangeUseCount(1); // the slot's
    EXPECT_EQ(f.fSample->LoadBlocking(0, 8192), eBlockingLoad_Done);
    EXPECT_TRUE(f.fSample->IsLoaded(0, 8192));
    EXPECT_FALSE(f.fSample->IsLoaded(0, 8193));
    EXPECT_EQ(f.fSample->GetUseCount(), 1);
    EXPECT_EQ(f.fManager.fUnloadRegistrations, 0);
    f.fSample->OpenData(); // the worker, which saw it closed too
    EXPECT_TRUE(f.fSample->IsLoaded(0, 8192));
    std::vector<float> left(2048), right(2048);
    f.fStream->fRefuse = true;
    f.fPre->fRefuse = true;
    EXPECT_EQ(f.fSample->ReadStereo(6144, 2048, left.data(), right.data()), 2048);
    EXPECT_EQ(left[7], f.fEncoded.fLeft[6144 + 7]);

    f.fSample->ChangeUseCount(-1);
    f.fSample->ChangeUseCount(int(0xC0000000u)); // an unload's claim
    const int claimed = f.fSample->GetUseCount();
    EXPECT_EQ(f.fSample->LoadBlocking(0, 8192), eBlockingLoad_Busy);
    EXPECT_EQ(f.fSample->GetUseCount(), claimed);

    cOMACFixture g(Encode(eOMACHeader_BigEndian), false);
    g.fSample->ChangeUseCount(1);
    g.fStream->fRefuse = true;
    EXPECT_EQ(g.fSample->LoadBlocking(0, 8192), eBlockingLoad_Failed);
    EXPECT_EQ(g.fSample->GetUseCount(), 1);
    EXPECT_FALSE(g.fSample->IsLoaded(0, 1));
}

// Writes a 32-bit value in the header variant's byte order.
void Put32(std::vector<uint8_t>& ioBytes, size_t iAt, uint32_t iValue, bool iBigEndian)
{
    for (int i = 0; i < 4; ++i)
        ioBytes[iAt + size_t(i)] = uint8_t(iBigEndian ? iValue >> (24 - 8 * i) : iValue >> (8 * i));
}

struct cCorruption
{
    const char* fWhat;
    bool fBigEndian;
    std::function<void(std::vector<uint8_t>&)> fChange;
    const char* fMessage;
    bool fFormatError = true; // false: a plain std::exception
};

std::vector<cCorruption> Corruptions()
{
    // Field offsets: big-endian at 0, little-endian at 256 (+ data offset at 32, size at 36).
    auto field = [](bool iBig, size_t iOffset) { return (iBig ? 0 : 256) + iOffset; };
    const size_t table = 32; // big-endian: the table follows the header
    const size_t tableLE = 296;
    std::vector<cCorruption> list = {
        {"little-endian magic", false, [](auto& b) { b[256] ^= 1; }, "Invalid data format"},
        {"version", true, [&](auto& b) { Put32(b, field(true, 4), 3, true); },
         "Unsupported compressed sample version 3", false},
        {"negative offset", true, [&](auto& b) { Put32(b, table + 16 + 8, 0x80000000u, true); },
         "Negative offset of compressed sample cluster 1", false},
        {"negative frames", false, [&](auto& b) { Put32(b, field(false, 8), 0xFFFFFFFFu, false); },
         "Invalid data format"},
        {"frames beyond the table", true, [&](auto& b) { Put32(b, field(true, 8), 0x7FFFFFFF, true); },
         "Invalid data format"},
        {"table outside", false, [&](auto& b) { Put32(b, field(false, 24), 0x7FFFFF00, false); },
         "Invalid data format"},
        {"data outside", true, [&](auto& b) { Put32(b, field(true, 28), 0x7FFFFF00, true); },
         "Invalid data format"},
        {"payload beyond the file", false, [&](auto& b) { Put32(b, field(false, 36), 0x10000000, false); },
         "Invalid data format"},
        {"offsets going back", false, [&](auto& b) { Put32(b, tableLE + 32 + 8, 0, false); },
         "Invalid data format"},
        {"offset beyond the payload", true, [&](auto& b) { Put32(b, table + 19 * 16 + 8, 0x7FFFFFF0, true); },
         "Invalid data format"},
        {"type above 9", false, [&](auto& b) { b[tableLE + 16 * 3 + 12] = 10; }, "Invalid data format"},
        {"second type above 9", true, [&](auto& b) { b[table + 13] = 200; }, "Invalid data format"},
        {"rate NaN", true, [&](auto& b) { Put32(b, field(true, 20), 0x7FC00000, true); },
         "Invalid data format"},
        {"rate zero", false, [&](auto& b) { Put32(b, field(false, 20), 0, false); }, "Invalid data format"},
        {"rate negative", true, [&](auto& b) { Put32(b, field(true, 20), 0xC0000000, true); },
         "Invalid data format"},
        {"rate infinite", false, [&](auto& b) { Put32(b, field(false, 20), 0x7F800000, false); },
         "Invalid data format"},
        {"short big-endian header", true, [](auto& b) { b.resize(20); }, "Invalid data format"},
        {"short little-endian header", false, [](auto& b) { b.resize(200); }, "Invalid data format"},
        {"empty file", false, [](auto& b) { b.clear(); }, "Invalid data format"},
    };
    return list;
}

TEST(OMACData, EveryMalformedHeaderOrTableIsRefused)
{
    for (const cCorruption& c : Corruptions())
    {
        std::vector<uint8_t> bytes =
            Encode(c.fBigEndian ? eOMACHeader_BigEndian : eOMACHeader_LittleEndian).fFile;
        c.fChange(bytes);
        try
        {
            cAEOMACData data(std::make_shared<cMemoryStream>(bytes), nullptr);
            ADD_FAILURE() << c.fWhat << ": accepted";
        }
        catch (const xZRFormatException& e)
        {
            EXPECT_TRUE(c.fFormatError) << c.fWhat << ": " << e.what();
            EXPECT_STREQ(e.what(), c.fMessage) << c.fWhat;
        }
        catch (const std::exception& e)
        {
            EXPECT_FALSE(c.fFormatError) << c.fWhat << ": " << e.what();
            EXPECT_STREQ(e.what(), c.fMessage) << c.fWhat;
        }
    }
}

struct cDataSpan
{
    const char* fName;
    uint32_t fTableOffset;
    uint32_t fDataOffset;
    int fExpectedSize;
};

void PrintTo(const cDataSpan& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class BigEndianDataSpan : public ::testing::TestWithParam<cDataSpan>
{
};

// A hand-made one-cluster mono file of types (1, 0): 32-byte header, 16-byte table entry and 32 blocks of
// 34 bytes, laid out at the offsets of the case; 1,136 bytes in all.
TEST_P(BigEndianDataSpan, FollowsTheTableAndDataOffsets)
{
    const cDataSpan c = GetParam();
    std::vector<uint8_t> bytes(32 + 16 + 32 * 34, 0);
    Put32(bytes, 0, 0x3A5920B2, true);
    Put32(bytes, 4, 1, true);
    Put32(bytes, 8, 2048, true);
    Put32(bytes, 20, 0x472C4400, true); // 44100.0f
    Put32(bytes, 24, c.fTableOffset, true);
    Put32(bytes, 28, c.fDataOffset, true);
    bytes[c.fTableOffset + 12] = 1;
    cAEOMACData data(std::make_shared<cMemoryStream>(bytes), nullptr);
    EXPECT_EQ(data.fPayloadSize, c.fExpectedSize);
    EXPECT_EQ(data.Cluster(0).fStoredBlocks, c.fExpectedSize / 34); // no data: the cluster reads as silence
}

INSTANTIATE_TEST_SUITE_P(
    Table, BigEndianDataSpan,
    ::testing::Values(cDataSpan{"table first: data to the end of the file", 32, 48, 32 * 34},
                      cDataSpan{"table after the data: data up to the table", 32 + 32 * 34, 32, 32 * 34},
                      cDataSpan{"equal offsets: no data", 32, 32, 0}));

TEST(OMACData, AShortLastClusterDecodesOnlyItsWholeBlocks)
{
    cOMACEncoded encoded = Encode(eOMACHeader_LittleEndian, 2, 4096);
    cAEOMACData whole(std::make_shared<cMemoryStream>(encoded.fFile), nullptr);
    const int blockBytes = (whole.fPayloadSize - whole.Cluster(1).fOffset) / 32;
    std::vector<uint8_t> bytes = encoded.fFile;
    bytes.resize(bytes.size() - size_t(blockBytes * 30 + 1)); // cluster 1 keeps block 0 and a part of 1
    Put32(bytes, 256 + 36, uint32_t(whole.fPayloadSize - blockBytes * 30 - 1), false);
    cAEOMACData data(std::make_shared<cMemoryStream>(bytes), nullptr);
    ASSERT_TRUE(data.LoadCluster(1));
    std::vector<float> left(2048, 1.0f), right(2048, 1.0f);
    EXPECT_EQ(data.DecodeBlocks(1, 0, 32, left.data(), right.data()), 32);
    EXPECT_EQ(left[63], encoded.fLeft[2048 + 63]);
    for (int i = 64; i < 2048; ++i)
        ASSERT_EQ(left[size_t(i)], 0.0f);
}

// Runs of blocks are decoded four side by side with the rest one by one: every run, from every first
// block, gives the bits of the whole cluster's decoding at its place.
TEST(OMACData, AnyRunOfBlocksMatchesTheWholeCluster)
{
    cOMACEncoded encoded = Encode(eOMACHeader_LittleEndian, 2, 2048);
    cAEOMACData data(std::make_shared<cMemoryStream>(encoded.fFile), nullptr);
    ASSERT_TRUE(data.LoadCluster(0));
    std::vector<float> wholeLeft(2048), wholeRight(2048);
    ASSERT_EQ(data.DecodeBlocks(0, 0, 32, wholeLeft.data(), wholeRight.data()), 32);
    for (int first = 0; first < 32; ++first)
        for (int count : {1, 2, 4, 5, 9, 32})
        {
            const int blocks = std::min(count, 32 - first);
            std::vector<float> left(size_t(blocks * 64), 1.0f), right(size_t(blocks * 64), 1.0f);
            ASSERT_EQ(data.DecodeBlocks(0, first, count, left.data(), right.data()), blocks);
            for (size_t i = 0; i < left.size(); ++i)
            {
                ASSERT_EQ(std::bit_cast<uint32_t>(left[i]),
                          std::bit_cast<uint32_t>(wholeLeft[size_t(first * 64) + i]))
                    << first << " " << count << " " << i;
                ASSERT_EQ(std::bit_cast<uint32_t>(right[i]),
                          std::bit_cast<uint32_t>(wholeRight[size_t(first * 64) + i]))
                    << first << " " << count << " " << i;
            }
        }
}

// A batch reads each run of consecutive unloaded clusters with one call: a loaded cluster splits the run and
// is not read again; a failed read leaves its run unloaded for a later try.
TEST(OMACData, LoadClustersReadsRunsAndSkipsLoadedOnes)
{
    cOMACEncoded encoded = Encode(eOMACHeader_LittleEndian, 2, 8 * 2048);
    auto stream = std::make_shared<cMemoryStream>(encoded.fFile);
    cAEOMACData data(stream, nullptr);
    ASSERT_TRUE(data.LoadCluster(3));
    stream->fReads.clear();
    data.LoadClusters(0, 8);
    const auto span = [&](int iFirst, int iEnd)
    {
        const int64_t start = data.fDataOffset + data.Cluster(iFirst).fOffset;
        const int64_t end = data.fDataOffset + (iEnd < 8 ? data.Cluster(iEnd).fOffset : data.fPayloadSize);
        return std::pair<int64_t, int>(start, int(end - start));
    };
    EXPECT_EQ(stream->fReads, (std::vector<std::pair<int64_t, int>>{span(0, 3), span(4, 8)}));
    for (int c = 0; c < 8; ++c)
        EXPECT_TRUE(data.IsClusterLoaded(c)) << c;
    std::vector<float> left, right;
    data.DecodeAll(left, right);
    EXPECT_EQ(left, encoded.fLeft);
    EXPECT_EQ(right, encoded.fRight);

    cAEOMACData failing(stream, nullptr);
    stream->fRefuse = true;
    EXPECT_ANY_THROW(failing.LoadClusters(0, 8));
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(failing.Cluster(c).fState.load(), kAEClusterNotRequested) << c;
    stream->fRefuse = false;
    failing.LoadClusters(0, 8);
    for (int c = 0; c < 8; ++c)
        EXPECT_TRUE(failing.IsClusterLoaded(c)) << c;
}

// A file cut short after it was opened: the clusters before the cut are loaded by the loader, as one read
// per cluster would have, or the audio thread would read them at its underruns; the job still fails.
TEST(OMACData, LoadClustersStillLoadsWhatLiesBeforeAFailedRead)
{
    cOMACEncoded encoded = Encode(eOMACHeader_LittleEndian, 2, 8 * 2048);
    auto stream = std::make_shared<cMemoryStream>(encoded.fFile);
    cAEOMACData data(stream, nullptr);
    stream->fBytes.resize(size_t(data.fDataOffset + data.Cluster(5).fOffset + 1));
    EXPECT_ANY_THROW(data.LoadClusters(0, 8));
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(data.IsClusterLoaded(c), c < 5) << c;
    EXPECT_EQ(data.Cluster(5).fState.load(), kAEClusterNotRequested);
    std::vector<float> left(2048), right(2048);
    for (int c = 0; c < 5; ++c)
    {
        ASSERT_EQ(data.DecodeBlocks(c, 0, 32, left.data(), right.data()), 32);
        for (size_t i = 0; i < left.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(left[i]),
                      std::bit_cast<uint32_t>(encoded.fLeft[size_t(c) * 2048 + i]))
                << c << " " << i;
    }
}

TEST(OMACData, ReadBigInt32)
{
    const uint8_t bytes[5] = {0x3A, 0x59, 0x20, 0xB2, 0};
    int32_t value = 0;
    EXPECT_EQ(ReadBigInt32(bytes, bytes + 4, &value), bytes + 4);
    EXPECT_EQ(uint32_t(value), 0x3A5920B2u);
    EXPECT_THROW(ReadBigInt32(bytes + 2, bytes + 5, &value), xEOFException);
}

TEST(OpenSampleResource, OMACNamesInAnyCaseWavOtherwise)
{
    cFakeManager manager;
    cAESampleLocation location;
    location.fName = "x";
    location.fOMACEntry =
        qrvtest::MemoryEntry("x.OMAC", std::make_shared<cMemoryStream>(std::vector<uint8_t>{}));
    std::unique_ptr<iAESampleDataSupplier> omac(OpenSampleResource(&manager, location));
    EXPECT_NE(dynamic_cast<cAEOMACSample*>(omac.get()), nullptr);

    const uint8_t wav[] = {'R', 'I', 'F', 'F', 38,  0,   0,   0,   'W',  'A',  'V', 'E', 'f',  'm',  't', ' ',
                           16,  0,   0,   0,   1,   0,   1,   0,   0x44, 0xAC, 0,   0,   0x88, 0x58, 1,   0,
                           2,   0,   16,  0,   'd', 'a', 't', 'a', 2,    0,    0,   0,   0,    0x40};
    location.fOMACEntry = qrvtest::MemoryEntry(
        "x.wav", std::make_shared<cMemoryStream>(std::vector<uint8_t>(wav, wav + sizeof(wav))));
    std::unique_ptr<iAESampleDataSupplier> raw(OpenSampleResource(&manager, location));
    ASSERT_EQ(raw->GetLength(), 1);
    float l, r;
    raw->ReadStereo(0, 1, &l, &r);
    EXPECT_EQ(l, 0.5f);

    location.fOMACEntry = cAESampleEntry{};
    location.fOMACEntry.fName = "gone";
    try
    {
        OpenSampleResource(&manager, location);
        ADD_FAILURE();
    }
    catch (const xZRException& e)
    {
        EXPECT_STREQ(e.what(), "Could not open file (x)");
    }
}

TEST(OMACSample, MissingFileFailsTheJob)
{
    cFakeManager manager;
    cAESampleLocation location;
    location.fName = "missing";
    location.fOMACEntry = AEFileSampleEntry("/nonexistent/missing.omac");
    cAEOMACSample sample(&manager, location);
    sample.ChangeUseCount(1);
    try
    {
        sample.RunLoadJob(cAESampleLoadJob{1, 0, &sample, 0, 1}, 0);
        ADD_FAILURE();
    }
    catch (const xZRException& e)
    {
        EXPECT_STREQ(e.what(), "Could not open file (missing.omac)");
    }
}
} // namespace

namespace
{
TEST(OMACSample, WindowFillsOverACompressedSupplierAllocateNothing)
{
    cOMACEncoded encoded = Encode(eOMACHeader_BigEndian);
    auto stream = std::make_shared<cMemoryStream>(encoded.fFile);
    stream->fRecord = false;
    scAESampleManager manager; // not started: every cluster past the first is an underrun
    manager.OnSampleResourceFound("w.omac", qrvtest::MemoryEntry("w.omac", stream), nullptr);
    auto* sample = static_cast<cAEOMACSample*>(manager.FindSample("w"));
    sample->ChangeUseCount(1);
    sample->RunLoadJob(cAESampleLoadJob{1, 0, sample, 0, 1}, 0);
    cAESampleWindow window;
    window.Reset(44100.0);
    window.Start(sample, 1.0, 0);
    {
        qrvtest::NoAllocScope scope;
        for (int p = 0; p < kFrames - 64; p += 37)
        {
            window.Fill(p, 52);
            ASSERT_EQ(window.fLeft[p - window.fWindowStart], encoded.fLeft[size_t(p)]) << p;
        }
        EXPECT_EQ(scope.allocations(), 0u);
    }
    EXPECT_EQ(sample->GetUnderrunCount(), 19);
    window.Reset(44100.0);
    sample->ChangeUseCount(-1);
}
} // namespace
