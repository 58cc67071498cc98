/*
 * Checks how createModelStoreFromParams turns the CSV text of app:Params.csv into a model store,
 * and the helpers that keep an attribute as the object named Owner.attr. The fixture places a
 * table in the fake globals' file map and builds a store reserving 100 objects; text() and
 * setIds() read a string or a set's blob by name. A set's blob lists, as 32-bit ids, the parameter
 * of each row marked in its column, in row order. The parameterised cases count objects for odd
 * table shapes.
 */
#include "engine/QuilloGlobals/ModelAttributes.h"
#include "engine/QuilloGlobals/ModelStoreFromParams.h"
#include "platform/common/Model/iStore.h"
#include "tests/lua/FakeQuilloGlobals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

class ModelStoreFromParams : public ::testing::Test
{
protected:
    std::shared_ptr<Model::iStore> make(const char* iTable)
    {
        // The fake globals serve this text as the file app:Params.csv.
        fGlobals.fFiles["app:Params.csv"] = iTable;
        return createModelStoreFromParams(fGlobals, 100);
    }
    static std::string text(const std::shared_ptr<Model::iStore>& iStore, const char* iName)
    {
        std::string value;
        iStore->getString(iStore->lookupId(iName), value);
        return value;
    }
    static std::vector<int32_t> setIds(const std::shared_ptr<Model::iStore>& iStore, const char* iName)
    {
        const int id = iStore->lookupId(iName);
        // getLength is in bytes, four per 32-bit id.
        std::vector<int32_t> ids(static_cast<size_t>(iStore->getLength(id)) / 4);
        if (!ids.empty())
            iStore->getBlob(id, ids.data(), static_cast<int>(ids.size() * 4));
        return ids;
    }

    qrvtest::cFakeQuilloGlobals fGlobals;
};

TEST_F(ModelStoreFromParams, WithoutATableTheStoreHoldsTheStateSetAndTheWindowSize)
{
    auto store = createModelStoreFromParams(fGlobals, 100);
    // No table still gives three objects: the empty Set_State set and the window size, 320 by 480.
    EXPECT_EQ(store->getNumObjects(), 3);
    EXPECT_EQ(store->getLength(store->lookupId("Set_State")), 0);
    EXPECT_EQ(store->getFloat(store->lookupId("PlugWidth")), 320.0f);
    EXPECT_EQ(store->getFloat(store->lookupId("PlugHeight")), 480.0f);
    EXPECT_EQ(store->getNumReservedObjects(), 100);
}

