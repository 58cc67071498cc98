/*
 * Runs cPlugWrapRebootProxy first over fake instances that log to a shared journal, then over real
 * instances made by createPlug. A reboot is requested through the current instance's host pointer
 * and carried out on the next idle tick, which boots a new instance and, by mode, replays the
 * recorded prepare and the old instance's state. Replaced instances wait in a list and are freed
 * by a later idle only once the host has completed a process, has stopped processing, or has left
 * any host call still running in them.
 */
#include "engine/Quillo/cPlugWrapRebootProxy.h"

#include "engine/Gui/cGGUI.h"
#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/Quillo/createPlug.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "tests/plugwrap/PlugWrapTestSupport.h"
#include "tests/plugwrap/RebootProxyFakes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using qrvtest::cFakeInstance;
using qrvtest::cRecordingHostGUI;
using qrvtest::journal;
using qrvtest::liveInstances;

using tProxy = cPlugWrapRebootProxy<cFakeInstance>;

class RebootProxy : public ::testing::Test
{
protected:
    RebootProxy()
    {
        // The journal is shared by every test, and resetting the count makes the instance the
        // proxy boots below "fake 1" again.
        journal().clear();
        cFakeInstance::sCount = 0;
        // Building the proxy boots the first instance, so each test starts with one live instance.
        fProxy = std::make_unique<tProxy>(&fHost);
    }
    ~RebootProxy() override
    {
        fProxy.reset();
        // Destroying the proxy frees every instance, waiting ones included; this check catches
        // leaks in every test of the fixture.
        EXPECT_EQ(liveInstances(), 0);
    }
    // A zero-frame process still counts as a completed process, which lets the next idle free
    // waiting instances.
    void processOnce() { fProxy->process(0, 0, nullptr, 0, nullptr, 0, nullptr); }
    void reboot(int iMode)
    {
        // The request goes through the instance's own host, which is the proxy, as a script inside
        // the instance would make it.
        fProxy->getCurrentInstance().fHost->requestReboot(iMode);
        // Cleared after the request, so the journal holds only what the reboot's tick writes.
        journal().clear();
        fProxy->idle();
    }

    qrvtest::RecordingHost fHost;
    std::unique_ptr<tProxy> fProxy;
};

using tJournal = std::vector<std::string>;

struct ModeCase
{
    int mode;
    bool prepared;
    tJournal expected; // at the reboot's tick
};

// Names the case in test listings (the default is the object's bytes).
void PrintTo(const ModeCase& iCase, std::ostream* oStream)
{
    *oStream << "mode " << iCase.mode << (iCase.prepared ? ", prepared" : "");
}

class RebootProxyMode : public RebootProxy, public testing::WithParamInterface<ModeCase>
{
};

TEST_P(RebootProxyMode, ReplaysPrepareAndStateByMode)
{
    // Only prepared cases record a prepare, so the replay shows up as "prepare 2" with the same
    // arguments.
    if (GetParam().prepared)
        fProxy->prepare(2, 2, 48000, 512);
    reboot(GetParam().mode);
    EXPECT_EQ(journal(), GetParam().expected);
    // Every mode in the table boots a second instance, which becomes current.
    EXPECT_EQ(fProxy->getName(), "fake 2");
}

// Mode 5 boots alone, 1 adds the prepare replay, 3 adds both prepare and the state taken from
// instance 1; -7 and 4 replay the state without a prepare here.
INSTANTIATE_TEST_SUITE_P(
    Modes, RebootProxyMode,
    testing::Values(ModeCase{5, false, {"boot 2"}}, ModeCase{1, true, {"boot 2", "prepare 2: 2 2 48000 512"}},
                    ModeCase{3, true, {"boot 2", "prepare 2: 2 2 48000 512", "setState 2 from 1"}},
                    ModeCase{-7, false, {"boot 2", "setState 2 from 1"}},
                    ModeCase{4, false, {"boot 2", "setState 2 from 1"}}));

