// The instance's construction, boot sequence with its settle loop, and teardown.
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/Quillo/ExceptionAlert.h"
#include "engine/Quillo/cQuilloInstance.h"

#include "platform/audio/KVSampler/SamplerMakers.h"
#include "engine/Gui/QuickDebug.h"
#include "engine/Gui/TraceTextSlots.h"
#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/QuilloGlobals/cQuilloGlobals.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "engine/QuilloResources/ResourceNames.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/QueuedLog.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/ParamSets.h"
#include "platform/common/StringUtils.h"
#include "platform/common/cCsvTable.h"

#include <juce_core/juce_core.h>

#include <new>

namespace
{
constexpr int kDefaultStoreSize = 10000;
} // namespace

// Registers the broadcast listener only when a message manager already exists, because
// getInstanceWithoutCreating never makes one. The destructor deregisters it under the same
// condition.
cQuilloInstance::cQuilloInstance(PlugWrap::iHost* iHost)
{
    if (auto* messages = juce::MessageManager::getInstanceWithoutCreating())
        messages->registerBroadcastListener(&fBroadcastCallback);
    // Any exception from doBoot is caught here, so the constructor itself never throws. Members
    // that doBoot assigned before the throw keep their values, and those it never reached stay
    // empty.
    try
    {
        doBoot(iHost);
    }
    catch (...)
    {
        // Kept for the hosts' own lines, which would otherwise guess at the cause.
        fBootFailure = "the boot failed: " + currentExceptionText();
        // The first text prefixes the exception's message; the second is used when the exception
        // carries no readable text.
        alertCurrentException("cQuilloInstance::doBoot() FAILED! exception: ",
                              "cQuilloInstance::doBoot() FAILED!unknown exception");
    }
}

// The model store and the globals must outlive everything built on them, so the bound wraps and
// histories are released before the parts, and the store goes almost last.
cQuilloInstance::~cQuilloInstance()
{
    QRV_TRACE_SCOPE("cQuilloInstance::~cQuilloInstance");
    // What the audio thread left in the log queue is written before the instance goes.
    DrainQueuedLog();
    // Both wraps were bound to fStore in doBoot, so they are unbound while the store still exists.
    fAlwaysPushAutomationToHost.unbind();
    fBlockAutomationFromHost.unbind();
    // The history was initialised against fStore in doBoot, so it is released before the store.
    fProcessTimeHistory.release();
    fEditGestures.clear();
    fHostTextStyles.clear();
    fHostExposedNames.clear();
    fHostExposedParamIdToModelId.clear();
    fAutomationMirrorBackup.clear();
    // Each part goes before the parts it uses.
    fGUI.reset();
    QRV_TRACE("cQuilloInstance: released the GUI manager");
    fEngine.reset();
    QRV_TRACE("cQuilloInstance: released the audio engine");
    fBootLua.reset();
    QRV_TRACE("cQuilloInstance: released the boot environment");
    // Both observer handles were made by fStore, so they are dropped before the store is reset.
    fDeferredHandle.reset();
    fImmediateHandle.reset();
    fStore.reset();
    QRV_TRACE("cQuilloInstance: released the store");
    // The store came from fGlobals->createModelStore, so the globals are released after it.
    fGlobals.reset();
    QRV_TRACE("cQuilloInstance: released the globals");
    if (auto* messages = juce::MessageManager::getInstanceWithoutCreating())
        messages->deregisterBroadcastListener(&fBroadcastCallback);
}

// The result is relative when the log lies under the logs folder: with a folder "/a/logs/" and a
// log "/a/logs/x.log", "CurrentLogFile" becomes "x.log". fLogFileChanges records which path change
// this value reflects.
void cQuilloInstance::publishLogFile()
{
    fLogFileChanges = GetLogFileChanges();
    // The log file relative to the logs folder; the whole path when it lies elsewhere, empty without one.
    // Without a log file the logs folder may have no place either (no HOME): it is not asked for then.
    std::string logFile = GetLogFile();
    const std::string logsFolder =
        logFile.empty()
            ? std::string()
            : UTF8FromWideString(fGlobals->getIOResourceInstance()->getResourcePath("logs", nullptr));
    if (!logsFolder.empty() && logFile.compare(0, logsFolder.size(), logsFolder) == 0)
        logFile = logFile.substr(logsFolder.size());
    const int id = Model::findOrCreateStringObject(fStore, "CurrentLogFile", logFile.c_str());
    fStore->setString(id, logFile.c_str(), -1);
}

