/*
 * Tests how Model::cFloatWrap and Model::cStringWrap tie a value to one store parameter. They
 * check that `set` and `get` pass through to the store, and that `bind` can also register a
 * listener on an observer handle under a user id. They also check that a second `bind`, `unbind`
 * or destruction leaves at most the wrap's own registration. Every test shares the fixture's
 * store, its float parameter and a recording observer behind `fHandle`. `dispatchNotifications`
 * reports how many deliveries a change produced.
 */
#include "platform/common/Model/cFloatWrap.h"
#include "platform/common/Model/cStringWrap.h"
#include "tests/model/ModelTestSupport.h"

#include <gtest/gtest.h>

namespace
{

class Wraps : public ::testing::Test
{
protected:
    // Members initialise in declaration order, so the store must come first: `fId` and `fHandle`
    // are both made from it.
    std::shared_ptr<Model::iStore> fStore = Model::createStore(10);
    int fId = fStore->createObject("Gain", Model::eObjectKind_Float);
    qrvtest::cRecordingObserver fOwner;
    std::shared_ptr<Model::iObserverHandle> fHandle = fStore->createObserverHandle(&fOwner, false);
};

TEST_F(Wraps, BoundWithoutAHandleReadsAndWritesButRegistersNothing)
{
    Model::cFloatWrap wrap;
    // An unbound wrap reports -1, and `unbind` returns it to that.
    EXPECT_EQ(wrap.getId(), -1);
    wrap.bind(fStore, fId, nullptr, 0, nullptr);
    wrap.set(0.5f);
    EXPECT_EQ(fStore->getFloat(fId), 0.5f);
    fStore->setFloat(fId, 0.25f);
    EXPECT_EQ(wrap.get(), 0.25f);
    // With a null handle nothing was registered, so the store change at 27 is delivered to nobody.
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 0);
    wrap.unbind();
    EXPECT_EQ(wrap.getId(), -1);
}

TEST_F(Wraps, BindingTwiceLeavesOneRegistrationAndUnbindRemovesIt)
{
    {
        Model::cFloatWrap wrap;
        wrap.bind(fStore, fId, fHandle, 3, nullptr);
        // Rebinding the same wrap replaces its registration: one delivery follows, carrying user
        // id 4, not 3.
        wrap.bind(fStore, fId, fHandle, 4, nullptr);
        fStore->setFloat(fId, 1.0f);
        EXPECT_EQ(fStore->dispatchNotifications(fHandle), 1);
        EXPECT_EQ(fOwner.fCalls, (std::vector<std::pair<int, int>>{{fId, 4}}));
    } // destruction unbinds
    // The wrap's destructor unbound it, so this change reaches no listener.
    fStore->setFloat(fId, 2.0f);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 0);
}

// A bind whose registration is refused holds no handle, so unbinding it cannot take away another
// registration of the same handle on the parameter.
TEST_F(Wraps, RefusedBindLeavesOtherRegistrationsInPlace)
{
    fStore->addListener(fHandle, fId, 7, nullptr);
    int other = fStore->createObject("Other", Model::eObjectKind_Float);
    // Together with the registration at 52, this puts 8192 registrations on the handle, and the
    // wrap's bind below is expected to throw.
    for (int i = 1; i < 8192; ++i)
        fStore->addListener(fHandle, other, 0, nullptr);
    {
        Model::cFloatWrap wrap;
        EXPECT_THROW(wrap.bind(fStore, fId, fHandle, 8, nullptr), std::runtime_error);
    }
    fStore->setFloat(fId, 3.0f);
    // Only the registration made at 52 is left, and it still delivers with user id 7.
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 1);
    EXPECT_EQ(fOwner.fCalls, (std::vector<std::pair<int, int>>{{fId, 7}}));
}

// Two wraps on one parameter and one handle: unbinding the one bound first keeps the other's.
TEST_F(Wraps, UnbindRemovesOnlyItsOwnRegistration)
{
    qrvtest::cRecordingObserver living;
    Model::cFloatWrap kept;
    {
        Model::cFloatWrap gone;
        gone.bind(fStore, fId, fHandle, 0, nullptr);
        // Both wraps register the same handle and parameter with user id 0; `kept` names `living`
        // as its target.
        kept.bind(fStore, fId, fHandle, 0, &living);
    }
    fStore->setFloat(fId, 1.0f);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 1);
    // The delivery goes to the target given to `bind`, not to the handle's own observer `fOwner`.
    EXPECT_EQ(living.fCalls, (std::vector<std::pair<int, int>>{{fId, 0}}));
    EXPECT_TRUE(fOwner.fCalls.empty());
}

TEST_F(Wraps, CachingAnswersFromTheValueLastSetOrReRead)
{
    Model::cFloatWrap wrap;
    // The wrap is its own target, so deliveries reach it and refresh its cached value.
    wrap.bind(fStore, fId, fHandle, 0, &wrap);
    wrap.set(0.5f);
    EXPECT_EQ(wrap.get(), 0.5f);
    wrap.setCaching(true);
    fStore->setFloat(fId, 0.75f);
    EXPECT_EQ(wrap.get(), 0.5f); // not yet delivered
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 1);
    // Dispatching the notification updated the cache to the store's value.
    EXPECT_EQ(wrap.get(), 0.75f);
    wrap.unbind(); // caching off again
    // After `unbind`, this bind without a handle reads the store directly, so 0.125 shows without
    // any dispatch.
    wrap.bind(fStore, fId, nullptr, 0, nullptr);
    fStore->setFloat(fId, 0.125f);
    EXPECT_EQ(wrap.get(), 0.125f);
}

TEST_F(Wraps, StringWrapKeepsItsOwnText)
{
    int id = fStore->createObject("Title", Model::eObjectKind_String);
    Model::cStringWrap wrap;
    wrap.bind(fStore, id, fHandle, 9);
    wrap.set("hello");
    const char* text = wrap.get();
    EXPECT_STREQ(text, "hello");
    // The length is 6: five characters plus the terminating zero.
    EXPECT_EQ(fStore->getLength(id), 6);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 1);
    EXPECT_EQ(fOwner.fCalls, (std::vector<std::pair<int, int>>{{id, 9}}));
    wrap.unbind();
    fStore->setString(id, "other", -1);
    EXPECT_EQ(fStore->dispatchNotifications(fHandle), 0);
}

} // namespace