TEST_F(ModelStoreFromParams, RowsGiveKindsDefaultsAttributesAndSets)
{
    // Lines mix CRLF and LF endings; columns from the fourth on are attributes, or sets when named
    // Set_ and marked with x.
    auto store = make("SymbolName,Type,Default,Set_State,HostTextStyle,Other,Set_Unused\r\n"
                      "Gain,float,0.75,x,%,y,\r\n"
                      "Zero,float,0,,,,\r\n"
                      "Title,string,Hello,x,,,\n"
                      "Blank,string,,,,,\n"
                      "Mute,bool,1,x,sdb,,\n"
                      "Steps,Float,4,,,,\n"
                      "Count,int,\"3\",,,,\n"
                      "Gain,float,0.5,x,,,\n");
    // The first row's parameter is the first object, id 0.
    EXPECT_EQ(store->lookupId("Gain"), 0);
    EXPECT_EQ(store->getFloat(0), 0.5f); // the second Gain row sets it again
    EXPECT_EQ(store->getFloat(store->lookupId("Gain.Default")), 0.5f);
    // Compared through c_str so a stored terminator is ignored: the empty Blank has length 1.
    EXPECT_EQ(text(store, "Gain.HostTextStyle").c_str(), std::string("%"));
    // float stores no Type attribute.
    EXPECT_EQ(store->lookupId("Gain.Type"), -1);
    // A default of 0 stores no Default attribute, while Zero itself exists with 0.
    EXPECT_EQ(store->lookupId("Zero.Default"), -1);
    EXPECT_EQ(store->getFloat(store->lookupId("Zero")), 0.0f);
    EXPECT_TRUE(store->isString(store->lookupId("Title")));
    EXPECT_EQ(text(store, "Title").c_str(), std::string("Hello"));
    // Type codes seen here: string 1, bool 2, int 3.
    EXPECT_EQ(store->getFloat(store->lookupId("Title.Type")), 1.0f);
    EXPECT_EQ(store->getLength(store->lookupId("Blank")), 1);
    EXPECT_EQ(store->getLength(store->lookupId("Blank.Default")), 1);
    EXPECT_EQ(store->getFloat(store->lookupId("Mute")), 1.0f);
    EXPECT_EQ(store->getFloat(store->lookupId("Mute.Type")), 2.0f);
    // "Float" is no type name: the row keeps the bool of the row before.
    EXPECT_EQ(store->getFloat(store->lookupId("Steps.Type")), 2.0f);
    EXPECT_EQ(store->getFloat(store->lookupId("Count.Type")), 3.0f);
    // The quoted "3" is unquoted before it is read as a number.
    EXPECT_EQ(store->getFloat(store->lookupId("Count")), 3.0f);
    // A column from the fourth on that is no set creates nothing.
    EXPECT_EQ(store->lookupId("Gain."), -1);
    // Gain is marked twice, so its id 0 appears at both ends, with Title and Mute between in row
    // order.
    EXPECT_EQ(setIds(store, "Set_State"),
              (std::vector<int32_t>{0, store->lookupId("Title"), store->lookupId("Mute"), 0}));
    // A set column with no marked row gives an empty blob.
    EXPECT_EQ(store->getLength(store->lookupId("Set_Unused")), 0);
    // The sets follow every row.
    EXPECT_GT(store->lookupId("Set_State"), store->lookupId("Count"));
}

// One table and the object count it should give; fName labels a failing case.
struct TableCase
{
    const char* fName;
    const char* fTable;
    int fObjects;
};

class ModelStoreFromParamsTables : public ModelStoreFromParams,
                                   public ::testing::WithParamInterface<TableCase>
{
};

TEST_P(ModelStoreFromParamsTables, CountsTheObjects)
{
    EXPECT_EQ(make(GetParam().fTable)->getNumObjects(), GetParam().fObjects) << GetParam().fName;
}

// An empty table gives 0 objects although no table at all gives 3; counts include attribute
// objects, so P and P.Default make the 2 of the last case.
INSTANTIATE_TEST_SUITE_P(
    Tables, ModelStoreFromParamsTables,
    ::testing::Values(TableCase{"empty", "", 0}, TableCase{"header only", "SymbolName,Type,Default\n", 0},
                      // A "Set_" header in the first three columns is no set.
                      TableCase{"early set", "Set_A,SymbolName,Type\nx,P,float\n", 1},
                      // Without a name column every row is the parameter of the empty name.
                      TableCase{"no names", "Type,Default\nfloat,1\nfloat,2\n", 2},
                      // A first row of an unknown type is a float: no Type attribute.
                      TableCase{"unknown first type", "SymbolName,Type,Default\nP,weird,2\n", 2}));

TEST(ModelAttributes, AnAttributeIsTheParameterNamedAfterItsOwner)
{
    auto store = Model::createStore(16);
    const int kick = store->createObject("Kick", 0);
    // The fallback is returned until Kick.gain exists; setAttributeFloat creates it.
    EXPECT_EQ(getAttributeFloat(store, kick, "gain", 0.25f), 0.25f);
    setAttributeFloat(store, kick, "gain", 0.5f);
    EXPECT_EQ(store->getFloat(store->lookupId("Kick.gain")), 0.5f);
    EXPECT_EQ(getAttributeFloat(store, kick, "gain", 0.25f), 0.5f);

    std::string text = "stale";
    // A null fallback sets the output to empty instead of leaving "stale".
    getAttributeString(store, kick, "label", text, nullptr);
    EXPECT_EQ(text, "");
    getAttributeString(store, kick, "label", text, "fallback");
    EXPECT_EQ(text, "fallback");
    setAttributeString(store, kick, "label", "Bass drum");
    getAttributeString(store, kick, "label", text, nullptr);
    EXPECT_EQ(text.c_str(), std::string("Bass drum"));
}

} // namespace
