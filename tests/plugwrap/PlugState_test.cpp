/*
 * Tests how an engine instance saves and restores its state map: how floats are written, defaults
 * for members that are missing, non-finite or unreadable, the product-name gate, the counter and
 * damaged flags, the automation backup, the bound on kept entries, and a byte-exact round trip
 * under a comma locale. PlugState builds on qrvtest::PlugFixture, whose boot, set, get and
 * fInstance the tests use, and adds helpers that read and write store members by name.
 * PlugStateRoads hosts either an AAX or a VST effect, reaches the instance behind the processor,
 * and gives one state by each road a state or preset can take, including a Lua script and a
 * loopback HTTP server.
 */
#include "engine/Gui/PlugState.h"

#include "engine/Gui/cGGUI.h"
#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/Quillo/cPlugWrapRebootProxy.h"
#include "engine/Quillo/cQuilloInstance.h"
#include "engine/QuilloGlobals/iQuilloHTTP.h"
#include "platform/PlugWrap/JUCE/JuceAaxAdapter.h"
#include "platform/PlugWrap/JUCE/JuceVstAdapter.h"
#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"
#include "platform/PlugWrap/StateChunk.h"
#include "platform/aax/cHostedAaxEffect.h"
#include "platform/common/Model/ModelUtils.h"
#include "tests/common/CommaLocale.h"
#include "tests/common/LogCapture.h"
#include "tests/plugwrap/PlugWrapTestSupport.h"
#include "tests/support/LoopbackHttpServer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <ostream>
#include <string>

namespace
{
class PlugState : public qrvtest::PlugFixture
{
protected:
    // A fresh snapshot of the instance's state map, taken through getState.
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
    // 0.1f is written with nine significant digits, enough for the text to read back as the same
    // float.
    EXPECT_EQ(state.at("Vol"), "0.100000001");
    EXPECT_EQ(state.at("Label"), "snare");
    EXPECT_EQ(state.at("StateProductName"), "Brevanic Drums");
    // Only members of the Set_State set are written; PlugWidth is not one of them.
    EXPECT_EQ(state.count("PlugWidth"), 0u) << "only members of Set_State";
}

TEST_F(PlugState, AMissingMemberGetsItsDefaultAndTheCounterRises)
{
    boot();
    PlugWrap::tStateMap state = saved();
    set("Vol", 0.25f);
    set("Drive", 0.25f);
    setText("Label", "changed");
    // Drive is overridden, Vol and Label are removed, and an unknown key is added; the removed
    // members go to their defaults, 0.5 and "hello".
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
    // An unknown key in the state does not create a store member.
    EXPECT_EQ(fInstance->getStore()->lookupId("NotAMember"), -1);
}

TEST_F(PlugState, AValueThatIsNotFiniteRestoresLikeAMissingOne)
{
    boot();
    // "1e300" overflows a float, so it counts as not finite, like nan and inf.
    for (const char* bad : {"nan", "inf", "-inf", "1e300"})
    {
        set("Vol", 0.25f);
        PlugWrap::tStateMap state = saved();
        state["Vol"] = bad;
        fInstance->setState(state);
        EXPECT_EQ(get("Vol"), 0.5f) << bad;
    }
}

// How a float member's text reads, as the C library's strtod reads the whole text (blanks around it
// aside): a text that is no number damages the state, which is reported, and the member takes its
// Default; one that reads as NaN or infinity (an overflow included) takes its Default unreported.
struct StateTextCase
{
    const char* fText;
    eStateValue fKind;
    float fValue; // when applied
};

// Lets gtest show a case by its quoted text in failure messages.
std::ostream& operator<<(std::ostream& oOut, const StateTextCase& iCase)
{
    return oOut << '"' << iCase.fText << '"';
}

class PlugStateText : public PlugState, public testing::WithParamInterface<StateTextCase>
{
};

TEST_P(PlugStateText, ReadsAsTheRuleHasIt)
{
    const StateTextCase& c = GetParam();
    // The member alone, outside the host's range.
    const std::shared_ptr<Model::iStore> store = Model::createStore(10);
    // Member X holds 7, so any text that is not applied leaves it at 7.
    const int32_t id = Model::findOrCreateFloatObject(store, "X", 7.0f);
    // applyStateValue returns the kind of the text and writes the value only when the kind is
    // Applied.
    EXPECT_EQ(applyStateValue(store, id, c.fText, {}), c.fKind);
    EXPECT_EQ(store->getFloat(id), c.fKind == eStateValue_Applied ? c.fValue : 7.0f);

    // A whole state through the instance: "Vol" is host-exposed (0 to 1), its Default 0.5.
    boot();
    set("Vol", 0.25f);
    PlugWrap::tStateMap state = saved();
    state["Vol"] = c.fText;
    qrvtest::LogCapture log;
    fInstance->setState(state);
    // Applied values are clamped to Vol's host range: "0x10" reads as 16 and is stored as 1.
    EXPECT_EQ(get("Vol"), c.fKind == eStateValue_Applied ? std::clamp(c.fValue, 0.0f, 1.0f) : 0.5f);
    const bool damaged = c.fKind == eStateValue_NotNumber;
    // Only a text that is no number sets the damaged flag; non-finite ones fall back to the
    // default silently.
    EXPECT_EQ(get("SetStateDamaged"), damaged ? 1.0f : 0.0f);
    const std::vector<std::string> lines = log.messages();
    // Exactly one "damaged state" line for a damaged state, none otherwise.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& iLine)
                            { return iLine.find("damaged state") != std::string::npos; }),
              damaged ? 1 : 0);
}

