/*
 * Checks how the window handles the root hand-over between model values and the store's
 * live-object registry, and how it loads the main background bitmap. A root is announced into a
 * slot of the hand-over entry for the AudioRootPtrCount and AudioRootPtr values. Raising the
 * counter echoes the announcement: that clears fPending and releases the root announced before,
 * while the one just echoed stays resolvable. Destroying the window leaves every handle resolving
 * to nothing. getPendingWorkCount() is called after each model change so the window acts on it.
 */
#include "engine/Gui/cLuaGGUIWindow.h"

#include "platform/audio/BlockSystem/RootContainer.h"
#include "platform/audio/BlockTypes/BlockTypes.h"
#include "platform/common/Model/ModelUtils.h"
#include "tests/gui/DrawingTestSupport.h"
#include "tests/gui/WindowFixture.h"

#include <gtest/gtest.h>

namespace
{
class WindowObserver : public WindowFixture
{
protected:
    void SetUp() override
    {
        build();
        // Creates the counter and blob values that key the window's hand-over entry.
        fCounterId = Model::findOrCreateFloatObject(fStore, "AudioRootPtrCount", 0.0f);
        fBlobId = Model::findOrCreateStringObject(fStore, "AudioRootPtr", "");
    }
    // Announces a new root into slot iIndex of the root entry, as the hand-over procedures do.
    Model::cLiveObjectRegistry::tHandle announce(int iIndex)
    {
        cModelHandoffSlot& slot = fWindow->lookupRootHandoff(fCounterId, fBlobId);
        auto holder = std::make_shared<std::shared_ptr<Block::iBlock>>(
            Block::createRootContainer(*Block::createBlockFactory(), fStore));
        slot.fObjects[iIndex] = holder;
        slot.fReflections[iIndex] = Block::blockReflectionText(*holder);
        // The registry handle is what resolve() checks later; it resolves to null once the window
        // releases the holder.
        slot.fHandles[iIndex] = fStore->getLiveObjects().add(holder.get(), Block::kAudioRootHolderKind);
        slot.fIndex = iIndex;
        slot.fPending = true;
        return slot.fHandles[iIndex];
    }
    void echo()
    {
        set("AudioRootPtrCount", get("AudioRootPtrCount") + 1);
        fWindow->getPendingWorkCount();
    }
    void* resolve(Model::cLiveObjectRegistry::tHandle iHandle)
    {
        return fStore->getLiveObjects().resolve(iHandle, Block::kAudioRootHolderKind);
    }
    int fCounterId = -1;
    int fBlobId = -1;
};
} // namespace

TEST_F(WindowObserver, TheEchoReleasesTheRootAnnouncedBefore)
{
    const auto first = announce(0);
    echo();
    EXPECT_FALSE(fWindow->lookupRootHandoff(fCounterId, fBlobId).fPending);
    EXPECT_NE(resolve(first), nullptr); // the one just echoed stays
    EXPECT_NE(getText("BlockReflectionCSV"), "");
    const auto second = announce(1);
    echo();
    EXPECT_EQ(resolve(first), nullptr);
    EXPECT_NE(resolve(second), nullptr);
    echo(); // nothing pending: nothing happens
    EXPECT_NE(resolve(second), nullptr);
}

TEST_F(WindowObserver, AGoneWindowsHandlesResolveToNothing)
{
    const auto first = announce(0);
    echo();
    const auto second = announce(1);
    fWindow.reset();
    EXPECT_EQ(resolve(first), nullptr);
    EXPECT_EQ(resolve(second), nullptr);
}

TEST_F(WindowObserver, OtherUserIdsAreIgnoredAndABackgroundWithoutLoaderStaysMissing)
{
    announce(0);
    // A change notice with user id 7 is not the window's own and must leave the announcement
    // pending.
    fWindow->objectChanged(fCounterId, 7);
    EXPECT_TRUE(fWindow->lookupRootHandoff(fCounterId, fBlobId).fPending);
    // No file of that name was written, so the background index stays -1.
    fStore->setString(fStore->lookupId("MainBackground"), "missing.png", -1);
    fWindow->getPendingWorkCount();
    EXPECT_EQ(fWindow->getBackgroundBitmapIndex(), -1);
}

TEST_F(WindowObserver, TheBackgroundComesFromTheWindowsLoadBitmap)
{
    fDomains.write("app", "back2.tga", qrvtest::tgaFile(2, 2, 0xFF102030u));
    const size_t before = fWindow->getBitmaps().size();
    fStore->setString(fStore->lookupId("MainBackground"), "back2.tga", -1);
    fWindow->getPendingWorkCount();
    // The loaded bitmap is appended, so its index equals the bitmap count before loading.
    EXPECT_EQ(fWindow->getBackgroundBitmapIndex(), static_cast<int>(before));
    EXPECT_EQ(fWindow->getBitmaps().size(), before + 1);
    // A name with a bad option is reported and leaves no background.
    fStore->setString(fStore->lookupId("MainBackground"), "back__big.tga", -1);
    fWindow->getPendingWorkCount();
    EXPECT_EQ(fWindow->getBackgroundBitmapIndex(), -1);
    ASSERT_FALSE(fAlerts.fTexts.empty());
    EXPECT_NE(fAlerts.fTexts.back().find("Expected _ while parsing bitmap name: back__big.tga"),
              std::string::npos);
}
