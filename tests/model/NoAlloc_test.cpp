// The value path: float reads and writes, deferred queuing, dispatch and relation evaluation
// allocate nothing once set up.
#include "platform/common/Model/cFloatWrap.h"
#include "platform/common/Model/cModelSync.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/OmxThreads.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

class cCounter : public Model::iObserver
{
public:
    void objectChanged(int, int) override { ++fCalls; }
    int fCalls = 0;
};

class NoAllocValues : public ::testing::TestWithParam<int>
{
};

TEST_P(NoAllocValues, FloatGetSetAndDeferredQueuing)
{
    const int listeners = GetParam();
    auto store = Model::createStore(100);
    int id = store->createObject("x", Model::eObjectKind_Float);
    cCounter counter;
    std::vector<std::shared_ptr<Model::iObserverHandle>> handles;
    for (int i = 0; i < listeners; ++i)
    {
        handles.push_back(store->createObserverHandle(&counter, false));
        store->addListener(handles.back(), id, i, nullptr);
    }
    Model::cFloatWrap wrap;
    wrap.bind(store, id, nullptr, 0, nullptr);
    float sum = 0.0f;
    {
        qrvtest::NoAllocScope scope;
        for (int i = 0; i < 1000; ++i)
        {
            store->setFloat(id, static_cast<float>(i));
            sum += store->getFloat(id);
            wrap.set(static_cast<float>(-i));
            sum += wrap.get();
        }
        for (auto& handle : handles)
            store->dispatchNotifications(handle);
    }
    EXPECT_EQ(sum, 0.0f);
    EXPECT_EQ(counter.fCalls, listeners);
}

INSTANTIATE_TEST_SUITE_P(Listeners, NoAllocValues, ::testing::Values(0, 1, 10));

TEST(NoAllocValues, ImmediateDeliveryAllocatesNothing)
{
    auto store = Model::createStore(100);
    int id = store->createObject("x", Model::eObjectKind_Float);
    cCounter counter;
    auto handle = store->createObserverHandle(&counter, true);
    store->addListener(handle, id, 0, nullptr);
    {
        qrvtest::NoAllocScope scope;
        for (int i = 1; i <= 100; ++i)
            store->setFloat(id, static_cast<float>(i));
    }
    EXPECT_EQ(counter.fCalls, 100);
}

TEST(NoAllocValues, RelationsApplyAndReparseWithoutAllocating)
{
    auto store = Model::createStore(100);
    int a = store->createObject("a", Model::eObjectKind_Float);
    store->createObject("b", Model::eObjectKind_Float);
    int c = store->createObject("c", Model::eObjectKind_Float);
    int relationsId = store->createObject("relations", Model::eObjectKind_String);
    store->setString(relationsId, "c 0 1 f 1 0 10000 2 0 640000 8000 ", -1);
    cModelSync sync;
    sync.init(store);
    sync.hookRelationSpecParam(relationsId);
    {
        qrvtest::NoAllocScope scope;
        store->setFloat(a, 0.25f);
        sync.doSync();
    }
    EXPECT_EQ(store->getFloat(c), 25.0f);
    store->setString(relationsId, "k 0 2 ", -1); // the script's write allocates its string
    {
        // The audio environment's sync: the store registration of the dropped relation stays.
        OmxThreads::RealtimeThreadScope audio;
        qrvtest::NoAllocScope scope;
        sync.doSync();
        store->setFloat(a, 0.5f);
        sync.doSync();
    }
    EXPECT_EQ(store->getFloat(c), 1.0f);
}

// A dispatch that meets a registration removed while queued frees it without a lock or a free.
TEST(NoAllocValues, DispatchOfARemovedRegistrationTakesNoLock)
{
    auto store = Model::createStore(100);
    int id = store->createObject("x", Model::eObjectKind_Float);
    cCounter counter;
    auto handle = store->createObserverHandle(&counter, false);
    store->addListener(handle, id, 0, nullptr);
    store->setFloat(id, 1.0f);
    store->removeListener(handle, id);
    {
        qrvtest::NoAllocScope scope;
        EXPECT_EQ(store->dispatchNotifications(handle), 0);
    }
    // The item is free again: the handle takes it for the next registration.
    store->addListener(handle, id, 7, nullptr);
    store->setFloat(id, 2.0f);
    EXPECT_EQ(store->dispatchNotifications(handle), 1);
    EXPECT_EQ(counter.fCalls, 1);
}

// A script on the audio thread finds parameters by name: a lookup, found or not, takes no lock (another
// thread may be creating parameters meanwhile) and allocates nothing.
TEST(NoAllocValues, NameLookupTakesNoLock)
{
    auto store = Model::createStore(100);
    std::vector<int> ids;
    for (const char* name : {"Vol", "HostPosition", "A_rather_long_parameter_name_beyond_small_strings"})
        ids.push_back(store->createObject(name, Model::eObjectKind_Float));
    qrvtest::NoAllocScope scope;
    EXPECT_EQ(store->lookupId("Vol"), ids[0]);
    EXPECT_EQ(store->lookupId("HostPosition"), ids[1]);
    EXPECT_EQ(store->lookupId("A_rather_long_parameter_name_beyond_small_strings"), ids[2]);
    EXPECT_EQ(store->lookupId("Vo"), -1);
    EXPECT_EQ(store->lookupId(""), -1);
    EXPECT_EQ(store->lookupId(nullptr), -1);
}

} // namespace
