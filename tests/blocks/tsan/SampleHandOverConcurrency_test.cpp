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

    std::thread audio(
        [&]
        {
            while (!done.load())
            {
                if (reader.refresh())
                    takes.fetch_add(1);
                // Every frame of a publication holds its number: anything else is data freed or half made.
                for (int c = 0; c < reader.getNumChannels(); ++c)
                {
                    const float* samples = reader.getChannel(c);
                    for (int i = 0; i < reader.getNumFrames(); ++i)
                    {
                        if (samples[i] != samples[0])
                            torn.fetch_add(1);
                    }
                }
            }
        });

    for (int k = 1; k <= kPublications; ++k)
    {
        const float mark = static_cast<float>(k);
        publisher.publish(
            std::make_shared<const Block::cSamplePublisher::tChannels>(Block::cSamplePublisher::tChannels{
                std::vector<float>(256, mark), std::vector<float>(128, mark)}));
        while (publisher.isAwaitingAcknowledgement())
        {
            publisher.update();
            std::this_thread::yield();
        }
        EXPECT_LE(publisher.getNumHeld(), 2);
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(takes.load(), kPublications);
    EXPECT_EQ(reader.getNumFrames(), 128);
    EXPECT_EQ(reader.getChannel(0)[0], static_cast<float>(kPublications));
}

} // namespace
