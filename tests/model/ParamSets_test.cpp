/*
 * Checks the helpers that keep named parameter sets. Each set is a string object called Set_ plus
 * the set's name, holding the ids of its parameters as packed ints. Single calls write the set on
 * every add. A cParamSetBatch collects its adds and writes each touched set once per flush. Other
 * tests cover default and attribute objects made beside a parameter, and a reader that drops ids
 * outside the store.
 */
#include "platform/common/Model/ParamSets.h"
#include "tests/common/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Looks up the set by its full stored name and decodes its ids.
std::vector<int32_t> setIds(const Model::tStorePtr& iStore, const char* iSetName)
{
    std::vector<int32_t> ids;
    Model::readIntsFromBlob(iStore, iStore->lookupId(iSetName), ids);
    return ids;
}

TEST(ParamSets, AddParamToSetCreatesTheSetAndAppendsDuplicates)
{
    auto store = Model::createStore(10);
    store->createObject("Other", Model::eObjectKind_Float);
    int volume = store->createObject("Volume", Model::eObjectKind_Float);
    addParamToSet(store, "State", "Volume");
    int set = store->lookupId("Set_State");
    ASSERT_NE(set, -1);
    // One id takes 4 bytes. Adding the same parameter again appends a second copy instead of
    // skipping it.
    EXPECT_EQ(store->getLength(set), 4);
    EXPECT_EQ(setIds(store, "Set_State"), (std::vector<int32_t>{volume}));
    addParamToSet(store, "State", "Volume");
    EXPECT_EQ(store->getLength(set), 8);
    EXPECT_EQ(setIds(store, "Set_State"), (std::vector<int32_t>{volume, volume}));
}

// A batch makes the same objects with the same ids as one call per parameter, and the same sets, but writes
// each set once per flush; what it added before a failure is flushed like the rest.
TEST(ParamSets, ABatchWritesEachSetOnceWithTheSameIdsAsSingleCalls)
{
    struct cSetWrites : Model::iObserver
    {
        int fCalls = 0;
        void objectChanged(int, int) override { ++fCalls; }
    };
    // A and C go to set One and B to set Two. The same sequence runs either through the batch or
    // through single calls, so the two stores can be compared.
    const auto registerAll = [](const Model::tStorePtr& iStore, cParamSetBatch* ioBatch)
    {
        for (const char* name : {"A", "B", "C"})
        {
            const std::string set = name[0] == 'B' ? "Two" : "One";
            iStore->createObject(name, Model::eObjectKind_Float);
            if (ioBatch)
                ioBatch->registerParamInSets(true, set, name, 0.5f, true);
            else
                registerParamInSets(iStore, true, set, name, 0.5f, true);
        }
    };
    auto single = Model::createStore(40);
    // Both stores create Set_State first, so the objects made afterwards get the same ids in each.
    single->createObject("Set_State", Model::eObjectKind_String);
    registerAll(single, nullptr);

    auto batched = Model::createStore(40);
    cSetWrites counter;
    auto handle = batched->createObserverHandle(&counter, true);
    batched->addListener(handle, batched->createObject("Set_State", Model::eObjectKind_String), 0, nullptr);
    cParamSetBatch batch(batched);
    registerAll(batched, &batch);
    // The set object already exists, but it still holds a new string's single byte until the
    // flush.
    EXPECT_EQ(batched->getLength(batched->lookupId("Set_One")), 1); // made, still empty
    EXPECT_EQ(counter.fCalls, 0);
    batch.flush();
    // Three parameters went into Set_State, yet it was written only once.
    EXPECT_EQ(counter.fCalls, 1);
    batch.flush(); // nothing left
    EXPECT_EQ(counter.fCalls, 1);

    ASSERT_EQ(batched->getNumObjects(), single->getNumObjects());
    for (int id = 0; id < single->getNumObjects(); ++id)
        EXPECT_STREQ(batched->idToName(id), single->idToName(id)) << id;
    for (const char* set : {"Set_State", "Set_One", "Set_Two"})
        EXPECT_EQ(setIds(batched, set), setIds(single, set)) << set;
    EXPECT_EQ(setIds(batched, "Set_One"),
              (std::vector<int32_t>{batched->lookupId("A"), batched->lookupId("C")}));

    // A parameter that is missing fails at its add; what came before it is kept for the flush.
    cParamSetBatch failing(batched);
    failing.addParamToSet("One", "B");
    // B is added before Missing throws, so the flush still appends B after A and C.
    EXPECT_THROW(failing.addParamToSet("One", "Missing"), std::runtime_error);
    failing.flush();
    EXPECT_EQ(setIds(batched, "Set_One"),
              (std::vector<int32_t>{batched->lookupId("A"), batched->lookupId("C"), batched->lookupId("B")}));
}

TEST(ParamSets, AddingAnUnknownParameterFailsAfterCreatingTheEmptySet)
{
    auto store = Model::createStore(10);
    try
    {
        addParamToSet(store, "HostExposed", "Missing");
        FAIL() << "expected an error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "No such model param: Missing");
    }
    int set = store->lookupId("Set_HostExposed");
    ASSERT_NE(set, -1);
    // The set was created before the lookup failed and stays at the one byte of a new string.
    EXPECT_EQ(store->getLength(set), 1);
}