TEST_F(RebootProxy, WindowModeWithoutEditorMakesNothing)
{
    // Mode 2 changes only the window, and with no editor open nothing is booted, so "fake 1" stays
    // current.
    reboot(2);
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(fProxy->getName(), "fake 1");
}

TEST_F(RebootProxy, TheLastRequestBeforeATickWins)
{
    // This request is overwritten by reboot(1) before any tick, so no setState appears.
    fProxy->getCurrentInstance().fHost->requestReboot(3);
    reboot(1);
    EXPECT_EQ(journal(), (tJournal{"boot 2"}));
    journal().clear();
    fProxy->idle();
    EXPECT_TRUE(journal().empty()) << "one reboot only";
}

TEST_F(RebootProxy, ReplacedInstancesWaitTogetherForACompletedProcess)
{
    // Without a process in between, instance 1 and then instance 2 go to the waiting list and
    // instance 3 is booted.
    reboot(1);
    reboot(1);
    EXPECT_EQ(journal(), (tJournal{"boot 3"})) << "a second reboot frees nothing yet";
    EXPECT_EQ(fProxy->getWaitingCount(), 2u);
    // Idle ticks alone free nothing: all three instances stay live until the host processes.
    for (int tick = 0; tick < 3; ++tick)
        fProxy->idle();
    EXPECT_EQ(liveInstances(), 3);
    processOnce();
    journal().clear();
    fProxy->idle();
    // One tick after the process frees both waiting instances, in the order they were replaced.
    EXPECT_EQ(journal(), (tJournal{"gone 1", "gone 2"}));
    EXPECT_EQ(fProxy->getWaitingCount(), 0u);
}

// A host that does not process for now has left the replaced instance: it goes by the next tick, whether
// the host suspended before or after the reboot, or resumed (prepared) since.
struct cQuietCase
{
    const char* fName;
    std::function<void(tProxy&)> fBefore; // before the reboot's tick
    std::function<void(tProxy&)> fAfter;  // after it
};

