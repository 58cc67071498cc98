#include "engine/Quillo/cQuilloInstance.h"

#include "engine/Gui/cGGUI.h"
#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/LuaWithModel/iLuaWithModel.h"

#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/OmxThreads.h"
#include "platform/common/DspDenormals.h"
#include "tests/common/LogCapture.h"
#include "tests/quillo/QuilloTestSupport.h"

#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <memory>
#include <string>
#include <vector>

namespace
{
// The host side, recording what the instance reports.
struct cRecordingHost : PlugWrap::iHost
{
    void beginEditParam(int iIndex) override { fCalls.push_back("begin " + std::to_string(iIndex)); }
    void setEditParam(int iIndex, float iValue) override
    {
        fCalls.push_back("set " + std::to_string(iIndex) + " " + std::to_string(iValue));
    }
    void endEditParam(int iIndex) override { fCalls.push_back("end " + std::to_string(iIndex)); }
    std::string getWrapperType() override { return PlugWrap::wrapperTypeText(0); }
    std::string getStandaloneAppName() override { return ""; }
    void requestReboot(int iMode) override { fCalls.push_back("reboot " + std::to_string(iMode)); }
    std::vector<std::string> fCalls;
};

const char* const kParams =
    "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed,Set_AutomationMirror\n"
    "PlugWidth,float,800,,,,\n"
    "PlugHeight,float,600,,,,\n"
    "OutChannels,float,4,,,,\n"
    "OutChannelName0,string,Main,,,,\n"
    "OutChannelName1,string,Main,,,,\n"
    "Vol,float,0.5,%,1,1,1\n"
    "Drive,float,0.5,sdb,1,1,1\n";

class Instance : public ::testing::Test
{
protected:
    ~Instance() override
    {
        fInstance.reset();
        ResetAlertStateForTests();
    }
    cQuilloInstance& boot(const std::string& iParams = kParams)
    {
        if (!iParams.empty())
            fDomains.write("app", "Params.csv", iParams);
        fInstance = std::make_unique<cQuilloInstance>(&fHost);
        return *fInstance;
    }
    // Boots with an empty GUI script and returns the state the instance gives then.
    PlugWrap::tStateMap bootWithGui()
    {
        fDomains.write("app", "GUIBoot.lua", "");
        boot();
        PlugWrap::tStateMap state;
        fInstance->getState(state);
        return state;
    }
    float get(const char* iName)
    {
        return fInstance->getStore()->getFloat(fInstance->getStore()->lookupId(iName));
    }
    void set(const char* iName, float iValue)
    {
        fInstance->getStore()->setFloat(fInstance->getStore()->lookupId(iName), iValue);
    }

    qrvtest::QuilloRoot fDomains;
    qrvtest::AlertLog fAlerts;
    cRecordingHost fHost;
    std::unique_ptr<cQuilloInstance> fInstance;
};
} // namespace

TEST_F(Instance, BootsWithoutAlertAndAnswersTheHost)
{
    cQuilloInstance& plug = boot();
    EXPECT_TRUE(fAlerts.fTexts.empty());
    EXPECT_NE(plug.getEngine(), nullptr);
    EXPECT_NE(plug.getGUI(), nullptr);
    EXPECT_EQ(plug.getWidth(), 800);
    EXPECT_EQ(plug.getHeight(), 600);
    EXPECT_FALSE(plug.hasEditor());
    EXPECT_EQ(plug.getInChannelCount(), 0);
    EXPECT_EQ(plug.getOutChannelCount(), 4);
    EXPECT_EQ(plug.getOutChannelName(1), "Main");
    EXPECT_EQ(plug.getOutChannelName(3), "OutChannel3");
    EXPECT_EQ(plug.getInChannelName(3), "InChannel3");
    EXPECT_EQ(plug.getLatency(), 64);
    ASSERT_EQ(plug.getParamCount(), 2);
    EXPECT_EQ(plug.getParamName(0), "Vol");
    EXPECT_EQ(plug.getParamName(2), "Vol");
    EXPECT_EQ(plug.getParamName(-1), "Vol");
    EXPECT_EQ(plug.getParamAsText(0), "50 %");
    EXPECT_EQ(plug.getParamAsText(1), "-11.0 dB");
    EXPECT_EQ(plug.getParamDefault(1), 1.0f);
    EXPECT_EQ(plug.getParamDefault(0), 0.1f);
    EXPECT_GE(plug.getSettleRounds(), 1);
    std::string text;
    plug.getStore()->getString(plug.getStore()->lookupId("Platform"), text);
    EXPECT_EQ(text, "linux");
    plug.getStore()->getString(plug.getStore()->lookupId("StateProductName"), text);
    EXPECT_EQ(text, "Brevanic Drums");
    plug.getStore()->getString(plug.getStore()->lookupId("KWVersion"), text);
    EXPECT_NE(text.find("0.0 build "), std::string::npos);
}

// The HTTP library (and the TLS and other libraries it brings) is opened by the first transfer, not by
// loading or booting the plug-in.
TEST_F(Instance, BootsWithoutOpeningTheHttpLibrary)
{
    boot();
    void* curl = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_EQ(curl, nullptr);
    if (curl)
        dlclose(curl);
}

