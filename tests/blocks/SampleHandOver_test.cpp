/*
 * Tests the sample hand-over between cSamplePublisher, which writes live-object handles of sample
 * channels into a string blob, and cSampleSourceReader, which resolves them, raises a count when
 * it takes a new publication, and exposes pointers to the channel data. The publisher keeps
 * holding a publication the reader may still read, and it frees an older one on update only after
 * the reader itself has taken a newer one. The HandOver fixture pairs one reader and one publisher
 * on the blob "Smp". The ForgedBlob cases write malformed handles into the blobs of real sampler
 * blocks and expect silence and one acknowledgement.
 */
#include "platform/audio/BlockSystem/SampleHandOver.h"
#include "platform/audio/BlockSystem/cBasicSamplerBlock.h"
#include "platform/audio/BlockSystem/cGranularSamplerBlock.h"
#include "platform/common/Model/ModelUtils.h"
#include "tests/blocks/InstrumentTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>

namespace
{

using namespace qrvtest;
using tHandle = Model::cLiveObjectRegistry::tHandle;
using tChannels = Block::cSamplePublisher::tChannels;

// Writes raw handle values as the blob's bytes, as a script could, without going through the
// publisher.
void writeHandles(Model::iStore& iStore, int iBlobId, std::vector<tHandle> iHandles)
{
    iStore.setString(iBlobId, iHandles.data(), static_cast<int>(iHandles.size() * sizeof(tHandle)));
}

class HandOver : public ::testing::Test
{
protected:
    void SetUp() override { fReader.init(fStore, "Smp", Block::kMaxSampleChannels); }
    // Reads the handles currently in the reader's blob.
    std::vector<tHandle> blobHandles()
    {
        std::vector<uint64_t> handles;
        Model::readPointersFromBlob(fStore, fReader.getBlobId(), handles);
        return handles;
    }
    float count() { return fStore->getFloat(fReader.getCountId()); }
    // One ramp channel per length; channel k starts at k * 1000, so channels can be told apart by
    // value. For example, {64} gives one channel holding 0 to 63.
    static std::shared_ptr<const tChannels> sample(std::vector<int> iLengths)
    {
        auto channels = std::make_shared<tChannels>();
        for (int length : iLengths)
            channels->push_back(ramp(length, static_cast<float>(channels->size()) * 1000.0f));
        return channels;
    }

    // A (64 frames) published, taken and seen taken, then B (32 frames) published: returns A.
    std::weak_ptr<const tChannels> readAThenPublishB()
    {
        auto a = sample({64});
        std::weak_ptr<const tChannels> weakA = a;
        fPublisher.publish(std::move(a));
        // The reader takes A and raises the count, so the next update sees A acknowledged and
        // stops waiting.
        fReader.refresh();
        fPublisher.update();
        // A's handles are saved before B replaces them in the blob.
        fHandlesOfA = blobHandles();
        // B is written at once because A was acknowledged, but the reader has not taken B yet, so
        // A must stay held.
        fPublisher.publish(sample({32}));
        return weakA;
    }

