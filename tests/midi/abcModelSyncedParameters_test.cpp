/*
 * Tests abcModelSyncedParameters through a small subclass that mirrors store values into member
 * fields. Construction registers the three own parameters that describeParameter answers for, plus
 * an array of three modes. Each gets the prefix, a .Default object and, when asked, a place in
 * parameter sets, and each registration reports its change at once. Later store changes reach the
 * members and the parameterChanged hook only when the block dispatches. A listener added on the
 * block's observer handle arrives with index and kind -1.
 */
#include "platform/audio/BlockMidiProcessing/abcModelSyncedParameters.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/ParamSets.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace
{

// Two own parameters, "Gain" (number, default 0.5) and "Mute" (switch, default 1), a third of its own
// kind (5) and an array of three modes.
class cSyncedThing : public abcModelSyncedParameters
{
public:
    // 3 is the number of own parameters, indices 0 to 2 of describeParameter.
    cSyncedThing(const std::shared_ptr<Model::iStore>& iStore, const std::string& iPrefix, bool iInSets)
        : abcModelSyncedParameters(iStore, iPrefix, 3)
    {
        // true as the second argument also puts the own parameters in Set_State; the array below
        // passes false and stays out of it.
        registerParameters(iInSets, true);
        // Returns the user id of the first mode, 3, which follows the three own parameters. The
        // modes are named Mode_1 to Mode_3 and default to 2.
        fFirstModeUserId = registerParameterArray(iInSets, false, fModes, "Mode_%d", 3, 2.0f);
    }
    void describeParameter(int iIndex, const char** oName, float* oValue, const float* iValue, int* oKind,
                           float* oDefault) override
    {
        static const char* const kNames[] = {"Gain", "Mute", "Custom"};
        static const int kKinds[] = {kSyncedKind_Number, kSyncedKind_Switch, 5};
        static const float kDefaults[] = {0.5f, 1.0f, 7.0f};
        // An index outside 0 to 2 leaves every output untouched.
        if (iIndex < 0 || iIndex > 2)
            return;
        if (oName)
            *oName = kNames[iIndex];
        if (oKind)
            *oKind = kKinds[iIndex];
        if (oDefault)
            *oDefault = kDefaults[iIndex];
        if (oValue)
            *oValue = iIndex == 0 ? fGain : fMute;
        if (iValue && iIndex == 0)
            fGain = *iValue;
        if (iValue && iIndex == 1)
            fMute = *iValue != 0.0f ? 1 : 0;
    }
    void parameterChanged(int iIndex, int iKind, int iId) override
    {
        fChanges.emplace_back(iIndex, iKind, iId);
    }
    int dispatch() { return dispatchParameterChanges(); }

    // -1 and 7 match no default, so the tests can see that registration overwrote them.
    float fGain = -1.0f;
    uint8_t fMute = 7;
    float fModes[3] = {-1.0f, -1.0f, -1.0f};
    int fFirstModeUserId = -1;
    std::vector<std::tuple<int, int, int>> fChanges;
};

class ModelSyncedParameters : public ::testing::Test
{
protected:
    // lookupId gives -1 for an unknown name, which the Set_Other check relies on.
    int id(const char* iName) { return fStore->lookupId(iName); }
    float value(const char* iName) { return fStore->getFloat(id(iName)); }
    std::vector<int32_t> set(const char* iName)
    {
        std::vector<int32_t> ids;
        Model::readParamSet(fStore, id(iName), ids);
        return ids;
    }

    std::shared_ptr<Model::iStore> fStore = Model::createStore(256);
};

TEST_F(ModelSyncedParameters, RegistersPrefixedParametersWithDefaultsAndSets)
{
    cSyncedThing thing(fStore, "Tool_", true);
    const std::vector<int32_t> expectedIds = {id("Tool_Gain"),   id("Tool_Mute"),   id("Tool_Custom"),
                                              id("Tool_Mode_1"), id("Tool_Mode_2"), id("Tool_Mode_3")};
    EXPECT_EQ(thing.getSyncedIds(), std::vector<int>(expectedIds.begin(), expectedIds.end()));
    EXPECT_FLOAT_EQ(value("Tool_Gain"), 0.5f);
    EXPECT_FLOAT_EQ(value("Tool_Mute"), 1.0f);
    EXPECT_FLOAT_EQ(value("Tool_Mode_3"), 2.0f);
    EXPECT_FLOAT_EQ(value("Tool_Gain.Default"), 0.5f);
    EXPECT_FLOAT_EQ(value("Tool_Custom.Default"), 7.0f);
    EXPECT_FLOAT_EQ(value("Tool_Mode_2.Default"), 2.0f);
    // The set is named by the prefix without its last character; the array asked for no state set.
    EXPECT_EQ(set("Set_Tool"), expectedIds);
    EXPECT_EQ(set("Set_State"), std::vector<int32_t>(expectedIds.begin(), expectedIds.begin() + 3));
    EXPECT_EQ(thing.fFirstModeUserId, 3);

    cSyncedThing outside(fStore, "Other_", false);
    // Without sets no Set_Other object exists, yet .Default objects are still registered.
    EXPECT_EQ(id("Set_Other"), -1);
    EXPECT_NE(id("Other_Gain.Default"), -1);
}

TEST_F(ModelSyncedParameters, MembersTakeTheModelValuesAtRegistration)
{
    // Values created before construction win over the defaults.
    Model::findOrCreateFloatObject(fStore, "T_Gain", 0.25f);
    Model::findOrCreateFloatObject(fStore, "T_Mute", 0.3f);
    Model::findOrCreateFloatObject(fStore, "T_Mode_2", 9.0f);
    cSyncedThing thing(fStore, "T_", true);
    EXPECT_FLOAT_EQ(thing.fGain, 0.25f);
    EXPECT_EQ(thing.fMute, 1); // a switch holds 1 for any non-zero value
    // Mode_1 had no prior value, so it takes the array default of 2.
    EXPECT_FLOAT_EQ(thing.fModes[0], 2.0f);
    EXPECT_FLOAT_EQ(thing.fModes[1], 9.0f);
    EXPECT_FLOAT_EQ(value("T_Gain"), 0.25f); // an existing value is kept
    // Each registration reported its change at once: own kinds, the custom kind, then the array's.
    EXPECT_EQ(thing.fChanges, (std::vector<std::tuple<int, int, int>>{{0, 0, id("T_Gain")},
                                                                      {1, 1, id("T_Mute")},
                                                                      {2, 5, id("T_Custom")},
                                                                      {3, 0, id("T_Mode_1")},
                                                                      {4, 0, id("T_Mode_2")},
                                                                      {5, 0, id("T_Mode_3")}}));
}

TEST_F(ModelSyncedParameters, ChangesReachTheMembersOnlyWhenTheBlockDispatches)
{
    cSyncedThing thing(fStore, "T_", true);
    thing.fChanges.clear();
    // Store writes only queue changes; the members keep their old values until dispatch.
    fStore->setFloat(id("T_Gain"), 0.75f);
    fStore->setFloat(id("T_Mute"), 0.0f);
    fStore->setFloat(id("T_Mode_3"), 4.0f);
    EXPECT_FLOAT_EQ(thing.fGain, 0.5f);
    // dispatch returns how many changes it delivered: three, one for each write above.
    EXPECT_EQ(thing.dispatch(), 3);
    EXPECT_FLOAT_EQ(thing.fGain, 0.75f);
    EXPECT_EQ(thing.fMute, 0);
    EXPECT_FLOAT_EQ(thing.fModes[2], 4.0f);
    EXPECT_EQ(thing.fChanges, (std::vector<std::tuple<int, int, int>>{
                                  {0, 0, id("T_Gain")}, {1, 1, id("T_Mute")}, {5, 0, id("T_Mode_3")}}));

    // A listener of the block's own on the handle (user id -1) reaches the hook with kind -1.
    const int other = Model::findOrCreateFloatObject(fStore, "Elsewhere", 0.0f);
    fStore->addListener(thing.getObserverHandle(), other, -1, nullptr);
    thing.fChanges.clear();
    fStore->setFloat(other, 3.0f);
    // A single change arrives, reported with index -1 and kind -1 along with the object's id.
    EXPECT_EQ(thing.dispatch(), 1);
    EXPECT_EQ(thing.fChanges, (std::vector<std::tuple<int, int, int>>{{-1, -1, other}}));
}

} // namespace
