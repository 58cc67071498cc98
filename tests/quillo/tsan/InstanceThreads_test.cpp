#include "engine/Quillo/cQuilloInstance.h"
#include "midi/MidiEventUtils.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/ParamSets.h"
#include "tests/quillo/QuilloTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The host's audio thread: iBlocks blocks of 128 frames, each with a note, then iDone.
std::thread playNotes(cQuilloInstance& ioPlug, int iBlocks, std::atomic<bool>& oDone)
{
    return std::thread(
        [&ioPlug, iBlocks, &oDone]
        {
            std::vector<float> left(128), right(128);
            float* outs[2] = {left.data(), right.data()};
            cMidiEvent note = makeMidiEvent(0, 0x90, 36, 100);
            for (int i = 0; i < iBlocks; ++i)
                ioPlug.process(128, 0, nullptr, 2, outs, 1, &note);
            oDone = true;
        });
}
// A synth through a gain, with the host parameters the rows name (after the window's size), prepared for
// 128-frame stereo blocks at 48 kHz.
std::unique_ptr<cQuilloInstance> bootSynthThroughGain(qrvtest::QuilloRoot& ioDomains,
                                                      const std::string& iParams)
{
    ioDomains.write("app", "Params.csv",
                    "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\n"
                    "PlugWidth,float,900\nPlugHeight,float,600\n" +
                        iParams);
    ioDomains.write("app", "AudioBoot.lua", qrvtest::kSynthThroughGainBoot);
    auto plug = std::make_unique<cQuilloInstance>(nullptr);
    plug->prepare(0, 2, 48000, 128);
    return plug;
}
} // namespace

TEST(InstanceThreads, ProcessWhileTheHostSetsAndReadsParametersAndTicksIdle)
{
    qrvtest::QuilloRoot domains;
    qrvtest::AlertLog alerts;
    auto plug = bootSynthThroughGain(domains, "Vol,float,0.5,%,1,1\nDrive,float,0.5,sdb,1,1\n");
    ASSERT_NE(plug->getEngine(), nullptr);
    std::atomic<bool> done{false};
    std::thread audio = playNotes(*plug, 2000, done);
    std::thread host(
        [&]
        {
            int round = 0;
            while (!done)
            {
                plug->setParam(round % 2, static_cast<float>(round % 100) / 100.0f);
                plug->getParam(round % 2);
                plug->getParamAsText(1);
                plug->setParam(-1, 0.5f);
                ++round;
            }
        });
    for (int i = 0; !done; ++i)
        plug->idle();
    audio.join();
    host.join();
    EXPECT_TRUE(alerts.fTexts.empty());
    plug.reset();
}

// The audio thread fails and traces while the message thread ticks: the queued lines and the one alert
// meet the tick's drain, and the failed instance stays silent.
TEST(InstanceThreads, AFailureOnTheAudioThreadReachesTheTickingMessageThreadOnce)
{
    qrvtest::QuilloRoot domains;
    qrvtest::AlertLog alerts;
    domains.write("app", "Params.csv",
                  "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\n"
                  "PlugWidth,float,900\nPlugHeight,float,600\n"
                  "Vol,float,0.5,%,1,1\n");
    domains.write(
        "app", "AudioBoot.lua",
        std::string(qrvtest::kSynthThroughGainBoot) +
            "calls = 0\nfunction process() calls = calls + 1 if calls == 300 then error('late') end end\n");
    auto plug = std::make_unique<cQuilloInstance>(nullptr);
    plug->prepare(0, 2, 48000, 128);
    SetTraceEnabled(true); // every process call traces its scope into the queue
    std::atomic<bool> done{false};
    std::atomic<int> loudAfterFailure{0};
    std::thread audio(
        [&]
        {
            std::vector<float> left(128), right(128);
            float* outs[2] = {left.data(), right.data()};
            cMidiEvent note = makeMidiEvent(0, 0x90, 36, 100);
            for (int i = 0; i < 1000; ++i)
            {
                plug->process(128, 0, nullptr, 2, outs, i % 50 == 0 ? 1 : 0, &note);
                if (plug->getEngine()->hasFailed() && (left[0] != 0.0f || left[127] != 0.0f))
                    ++loudAfterFailure;
            }
            done = true;
        });
    while (!done)
        plug->idle();
    audio.join();
    SetTraceEnabled(false);
    plug->idle();
    EXPECT_TRUE(plug->getEngine()->hasFailed());
    EXPECT_EQ(loudAfterFailure.load(), 0);
    ASSERT_EQ(alerts.fTexts.size(), 1u);
    EXPECT_NE(alerts.fTexts[0].find("late"), std::string::npos);
    plug.reset();
}

