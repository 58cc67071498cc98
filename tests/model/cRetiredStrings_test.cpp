// Replaced strings: parked while a reader may hold them, released on the owner's idle turn, and an
// audio-thread writer that finds no free cell gives up (counted) instead of freeing or waiting.
#include "platform/common/Model/cObjectSlot.h"
#include "platform/common/Model/cRetiredStrings.h"
#include "platform/common/Model/cString.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/OmxThreads.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/LeakCheck.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

Model::cValue textValue(const std::string& iText)
{
    return Model::cValue(new Model::cString(iText.c_str(), static_cast<int>(iText.size()) + 1));
}

std::string slotText(const Model::cObjectSlot& iSlot)
{
    std::string text;
    iSlot.withString(
        [&](const Model::iString* iString)
        {
            if (iString)
                iString->getString(text);
        });
    return text;
}

// Off the audio thread, a replaced string nobody reads is released by its writer at once; one a reader
// is inside waits in a cell until the reader has left and an idle turn releases it.
TEST(RetiredStrings, AStringStillReadWaitsForTheIdleTurn)
{
    Model::cRetiredStrings retired;
    Model::cObjectSlot slot;
    ASSERT_TRUE(slot.publish(textValue("first"), retired));
    ASSERT_TRUE(slot.publish(textValue("second"), retired));
    EXPECT_EQ(retired.getNumParked(), 0);

    std::string seen;
    slot.withString(
        [&](const Model::iString* iString)
        {
            ASSERT_TRUE(slot.publish(textValue("third"), retired));
            ASSERT_TRUE(slot.publish(Model::cValue(4.0f), retired));
            EXPECT_EQ(retired.getNumParked(), 2);
            EXPECT_EQ(retired.releaseUnread(), 0); // the reader is still inside
            iString->getString(seen);
        });
    EXPECT_EQ(seen, "second");
    EXPECT_EQ(retired.releaseUnread(), 2);
    EXPECT_EQ(retired.getNumParked(), 0);
    EXPECT_EQ(slot.readFloat(), 4.0f);
}

// Strings parked when the slot and the cells go are released with them.
TEST(RetiredStrings, ParkedStringsGoWithTheCells)
{
    {
        Model::cRetiredStrings retired;
        Model::cObjectSlot slot;
        slot.withString(
            [&](const Model::iString*)
            {
                for (int i = 0; i < 3; ++i)
                    ASSERT_TRUE(slot.publish(textValue(std::to_string(i)), retired));
            });
        EXPECT_EQ(retired.getNumParked(), 2);
    }
    EXPECT_EQ(qrvtest::LeakCheck(), 0);
}

// A writer off the audio thread that finds every cell taken releases what no reader holds any more;
// only strings still read keep their cells.
TEST(RetiredStrings, AWriterWithoutCellsReleasesWhatIsNoLongerRead)
{
    Model::cRetiredStrings retired;
    Model::cObjectSlot first;
    Model::cObjectSlot second;
    first.withString(
        [&](const Model::iString*)
        {
            for (int i = 0; i <= Model::cRetiredStrings::kNumCells; ++i)
                ASSERT_TRUE(first.publish(textValue(std::to_string(i)), retired));
        });
    EXPECT_EQ(retired.getNumParked(), Model::cRetiredStrings::kNumCells);
    ASSERT_TRUE(second.publish(textValue("old"), retired));
    second.withString(
        [&](const Model::iString* iString)
        {
            ASSERT_TRUE(second.publish(textValue("new"), retired));
            EXPECT_EQ(retired.getNumParked(), 1);
            std::string text;
            iString->getString(text);
            EXPECT_EQ(text, "old");
        });
    EXPECT_EQ(slotText(first), "256");
    EXPECT_EQ(slotText(second), "new");
    EXPECT_EQ(retired.releaseUnread(), 1);
}

// On the audio thread every replaced string is parked, never freed; with every cell taken the write is
// given up, counted and not heard, and once the idle turn has released the cells it goes through.
TEST(RetiredStrings, AnAudioWriterGivesUpWhenNoCellIsFree)
{
    auto store = Model::createStore(10);
    const int id = store->createObject("text", Model::eObjectKind_String);
    qrvtest::cRecordingObserver observer;
    auto handle = store->createObserverHandle(&observer, true);
    store->addListener(handle, id, 0, nullptr);
    const auto write = [&](const std::string& iText)
    {
        OmxThreads::RealtimeThreadScope audio;
        store->setString(id, iText.c_str(), -1);
    };
    for (int i = 0; i < Model::cRetiredStrings::kNumCells; ++i)
        write("text " + std::to_string(i));
    EXPECT_EQ(store->getNumGivenUpWrites(), 0);
    write("refused");
    EXPECT_EQ(store->getNumGivenUpWrites(), 1);
    EXPECT_EQ(observer.fCalls.size(), static_cast<size_t>(Model::cRetiredStrings::kNumCells));
    std::string text;
    store->getString(id, text);
    EXPECT_EQ(text, "text 255");

    EXPECT_EQ(store->releaseRetiredValues(), Model::cRetiredStrings::kNumCells);
    write("retried");
    store->getString(id, text);
    EXPECT_EQ(text, "retried");
    EXPECT_EQ(store->getNumGivenUpWrites(), 1);
}

// The audio thread's float writes over a string parameter park the string and allocate nothing.
TEST(RetiredStrings, AnAudioFloatWriteOverAStringFreesNothing)
{
    auto store = Model::createStore(10);
    const int id = store->createObject("meter", Model::eObjectKind_String);
    store->setString(id, "text", -1);
    {
        OmxThreads::RealtimeThreadScope audio;
        qrvtest::NoAllocScope scope;
        for (int i = 1; i <= 100; ++i)
            store->setFloat(id, static_cast<float>(i));
    }
    EXPECT_EQ(store->getFloat(id), 100.0f);
    EXPECT_EQ(store->releaseRetiredValues(), 1);
    EXPECT_EQ(store->getNumGivenUpWrites(), 0);
}

} // namespace