// "0,5" stops at the comma, so it is no number; "0x10" and "0x1p-2" are hexadecimal forms that
// read as 16 and 0.25; "1e999" overflows. Cases are named by index.
INSTANTIATE_TEST_SUITE_P(Cases, PlugStateText,
                         testing::Values(StateTextCase{"", eStateValue_NotNumber, 0.0f},
                                         StateTextCase{"1.5abc", eStateValue_NotNumber, 0.0f},
                                         StateTextCase{"0,5", eStateValue_NotNumber, 0.0f},
                                         StateTextCase{" 0.5 ", eStateValue_Applied, 0.5f},
                                         StateTextCase{"\t0.75\n", eStateValue_Applied, 0.75f},
                                         StateTextCase{"0x10", eStateValue_Applied, 16.0f},
                                         StateTextCase{"0x1p-2", eStateValue_Applied, 0.25f},
                                         StateTextCase{"nan", eStateValue_NotFinite, 0.0f},
                                         StateTextCase{"inf", eStateValue_NotFinite, 0.0f},
                                         StateTextCase{"1e999", eStateValue_NotFinite, 0.0f}),
                         [](const auto& iInfo) { return "Case" + std::to_string(iInfo.index); });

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
    // Holds two CSV rows, the first with a quoted field that contains a comma; only names in the
    // first row count, so the name on the second row is rejected.
    setText("StateCompatibleProducts", "Old Drums,\"Other, Drums\"\nThird Drums");
    PlugWrap::tStateMap state = saved();
    state["Vol"] = "0.125";
    if (GetParam().product)
        state["StateProductName"] = GetParam().product;
    else
        state.erase("StateProductName");
    const float counter = get("SetStateCounter");
    fInstance->setState(state);
    // A rejected state leaves Vol at the 0.5 it booted with and does not advance the counter.
    EXPECT_EQ(get("Vol"), GetParam().applied ? 0.125f : 0.5f);
    EXPECT_EQ(get("SetStateCounter"), counter + (GetParam().applied ? 1.0f : 0.0f));
}

// A missing or empty product name is rejected, like any name that is not listed.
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
    // The values were changed directly after the restore; pushing automation must bring back the
    // restored 0.125 and 0.625.
    fInstance->pushAutomationToHost();
    EXPECT_EQ(get("Vol"), 0.125f);
    EXPECT_EQ(get("Drive"), 0.625f);
}

TEST_F(PlugState, AStoreWithoutTheSetRaisesTheModelError)
{
    boot();
    PlugWrap::tStateMap state;
    // A set name the store does not hold makes getPlugState throw.
    EXPECT_THROW(getPlugState(fInstance->getStore(), state, "Set_Missing"), std::runtime_error);
}

