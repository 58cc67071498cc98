#pragma once
// One complete plug-in: its model store, boot script environment, audio engine and GUI manager, and the
// process-wide globals. The constructor boots synchronously on the message thread and never throws; a
// failed boot leaves a partly booted instance that answers every host call without its missing parts.
#include "engine/LuaWithModel/iHardCodedLuaListener.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "engine/Gui/BroadcastQueue.h"
#include "engine/Gui/cGGUI.h"
#include "engine/Gui/cKeptState.h"
#include "engine/Gui/cPerformanceCounter.h"
#include "engine/Gui/cModelHistory.h"
#include "engine/Quillo/iAudioEngine.h"
#include "engine/Gui/iQuilloInstance.h"
#include "platform/PlugWrap/iPlug.h"
#include "platform/common/Model/cFloatWrap.h"
#include "platform/common/Model/iObserver.h"
#include "platform/common/OmxThreads.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class iQuilloGlobals;

// The settle loop gives up after this many rounds that still found work (scripts feeding each other).
constexpr int kMaxSettleRounds = 10000;

class cQuilloInstance : public iQuilloInstance,
                        public PlugWrap::iPlug,
                        public Model::iObserver,
                        public iHardCodedLuaListener
{
public:
    explicit cQuilloInstance(PlugWrap::iHost* iHost);
    ~cQuilloInstance() override;

    // iPlug
    bool hasEditor() override;
    PlugWrap::iGUI* createGUI(PlugWrap::iHostGUI* iHostGUI) override;
    std::string getName() override;
    int getWidth() override;
    int getHeight() override;
    int getParamCount() override;
    std::string getParamName(int iIndex) override;
    float getParamDefault(int iIndex) override;
    int getInChannelCount() override;
    int getOutChannelCount() override;
    std::string getInChannelName(int iIndex) override;
    std::string getOutChannelName(int iIndex) override;
    int getLatency() override { return iAudioEngine::kLatencyFrames; }
    float getParam(int iIndex) override;
    std::string getParamAsText(int iIndex) override;
    void setParam(int iIndex, float iValue) override; // [any]
    void prepare(int iNumIn, int iNumOut, double iSampleRate, int iBlockSize) override;
    void setNonRealtime(bool iNonRealtime) override; // [any]
    // A failure writes silence, latches the engine silent until the next prepare and raises one alert
    // through the message thread. // [audio]
    void process(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut, int iMidiCount,
                 cMidiEvent* iMidi, const PlugWrap::cTransport* iTransport) override;
    using PlugWrap::iPlug::process;
    void getState(PlugWrap::tStateMap& oState) override;
    // Applies the state, then settles the face as the boot does: what its scripts load for the state (the
    // chosen groove) is in place when the call returns, for a host that renders at once. // [any]
    void setState(const PlugWrap::tStateMap& iState) override;
    void idle() override;
    bool hasContent() override { return fHasContent.load(); } // [any]
    bool hasKit() override;                                   // [any]
    std::string bootError() override;                         // [any]

    // iQuilloInstance
    void beginEdit(int iModelId) override;
    void pushAutomationToHost() override;
    std::string getWrapperType() override;
    void endEdit(int iModelId) override;
    std::shared_ptr<Block::iBlockFactory> getBlockFactory() override;
    cKeptState& getKeptState() override { return fKeptState; } // [any]

    void objectChanged(int iId, int iUserId) override; // [any]
    void proc(const std::string& iName, const Diluculum::LuaValueList& iParams,
              Diluculum::LuaValueList& oResults) override;

    // For tools and tests.
    const std::shared_ptr<Model::iStore>& getStore() const { return fStore; }
    iAudioEngine* getEngine() const { return fEngine.get(); }
    iGGUI* getGUI() const { return fGUI.get(); }
    bool hasBootScript() const { return fBootLua != nullptr; }
    int getSettleRounds() const { return fSettleRounds; }
    const cPerformanceCounter& getProcessTime() const { return fProcessTime; }

    // "%" "sdb" "kdb" "lhz" or any other style. // [any]
    static std::string formatParamText(float iValue, const std::string& iStyle);

private:
    void doBoot(PlugWrap::iHost* iHost);
    // Delivers until one round finds nothing pending, or gives up after kMaxSettleRounds; returns the
    // rounds it took.
    int settle(const char* iWhat, const std::function<int()>& iDeliverPending);
    // The face's part of the settle loop, run by the thread that applied a state. // [any]
    void settleFace();
    // Copies the mirrored parameters' values into the automation-mirror backup.
    void backUpAutomationMirror();
    // "CurrentLogFile": the log's name in the logs folder, which its first line may settle after the boot.
    void publishLogFile();
    // Applies "model_trace_monitor", saving it into the user settings when asked.
    void applyModelTraceMonitor(bool iSave);
    // Reports the exposed parameter's value to the host as its edit state asks.
    void reportToHost(int iIndex);
    // What observers on the audio thread left for the message thread: host reports, the monitor's save.
    void runAudioThreadRequests();
    // The index, or -1 when no parameter is exposed; out-of-range indexes count as 0.
    int exposedIndex(int iIndex) const;
    int findExposedIndex(int iModelId) const;
    float getFloat(const char* iName, float iMissing) const;

    cQuilloBroadcastCallback fBroadcastCallback;
    std::shared_ptr<iQuilloGlobals> fGlobals;
    std::shared_ptr<Model::iStore> fStore;
    std::shared_ptr<Model::iObserverHandle> fImmediateHandle;
    std::shared_ptr<Model::iObserverHandle> fDeferredHandle;
    std::shared_ptr<iLuaWithModel> fBootLua;
    std::atomic<bool> fHasContent{false}; // the boot found its scripts and finished
    std::string fBootFailure;             // why the boot stopped; set before the instance is published
    uint64_t fLogFileChanges = 0;         // the log's path changes "CurrentLogFile" has seen
    std::unique_ptr<iAudioEngine> fEngine;
    std::unique_ptr<iGGUI> fGUI;
    // The face runs on one thread at a time: the message thread's idle, or a host thread whose state call
    // settles it. The adapters make both calls, and the editor's, under their own lock, which comes first;
    // a tool or host without one relies on this. Never taken on the audio thread.
    OmxThreads::Mutex fFaceMutex;
    // How deep the face's work is on the thread holding fFaceMutex; under it.
    int fFaceDepth = 0;
    std::vector<float> fAutomationMirrorBackup;
    // What the last state (the host's or the GUI's) named that this boot could not apply.
    cKeptState fKeptState;
    // "Set_State" grew on the audio thread: the message thread's idle applies what joined it.
    std::atomic<bool> fKeptStatePending{false};
    std::vector<int> fHostExposedParamIdToModelId;
    std::vector<std::string> fHostExposedNames;
    std::vector<std::string> fHostTextStyles;
    std::vector<bool> fEditGestures;
    // Per exposed parameter: changed on the audio thread, not yet reported to the host.
    std::unique_ptr<std::atomic<bool>[]> fPendingHostReports;
    std::atomic<bool> fHostReportsPending{false};
    std::atomic<bool> fTraceMonitorPending{false};
    cPerformanceCounter fProcessTime;
    int fMeasurePerformanceId = -1;
    cModelHistory fProcessTimeHistory;
    Model::cFloatWrap fBlockAutomationFromHost;
    Model::cFloatWrap fAlwaysPushAutomationToHost;
    PlugWrap::iHost* fHost = nullptr;
    int fSettleRounds = 0;
};
