#include "platform/common/Model/cObserverAllowMultipleListeners.h"
#include "tests/model/ModelTestSupport.h"

#include "platform/common/OmxThreads.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using tCalls = std::vector<std::pair<int, int>>;

// A fan-out on a deferred handle; fStoreSide records what the store delivers to the fan-out's
// handle when nothing is registered (it is the handle's default target).
class FanOut : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fA = fStore->createObject("a", Model::eObjectKind_Float);
        fB = fStore->createObject("b", Model::eObjectKind_Float);
        fFanOut.init(fStore, fHandle, 2000);
    }

    // Changes the parameter and delivers; returns the number of store deliveries.
    int change(int iId)
    {
        fStore->setFloat(iId, fStore->getFloat(iId) + 1.0f);
        return fStore->dispatchNotifications(fHandle);
    }

    std::shared_ptr<Model::iStore> fStore = Model::createStore(100);
    qrvtest::cRecordingObserver fStoreSide;
    std::shared_ptr<Model::iObserverHandle> fHandle = fStore->createObserverHandle(&fStoreSide, false);
    Model::cObserverAllowMultipleListeners fFanOut;
    int fA = -1, fB = -1;
};

TEST_F(FanOut, CallsNewestFirstWithEachEntrysOwnUserId)
{
    qrvtest::cRecordingObserver first, second;
    std::vector<int> order;
    first.fOnChange = [&](int, int) { order.push_back(1); };
    second.fOnChange = [&](int, int) { order.push_back(2); };
    fFanOut.addListener(fA, 11, &first);
    fFanOut.addListener(fA, 22, &second);
    EXPECT_EQ(change(fA), 1); // one store registration for both
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    EXPECT_EQ(first.fCalls, (tCalls{{fA, 11}}));
    EXPECT_EQ(second.fCalls, (tCalls{{fA, 22}}));
    EXPECT_TRUE(fStoreSide.fCalls.empty());
}

TEST_F(FanOut, StoreRegistrationGoesWithTheLastEntry)
{
    qrvtest::cRecordingObserver first, second;
    fFanOut.addListener(fA, 1, &first);
    fFanOut.addListener(fA, 2, &second);
    fFanOut.removeListener(fA, 2, &second);
    EXPECT_EQ(change(fA), 1);
    EXPECT_EQ(first.fCalls.size(), 1u);
    EXPECT_TRUE(second.fCalls.empty());
    fFanOut.removeListener(fA, 1, &first);
    EXPECT_EQ(change(fA), 0);
    EXPECT_EQ(fFanOut.getNumUsed(), 0);
}

// On the audio thread the last entry's removal keeps the store registration (no registration lock
// there); the next entry of the id reuses it and the fan-out's end removes it.
TEST_F(FanOut, OnTheAudioThreadTheStoreRegistrationStaysForTheNextEntry)
{
    qrvtest::cRecordingObserver first, second;
    fFanOut.addListener(fA, 1, &first);
    {
        OmxThreads::RealtimeThreadScope audio;
        qrvtest::NoAllocScope scope;
        fFanOut.removeListener(fA, 1, &first);
    }
    EXPECT_EQ(change(fA), 1); // the idle registration: nobody is called
    EXPECT_TRUE(first.fCalls.empty());
    fFanOut.addListener(fA, 2, &second);
    EXPECT_EQ(change(fA), 1);
    EXPECT_EQ(second.fCalls, (tCalls{{fA, 2}}));
    fFanOut.removeListener(fA, 2, &second);
    EXPECT_EQ(change(fA), 0);
}

TEST_F(FanOut, RefusesEntriesBeyondItsSizeAndUnknownRemovals)
{
    qrvtest::cRecordingObserver target;
    for (int i = 0; i < 2000; ++i)
        fFanOut.addListener(i % 2 ? fA : fB, i, &target);
    try
    {
        fFanOut.addListener(fA, 2000, &target);
        FAIL() << "expected an error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "cObserverAllowMultipleListeners  (you need to set a higher iMaxSize)");
    }
    try
    {
        fFanOut.removeListener(fA, 2000, &target);
        FAIL() << "expected an error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "cObserverAllowMultipleListeners::removeListener()  not found");
    }
    EXPECT_EQ(fFanOut.getNumUsed(), 2000);
    fFanOut.removeListener(fA, 1, &target);
    fFanOut.addListener(fA, 2000, &target);
}

class FanOutIds : public FanOut, public ::testing::WithParamInterface<int>
{
};

TEST_P(FanOutIds, OutOfRangeIdsAreRejectedOrIgnored)
{
    const int id = GetParam();
    qrvtest::cRecordingObserver target;
    EXPECT_THROW(fFanOut.addListener(id, 0, &target), std::runtime_error);
    EXPECT_THROW(fFanOut.removeListener(id, 0, &target), std::runtime_error);
    fFanOut.objectChanged(id, 0);
    EXPECT_TRUE(target.fCalls.empty());
    EXPECT_EQ(fFanOut.getNumUsed(), 0);
}

// 2 and 99 lie inside the capacity but were never handed out; 100 is the capacity itself.
INSTANTIATE_TEST_SUITE_P(Ids, FanOutIds, ::testing::Values(-1, -1000, 2, 99, 100, 1 << 30));

TEST_F(FanOut, EntriesRemovedDuringDeliveryAreSkippedAndUnlinkedAfterwards)
{
    qrvtest::cRecordingObserver older, newer, other;
    // The newest entry removes the older one and itself, and adds one on b.
    newer.fOnChange = [&](int, int)
    {
        fFanOut.removeListener(fA, 1, &older);
        fFanOut.removeListener(fA, 2, &newer);
        fFanOut.addListener(fB, 3, &other);
    };
    fFanOut.addListener(fA, 1, &older);
    fFanOut.addListener(fA, 2, &newer);
    EXPECT_EQ(change(fA), 1);
    EXPECT_TRUE(older.fCalls.empty());
    EXPECT_EQ(fFanOut.getNumUsed(), 1);
    EXPECT_EQ(change(fA), 0); // its store registration went with the sweep
    EXPECT_EQ(change(fB), 1);
    EXPECT_EQ(other.fCalls, (tCalls{{fB, 3}}));
}

TEST_F(FanOut, DestructionRemovesItsStoreRegistrations)
{
    qrvtest::cRecordingObserver target;
    {
        Model::cObserverAllowMultipleListeners local;
        local.init(fStore, fHandle, 10);
        local.addListener(fA, 0, &target);
        local.addListener(fB, 0, &target);
    }
    EXPECT_EQ(change(fA), 0);
    EXPECT_EQ(change(fB), 0);
    EXPECT_TRUE(target.fCalls.empty());
}

} // namespace