// Many more entries than this boot's members name (the settings of kits missing here): the chunk written
// back must still read, or the whole session is lost when the project opens again.
TEST_F(PlugState, KeptEntriesAreBoundedSoTheWrittenChunkReadsBack)
{
    boot();
    PlugWrap::tStateMap state = {
        {"StateProductName", "Brevanic Drums"}, {"Drive", "0.25"}, {"Label", "kick"}};
    char name[32];
    // The map is filled with Kit_ names up to exactly kMaxStateChunkEntries, far more than this
    // boot's members.
    for (size_t i = 0; state.size() < PlugWrap::kMaxStateChunkEntries; ++i)
    {
        std::snprintf(name, sizeof name, "Kit_%06zu", i);
        state[name] = "0.5";
    }
    const std::vector<uint8_t> given = PlugWrap::writeStateChunk(state);
    PlugWrap::tStateMap read;
    ASSERT_TRUE(PlugWrap::readStateChunk(given.data(), given.size(), read));
    qrvtest::LogCapture log;
    // Entries that are not members are dropped with one log line when the state comes in.
    fInstance->setState(read);
    const std::vector<uint8_t> written = PlugWrap::writeStateChunk(saved());
    // Writing twice gives the same bytes, and saving adds no further "dropped" line.
    EXPECT_EQ(PlugWrap::writeStateChunk(saved()), written);
    const std::vector<std::string> messages = log.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& iLine)
                            { return iLine.find("dropped") != std::string::npos; }),
              1)
        << "one line when the state comes, none when it is saved";
    fInstance.reset();
    // A fresh instance stands for the project being opened again.
    boot();
    PlugWrap::tStateMap reopened;
    ASSERT_TRUE(PlugWrap::readStateChunk(written.data(), written.size(), reopened));
    // The written chunk keeps exactly the maximum number of entries, so it still reads.
    EXPECT_EQ(reopened.size(), PlugWrap::kMaxStateChunkEntries);
    fInstance->setState(reopened);
    EXPECT_EQ(get("Drive"), 0.25f);
    EXPECT_EQ(text("Label"), "kick");
    // Vol was not in the given state, so it keeps its default.
    EXPECT_EQ(get("Vol"), 0.5f);
    // Entries with no member here are carried into the saved state.
    EXPECT_EQ(saved().at("Kit_000000"), "0.5");
}

TEST_F(PlugState, AChunkRoundTripsByteExactIntoAFreshInstanceUnderACommaLocale)
{
    qrvtest::CommaLocale comma;
    // With a comma decimal separator active, the chunk must still use a dot, as the search for
    // "0.100000001" checks.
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
    // One third survives the text round trip bit-exact.
    EXPECT_EQ(get("Drive"), 1.0f / 3.0f);
    EXPECT_EQ(PlugWrap::writeStateChunk(saved()), chunk);
}

// Every road by which a saved state or a preset reaches the parameters: either format's chunk, the GUI's
// setState, a preset file the face reads and gives to it, and the preset service's answer.
enum class eStateRoad
{
    VstChunk,
    AaxChunk,
    GuiSetState,
    PresetFile,
    PresetService
};

// Only MasterVolume, Drive and Label have Set_State 1, so they are the state's members;
// MasterVolume and Drive are host-exposed, with defaults 0.8 and 0.5.
const char* const kRoadParams = "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\n"
                                "PlugWidth,float,900\nPlugHeight,float,600\nOutChannels,float,2,,,\n"
                                "MasterVolume,float,0.8,%,1,1\n"
                                "Drive,float,0.5,sdb,1,1\n"
                                "Label,string,hello,,1,\n";

// Reads a preset file as the face does: a first line naming it, then one name<TAB>value line each.
const char* const kRoadGui = "function loadPresetFile(file)\n"
                             "  local state = {}\n"
                             "  for line in cpp:getTextResource('user', file, false):gmatch('[^\\n]+') do\n"
                             "    local key, value = line:match('^([^\\t#][^\\t]*)\\t(.*)$')\n"
                             "    if key then state[key] = value end\n"
                             "  end\n"
                             "  return proc('setState', state)\n"
                             "end\n";

// Answers only the host version query, with 2400, and returns 0 for every other opcode.
intptr_t quietHost(vst24::AEffect*, int32_t iOpcode, int32_t, intptr_t, void*, float)
{
    return iOpcode == vst24::eHost_Version ? 2400 : 0;
}