// Lists each quiet case by its name.
void PrintTo(const cQuietCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class RebootProxyQuietHost : public RebootProxy, public testing::WithParamInterface<cQuietCase>
{
};

TEST_P(RebootProxyQuietHost, ReleasesTheReplacedInstanceAtTheNextTick)
{
    // Prepare and process first, so the proxy sees a host that was processing when the reboot
    // came.
    fProxy->prepare(2, 2, 48000, 512);
    processOnce();
    GetParam().fBefore(*fProxy);
    reboot(1);
    GetParam().fAfter(*fProxy);
    fProxy->idle();
    // Only the new instance is left after a single tick, whichever quiet step the case takes.
    EXPECT_EQ(liveInstances(), 1);
    EXPECT_EQ(fProxy->getWaitingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, RebootProxyQuietHost,
    testing::Values(cQuietCase{"suspended before", [](tProxy& p) { p.suspend(); }, [](tProxy&) {}},
                    cQuietCase{"suspended after", [](tProxy&) {}, [](tProxy& p) { p.suspend(); }},
                    cQuietCase{"prepared after", [](tProxy&) {},
                               [](tProxy& p) { p.prepare(2, 2, 44100, 256); }}));

TEST_F(RebootProxy, AResumedHostThatHasNotProcessedSinceTheRebootKeepsTheInstance)
{
    // Suspend then prepare again before the reboot: the host is resumed yet has not processed,
    // unlike the "prepared after" case, whose prepare follows the reboot.
    fProxy->prepare(2, 2, 48000, 512);
    fProxy->suspend();
    fProxy->prepare(2, 2, 48000, 512);
    reboot(1);
    for (int tick = 0; tick < 3; ++tick)
        fProxy->idle();
    // Three ticks without a process leave instance 1 waiting.
    EXPECT_EQ(fProxy->getWaitingCount(), 1u);
}

TEST_F(RebootProxy, AnInstanceAHostCallIsStillInWaitsUntilTheCallLeaves)
{
    bool ran = false;
    // The hook runs while getParam is inside instance 1, so the reboot, process and tick all
    // happen during that host call.
    cFakeInstance::sInsideGetParam = [&]
    {
        reboot(1);
        processOnce();
        fProxy->idle();
        // Instance 1 is kept despite the completed process, because the getParam call has not yet
        // returned from it.
        EXPECT_EQ(liveInstances(), 2) << "the instance this call is in stays";
        ran = true;
    };
    fProxy->getParam(0);
    ASSERT_TRUE(ran);
    journal().clear();
    fProxy->idle();
    // Once the call has left, the next tick frees instance 1.
    EXPECT_EQ(journal(), (tJournal{"gone 1"}));
}

// The host switches between real-time and offline rendering while a reboot sets up the new instance
// (from its audio thread, say): the instance that plays next renders as the host asked last.
TEST_F(RebootProxy, AModeTheHostSetsDuringARebootReachesTheNewInstance)
{
    for (bool offline : {true, false})
    {
        // Starts in the opposite mode, so only the switch made from inside setState can give the
        // expected value.
        fProxy->setNonRealtime(!offline);
        // The switch lands while the new instance is being set up by mode 3, between its boot and
        // its becoming current.
        cFakeInstance::sInsideSetState = [&] { fProxy->setNonRealtime(offline); };
        reboot(3);
        EXPECT_EQ(fProxy->getCurrentInstance().fNonRealtime, offline) << offline;
    }
}

TEST_F(RebootProxy, AnEditorMovesToTheNewInstanceAndTheOldWindowWaits)
{
    cRecordingHostGUI hostGUI;
    // Opening an editor makes instance 1 a window, which mode 2 can then rebuild.
    std::unique_ptr<PlugWrap::iGUI> editor(fProxy->createGUI(&hostGUI));
    reboot(2);
    // The GUI-only reboot repaints at instance 1's width without booting anything.
    EXPECT_EQ(journal(), (tJournal{"repaint 0 0 101 50"}));
    reboot(3);
    // Mode 3 boots instance 2, moves its state over, and the editor repaints at the new instance's
    // width.
    EXPECT_EQ(journal(), (tJournal{"boot 2", "setState 2 from 1", "repaint 0 0 102 50"}));
    processOnce();
    journal().clear();
    fProxy->idle();
    // After the process, the tick closes both windows left by instance 1, one from each reboot,
    // and then frees instance 1 itself.
    EXPECT_EQ(journal(), (tJournal{"window gone 1", "window gone 1", "gone 1"}));
    journal().clear();
    editor.reset();
    // Closing the editor closes the window that now belongs to instance 2.
    EXPECT_EQ(journal(), (tJournal{"window gone 2"}));
}

// A host may free the plug before the editor handle it made: the handle then reports to nobody (ASan).
TEST_F(RebootProxy, AnEditorHandleOutlivingTheProxyCallsNothingGone)
{
    cRecordingHostGUI hostGUI;
    std::unique_ptr<PlugWrap::iGUI> editor(fProxy->createGUI(&hostGUI));
    // Freeing the proxy frees its instances while the editor handle lives on.
    fProxy.reset();
    EXPECT_EQ(liveInstances(), 0);
    journal().clear();
    // Input on the orphaned handle must not reach any freed instance.
    editor->mouseMove(1.0f, 2.0f);
    editor.reset();
    // Only the handle's own window closing is logged; nothing reaches the freed proxy.
    EXPECT_EQ(journal(), (tJournal{"window gone 1"}));
}

TEST_F(RebootProxy, HostCallsAreForwardedBothWays)
{
    fProxy->setParam(0, 0.25f);
    EXPECT_EQ(fProxy->getParam(0), 0.25f);
    // Width 101 and latency 64 come from the fake instance through the proxy.
    EXPECT_EQ(fProxy->getWidth(), 101);
    EXPECT_EQ(fProxy->getLatency(), 64);
    PlugWrap::iHost& asHost = *fProxy;
    // Calls from the instance side go out to the outer host, which records them in fCalls.
    asHost.beginEditParam(3);
    asHost.endEditParam(3);
    EXPECT_EQ(fHost.fCalls, (std::vector<std::string>{"begin 3", "end 3"}));
    EXPECT_EQ(asHost.getWrapperType(), "VST");
    tProxy hostless(nullptr);
    // With no outer host the proxy reports its own wrapper type.
    EXPECT_EQ(static_cast<PlugWrap::iHost&>(hostless).getWrapperType(), "cPlugWrapRebootProxy");
}

class CreatePlug : public qrvtest::PlugFixture
{
};

TEST_F(CreatePlug, AScriptRebootKeepsTheStateAndThePrepare)
{
    writeParams();
    std::unique_ptr<PlugWrap::iPlug> plug(createPlug(&fHost));
    auto& proxy = static_cast<cPlugWrapRebootProxy<cQuilloInstance>&>(*plug);
    plug->prepare(0, 2, 48000, 256);
    auto store = proxy.getCurrentInstance().getStore();
    store->setFloat(store->lookupId("Vol"), 0.125f);
    // Writing the reboot parameter from the store requests a mode 3 reboot, carried out by the
    // next idle.
    store->setFloat(store->lookupId("reboot"), 3.0f);
    plug->idle();
    auto newStore = proxy.getCurrentInstance().getStore();
    ASSERT_NE(newStore, store);
    EXPECT_EQ(newStore->getFloat(newStore->lookupId("Vol")), 0.125f);
    // The old instance waits until the process below completes.
    EXPECT_EQ(proxy.getWaitingCount(), 1u);
    std::vector<float> left(256), right(256);
    float* outs[] = {left.data(), right.data()};
    plug->process(256, 0, nullptr, 2, outs, 0, nullptr);
    plug->idle();
    EXPECT_EQ(proxy.getWaitingCount(), 0u);
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

// A GUI-only reboot with an editor open: the replaced editor handle goes, the editor stays live on the
// same window.
TEST_F(CreatePlug, AWindowRebootWithAnEditorOpenKeepsTheWindowOpen)
{
    writeParams();
    std::unique_ptr<PlugWrap::iPlug> plug(createPlug(&fHost));
    auto& proxy = static_cast<cPlugWrapRebootProxy<cQuilloInstance>&>(*plug);
    plug->prepare(0, 2, 48000, 256);
    cRecordingHostGUI hostGUI;
    std::unique_ptr<PlugWrap::iGUI> editor(plug->createGUI(&hostGUI));
    auto store = proxy.getCurrentInstance().getStore();
    store->setFloat(store->lookupId("reboot"), 2.0f);
    plug->idle();
    std::vector<float> left(256), right(256);
    float* outs[] = {left.data(), right.data()};
    plug->process(256, 0, nullptr, 2, outs, 0, nullptr);
    // The tick after the process frees the replaced editor handle while the window stays open on
    // the same instance.
    plug->idle(); // the replaced handle goes here
    EXPECT_EQ(proxy.getWaitingCount(), 0u);
    auto* gui = dynamic_cast<cGGUI*>(proxy.getCurrentInstance().getGUI());
    ASSERT_NE(gui, nullptr);
    EXPECT_TRUE(gui->getWindow()->isOpen());
    EXPECT_EQ(gui->getLiveProxyCount(), 1);
    editor->mouseMove(3, 7);
    // Mouse input through the editor still lands in the store taken before the reboot, a GUI-only
    // reboot keeping that store.
    EXPECT_EQ(store->getFloat(store->lookupId("MousePosChange")), 5007.0f);
    editor.reset();
    EXPECT_FALSE(gui->getWindow()->isOpen());
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

// Offline rendering reaches the engine's "NonRealtime" (what the sampler reads) and stays across a reboot.
// The editor closes before the audio side has run since a GUI-only reboot: the replaced handle still
// waits, yet the window must close with the editor, or idle would repaint through a gone host GUI.
TEST_F(CreatePlug, AnEditorClosedBeforeTheRebootSettledClosesTheWindow)
{
    writeParams();
    std::unique_ptr<PlugWrap::iPlug> plug(createPlug(&fHost));
    auto& proxy = static_cast<cPlugWrapRebootProxy<cQuilloInstance>&>(*plug);
    auto hostGUI = std::make_unique<cRecordingHostGUI>();
    std::unique_ptr<PlugWrap::iGUI> editor(plug->createGUI(hostGUI.get()));
    auto store = proxy.getCurrentInstance().getStore();
    store->setFloat(store->lookupId("reboot"), 2.0f);
    plug->idle();
    editor.reset();
    // The host GUI is freed as well, so any later repaint through it would touch freed memory.
    hostGUI.reset();
    auto* gui = dynamic_cast<cGGUI*>(proxy.getCurrentInstance().getGUI());
    ASSERT_NE(gui, nullptr);
    EXPECT_FALSE(gui->getWindow()->isOpen());
    EXPECT_EQ(gui->getLiveProxyCount(), 0);
    // This tick must not repaint through the freed host GUI.
    plug->idle();
}

TEST_F(CreatePlug, OfflineRenderingReachesTheEngineAndOutlivesAReboot)
{
    writeParams();
    std::unique_ptr<PlugWrap::iPlug> plug(createPlug(&fHost));
    auto& proxy = static_cast<cPlugWrapRebootProxy<cQuilloInstance>&>(*plug);
    auto nonRealtime = [&]
    {
        const auto& store = proxy.getCurrentInstance().getStore();
        return store->getFloat(store->lookupId("NonRealtime"));
    };
    EXPECT_EQ(nonRealtime(), 0.0f);
    plug->setNonRealtime(true);
    // The engine's "NonRealtime" follows the host's call at once.
    EXPECT_EQ(nonRealtime(), 1.0f);
    auto store = proxy.getCurrentInstance().getStore();
    store->setFloat(store->lookupId("reboot"), 1.0f);
    plug->idle();
    ASSERT_NE(proxy.getCurrentInstance().getStore(), store);
    // The new instance booted by mode 1 receives the offline mode.
    EXPECT_EQ(nonRealtime(), 1.0f);
    plug->setNonRealtime(false);
    EXPECT_EQ(nonRealtime(), 0.0f);
}

class CreatePlugGlobals : public CreatePlug, public testing::WithParamInterface<int>
{
};

TEST_P(CreatePlugGlobals, OnlyModeFourBootsOnNewGlobals)
{
    writeParams();
    std::unique_ptr<PlugWrap::iPlug> plug(createPlug(&fHost));
    const std::shared_ptr<iQuilloGlobals> before = getQuilloGlobals();
    auto& proxy = static_cast<cPlugWrapRebootProxy<cQuilloInstance>&>(*plug);
    auto store = proxy.getCurrentInstance().getStore();
    store->setFloat(store->lookupId("Vol"), 0.125f);
    store->setFloat(store->lookupId("reboot"), static_cast<float>(GetParam()));
    plug->idle();
    auto newStore = proxy.getCurrentInstance().getStore();
    ASSERT_NE(newStore, store);
    EXPECT_EQ(newStore->getFloat(newStore->lookupId("Vol")), 0.125f) << "the state comes along";
    // The globals are replaced only for mode 4; mode 3 boots on the same ones.
    EXPECT_EQ(getQuilloGlobals() != before, GetParam() == 4);
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, CreatePlugGlobals, testing::Values(3, 4));
} // namespace
