// A publisher on one thread and a reader on another: the reader never sees data the publisher has
// freed or is still writing, whatever the timing.
#include "platform/audio/BlockSystem/SampleHandOver.h"
#include "platform/common/Model/iStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{

// The audio thread: refreshes and reads until iDone, counting takes and frames that differ from their
// publication's number (anything else is data freed or half made).
std::thread startReading(Block::cSampleSourceReader& ioReader, const std::atomic<bool>& iDone,
                         std::atomic<int>& oTakes, std::atomic<int>& oTorn)
{
    return std::thread(
        [&]
        {
            while (!iDone.load())
            {
                if (ioReader.refresh())
                    oTakes.fetch_add(1);
                for (int c = 0; c < ioReader.getNumChannels(); ++c)
                {
                    const float* samples = ioReader.getChannel(c);
                    for (int i = 0; i < ioReader.getNumFrames(); ++i)
                    {
                        if (samples[i] != samples[0])
                            oTorn.fetch_add(1);
                    }
                }
            }
        });
}

// Publishes iCount numbered samples, each once the one before was acknowledged.
void publishNumbered(Block::cSamplePublisher& ioPublisher, int iCount)
{
    for (int k = 1; k <= iCount; ++k)
    {
        const float mark = static_cast<float>(k);
        ioPublisher.publish(
            std::make_shared<const Block::cSamplePublisher::tChannels>(Block::cSamplePublisher::tChannels{
                std::vector<float>(256, mark), std::vector<float>(128, mark)}));
        while (ioPublisher.isAwaitingAcknowledgement())
        {
            ioPublisher.update();
            std::this_thread::yield();
        }
        EXPECT_LE(ioPublisher.getNumHeld(), 2);
    }
}

TEST(SampleHandOverConcurrency, ReaderOnlyEverReadsLiveWholePublications)
{
    auto store = Model::createStore(100);
    Block::cSamplePublisher publisher(store, "Smp");
    Block::cSampleSourceReader reader;
    reader.init(store, "Smp", 2);
    constexpr int kPublications = 300;
    std::atomic<bool> done{false};
    std::atomic<int> takes{0};
    std::atomic<int> torn{0};
    std::thread audio = startReading(reader, done, takes, torn);
    publishNumbered(publisher, kPublications);
    done.store(true);
    audio.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(takes.load(), kPublications);
    EXPECT_EQ(reader.getNumFrames(), 128);
    EXPECT_EQ(reader.getChannel(0)[0], static_cast<float>(kPublications));
}

// The counter is a parameter: a script raising it all the time must not make the publisher free data
// the reader still reads.
TEST(SampleHandOverConcurrency, ACounterRaisedByAScriptFreesNothingStillRead)
{
    auto store = Model::createStore(100);
    Block::cSamplePublisher publisher(store, "Smp");
    Block::cSampleSourceReader reader;
    reader.init(store, "Smp", 2);
    std::atomic<bool> done{false};
    std::atomic<int> takes{0};
    std::atomic<int> torn{0};
    std::thread audio = startReading(reader, done, takes, torn);
    std::thread script(
        [&]
        {
            while (!done.load())
            {
                store->setFloat(publisher.getCountId(), store->getFloat(publisher.getCountId()) + 1.0f);
                std::this_thread::yield();
            }
        });
    publishNumbered(publisher, 300);
    done.store(true);
    audio.join();
    script.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(takes.load(), 0);
}

} // namespace