cQuilloInstance& instanceBehind(juce::AudioProcessor* iProcessor)
{
    auto* filter = dynamic_cast<JuceWrapFilter*>(iProcessor);
    // Throws std::bad_cast if the plug is not a reboot proxy around a cQuilloInstance.
    return dynamic_cast<cPlugWrapRebootProxy<cQuilloInstance>&>(*filter->getPlug()).getCurrentInstance();
}

class PlugStateRoads : public ::testing::TestWithParam<eStateRoad>
{
protected:
    // The HTTP globals are set up once per suite, around every use of the loopback server.
    static void SetUpTestSuite() { httpGlobalInit(); }
    static void TearDownTestSuite() { httpGlobalCleanup(); }

    PlugStateRoads()
    {
        // The files are written before the effect is created, so that its boot reads them.
        fDomains.write("app", "Params.csv", kRoadParams);
        fDomains.write("app", "GUIBoot.lua", kRoadGui);
        if (GetParam() == eStateRoad::AaxChunk)
        {
            EXPECT_EQ(describeAaxEffects(fDescriptions), aax::kResult_Success);
            // The effect is hosted at 48 kHz from the description found under kAaxEffectId.
            fAax = std::make_unique<aax::cHostedAaxEffect>(*fDescriptions.effect(kAaxEffectId), 48000.0);
            fInstance = &instanceBehind(getAaxEffectProcessor(&fAax->parameters()));
        }
        else
        {
            fVst = createVstEffect(quietHost);
            // The effect is opened before its processor is reached.
            fVst->dispatcher(fVst, vst24::eEff_Open, 0, 0, nullptr, 0);
            fInstance = &instanceBehind(getVstEffectProcessor(fVst));
        }
    }
    ~PlugStateRoads() override
    {
        // The AAX effect goes first, then the VST effect is closed, and alerts are reset for the
        // next case.
        fAax.reset();
        if (fVst)
            fVst->dispatcher(fVst, vst24::eEff_Close, 0, 0, nullptr, 0);
        ResetAlertStateForTests();
    }

    // Gives the state by the road; what the script learnt of it ("applied damaged"), or "" off the GUI.
    std::string give(const PlugWrap::tStateMap& iState)
    {
        // Builds every form at once: the binary chunk, a Lua table, a preset file and the CSV body
        // the preset service returns.
        std::vector<uint8_t> chunk = PlugWrap::writeStateChunk(iState);
        std::string table = "{", file = "# Brevanic Drums preset\n", csv;
        for (const auto& [name, value] : iState)
        {
            // Long-bracket strings carry names and values into Lua verbatim, commas and quotes
            // included.
            table += "[ [[" + name + "]] ] = [[" + value + "]], ";
            // The file's first line starts with '#', which the script's line pattern skips; every
            // other line is name<TAB>value.
            file += name + "\t" + value + "\n";
            csv += name + ",\"" + value + "\"\n";
        }
        std::string call;
        switch (GetParam())
        {
        case eStateRoad::VstChunk:
            fVst->dispatcher(fVst, vst24::eEff_SetChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data(),
                             0);
            // The chunk roads run no script, so there is nothing to report.
            return "";
        case eStateRoad::AaxChunk:
        {
            const aax::cChunk given{kAaxStateChunk, static_cast<uint32_t>(chunk.size()), chunk.data()};
            EXPECT_EQ(fAax->parameters().setChunk(kAaxStateChunk, given), aax::kResult_Success);
            return "";
        }
        case eStateRoad::GuiSetState:
            call = "proc('setState', " + table + "})";
            break;
        case eStateRoad::PresetFile:
            fDomains.write("user", "Presets/Given.preset", file);
            call = "loadPresetFile('Presets/Given.preset')";
            break;
        case eStateRoad::PresetService:
        {
            qrvtest::LoopbackHttpServer::Response answer;
            answer.fBody = csv;
            fServer.queue(answer);
            // The answer is queued before the script asks the server for it.
            call = "proc('loadPreset', '" + fServer.url("/preset") + "')";
            break;
        }
        }
        auto* gui = dynamic_cast<cGGUI*>(fInstance->getGUI());
        if (!gui || !gui->getWindow())
            return "no GUI";
        // The script's two results come back as text, for example "true false" for applied and not
        // damaged.
        const auto results = gui->getWindow()->getScript()->doString(
            "local applied, damaged = " + call + " return tostring(applied) .. ' ' .. tostring(damaged)");
        return results.empty() ? "none" : results[0].asString();
    }
    bool onGui() const { return GetParam() != eStateRoad::VstChunk && GetParam() != eStateRoad::AaxChunk; }
    float get(const char* iName)
    {
        const auto& store = fInstance->getStore();
        // Returns -1 for a name the store does not hold.
        return store->lookupId(iName) == -1 ? -1.0f : store->getFloat(store->lookupId(iName));
    }
    std::string text(const char* iName)
    {
        std::string value;
        fInstance->getStore()->getString(fInstance->getStore()->lookupId(iName), value);
        return value;
    }
    void set(const char* iName, float iValue)
    {
        fInstance->getStore()->setFloat(fInstance->getStore()->lookupId(iName), iValue);
    }
    static int damagedLines(const qrvtest::LogCapture& iLog)
    {
        const std::vector<std::string> messages = iLog.messages();
        return static_cast<int>(std::count_if(messages.begin(), messages.end(),
                                              [](const std::string& iLine)
                                              { return iLine.find("damaged") != std::string::npos; }));
    }