struct cRegisterCase
{
    const char* fName;
    bool fAddToSets;
    bool fAddToStateSet;
    float fDefault;
    bool fExistingDefault; // P.Default = 0.25 before the call
    std::vector<int32_t> fExpectedState;
    std::vector<int32_t> fExpectedMixer;
    // NaN here means no Gain.Default object should exist.
    float fExpectedDefault; // NaN: no P.Default
};

void PrintTo(const cRegisterCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class RegisterParamInSets : public ::testing::TestWithParam<cRegisterCase>
{
};

const float kNone = std::numeric_limits<float>::quiet_NaN();

TEST_P(RegisterParamInSets, SetsAndDefault)
{
    const cRegisterCase& c = GetParam();
    auto store = Model::createStore(10);
    // Gain is created first and gets id 0, so each expected set is written as {0}.
    ASSERT_EQ(store->createObject("Gain", Model::eObjectKind_Float), 0);
    if (c.fExistingDefault)
        Model::findOrCreateFloatObject(store, "Gain.Default", 0.25f);
    registerParamInSets(store, c.fAddToSets, "Mixer", "Gain", c.fDefault, c.fAddToStateSet);
    EXPECT_EQ(store->lookupId("Set_State") != -1, !c.fExpectedState.empty());
    EXPECT_EQ(store->lookupId("Set_Mixer") != -1, !c.fExpectedMixer.empty());
    if (!c.fExpectedState.empty())
    {
        EXPECT_EQ(setIds(store, "Set_State"), c.fExpectedState);
    }
    if (!c.fExpectedMixer.empty())
    {
        EXPECT_EQ(setIds(store, "Set_Mixer"), c.fExpectedMixer);
    }
    int defaultId = store->lookupId("Gain.Default");
    if (std::isnan(c.fExpectedDefault))
    {
        EXPECT_EQ(defaultId, -1);
    }
    else
    {
        EXPECT_EQ(store->getFloat(defaultId), c.fExpectedDefault);
    }
}

// -9876 and NaN both mean that no default is made. An existing 0.25 wins over the new default.
// With fAddToSets false no set is made even when fAddToStateSet is true, but the default still is.
// Set_State needs both flags.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterParamInSets,
    ::testing::Values(cRegisterCase{"SentinelMakesNoDefault", true, true, -9876.0f, false, {0}, {0}, kNone},
                      cRegisterCase{"NaNCountsAsTheSentinel", true, false, kNone, false, {}, {0}, kNone},
                      cRegisterCase{"NewDefault", true, false, 0.5f, false, {}, {0}, 0.5f},
                      cRegisterCase{"ExistingDefaultStays", true, true, 0.5f, true, {0}, {0}, 0.25f},
                      cRegisterCase{"NoSetsOnlyTheDefault", false, true, 1.0f, false, {}, {}, 1.0f}),
    [](const auto& iInfo) { return iInfo.param.fName; });

TEST(ParamSets, AudioToGuiAttributeIsMadeOnceAndTheParameterKeepsItsValue)
{
    auto store = Model::createStore(10);
    int id = createParamWithAudioToGui(store, "Meter", 0.5f);
    EXPECT_EQ(store->getFloat(id), 0.5f);
    int flag = store->lookupId("Meter.AudioToGui");
    ASSERT_NE(flag, -1);
    EXPECT_EQ(store->getFloat(flag), 1.0f);
    store->setFloat(flag, 0.0f);
    store->setFloat(id, 0.75f);
    // A second call finds the parameter and leaves both its value and the attribute as they were
    // changed.
    EXPECT_EQ(createParamWithAudioToGui(store, "Meter", 0.5f), id);
    EXPECT_EQ(store->getFloat(id), 0.75f);
    EXPECT_EQ(store->getFloat(flag), 0.0f);
}

TEST(ParamSets, ReadersSkipIdsOutsideTheStore)
{
    auto store = Model::createStore(10);
    int a = store->createObject("a", Model::eObjectKind_Float);
    int b = store->createObject("b", Model::eObjectKind_Float);
    int set = store->createObject("Set_HostExposed", Model::eObjectKind_String);
    // A script can write any bytes into a set.
    const int32_t written[] = {b, -1, 3, a, 1 << 30, 2};
    store->setString(set, written, sizeof(written));
    qrvtest::LogCapture log;
    std::vector<int32_t> ids;
    // Returns the number of ids kept, 3, in their written order, and logs one line for each id it
    // skips.
    EXPECT_EQ(Model::readParamSet(store, set, ids), 3);
    EXPECT_EQ(ids, (std::vector<int32_t>{b, a, 2}));
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Set_HostExposed: skipped invalid parameter id -1",
                                        "Set_HostExposed: skipped invalid parameter id 3",
                                        "Set_HostExposed: skipped invalid parameter id 1073741824"}));
}

} // namespace