// The steps depend on their order: the globals, then the store, then the store objects that the
// scripts read, then the observers, the boot script, the engine and GUI, and finally the settle
// loop.
void cQuilloInstance::doBoot(PlugWrap::iHost* iHost)
{
    fHost = iHost;
    // The sampler before the first globals object, so the globals this boot builds play kits.
    InstallSamplerMakers();
    fGlobals = getQuilloGlobals();

    bool trace = false;
    if (fGlobals->resourceExists("user", "Settings/do_trace.txt", false))
    {
        SetTraceEnabled(true);
        QRV_TRACE("\nVERBOSE TRACING DUE TO ON do_trace.txt\n");
        trace = true;
    }

    // The capacity changes only for a positive integer: "20000" gives 20000, while "0", "-5" or
    // "abc" keep kDefaultStoreSize.
    int storeSize = kDefaultStoreSize;
    if (fGlobals->resourceExists("app", "MaxModelObjects.txt", true))
    {
        std::string text;
        fGlobals->getTextResource("app", "MaxModelObjects.txt", true, text);
        int32_t size = 0;
        if (StringToInt(text, size) && size > 0)
            storeSize = size;
    }
    // The store is created with its capacity fixed before any object is added to it.
    fStore = fGlobals->createModelStore(storeSize);

    // The version file is named after the product, so a product "X" reads "X.version". When the
    // file is missing, "Version" holds an empty string.
    const std::string versionFile = std::string(getProductName()) + ".version";
    std::string version;
    if (fGlobals->resourceExists("app", versionFile.c_str(), true))
        fGlobals->getTextResource("app", versionFile.c_str(), true, version);
    Model::findOrCreateStringObject(fStore, "Version", version.c_str());

    // This needs both fStore and fGlobals, so it cannot run earlier.
    publishLogFile();

    Model::findOrCreateStringObject(fStore, "BinaryISA", "x64");
    QRV_TRACE("BinaryISA: %s", "x64");
    Model::findOrCreateStringObject(fStore, "Platform", "linux");
    // PlatformISA follows the pointer size of this build, while BinaryISA is always written as
    // "x64".
    const char* platformIsa = sizeof(void*) == 8 ? "x64" : "x86";
    Model::findOrCreateStringObject(fStore, "PlatformISA", platformIsa);
    QRV_TRACE("PlatformISA: %s", platformIsa);

    SetBuildInfoText(std::string("\nQuillo Boot\n") + getProductName() + "\nVersion: " + version +
                     "\nBuilt on " + __DATE__ + "\n" +
                     juce::SystemStats::getOperatingSystemName().toStdString() +
                     "\nBinaryISA: x64\nPlatformISA: " + platformIsa + "\n");

    std::string monitor;
    if (fGlobals->resourceExists("user", "Settings/model_trace_monitor.txt", false))
        fGlobals->getTextResource("user", "Settings/model_trace_monitor.txt", false, monitor);
    Model::findOrCreateStringObject(fStore, "model_trace_monitor", monitor.c_str());
    if (!monitor.empty())
        applyModelTraceMonitor(false);

    // Each quick-debug slot gets a float and a string object (QuickDebug0, QuickDebugText0 and so
    // on), seeded from the slot's current values.
    for (int i = 0; i < kNumQuickDebugSlots; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof name, "QuickDebug%d", i);
        Model::findOrCreateFloatObject(fStore, name, getQuickDebugValue(i));
        std::snprintf(name, sizeof name, "QuickDebugText%d", i);
        Model::findOrCreateStringObject(fStore, name, getQuickDebugText(i));
    }

    const int bigDebugId = Model::findOrCreateFloatObject(fStore, "big_debug", 0.0f);
    if (fGlobals->resourceExists("user", "Settings/big_debug.txt", false))
    {
        std::string text;
        fGlobals->getTextResource("user", "Settings/big_debug.txt", false, text);
        // Only a leading '1' turns the flag on: "10" gives 1.0, while " 1" or an empty file gives
        // 0.0.
        fStore->setFloat(bigDebugId, !text.empty() && text[0] == '1' ? 1.0f : 0.0f);
    }
    // Creates traceText1 through traceText9, each seeded with its own name as its text.
    for (int i = 1; i <= 9; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof name, "traceText%d", i);
        Model::findOrCreateStringObject(fStore, name, name);
    }
    // The value is read back from the store rather than from the file, so an already existing
    // big_debug set to 1 also installs the hook.
    if (fStore->getFloat(bigDebugId) == 1.0f)
        SetLogCallback(traceOutputHook, nullptr);

    std::vector<int32_t> exposed;
    const int exposedSetId = fStore->lookupId("Set_HostExposed");
    // Without a "Set_HostExposed" object no parameter is exposed, and every per-parameter vector
    // below stays empty.
    if (exposedSetId != -1)
        Model::readParamSet(fStore, exposedSetId, exposed);

    fImmediateHandle = fStore->createObserverHandle(this, true);
    fDeferredHandle = fStore->createObserverHandle(this, false);

    fPendingHostReports = std::make_unique<std::atomic<bool>[]>(exposed.size());
    // The five vectors grow in step, so index j in each refers to the same host parameter. The
    // listener's user id j lets objectChanged map a change back to that index; the control objects
    // below use negative ids so they never collide with j.
    for (size_t j = 0; j < exposed.size(); ++j)
    {
        const int id = exposed[j];
        fHostExposedNames.push_back(fStore->idToName(id));
        fHostExposedParamIdToModelId.push_back(id);
        fAutomationMirrorBackup.push_back(0.0f);
        std::string style;
        fGlobals->getAttributeString(fStore, id, "HostTextStyle", style, nullptr);
        fHostTextStyles.push_back(style);
        fEditGestures.push_back(false);
        fStore->addListener(fImmediateHandle, id, static_cast<int>(j), nullptr);
    }

    // The product name joins "Set_State" only when the object is first created, so it is appended
    // once.
    if (fStore->lookupId("StateProductName") == -1)
    {
        const int id = Model::findOrCreateStringObject(fStore, "StateProductName", getProductName());
        Model::appendIntsToBlob(fStore, Model::findOrCreateStringObject(fStore, "Set_State", ""), {id});
    }
    Model::findOrCreateFloatObject(fStore, "SetStateCounter", 0.0f);
    Model::findOrCreateFloatObject(fStore, "SetStateDamaged", 0.0f);
    Model::findOrCreateFloatObject(fStore, "Standalone", 0.0f);
    Model::findOrCreateStringObject(fStore, "BinaryName",
                                    fGlobals->getIOResourceInstance()->getHostExecutableName());
    // Without a host, "CommandLine" is an empty string.
    Model::findOrCreateStringObject(fStore, "CommandLine",
                                    fHost ? fHost->getStandaloneAppName().c_str() : "");
    Model::findOrCreateFloatObject(fStore, "RELEASE_BUILD", 1.0f);
    Model::findOrCreateStringObject(fStore, "PluginName", getProductName());
    Model::findOrCreateStringObject(fStore, "PluginManufacturer", getManufacturerName());
    Model::findOrCreateStringObject(fStore, "OnlineInstallerName", getOnlineInstallerName());

    fStore->addListener(fImmediateHandle,
                        Model::findOrCreateFloatObject(fStore, "do_trace", trace ? 1.0f : 0.0f), -100,
                        nullptr);
    fStore->addListener(fImmediateHandle, Model::findOrCreateFloatObject(fStore, "reboot", 0.0f), -101,
                        nullptr);
    fStore->addListener(fImmediateHandle, Model::nameToIdThrowOnFail(fStore, "model_trace_monitor"), -103,
                        nullptr);
    // A parameter created later (a kit loaded after a state came) joins the state set: the entry a state
    // kept for it applies then.
    if (const int stateSetId = fStore->lookupId("Set_State"); stateSetId != -1)
        fStore->addListener(fImmediateHandle, stateSetId, -104, nullptr);
    fMeasurePerformanceId = Model::findOrCreateFloatObject(fStore, "MeasurePerformance", 0.0f);
    // MeasurePerformance listens on the deferred handle, unlike the immediate-handle listeners
    // above.
    fStore->addListener(fDeferredHandle, fMeasurePerformanceId, -102, nullptr);

    // Keeps 128 entries, each starting at 0.
    fProcessTimeHistory.init(fStore, "MeasuredProcessTimeHistory", 128, 0.0f);

    // The Lua environment is created whether or not Boot.lua exists.
    fBootLua = createLuaWithModelConnection(fStore, fGlobals, this, nullptr, true);
    // The boot script sets up what native code cannot: it runs before the engine and the GUI. Without
    // it the instance is an empty shell; the globals have said where they looked.
    const bool bootScript = fGlobals->resourceExists("app", "Boot.lua", true);
    if (bootScript)
    {
        std::string text;
        fGlobals->getTextResource("app", "Boot.lua", true, text);
        fBootLua->doString(text);
    }

    int userId = -1;
    std::string forumName;
    const std::string userDomain = std::string(getOnlineInstallerName()) + "/user";
    if (fGlobals->resourceExists(userDomain.c_str(), "user.csv", true))
    {
        std::string text;
        fGlobals->getTextResource(userDomain.c_str(), "user.csv", true, text);
        const cCsvTableT<char> table(text.c_str(), static_cast<int>(text.size()), ',', '"', '\r', '\n');
        // When the file exists but has no cell, the id is 0; when the file is missing, it stays
        // -1. For a first row "123,Name", UserId is 123 and the forum name is "Name".
        userId = table.GetNumRows() > 0 && table.GetNumColumns() > 0 ? AsciiToInt(table.GetString(0, 0)) : 0;
        if (table.GetNumRows() > 0 && table.GetNumColumns() > 1)
            forumName = table.GetString(0, 1);
    }
    Model::findOrCreateFloatObject(fStore, "UserId", static_cast<float>(userId));
    Model::findOrCreateStringObject(fStore, "UserForumNameCached", forumName.c_str());

    // The engine and the GUI both receive this same pair of handles.
    std::shared_ptr<Model::iObserverHandle> blockHandleA = fStore->createObserverHandle(this, false);
    std::shared_ptr<Model::iObserverHandle> blockHandleB = fStore->createObserverHandle(this, false);
    // Each part becomes visible only once its init has run: a failure leaves it missing, not half made.
    // Their boot scripts' errors are alerts a host without an open editor only logs: the first editor
    // shows them again.
    cUnseenAlerts bootAlerts;
    std::unique_ptr<iAudioEngine> engine(AudioEngine_createInstance());
    engine->init(fStore, blockHandleA, blockHandleB);
    // fEngine is set only after init returns, so a throwing init leaves it null and bootError then
    // reports fBootFailure alone.
    fEngine = std::move(engine);
    auto gui = std::make_unique<cGGUI>();
    gui->init(fStore, blockHandleA, blockHandleB, this);
    // The collected alerts are handed over only when a window exists.
    if (gui->getWindow())
        gui->getWindow()->keepUnseenBootAlerts(bootAlerts.take());
    fGUI = std::move(gui);

    // The automation controls are bound after the engine and GUI inits.
    fBlockAutomationFromHost.bind(
        fStore, Model::findOrCreateFloatObject(fStore, "BlockAutomationFromHost", 0.0f), nullptr, 0, nullptr);
    fAlwaysPushAutomationToHost.bind(
        fStore, Model::findOrCreateFloatObject(fStore, "AlwaysPushAutomationToHost", 0.0f), nullptr, 0,
        nullptr);

    // Each round sums what the engine, the boot script, the GUI and the deferred dispatch still
    // have pending. If the first round returns 3 and the second 0, fSettleRounds becomes 2.
    fSettleRounds = settle("boot",
                           [this]
                           {
                               int pending = fEngine->getPendingWorkCount();
                               pending += fBootLua->sendNotifications();
                               pending += fGUI->getPendingWorkCount();
                               return pending + fStore->dispatchNotifications(fDeferredHandle);
                           });
    // This is reached only when nothing threw, so a failed boot leaves fHasContent false.
    fHasContent.store(bootScript);
    QRV_TRACE("Creating cQuilloInstance");
    QRV_TRACE("Testing QRV_TRACE: %s %d, %f", "testing", 1, 2.0);
}