    qrvtest::QuilloRoot fDomains;
    qrvtest::AlertLog fAlerts;
    qrvtest::LoopbackHttpServer fServer;
    aax::cDescriptionCollection fDescriptions;
    std::unique_ptr<aax::cHostedAaxEffect> fAax;
    // Raw pointer; the destructor closes it through the dispatcher.
    vst24::AEffect* fVst = nullptr;
    // Non-owning; it points into the effect that owns the instance.
    cQuilloInstance* fInstance = nullptr;
};

TEST_P(PlugStateRoads, ADamagedValueTakesItsDefaultAndTheStateIsReportedDamagedOnce)
{
    set("MasterVolume", 0.3f);
    qrvtest::LogCapture log;
    PlugWrap::tStateMap state = {{"StateProductName", "Brevanic Drums"},
                                 {"MasterVolume", "abc"},
                                 {"Drive", "0.25"},
                                 {"Label", "kick"}};
    const std::string told = give(state);
    // "abc" is no number, so the member takes its default of 0.8.
    EXPECT_EQ(get("MasterVolume"), 0.8f) << "its default, not 0";
    EXPECT_EQ(get("Drive"), 0.25f);
    EXPECT_EQ(text("Label"), "kick");
    EXPECT_EQ(damagedLines(log), 1);
    EXPECT_EQ(get("SetStateDamaged"), 1.0f);
    if (onGui())
    {
        // On the GUI roads the script learns that the state was applied and damaged.
        EXPECT_EQ(told, "true true");
    }

    // A sound state after it: applied, not damaged, nothing logged.
    state["MasterVolume"] = "0.5 ";
    const float counter = get("SetStateCounter");
    const std::string toldAgain = give(state);
    EXPECT_EQ(get("MasterVolume"), 0.5f);
    EXPECT_EQ(get("SetStateCounter"), counter + 1.0f);
    EXPECT_EQ(get("SetStateDamaged"), 0.0f);
    // Still one line: the sound state logs nothing new.
    EXPECT_EQ(damagedLines(log), 1);
    if (onGui())
    {
        EXPECT_EQ(toldAgain, "true false");
    }
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

std::string roadName(const ::testing::TestParamInfo<eStateRoad>& iInfo)
{
    const char* const names[] = {"VstChunk", "AaxChunk", "GuiSetState", "PresetFile", "PresetService"};
    // Indexed by the enum value, so the names must follow the enum's order.
    return names[static_cast<int>(iInfo.param)];
}

INSTANTIATE_TEST_SUITE_P(Roads, PlugStateRoads,
                         ::testing::Values(eStateRoad::VstChunk, eStateRoad::AaxChunk,
                                           eStateRoad::GuiSetState, eStateRoad::PresetFile,
                                           eStateRoad::PresetService),
                         roadName);
} // namespace