TEST_F(Instance, MissingSizeAndChannelParametersHaveDefaults)
{
    cQuilloInstance& plug = boot("SymbolName,Type,Default\nOther,float,1\n");
    EXPECT_EQ(plug.getWidth(), 320);
    EXPECT_EQ(plug.getHeight(), 480);
    EXPECT_EQ(plug.getOutChannelCount(), 2);
    // No exposed parameters: the index operations give nothing and change nothing.
    EXPECT_EQ(plug.getParamCount(), 0);
    EXPECT_EQ(plug.getParamName(0), "");
    EXPECT_EQ(plug.getParam(0), 0.0f);
    EXPECT_EQ(plug.getParamAsText(0), "");
    plug.setParam(0, 0.3f);
    EXPECT_TRUE(fHost.fCalls.empty());
}

TEST_F(Instance, ABootScriptSyntaxErrorShowsOneAlertAndLeavesNoEngine)
{
    fDomains.write("app", "Boot.lua", "this is not lua");
    cQuilloInstance& plug = boot();
    ASSERT_EQ(fAlerts.fTexts.size(), 1u);
    const std::string& alert = fAlerts.fTexts[0];
    EXPECT_EQ(alert.find(GetGeneralErrorMessage(false)), 0u);
    EXPECT_NE(alert.find("cQuilloInstance::doBoot() FAILED! exception: Lua doString exception: "),
              std::string::npos);
    EXPECT_TRUE(plug.hasBootScript());
    EXPECT_EQ(plug.getEngine(), nullptr);
    EXPECT_EQ(plug.getGUI(), nullptr);
    // A host's own line names the cause, not missing content.
    EXPECT_FALSE(plug.hasContent());
    EXPECT_EQ(plug.bootError().rfind("the boot failed: Lua doString exception: ", 0), 0u) << plug.bootError();
    // Every host call still answers.
    EXPECT_EQ(plug.getParamCount(), 2);
    plug.setParam(0, 0.25f);
    EXPECT_EQ(plug.getParam(0), 0.25f);
    plug.prepare(0, 2, 48000, 64);
    std::vector<float> left(64, 1.0f), right(64, 1.0f);
    float* outs[2] = {left.data(), right.data()};
    plug.process(64, 0, nullptr, 2, outs, 0, nullptr);
    EXPECT_EQ(left[10], 0.0f);
    plug.idle();
    EXPECT_EQ(plug.createGUI(nullptr), nullptr);
}