// Hosts save and restore from threads of their own (an AAX chunk on one, a project save on another) while
// the audio thread processes: the entries a state keeps for parameters this boot lacks meet both.
TEST(InstanceThreads, StatesKeptForMissingParametersAreTakenAndGivenFromTwoHostThreads)
{
    qrvtest::QuilloRoot domains;
    qrvtest::AlertLog alerts;
    auto plug = bootSynthThroughGain(domains, "Vol,float,0.5,%,1,1\n");
    ASSERT_NE(plug->getEngine(), nullptr);
    PlugWrap::tStateMap base;
    plug->getState(base);
    std::atomic<bool> done{false};
    std::atomic<int> kept{0};
    std::thread audio = playNotes(*plug, 1000, done);
    std::thread restore(
        [&]
        {
            for (int round = 0; !done; ++round)
            {
                PlugWrap::tStateMap state = base;
                state["Kit_Level"] = std::to_string(round % 10);
                state["Kit_Pan" + std::to_string(round % 3)] = "0.5";
                plug->setState(state);
            }
        });
    std::thread save(
        [&]
        {
            while (!done)
            {
                PlugWrap::tStateMap state;
                plug->getState(state);
                if (state.count("Kit_Level"))
                    ++kept;
            }
        });
    audio.join();
    restore.join();
    save.join();
    EXPECT_GT(kept.load(), 0);
    EXPECT_TRUE(alerts.fTexts.empty());
    plug.reset();
}

// A host restores states on its thread while the message thread creates the parameters those states keep
// entries for (a kit loaded after a restore): each parameter takes a value of a state, none is lost.
TEST(InstanceThreads, KeptEntriesApplyWhileTheirParametersJoinTheStateOnAnotherThread)
{
    qrvtest::QuilloRoot domains;
    qrvtest::AlertLog alerts;
    auto plug = bootSynthThroughGain(domains, "Vol,float,0.5,%,1,1\n");
    PlugWrap::tStateMap base;
    plug->getState(base);
    constexpr int kJoining = 200;
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread restore(
        [&]
        {
            for (int round = 0; !done; ++round)
            {
                PlugWrap::tStateMap state = base;
                for (int i = 0; i < kJoining; ++i)
                    state["Kit_P" + std::to_string(i)] = std::to_string(round % 7);
                plug->setState(state);
                PlugWrap::tStateMap taken;
                plug->getState(taken);
                ++rounds;
            }
        });
    while (rounds == 0)
        std::this_thread::yield();
    const std::shared_ptr<Model::iStore>& store = plug->getStore();
    for (int i = 0; i < kJoining; ++i)
    {
        const std::string name = "Kit_P" + std::to_string(i);
        Model::findOrCreateFloatObject(store, name.c_str(), -1.0f);
        addParamToSet(store, "State", name.c_str());
        plug->idle();
    }
    done = true;
    restore.join();
    PlugWrap::tStateMap state;
    plug->getState(state);
    for (int i = 0; i < kJoining; ++i)
    {
        const std::string name = "Kit_P" + std::to_string(i);
        const float value = store->getFloat(store->lookupId(name.c_str()));
        EXPECT_TRUE(value >= 0.0f && value <= 6.0f) << name << " = " << value;
        EXPECT_EQ(state[name], std::to_string(static_cast<int>(value))) << name;
    }
    EXPECT_TRUE(alerts.fTexts.empty());
    plug.reset();
}

// A host restores states on its own thread while the message thread ticks and the audio thread plays:
// each state call returns with the face's reaction to it in place (here the gain the state's choice
// names), whichever thread delivered it, and the face never runs on two threads at once.
TEST(InstanceThreads, EachRestoreFromAHostThreadReturnsWithTheFacesReactionInPlace)
{
    qrvtest::QuilloRoot domains;
    qrvtest::AlertLog alerts;
    domains.write("app", "GUIBoot.lua",
                  "onChange('Chosen', function() cpp:set('Vol', cpp:get('Chosen')) end)\n");
    auto plug = bootSynthThroughGain(domains, "Vol,float,0,%,,1\nChosen,float,0,,1,\n");
    ASSERT_EQ(plug->getParamName(0), "Vol");
    PlugWrap::tStateMap state;
    plug->getState(state);
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0}, late{0};
    std::thread audio = playNotes(*plug, 1000, done);
    std::thread restore(
        [&]
        {
            for (int round = 1; !done; ++round)
            {
                const float chosen = static_cast<float>(round % 4) * 0.25f;
                state["Chosen"] = std::to_string(chosen);
                plug->setState(state);
                if (plug->getParam(0) != chosen)
                    ++late;
                ++rounds;
            }
        });
    while (!done)
        plug->idle();
    audio.join();
    restore.join();
    EXPECT_GT(rounds.load(), 0);
    EXPECT_EQ(late.load(), 0) << "of " << rounds.load() << " restores";
    EXPECT_TRUE(alerts.fTexts.empty());
    plug.reset();
}
