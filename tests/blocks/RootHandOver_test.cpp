/*
 * Tests how a root container is handed to the audio side: a blob holds live-object handles, and
 * cAudioRootReader resolves them to a shared holder of a root block. The fixture makes a store, a
 * block factory and the AudioRootPtr blob, and makeRoot builds a root container with both inputs
 * wired to outAudio. The tests cover which handles the reader takes, the rule of one reader per
 * blob, and the spare connection capacity that prepareRootForAdoption leaves on the root's input
 * ports.
 */
#include "platform/audio/BlockSystem/RootHandOver.h"

#include "platform/audio/BlockSystem/RootContainer.h"
#include "platform/audio/BlockSystem/cPortData.h"
#include "platform/audio/BlockSystem/iConstruct.h"
#include "platform/audio/BlockSystem/iPortManager.h"
#include "platform/audio/BlockTypes/BlockTypes.h"
#include "platform/common/Model/ModelUtils.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{
class RootHandOver : public ::testing::Test
{
protected:
    std::shared_ptr<Block::iBlock> makeRoot()
    {
        auto root = Block::createRootContainer(*fFactory, fStore);
        root->getConstruct()->connect("inAudio", "outAudio");
        root->getConstruct()->connect("inMidi", "outAudio");
        return root;
    }
    std::shared_ptr<Model::iStore> fStore = Model::createStore(1000);
    std::shared_ptr<Block::cBlockFactory> fFactory = Block::createBlockFactory();
    int fBlobId = Model::findOrCreateStringObject(fStore, "AudioRootPtr", "");
};
} // namespace

TEST_F(RootHandOver, TheReaderTakesALiveHolderOtherThanItsOwnRootAndNothingElse)
{
    Block::cAudioRootReader reader;
    reader.init(fStore, fBlobId);
    // The live object is the holder, a shared_ptr to the root, registered by its address under the
    // audio-root kind; take returns the root it points to.
    auto holder = std::make_shared<std::shared_ptr<Block::iBlock>>(makeRoot());
    const auto handle = fStore->getLiveObjects().add(holder.get(), Block::kAudioRootHolderKind);
    Model::writeHandlesToBlob(fStore, fBlobId, {handle});
    {
        qrvtest::NoAllocScope noAlloc;
        EXPECT_EQ(reader.take(nullptr), *holder);
        // Given the root it already plays, take returns nullptr rather than the same root again.
        EXPECT_EQ(reader.take(holder->get()), nullptr); // the one it plays
    }
    EXPECT_FALSE(Block::audioRootReaderMarks(fStore.get(), fBlobId, handle)); // only while it resolves
    // Forged, stale or wrong-kind handles take nothing.
    Model::writeHandlesToBlob(fStore, fBlobId, {handle + 2});
    EXPECT_EQ(reader.take(nullptr), nullptr);
    // Once removed from the registry, the same handle is stale.
    fStore->getLiveObjects().remove(handle);
    Model::writeHandlesToBlob(fStore, fBlobId, {handle});
    EXPECT_EQ(reader.take(nullptr), nullptr);
    // The same holder registered under a different kind: the reader checks the kind and takes
    // nothing.
    const auto other = fStore->getLiveObjects().add(holder.get(), 0x41424344u);
    Model::writeHandlesToBlob(fStore, fBlobId, {other});
    EXPECT_EQ(reader.take(nullptr), nullptr);
    fStore->getLiveObjects().remove(other);
}

TEST_F(RootHandOver, OneReaderPerBlobAndAGoneReaderMarksNothing)
{
    auto reader = std::make_unique<Block::cAudioRootReader>();
    reader->init(fStore, fBlobId);
    Block::cAudioRootReader second;
    // A second init on the same blob throws std::runtime_error while the first reader lives; after
    // the first reader is destroyed, the same init succeeds.
    EXPECT_THROW(second.init(fStore, fBlobId), std::runtime_error);
    reader.reset();
    second.init(fStore, fBlobId);
    EXPECT_FALSE(Block::audioRootReaderMarks(fStore.get(), fBlobId, 1));
}

TEST_F(RootHandOver, PreparingMakesRoomForTheEnginesInputConnections)
{
    auto root = makeRoot();
    // A rate of 0.0 is passed; only port capacities are checked.
    Block::prepareRootForAdoption(*root, 0.0);
    auto ports = root->getPortManager();
    for (const char* name : {"inMidi", "inAudio"})
    {
        Block::cPortData* port = ports->getPort(Block::findPortId(*ports, name));
        ASSERT_NE(port, nullptr) << name;
        // Room for at least two more sources and source states, so connecting the engine's inputs
        // later does not have to grow these vectors.
        EXPECT_GE(port->fSources.capacity(), port->fSources.size() + 2) << name;
        EXPECT_GE(port->fSourceStates.capacity(), port->fSourceStates.size() + 2) << name;
    }
}