    std::shared_ptr<Model::iStore> fStore = Model::createStore(100);
    std::vector<tHandle> fHandlesOfA;
    Block::cSampleSourceReader fReader;
    Block::cSamplePublisher fPublisher{fStore, "Smp"};
};

TEST_F(HandOver, ReaderTakesEachPublicationOnceAndThePublisherFreesOnlyWhatIsNoLongerRead)
{
    auto a = sample({100, 80});
    fPublisher.publish(a);
    // Two channels give two handles in the blob.
    ASSERT_EQ(blobHandles().size(), 2u);
    // Until the reader takes the publication, the publisher waits for an acknowledgement.
    EXPECT_TRUE(fPublisher.isAwaitingAcknowledgement());
    EXPECT_TRUE(fReader.refresh());
    EXPECT_EQ(count(), 1.0f);
    EXPECT_EQ(fReader.getNumChannels(), 2);
    // Frames are bounded by the shortest channel: 100 and 80 give 80.
    EXPECT_EQ(fReader.getNumFrames(), 80); // the shortest channel
    // The reader points into the published vectors themselves.
    EXPECT_EQ(fReader.getChannel(1), (*a)[1].data());
    EXPECT_FALSE(fReader.refresh()); // the same handles: no second acknowledgement
    EXPECT_EQ(count(), 1.0f);
    // The update after the count reached 1 ends the wait and keeps only A held.
    fPublisher.update();
    EXPECT_FALSE(fPublisher.isAwaitingAcknowledgement());
    EXPECT_EQ(fPublisher.getNumHeld(), 1);

    const std::vector<tHandle> handlesOfA = blobHandles();
    std::weak_ptr<const tChannels> weakA = a;
    // The test drops its own reference, so only the publisher keeps A alive.
    a.reset();
    fPublisher.publish(sample({50}));
    EXPECT_EQ(fPublisher.getNumHeld(), 2); // A is still read until the reader takes B
    // The reader has not taken B yet, so this update keeps A.
    fPublisher.update();
    EXPECT_FALSE(weakA.expired());
    EXPECT_TRUE(fReader.refresh());
    EXPECT_EQ(fReader.getNumChannels(), 1);
    EXPECT_EQ(fReader.getNumFrames(), 50);
    // The reader has now taken B, so this update frees A and its handles no longer resolve.
    fPublisher.update();
    EXPECT_TRUE(weakA.expired());
    EXPECT_EQ(fPublisher.getNumHeld(), 1);
    for (tHandle handle : handlesOfA)
        EXPECT_EQ(fStore->getLiveObjects().resolve(handle, Block::kSampleChannelKind), nullptr);
}

// A script can write the counter and the blob: neither frees data the reader still holds.
TEST_F(HandOver, ARaisedCounterFreesNothingTheReaderStillHolds)
{
    const std::weak_ptr<const tChannels> weakA = readAThenPublishB();
    fStore->setFloat(fReader.getCountId(), count() + 1.0f); // not the reader
    fPublisher.update();
    // The publisher is still waiting, so A is kept and the reader's pointer into A still reads A's
    // last value, 63.
    ASSERT_FALSE(weakA.expired());
    EXPECT_EQ(fReader.getChannel(0)[63], 63.0f);
    EXPECT_TRUE(fPublisher.isAwaitingAcknowledgement());
    EXPECT_TRUE(fReader.refresh()); // the real acknowledgement
    // Only after the reader's own take does update free A.
    fPublisher.update();
    EXPECT_TRUE(weakA.expired());
    EXPECT_FALSE(fPublisher.isAwaitingAcknowledgement());
}

TEST_F(HandOver, OldHandlesWrittenBackAreNotFreedUnderTheReaderNorTakenOnceRemoved)
{
    const std::weak_ptr<const tChannels> weakA = readAThenPublishB();
    const std::vector<tHandle> handlesOfA = fHandlesOfA;
    const std::vector<tHandle> handlesOfB = blobHandles();
    // The reader takes B.
    EXPECT_TRUE(fReader.refresh());
    writeHandles(*fStore, fReader.getBlobId(), handlesOfA); // before the publisher looked
    EXPECT_TRUE(fReader.refresh());                         // A again: its handles still resolve
    EXPECT_EQ(fReader.getNumFrames(), 64);
    // The reader is back on A, so update must keep A even though B is the newest publication.
    fPublisher.update();
    ASSERT_FALSE(weakA.expired());
    EXPECT_EQ(fReader.getChannel(0)[63], 63.0f);
    // A no longer resolves: taken again, it is no data.
    writeHandles(*fStore, fReader.getBlobId(), handlesOfB);
    // The reader takes B again, then A's handles are written back.
    fReader.refresh();
    writeHandles(*fStore, fReader.getBlobId(), handlesOfA);
    fReader.refresh();
    EXPECT_FALSE(fReader.hasData());
    fPublisher.update();
    // With the reader holding no data from A, update frees A.
    EXPECT_TRUE(weakA.expired());
}

TEST_F(HandOver, WhileUnacknowledgedOnlyTheNewestPublicationWaits)
{
    // Nothing is waiting, so the first publication is written at once.
    fPublisher.publish(sample({10}));
    const std::vector<tHandle> first = blobHandles();
    auto c = sample({20});
    std::weak_ptr<const tChannels> weakC = c;
    // C and the one after it are published before the reader takes the first, so they wait, and
    // the later one replaces C.
    fPublisher.publish(std::move(c));
    fPublisher.publish(sample({30}));
    EXPECT_TRUE(weakC.expired()); // replaced before it was ever published
    EXPECT_EQ(blobHandles(), first);
    // Held: the first publication, which is in the blob, and the newest one, which is waiting; C
    // was dropped.
    EXPECT_EQ(fPublisher.getNumHeld(), 2);
    fReader.refresh();
    // Once the first publication is acknowledged, update writes the waiting one's handles.
    fPublisher.update(); // acknowledged: the waiting one goes out
    EXPECT_NE(blobHandles(), first);
    fReader.refresh();
    EXPECT_EQ(fReader.getNumFrames(), 30);
    // Two takes give a count of two.
    EXPECT_EQ(count(), 2.0f);
}

TEST_F(HandOver, RepublishingTheSameChannelsWritesNothing)
{
    auto a = sample({10, 10});
    fPublisher.publish(a);
    fReader.refresh();
    fPublisher.update();
    const std::vector<tHandle> handles = blobHandles();
    // Publishing the same shared pointer again writes no new handles and leaves the count
    // unchanged.
    fPublisher.publish(a);
    EXPECT_EQ(blobHandles(), handles);
    EXPECT_FALSE(fPublisher.isAwaitingAcknowledgement());
    EXPECT_FALSE(fReader.refresh());
    EXPECT_EQ(count(), 1.0f);
}

TEST_F(HandOver, ReaderUsesAtMostItsChannelsAndReadsAtMostTheCap)
{
    Block::cSampleSourceReader stereo;
    stereo.init(fStore, "Stereo", 2);
    Block::cSamplePublisher publisher(fStore, "Stereo");
    // Three channels of 40, 30 and 5 frames go to a reader limited to two channels.
    publisher.publish(sample({40, 30, 5}));
    stereo.refresh();
    EXPECT_EQ(stereo.getNumChannels(), 2);
    EXPECT_EQ(stereo.getNumFrames(), 30); // the third channel is not used, so it does not bound

    // kMaxSampleChannels + 2 channels of 16 frames each: the reader stops at its cap.
    std::vector<int> lengths(Block::kMaxSampleChannels + 2, 16);
    fPublisher.publish(sample(lengths));
    fReader.refresh();
    EXPECT_EQ(fReader.getNumChannels(), Block::kMaxSampleChannels);
    EXPECT_EQ(fReader.getNumFrames(), 16);
}

TEST_F(HandOver, APublicationTheRegistryCannotHoldLeavesNothingBehind)
{
    const int capacity = fStore->getLiveObjects().getCapacity();
    // Each channel takes one registry entry, so capacity + 1 channels cannot all be registered.
    std::vector<int> lengths(static_cast<size_t>(capacity) + 1, 4);
    EXPECT_THROW(fPublisher.publish(sample(lengths)), std::runtime_error);
    // The failed publish leaves no entry live, nothing held and nothing waiting.
    EXPECT_EQ(fStore->getLiveObjects().getNumLive(), 0);
    EXPECT_EQ(fPublisher.getNumHeld(), 0);
    EXPECT_FALSE(fPublisher.isAwaitingAcknowledgement());
    // The next one goes out as usual.
    fPublisher.publish(sample({8}));
    // The reader takes the next publication; the failed publish left no pending wait to block it.
    EXPECT_TRUE(fReader.refresh());
    EXPECT_EQ(fReader.getNumFrames(), 8);
}

TEST_F(HandOver, OneReaderPerBlob)
{
    Block::cSampleSourceReader second;
    try
    {
        second.init(fStore, "Smp", 2);
        FAIL() << "a second reader was accepted";
    }
    catch (const std::runtime_error& e)
    {
        // The message names the blob that is already read.
        EXPECT_STREQ(e.what(), "Sample source already read by another block: Smp");
    }
    // Another store's blob of the same name is another blob.
    auto otherStore = Model::createStore(100);
    Block::cSampleSourceReader other;
    // Readers are counted per store, so the same name in another store is free.
    EXPECT_NO_THROW(other.init(otherStore, "Smp", 2));
    // Free again once the reader is gone.
    {
        Block::cSampleSourceReader scoped;
        // The scoped reader releases "Scoped" when it is destroyed at the end of this block.
        scoped.init(fStore, "Scoped", 2);
    }
    Block::cSampleSourceReader again;
    EXPECT_NO_THROW(again.init(fStore, "Scoped", 2));
}

// Bytes a script (or a publisher that broke the contract) may leave in a sample blob. Each must give
// "no data", be acknowledged, and never be followed.
struct cForgedBlobCase
{
    const char* fName;
    // Writes into the blob iBlobId handles that point at or near iData.
    std::function<void(Model::iStore& iStore, int iBlobId, const std::vector<float>& iData)> fWrite;
};

void PrintTo(const cForgedBlobCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

// The records live as long as the test: only the handles are wrong.
Block::cSampleChannel gReversed, gNullFirst, gGood;

const cForgedBlobCase kForgedBlobs[] = {
    {"RawAddresses",
     [](Model::iStore& s, int id, const std::vector<float>& d) {
         // Plain pointers to the data's start and end, not registry handles.
         writeHandles(s, id, {tHandle(uintptr_t(d.data())), tHandle(uintptr_t(d.data() + d.size()))});
     }},
    {"StaleHandle",
     [](Model::iStore& s, int id, const std::vector<float>& d)
     {
         gGood = {d.data(), d.data() + d.size()};
         // Registered and then removed at once, so the handle is stale when it is written.
         tHandle handle = s.getLiveObjects().add(&gGood, Block::kSampleChannelKind);
         s.getLiveObjects().remove(handle);
         writeHandles(s, id, {handle});
     }},
    {"WrongKind",
     [](Model::iStore& s, int id, const std::vector<float>& d)
     {
         gGood = {d.data(), d.data() + d.size()};
         // A live entry with a good span, registered under a kind other than kSampleChannelKind.
         writeHandles(s, id, {s.getLiveObjects().add(&gGood, 0x524F4F54)});
     }},
    {"ReversedSpan",
     [](Model::iStore& s, int id, const std::vector<float>& d)
     {
         // Begin after end, which gives a negative length.
         gReversed = {d.data() + d.size(), d.data()};
         writeHandles(s, id, {s.getLiveObjects().add(&gReversed, Block::kSampleChannelKind)});
     }},
    {"NullFirst",
     [](Model::iStore& s, int id, const std::vector<float>& d)
     {
         // A null first pointer with a valid end.
         gNullFirst = {nullptr, d.data() + d.size()};
         writeHandles(s, id, {s.getLiveObjects().add(&gNullFirst, Block::kSampleChannelKind)});
     }},
    {"GoodThenForged",
     [](Model::iStore& s, int id, const std::vector<float>& d)
     {
         gGood = {d.data(), d.data() + d.size()};
         // A good handle followed by a raw address; the whole blob must give no data, not just the
         // bad channel.
         writeHandles(
             s, id,
             {s.getLiveObjects().add(&gGood, Block::kSampleChannelKind), tHandle(uintptr_t(d.data()))});
     }},
    {"AllBits",
     [](Model::iStore& s, int id, const std::vector<float>&) { writeHandles(s, id, {~tHandle{0}}); }},
};

class ForgedBlob : public InstrumentGraph, public ::testing::WithParamInterface<cForgedBlobCase>
{
protected:
    // 1000 frames holding 1 to 1000, so any sample read from it would be nonzero.
    std::vector<float> fData = ramp(1000, 1.0f);
};

TEST_P(ForgedBlob, BasicSamplerPlaysSilence)
{
    set("NumSlots", 1.0f);
    auto sampler = makeInstrument<Block::cBasicSamplerBlock>("cBasicSampler");
    set("Slot1_NoteNumber", 60.0f);
    // The forged bytes go into slot 1's blob after the block is prepared, so the sampler meets
    // them on its next run.
    GetParam().fWrite(*fStore, id("Slot1_SampleSourcePtr"), fData);
    // A full-velocity note 60 matches the slot's note number, so only the missing data can keep
    // the output silent.
    midi(0x90, 60, 127);
    EXPECT_EQ(play(), 0.0f);
    EXPECT_FALSE(sampler->getVoice(0).fActive);
    EXPECT_FALSE(sampler->getSlot(0).fSource.hasData());
    // A count of 1 shows the forged blob was taken and acknowledged exactly once.
    EXPECT_EQ(value("Slot1_SampleSourcePtrCount"), 1.0f); // taken: the old data is no longer read
}

TEST_P(ForgedBlob, GranularSamplerPlaysSilence)
{
    auto sampler = makeInstrument<Block::cGranularSamplerBlock>("cGranularSampler");
    set("PlayMode", 3.0f);
    GetParam().fWrite(*fStore, id("SampleSourcePtr"), fData);
    // Three runs in a row, each one silent.
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(play(), 0.0f);
    EXPECT_FALSE(sampler->getEngine().getSource().hasData());
    EXPECT_EQ(value("SampleSourcePtrCount"), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForgedBlob, ::testing::ValuesIn(kForgedBlobs),
                         [](const auto& iInfo) { return iInfo.param.fName; });

} // namespace