// An exception caught in the constructor takes precedence, then the engine's own boot error; with
// neither, or with no engine, the result is empty.
std::string cQuilloInstance::bootError()
{
    if (!fBootFailure.empty())
        return fBootFailure;
    return fEngine ? fEngine->getBootError() : std::string();
}

bool cQuilloInstance::hasKit()
{
    const auto globals = std::dynamic_pointer_cast<cQuilloGlobals>(fGlobals);
    // When the globals are not a cQuilloGlobals, the answer is true; otherwise it is true only
    // when some kit piece ids exist.
    return !globals || !globals->getKitPieceIds().empty();
}

int cQuilloInstance::settle(const char* iWhat, const std::function<int()>& iDeliverPending)
{
    // Rounds count from 1, so a first delivery that finds nothing returns 1.
    for (int rounds = 1;; ++rounds)
    {
        const int pending = iDeliverPending();
        if (pending == 0)
            return rounds;
        // When rounds reaches kMaxSettleRounds and work is still pending, the loop stops, logs the
        // count that was left, and returns kMaxSettleRounds as though it had finished.
        if (rounds == kMaxSettleRounds)
        {
            LogMessage(
                "cQuilloInstance: %s settle loop stopped after %d rounds with %d notifications pending",
                iWhat, kMaxSettleRounds, pending);
            return rounds;
        }
    }
}