TEST_F(Instance, SettleLoopStopsAtItsCap)
{
    fDomains.write("app", "Boot.lua",
                   "cpp:create('PingA', 0)\ncpp:create('PingB', 0)\n"
                   "onChange('PingA', function() cpp:set('PingB', cpp:get('PingB') + 1) end)\n"
                   "onChange('PingB', function() cpp:set('PingA', cpp:get('PingA') + 1) end)\n"
                   "cpp:set('PingA', 1)\n");
    cQuilloInstance& plug = boot();
    EXPECT_EQ(plug.getSettleRounds(), kMaxSettleRounds);
    EXPECT_NE(plug.getEngine(), nullptr);
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

TEST_F(Instance, HostExposedSetOrderGivesTheHostIndexes)
{
    // A row naming a parameter again adds it to the set in that row's place: the set lists 7, 3, 9.
    std::string params = "SymbolName,Type,Default,HostTextStyle,Set_HostExposed\n";
    for (int i = 0; i < 10; ++i)
        params += "P" + std::to_string(i) + ",float,0,,\n";
    params += "P7,float,0,,1\nP3,float,0,,1\nP9,float,0,,1\n";
    cQuilloInstance& plug = boot(params);
    ASSERT_EQ(plug.getParamCount(), 3);
    EXPECT_EQ(plug.getParamName(0), "P7");
    EXPECT_EQ(plug.getParamName(1), "P3");
    EXPECT_EQ(plug.getParamName(2), "P9");
    fHost.fCalls.clear();
    set("AlwaysPushAutomationToHost", 1.0f);
    set("P3", 0.5f);
    set("P9", 0.25f);
    EXPECT_EQ(fHost.fCalls, (std::vector<std::string>{"begin 1", "set 1 0.500000", "end 1", "begin 2",
                                                      "set 2 0.250000", "end 2"}));
}

struct cStyleCase
{
    const char* fStyle;
    float fValue;
    const char* fText;
};

class InstanceTextStyle : public ::testing::TestWithParam<cStyleCase>
{
};

TEST_P(InstanceTextStyle, FormatsTheValue)
{
    EXPECT_EQ(cQuilloInstance::formatParamText(GetParam().fValue, GetParam().fStyle), GetParam().fText);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstanceTextStyle,
    ::testing::Values(cStyleCase{"sdb", 0.5f, "-11.0 dB"}, cStyleCase{"sdb", 1.0f, "10.0 dB"},
                      cStyleCase{"sdb", 0.0f, "-inf"}, cStyleCase{"kdb", 0.5f, "0.0 dB"},
                      cStyleCase{"kdb", 1.0f, "10.0 dB"}, cStyleCase{"kdb", -1.0f, "-inf"},
                      cStyleCase{"lhz", 0.5f, "632 Hz"}, cStyleCase{"lhz", 1.0f, "20000 Hz"},
                      cStyleCase{"%", 0.75f, "75 %"}, cStyleCase{"", 0.75f, "0.75%"},
                      cStyleCase{"other", 0.5f, "0.50%"}));

struct cPushCase
{
    float fBlock;
    float fAlwaysPush;
    bool fGesture;
    float fStoreAfterHost;                // the value after setParam(0, 0.9)
    std::vector<std::string> fScriptEdit; // host calls after the script sets 0.3
};

class InstanceAutomation : public Instance, public ::testing::WithParamInterface<cPushCase>
{
};

TEST_P(InstanceAutomation, HostAndScriptEditsTravelAsTheSwitchesSay)
{
    cQuilloInstance& plug = boot();
    set("BlockAutomationFromHost", GetParam().fBlock);
    set("AlwaysPushAutomationToHost", GetParam().fAlwaysPush);
    fHost.fCalls.clear();
    plug.setParam(0, 0.9f);
    EXPECT_EQ(get("Vol"), GetParam().fStoreAfterHost);
    EXPECT_TRUE(fHost.fCalls.empty()); // a host value is never echoed
    const int id = plug.getStore()->lookupId("Vol");
    if (GetParam().fGesture)
        plug.beginEdit(id);
    set("Vol", 0.3f);
    if (GetParam().fGesture)
        plug.endEdit(id);
    EXPECT_EQ(fHost.fCalls, GetParam().fScriptEdit);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstanceAutomation,
    ::testing::Values(cPushCase{0, 0, false, 0.9f, {}}, cPushCase{1, 0, false, 0.5f, {}},
                      cPushCase{0, 1, false, 0.9f, {"begin 0", "set 0 0.300000", "end 0"}},
                      cPushCase{1, 1, false, 0.5f, {"begin 0", "set 0 0.300000", "end 0"}},
                      cPushCase{0, 0, true, 0.9f, {"begin 0", "set 0 0.300000", "end 0"}},
                      cPushCase{0, 1, true, 0.9f, {"begin 0", "set 0 0.300000", "end 0"}}));

TEST_F(Instance, GesturesOpenOnceAndRebootIsPassedOnOnce)
{
    cQuilloInstance& plug = boot();
    const int id = plug.getStore()->lookupId("Drive");
    fHost.fCalls.clear();
    plug.beginEdit(id);
    plug.beginEdit(id);
    plug.endEdit(id);
    plug.endEdit(id);
    plug.endEdit(plug.getStore()->lookupId("Vol"));
    set("reboot", 4.0f);
    EXPECT_EQ(fHost.fCalls, (std::vector<std::string>{"begin 1", "end 1", "reboot 4"}));
    EXPECT_EQ(get("reboot"), 0.0f);
    EXPECT_EQ(plug.getWrapperType(), "Undefined");
}

TEST_F(Instance, ModelTraceMonitorIsSavedForTheNextBoot)
{
    cQuilloInstance& plug = boot();
    plug.getStore()->setString(plug.getStore()->lookupId("model_trace_monitor"), "Host Sample", -1);
    EXPECT_EQ(fDomains.read("user", "Settings/model_trace_monitor.txt"), "Host Sample");
    plug.getStore()->setString(plug.getStore()->lookupId("model_trace_monitor"), "", -1);
    EXPECT_EQ(fDomains.read("user", "Settings/model_trace_monitor.txt"), "");
}

// An exposed parameter or the monitor switch set on the audio thread: the host hears of it, and the
// switch is saved, from the message thread's idle; the audio thread calls nothing and takes no lock.
TEST_F(Instance, AudioThreadChangesReachTheHostAndTheSettingsFromIdle)
{
    cQuilloInstance& plug = boot();
    set("AlwaysPushAutomationToHost", 1.0f);
    fHost.fCalls.clear();
    const int vol = plug.getStore()->lookupId("Vol");
    {
        OmxThreads::RealtimeThreadScope audio;
        {
            qrvtest::NoAllocScope scope;
            plug.getStore()->setFloat(vol, 0.25f);
            plug.getStore()->setFloat(vol, 0.75f);
        }
        plug.getStore()->setString(plug.getStore()->lookupId("model_trace_monitor"), "Vol", -1);
    }
    EXPECT_TRUE(fHost.fCalls.empty());
    EXPECT_EQ(fDomains.read("user", "Settings/model_trace_monitor.txt"), "");
    plug.idle();
    EXPECT_EQ(fHost.fCalls, (std::vector<std::string>{"begin 0", "set 0 0.750000", "end 0"}));
    EXPECT_EQ(fDomains.read("user", "Settings/model_trace_monitor.txt"), "Vol");
    plug.idle();
    EXPECT_EQ(fHost.fCalls.size(), 3u);
}

TEST_F(Instance, ASavedStateRestoresIntoAFreshInstance)
{
    cQuilloInstance& first = boot();
    set("Vol", 0.125f);
    set("Drive", 0.75f);
    PlugWrap::tStateMap state;
    first.getState(state);
    EXPECT_EQ(state.count("StateProductName"), 1u);
    EXPECT_EQ(state["StateProductName"], "Brevanic Drums");
    fInstance.reset();
    cQuilloInstance& second = boot();
    EXPECT_EQ(get("Vol"), 0.5f);
    second.setState(state);
    EXPECT_EQ(get("Vol"), 0.125f);
    EXPECT_EQ(get("Drive"), 0.75f);
}

// A state names parameters this boot may lack (the kit's, while its folder is missing): they travel on in
// every state the instance writes, through reboots, until a state applies them or names a newer value.
TEST_F(Instance, AStateKeepsWhatThisBootCannotApplyAndWritesItBack)
{
    const std::string withKit = std::string(kParams) + "Kit_Level,float,0.5,,1,,\n";
    boot(withKit);
    set("Vol", 0.125f);
    set("Kit_Level", 0.25f);
    PlugWrap::tStateMap saved;
    fInstance->getState(saved);
    ASSERT_EQ(saved["Kit_Level"], "0.25");
    saved["Gone"] = "x"; // a name no boot knows
    PlugWrap::tStateMap state = saved;
    for (int round = 0; round < 2; ++round)
    {
        fInstance.reset();
        boot();
        fInstance->setState(state);
        EXPECT_EQ(get("Vol"), 0.125f);
        state.clear();
        fInstance->getState(state);
        EXPECT_EQ(state, saved) << "round " << round;
    }
    PlugWrap::tStateMap newer = saved;
    newer["Kit_Level"] = "0.75";
    fInstance->setState(newer);
    state.clear();
    fInstance->getState(state);
    EXPECT_EQ(state, newer);
    // With the parameter back the state applies; from then on its live value is written.
    fInstance.reset();
    boot(withKit);
    fInstance->setState(state);
    EXPECT_EQ(get("Kit_Level"), 0.75f);
    set("Kit_Level", 0.5f);
    state.clear();
    fInstance->getState(state);
    EXPECT_EQ(state["Kit_Level"], "0.5");
    EXPECT_EQ(state["Gone"], "x");
}

// A state is the whole of a session: one that names none of the kept entries (saved where that kit never
// was) leaves nothing of an earlier session's to be written into its own.
TEST_F(Instance, ANewStateReplacesWhatTheLastOneKept)
{
    boot();
    PlugWrap::tStateMap other;
    fInstance->getState(other);
    PlugWrap::tStateMap missingKit = other;
    missingKit["Kit_Level"] = "0.25";
    fInstance->setState(missingKit);
    fInstance->setState(other);
    PlugWrap::tStateMap state;
    fInstance->getState(state);
    EXPECT_EQ(state, other);
}

namespace
{
// The GUI window's script environment of a booted instance.
iLuaWithModel& guiScript(cQuilloInstance& iPlug)
{
    auto* gui = dynamic_cast<cGGUI*>(iPlug.getGUI());
    if (!gui || !gui->getWindow())
        throw std::runtime_error("no GUI window");
    return *gui->getWindow()->getScript();
}
} // namespace

// What the host's state kept for a parameter this boot lacks is in the state the GUI takes (a preset saved
// while the kit is missing), and a state the GUI gives replaces it as the host's would.
TEST_F(Instance, TheGuiStateCarriesWhatTheHostStateKept)
{
    PlugWrap::tStateMap saved = bootWithGui();
    saved["Kit_Level"] = "0.25";
    fInstance->setState(saved);
    iLuaWithModel& script = guiScript(*fInstance);
    EXPECT_EQ(script.doString("return proc('getState').Kit_Level")[0].asString(), "0.25");
    script.doString("local s = proc('getState') s.Kit_Level = '0.5' proc('setState', s)");
    PlugWrap::tStateMap state;
    fInstance->getState(state);
    saved["Kit_Level"] = "0.5";
    EXPECT_EQ(state, saved);
}

// A kept entry applies once its parameter joins the state later in the same boot (a kit loaded after the
// state came), and from then on the live value is written. On the audio thread the set only grows: the
// message thread's idle applies what joined it, and a state taken before that still holds the entry.
class InstanceKeptJoins : public Instance, public ::testing::WithParamInterface<bool>
{
};

TEST_P(InstanceKeptJoins, AKeptEntryAppliesWhenItsParameterJoinsTheState)
{
    const bool onAudioThread = GetParam();
    PlugWrap::tStateMap saved = bootWithGui();
    saved["Kit_Level"] = "0.25";
    saved["Kit_Name"] = "Rock";
    fInstance->setState(saved);
    const char* create =
        "cpp:create('Kit_Level', 0.5) cpp:create('Kit_Name', 'none') "
        "cpp:createMeta('Kit_Level', 'Set_State', 0) cpp:createMeta('Kit_Name', 'Set_State', 0)";
    if (onAudioThread)
    {
        {
            OmxThreads::RealtimeThreadScope realtime;
            guiScript(*fInstance).doString(create);
        }
        EXPECT_EQ(get("Kit_Level"), 0.5f);
        fInstance->idle();
    }
    else
        guiScript(*fInstance).doString(create);
    EXPECT_EQ(get("Kit_Level"), 0.25f);
    std::string name;
    fInstance->getStore()->getString(fInstance->getStore()->lookupId("Kit_Name"), name);
    EXPECT_EQ(name, "Rock");
    set("Kit_Level", 0.75f);
    PlugWrap::tStateMap state;
    fInstance->getState(state);
    saved["Kit_Level"] = "0.75";
    EXPECT_EQ(state, saved);
}

INSTANTIATE_TEST_SUITE_P(Threads, InstanceKeptJoins, ::testing::Values(false, true));

namespace
{
// Takes the instance's state whenever the parameter it listens to changes.
struct cStateTaker : Model::iObserver
{
    cQuilloInstance* fPlug = nullptr;
    PlugWrap::tStateMap fTaken;
    void objectChanged(int, int) override { fPlug->getState(fTaken); }
};
} // namespace

// Adds a parameter to the state set when the parameter it listens to changes (a kit a restore loads).
struct cJoiner : Model::iObserver
{
    std::shared_ptr<Model::iStore> fStore;
    void objectChanged(int, int) override
    {
        const int id = Model::findOrCreateFloatObject(fStore, "Kit_Level", 0.5f);
        Model::appendIntsToBlob(fStore, fStore->lookupId("Set_State"), {id});
    }
};

// A parameter joining while a newer state applies never takes what the state it replaces kept: a state
// is a whole session, and this one does not name it.
TEST_F(Instance, AParameterJoiningDuringARestoreIgnoresWhatTheReplacedStateKept)
{
    PlugWrap::tStateMap saved = bootWithGui();
    PlugWrap::tStateMap older = saved;
    older["Kit_Level"] = "0.25";
    fInstance->setState(older);
    const std::shared_ptr<Model::iStore>& store = fInstance->getStore();
    cJoiner joiner;
    joiner.fStore = store;
    auto handle = store->createObserverHandle(&joiner, true);
    const int counterId = store->lookupId("SetStateCounter");
    store->addListener(handle, counterId, 0, nullptr);
    fInstance->setState(saved);
    store->removeListener(handle, counterId);
    EXPECT_EQ(get("Kit_Level"), 0.5f);
    PlugWrap::tStateMap state;
    fInstance->getState(state);
    EXPECT_EQ(state["Kit_Level"], "0.5");
}

// Two parameters joining at once: a state taken while the first one's kept value is written (an
// observer here, another thread's save elsewhere) still holds the second one's kept value.
TEST_F(Instance, AStateTakenWhileKeptEntriesApplyHoldsTheOnesNotWrittenYet)
{
    PlugWrap::tStateMap saved = bootWithGui();
    saved["Kit_A"] = "0.25";
    saved["Kit_B"] = "0.75";
    fInstance->setState(saved);
    const std::shared_ptr<Model::iStore>& store = fInstance->getStore();
    const int a = Model::findOrCreateFloatObject(store, "Kit_A", 0.5f);
    const int b = Model::findOrCreateFloatObject(store, "Kit_B", 0.5f);
    cStateTaker taker;
    taker.fPlug = fInstance.get();
    auto handle = store->createObserverHandle(&taker, true);
    store->addListener(handle, a, 0, nullptr);
    Model::appendIntsToBlob(store, store->lookupId("Set_State"), {a, b});
    store->removeListener(handle, a);
    ASSERT_FALSE(taker.fTaken.empty());
    EXPECT_EQ(taker.fTaken["Kit_A"], "0.25");
    EXPECT_EQ(taker.fTaken["Kit_B"], "0.75");
    EXPECT_EQ(get("Kit_B"), 0.75f);
}

// The roads by which a host value enters: the host's parameter call (VST setParameter, AAX parameters),
// a state (either format's chunk, a reboot) and the GUI's setState (presets take the same way).
enum class eHostRoad
{
    Param,
    State,
    GuiState
};

class InstanceHostRange : public Instance, public ::testing::WithParamInterface<std::tuple<eHostRoad, float>>
{
protected:
    // The peak of Main after a note.
    static float notePeak(cQuilloInstance& ioPlug)
    {
        ioPlug.prepare(0, 2, 48000, 256);
        std::vector<float> left(256), right(256);
        float* outs[2] = {left.data(), right.data()};
        cMidiEvent note = {0, 0x90, 60, 127, 0};
        float peak = 0.0f;
        for (int round = 0; round < 8; ++round)
        {
            ioPlug.process(256, 0, nullptr, 2, outs, round == 0 ? 1 : 0, &note);
            for (float sample : left)
                peak = std::max(peak, std::fabs(sample));
        }
        return peak;
    }
};

TEST_P(InstanceHostRange, HoldsTheValueAndTheOutputToWhatOneGives)
{
    fDomains.write("app", "AudioBoot.lua", qrvtest::kSynthThroughGainBoot);
    fDomains.write("app", "GUIBoot.lua", "");
    boot().setParam(0, 1.0f);
    ASSERT_TRUE(fAlerts.fTexts.empty()) << fAlerts.fTexts.front();
    const float full = notePeak(*fInstance);
    ASSERT_GT(full, 0.0f);
    fInstance.reset();
    cQuilloInstance& plug = boot();
    const auto [road, value] = GetParam();
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    PlugWrap::tStateMap state;
    plug.getState(state);
    state["Vol"] = text;
    switch (road)
    {
    case eHostRoad::Param:
        plug.setParam(0, value);
        break;
    case eHostRoad::State:
        plug.setState(state);
        break;
    case eHostRoad::GuiState:
    {
        std::string table = "{";
        for (const auto& [name, entry] : state)
            table += "['" + name + "'] = '" + entry + "', ";
        auto* gui = dynamic_cast<cGGUI*>(plug.getGUI());
        ASSERT_TRUE(gui && gui->getWindow());
        gui->getWindow()->getScript()->doString("proc('setState', " + table + "})");
        break;
    }
    }
    const float readBack = plug.getParam(0);
    EXPECT_GE(readBack, 0.0f) << text;
    EXPECT_LE(readBack, 1.0f) << text;
    EXPECT_LE(notePeak(plug), full) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstanceHostRange,
    ::testing::Combine(::testing::Values(eHostRoad::Param, eHostRoad::State, eHostRoad::GuiState),
                       ::testing::Values(-1e30f, -5.0f, 2.0f, 1e30f, INFINITY, -INFINITY, NAN)));

TEST_F(Instance, TeardownReleasesTheStoreWithTheInstance)
{
    boot();
    std::weak_ptr<Model::iStore> store = fInstance->getStore();
    fInstance.reset();
    EXPECT_TRUE(store.expired());
}

// What is still alive at each traced step of an instance's teardown.
struct cTeardownProbe
{
    static void onLine(const char* iLine, void* iUser)
    {
        auto* probe = static_cast<cTeardownProbe*>(iUser);
        const std::string line = iLine;
        const std::string marker = "cQuilloInstance: released the ";
        const size_t at = line.find(marker);
        if (at == std::string::npos)
            return;
        std::string step = line.substr(at + marker.size());
        step.erase(step.find_last_not_of("\r\n") + 1);
        step += probe->fInstance->getGUI() ? " gui" : " -";
        step += probe->fInstance->getEngine() ? " engine" : " -";
        step += probe->fStore.expired() ? " -" : " store";
        step += probe->fGlobals.expired() ? " -" : " globals";
        probe->fSteps.push_back(step);
    }
    cQuilloInstance* fInstance = nullptr;
    std::weak_ptr<Model::iStore> fStore;
    std::weak_ptr<iQuilloGlobals> fGlobals;
    std::vector<std::string> fSteps;
};

TEST_F(Instance, TeardownReleasesTheGUIEngineBootEnvironmentStoreAndGlobalsInThatOrder)
{
    releaseQuilloGlobals(); // this instance holds the only globals object
    boot();
    cTeardownProbe probe;
    probe.fInstance = fInstance.get();
    probe.fStore = fInstance->getStore();
    probe.fGlobals = getQuilloGlobals();
    ASSERT_NE(fInstance->getGUI(), nullptr);
    ASSERT_NE(fInstance->getEngine(), nullptr);
    SetTraceEnabled(true);
    SetLogCallback(&cTeardownProbe::onLine, &probe);
    fInstance.reset();
    SetLogCallback(nullptr, nullptr);
    SetTraceEnabled(false);
    EXPECT_EQ(probe.fSteps, (std::vector<std::string>{"GUI manager - engine store globals",
                                                      "audio engine - - store globals",
                                                      "boot environment - - store globals",
                                                      "store - - - globals", "globals - - - -"}));
}

TEST_F(Instance, MeasuringFillsTheProcessHistoryWithMilliseconds)
{
    cQuilloInstance& plug = boot();
    plug.prepare(0, 2, 48000, 256);
    set("MeasurePerformance", 1);
    std::vector<float> left(256), right(256);
    float* outs[2] = {left.data(), right.data()};
    for (int i = 0; i < 40; ++i)
        plug.process(256, 0, nullptr, 2, outs, 0, nullptr);
    EXPECT_EQ(get("MeasuredProcessTimeHistory.Size"), 1.0f);
    const float entry = get("MeasuredProcessTimeHistory_2");
    EXPECT_GT(entry, 0.0f);
    EXPECT_LT(entry, 10000.0f); // milliseconds, not nanoseconds
}

TEST_F(Instance, SteadyStateProcessWithMidiAllocatesNothing)
{
    fDomains.write("app", "AudioBoot.lua",
                   "proc('createBlock', 'Synth', 'cSimpleSynth', '', 'Synth_')\n"
                   "proc('connect', 'inMidi', 'Synth.inMidi')\n"
                   "proc('connect', 'Synth.out', 'outAudio')\n");
    cQuilloInstance& plug = boot();
    ASSERT_TRUE(fAlerts.fTexts.empty());
    plug.prepare(0, 2, 48000, 256);
    std::vector<float> left(256), right(256);
    float* outs[2] = {left.data(), right.data()};
    std::vector<cMidiEvent> events;
    for (int i = 0; i < 64; ++i)
    {
        cMidiEvent event;
        event.fTime = i * 4;
        event.fStatus = i % 2 ? 0x80 : 0x90;
        event.fData1 = static_cast<uint8_t>(48 + i % 12);
        event.fData2 = 100;
        events.push_back(event);
    }
    for (int round = 0; round < 4; ++round)
        plug.process(256, 0, nullptr, 2, outs, static_cast<int>(events.size()), events.data());
    set("Vol", 0.7f); // a host-exposed change delivered inside process
    qrvtest::NoAllocScope scope;
    for (int round = 0; round < 20; ++round)
        plug.process(256, 0, nullptr, 2, outs, static_cast<int>(events.size()), events.data());
    EXPECT_EQ(scope.allocations(), 0u);
    float peak = 0.0f;
    for (float sample : left)
        peak = std::max(peak, std::fabs(sample));
    EXPECT_GT(peak, 0.0f);
}

// Faults on the audio road: a script error raised in process() and a process() that overruns its budget.
// The failing call and every later one write silence (never
// the last buffer again), one alert reaches the message thread at its next tick, and the next prepare starts
// the engine over.
struct cFailureCase
{
    const char* fName;
    const char* fAudioBoot;
    const char* fDetail; // in the alert after the context
    const char* fBoot = nullptr;
};

class InstanceFailure : public Instance, public ::testing::WithParamInterface<cFailureCase>
{
};

TEST_P(InstanceFailure, IsSilentFromTheFailingBlockOnWithOneAlertUntilTheNextPrepare)
{
    fDomains.write("app", "AudioBoot.lua", GetParam().fAudioBoot);
    if (GetParam().fBoot)
        fDomains.write("app", "Boot.lua", GetParam().fBoot);
    cQuilloInstance& plug = boot();
    ASSERT_TRUE(fAlerts.fTexts.empty());
    plug.prepare(0, 2, 48000, 64);
    std::vector<float> left(64), right(64);
    float* outs[2] = {left.data(), right.data()};
    cMidiEvent note;
    note.fStatus = 0x90;
    note.fData1 = 60;
    note.fData2 = 100;
    // Every call starts over non-silent buffers, so an unwritten one shows.
    const auto block = [&](int iMidiCount)
    {
        std::fill(left.begin(), left.end(), 7.0f);
        std::fill(right.begin(), right.end(), 7.0f);
        plug.process(64, 0, nullptr, 2, outs, iMidiCount, &note);
        const auto silent = [](const std::vector<float>& iChannel) {
            return std::all_of(iChannel.begin(), iChannel.end(),
                               [](float iSample) { return iSample == 0.0f; });
        };
        return silent(left) && silent(right);
    };
    int calls = 0;
    for (; calls < 8 && !plug.getEngine()->hasFailed(); ++calls)
        block(calls == 0 ? 1 : 0);
    ASSERT_TRUE(plug.getEngine()->hasFailed());
    EXPECT_EQ(left, std::vector<float>(64, 0.0f)) << "the failing call";
    EXPECT_EQ(right, std::vector<float>(64, 0.0f)) << "the failing call";
    {
        qrvtest::NoAllocScope noAlloc;
        for (int i = 0; i < 40; ++i)
            EXPECT_TRUE(block(i % 3 == 0 ? 1 : 0)) << "call " << i << " after the failure";
    }
    EXPECT_TRUE(fAlerts.fTexts.empty()) << "the alert waits for the message thread";
    plug.idle();
    ASSERT_EQ(fAlerts.fTexts.size(), 1u);
    EXPECT_EQ(fAlerts.fTexts[0].find(GetGeneralErrorMessage(false) + "cQuilloInstance::process exception: "),
              0u);
    EXPECT_NE(fAlerts.fTexts[0].find(GetParam().fDetail), std::string::npos);
    plug.idle();
    EXPECT_EQ(fAlerts.fTexts.size(), 1u);

    plug.prepare(0, 2, 48000, 64);
    EXPECT_FALSE(plug.getEngine()->hasFailed());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InstanceFailure,
    ::testing::Values(cFailureCase{"scriptError",
                                   "proc('createBlock', 'Synth', 'cSimpleSynth', '', 'Synth_')\n"
                                   "proc('connect', 'inMidi', 'Synth.inMidi')\n"
                                   "proc('connect', 'Synth.out', 'outAudio')\n"
                                   "calls = 0\nfunction process() calls = calls + 1\n"
                                   "if calls == 4 then error('boom') end end\n",
                                   "boom"},
                      // A script that never returns, and one that catches the budget's error and loops on.
                      cFailureCase{"endlessProcess",
                                   "proc('createBlock', 'Synth', 'cSimpleSynth', '', 'Synth_')\n"
                                   "proc('connect', 'inMidi', 'Synth.inMidi')\n"
                                   "proc('connect', 'Synth.out', 'outAudio')\n"
                                   "calls = 0\nfunction process() calls = calls + 1\n"
                                   "if calls == 4 then while true do end end end\n",
                                   "the script ran past its budget of instructions and time"},
                      cFailureCase{"endlessProcessCatchingItsError",
                                   "proc('createBlock', 'Synth', 'cSimpleSynth', '', 'Synth_')\n"
                                   "proc('connect', 'inMidi', 'Synth.inMidi')\n"
                                   "proc('connect', 'Synth.out', 'outAudio')\n"
                                   "calls = 0\nfunction process() calls = calls + 1\n"
                                   "while calls == 4 do pcall(function() while true do end end) end end\n",
                                   "the script ran past its budget of instructions and time"},
                      // A step of the instance's own, before the engine runs: the boot script hears a
                      // change the audio script made.
                      cFailureCase{
                          "bootListener",
                          "proc('createBlock', 'Synth', 'cSimpleSynth', '', 'Synth_')\n"
                          "proc('connect', 'inMidi', 'Synth.inMidi')\n"
                          "proc('connect', 'Synth.out', 'outAudio')\n"
                          "calls = 0\nfunction process() calls = calls + 1 cpp:set('Vol', calls / 4) end\n",
                          "late",
                          "onChange('Vol', function() if cpp:get('Vol') >= 1 then error('late') end end)\n"}),
    [](const ::testing::TestParamInfo<cFailureCase>& iInfo) { return std::string(iInfo.param.fName); });

// The audio script's budget also holds its listeners, where no process() has started one before: a
// listener that never returns fails the buffer that delivers its change.
TEST_F(Instance, AnEndlessListenerOfTheAudioScriptRunsOnItsBudget)
{
    fDomains.write("app", "AudioBoot.lua",
                   "proc('createBlock', 'Synth', 'cSimpleSynth', '', 'Synth_')\n"
                   "proc('connect', 'Synth.out', 'outAudio')\n"
                   "cpp:create('Go', 0)\n"
                   "onChange('Go', function() while true do end end)\n");
    cQuilloInstance& plug = boot();
    plug.prepare(0, 2, 48000, 64);
    std::vector<float> left(64), right(64);
    float* outs[2] = {left.data(), right.data()};
    for (int i = 0; i < 4; ++i)
        plug.process(64, 0, nullptr, 2, outs, 0, nullptr);
    ASSERT_FALSE(plug.getEngine()->hasFailed());
    set("Go", 1.0f);
    plug.process(64, 0, nullptr, 2, outs, 0, nullptr);
    EXPECT_TRUE(plug.getEngine()->hasFailed());
    plug.idle();
    ASSERT_EQ(fAlerts.fTexts.size(), 1u);
    EXPECT_NE(fAlerts.fTexts[0].find("the script ran past its budget of instructions and time"),
              std::string::npos);
}

// The audio road runs with denormals flushed to zero: a denormal the audio script multiplies comes out
// as zero; the caller's mode is back after the call.
TEST_F(Instance, ProcessesWithDenormalsFlushedToZero)
{
    fDomains.write(
        "app", "AudioBoot.lua",
        "function process() local tiny = 2.5e-310 cpp:set('Vol', (tiny * 3 == 0) and 1 or 0) end\n");
    cQuilloInstance& plug = boot();
    plug.prepare(0, 2, 48000, 64);
    std::vector<float> left(64), right(64);
    float* outs[2] = {left.data(), right.data()};
    ASSERT_FALSE(cScopedFlushDenormals::active());
    set("Vol", 0.5f);
    plug.process(64, 0, nullptr, 2, outs, 0, nullptr);
    plug.process(64, 0, nullptr, 2, outs, 0, nullptr); // the first internal block runs here
    EXPECT_EQ(get("Vol"), 1.0f);
    EXPECT_FALSE(cScopedFlushDenormals::active());
}

// A block pulling an input port that nothing feeds is named in the log at the boot; on the audio road the
// port plays silence and nothing fails.
TEST_F(Instance, AnUnconnectedPortIsNamedAtTheBootAndPlaysSilence)
{
    fDomains.write(
        "app", "AudioBoot.lua",
        "proc('createBlock', 'Mix', 'cGain', 'Vol', 'Mix_')\nproc('connect', 'Mix.out', 'outAudio')\n");
    qrvtest::LogCapture log;
    cQuilloInstance& plug = boot();
    const std::vector<std::string> messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Warning! Port not connected, it plays silence: Root/Mix.in"),
              messages.end());
    plug.prepare(0, 2, 48000, 64);
    std::vector<float> left(64, 7.0f), right(64, 7.0f);
    float* outs[2] = {left.data(), right.data()};
    {
        qrvtest::NoAllocScope noAlloc;
        for (int i = 0; i < 8; ++i)
            plug.process(64, 0, nullptr, 2, outs, 0, nullptr);
    }
    EXPECT_FALSE(plug.getEngine()->hasFailed());
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
    EXPECT_EQ(right, std::vector<float>(64, 0.0f));
    plug.idle();
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

struct cSettingCase
{
    const char* fFile; // "app:MaxModelObjects.txt" or "user:Settings/big_debug.txt"
    const char* fText;
    int fStoreSize;  // the store's capacity
    float fBigDebug; // "big_debug" after the boot
};

class InstanceSettings : public Instance, public ::testing::WithParamInterface<cSettingCase>
{
};

TEST_P(InstanceSettings, FilesSetTheStoreSizeAndTheDebugSwitch)
{
    const std::string file = GetParam().fFile;
    const size_t colon = file.find(':');
    fDomains.write(file.substr(0, colon), file.substr(colon + 1), GetParam().fText);
    cQuilloInstance& plug = boot();
    SetLogCallback(nullptr, nullptr);
    EXPECT_EQ(plug.getStore()->getNumReservedObjects(), GetParam().fStoreSize);
    EXPECT_EQ(get("big_debug"), GetParam().fBigDebug);
    EXPECT_EQ(plug.getWidth(), GetParam().fBigDebug != 0.0f ? 1200 : 800);
    EXPECT_EQ(plug.getHeight(), GetParam().fBigDebug != 0.0f ? 800 : 600);
}

INSTANTIATE_TEST_SUITE_P(Table, InstanceSettings,
                         ::testing::Values(cSettingCase{"app:MaxModelObjects.txt", "12000", 12000, 0.0f},
                                           cSettingCase{"app:MaxModelObjects.txt", "12000 ", 10000, 0.0f},
                                           cSettingCase{"app:MaxModelObjects.txt", "abc", 10000, 0.0f},
                                           cSettingCase{"app:MaxModelObjects.txt", "", 10000, 0.0f},
                                           cSettingCase{"user:Settings/big_debug.txt", "1", 10000, 1.0f},
                                           cSettingCase{"user:Settings/big_debug.txt", "10", 10000, 1.0f},
                                           cSettingCase{"user:Settings/big_debug.txt", "x1", 10000, 0.0f},
                                           cSettingCase{"user:Settings/big_debug.txt", "", 10000, 0.0f}));

TEST_F(Instance, CurrentLogFileIsTheLogNameInsideTheLogsFolder)
{
    cQuilloInstance& plug = boot();
    std::string text;
    plug.getStore()->getString(plug.getStore()->lookupId("CurrentLogFile"), text);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.front(), '/') << text;
    EXPECT_EQ(GetLogFile().substr(GetLogFile().size() - text.size()), text);
}

// The log's first line may take another name than the one planned at the boot (another start's log had
// it): the next idle publishes the name taken.
TEST_F(Instance, CurrentLogFileFollowsTheNameTheLogTook)
{
    cQuilloInstance& plug = boot();
    const std::string logs = GetLogFile().substr(0, GetLogFile().rfind('/') + 1);
    SetLogFile(logs + "taken (2) Plugin Log.txt");
    plug.idle();
    std::string text;
    plug.getStore()->getString(plug.getStore()->lookupId("CurrentLogFile"), text);
    EXPECT_EQ(text, "taken (2) Plugin Log.txt");
}
