#include "engine/Gui/PlugState.h"

#include "engine/Quillo/cQuilloInstance.h"
#include "platform/PlugWrap/StateChunk.h"
#include "tests/common/CommaLocale.h"
#include "tests/plugwrap/PlugWrapTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace
{
class PlugState : public qrvtest::PlugFixture
{
protected:
    PlugWrap::tStateMap saved()
    {
        PlugWrap::tStateMap state;
        fInstance->getState(state);
        return state;
    }
    void setText(const char* iName, const char* iText)
    {
        fInstance->getStore()->setString(fInstance->getStore()->lookupId(iName), iText, -1);
    }
    std::string text(const char* iName)
    {
        std::string value;
        fInstance->getStore()->getString(fInstance->getStore()->lookupId(iName), value);
        return value;
    }
};

TEST_F(PlugState, FloatsAreWrittenWithNineDigitsAndStringsAsTheyAre)
{
    boot();
    set("Vol", 0.1f);
    setText("Label", "snare");
    const PlugWrap::tStateMap state = saved();
    EXPECT_EQ(state.at("Vol"), "0.100000001");
    EXPECT_EQ(state.at("Label"), "snare");
    EXPECT_EQ(state.at("StateProductName"), "Brevanic Drums");
    EXPECT_EQ(state.count("PlugWidth"), 0u) << "only members of Set_State";
}

TEST_F(PlugState, AMissingMemberGetsItsDefaultAndTheCounterRises)
{
    boot();
    PlugWrap::tStateMap state = saved();
    set("Vol", 0.25f);
    set("Drive", 0.25f);
    setText("Label", "changed");
    state["Drive"] = "0.75";
    state.erase("Vol");
    state.erase("Label");
    state["NotAMember"] = "1";
    const float counter = get("SetStateCounter");
    fInstance->setState(state);
    EXPECT_EQ(get("Vol"), 0.5f);
    EXPECT_EQ(text("Label"), "hello");
    EXPECT_EQ(get("Drive"), 0.75f);
    EXPECT_EQ(get("SetStateCounter"), counter + 1.0f);
    EXPECT_EQ(fInstance->getStore()->lookupId("NotAMember"), -1);
}

TEST_F(PlugState, AValueThatIsNotFiniteRestoresLikeAMissingOne)
{
    boot();
    for (const char* bad : {"nan", "inf", "-inf", "1e300"})
    {
        set("Vol", 0.25f);
        PlugWrap::tStateMap state = saved();
        state["Vol"] = bad;
        fInstance->setState(state);
        EXPECT_EQ(get("Vol"), 0.5f) << bad;
    }
}

struct ProductCase
{
    const char* product; // null: the key is absent
    bool applied;
};

class PlugStateProduct : public PlugState, public testing::WithParamInterface<ProductCase>
{
};

TEST_P(PlugStateProduct, OnlyThisProductOrAFirstRowCompatibleOneIsApplied)
{
    boot();
    setText("StateCompatibleProducts", "Old Drums,\"Other, Drums\"\nThird Drums");
    PlugWrap::tStateMap state = saved();
    state["Vol"] = "0.125";
    if (GetParam().product)
        state["StateProductName"] = GetParam().product;
    else
        state.erase("StateProductName");
    const float counter = get("SetStateCounter");
    fInstance->setState(state);
    EXPECT_EQ(get("Vol"), GetParam().applied ? 0.125f : 0.5f);
    EXPECT_EQ(get("SetStateCounter"), counter + (GetParam().applied ? 1.0f : 0.0f));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlugStateProduct,
                         testing::Values(ProductCase{"Brevanic Drums", true}, ProductCase{"Old Drums", true},
                                         ProductCase{"Other, Drums", true}, ProductCase{"Third Drums", false},
                                         ProductCase{"Someone Else", false}, ProductCase{nullptr, false},
                                         ProductCase{"", false}));

TEST_F(PlugState, TheAutomationMirrorBackupFollowsTheRestoredValues)
{
    boot();
    PlugWrap::tStateMap state = saved();
    state["Vol"] = "0.125";
    state["Drive"] = "0.625";
    fInstance->setState(state);
    set("Vol", 0.9f);
    set("Drive", 0.9f);
    fInstance->pushAutomationToHost();
    EXPECT_EQ(get("Vol"), 0.125f);
    EXPECT_EQ(get("Drive"), 0.625f);
}

TEST_F(PlugState, AStoreWithoutTheSetRaisesTheModelError)
{
    boot();
    PlugWrap::tStateMap state;
    EXPECT_THROW(getPlugState(fInstance->getStore(), state, "Set_Missing"), std::runtime_error);
}

TEST_F(PlugState, AChunkRoundTripsByteExactIntoAFreshInstanceUnderACommaLocale)
{
    qrvtest::CommaLocale comma;
    ASSERT_TRUE(comma.active());
    boot();
    set("Vol", 0.1f);
    set("Drive", 1.0f / 3.0f);
    setText("Label", "kick, snare");
    const std::vector<uint8_t> chunk = PlugWrap::writeStateChunk(saved());
    EXPECT_NE(std::string(chunk.begin(), chunk.end()).find("0.100000001"), std::string::npos);
    fInstance.reset();
    boot();
    PlugWrap::tStateMap read;
    ASSERT_TRUE(PlugWrap::readStateChunk(chunk.data(), chunk.size(), read));
    fInstance->setState(read);
    EXPECT_EQ(get("Vol"), 0.1f);
    EXPECT_EQ(get("Drive"), 1.0f / 3.0f);
    EXPECT_EQ(PlugWrap::writeStateChunk(saved()), chunk);
}
} // namespace
