#pragma once
// The plug-in as the host sees it: forwards every call to the current instance and can replace that
// instance at run time (a script's reboot request), carrying the host's prepare, the state and an open
// editor over. The host sees one uninterrupted plug-in.
//
// Replaced instances and windows wait in a list until the first tick after the audio thread has shown it
// left them (a process call completed, or a prepare came, since the last swap; or the host is suspended)
// and while no call from another host thread is inside any instance; then they go together, so a reboot
// can never free an instance some thread is still in.
#include "engine/Quillo/QuilloShutdown.h"
#include "engine/Gui/cGGUI.h"
#include "platform/PlugWrap/iGUI.h"
#include "platform/PlugWrap/iPlug.h"
#include "platform/common/OmxThreads.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

template <class tInstance>
class cPlugWrapRebootProxy : public PlugWrap::iPlug,
                             public PlugWrap::iHost,
                             public iPlugWrapRebootProxy_Callbacks
{
public:
    // Boots the first instance with this proxy as its host.
    explicit cPlugWrapRebootProxy(PlugWrap::iHost* iHostOfProxy) : fHost(iHostOfProxy)
    {
        fCurrentInstance = std::make_shared<tInstance>(this);
        fCurrentPlug.store(fCurrentInstance.get());
    }
    ~cPlugWrapRebootProxy() override
    {
        // An editor handle the host frees after the plug reports to nobody.
        if (fGUIProxy)
            fGUIProxy->detach();
        fGUIProxy = nullptr;
        fPreviousGUI.clear();
        fPreviousInstance.clear();
        fCurrentPlug.store(nullptr);
        fCurrentInstance.reset();
    }

    // iPlug
    bool hasEditor() override
    {
        return forward([](PlugWrap::iPlug& p) { return p.hasEditor(); });
    }
    PlugWrap::iGUI* createGUI(PlugWrap::iHostGUI* iHostGUI) override
    {
        fHostGUI = iHostGUI;
        fCurrentGUI.reset(fCurrentInstance->createGUI(iHostGUI));
        auto* proxy = new cGUIProxy(this, fCurrentGUI);
        fGUIProxy = proxy;
        return proxy;
    }
    std::string getName() override
    {
        return forward([](PlugWrap::iPlug& p) { return p.getName(); });
    }
    int getWidth() override
    {
        return forward([](PlugWrap::iPlug& p) { return p.getWidth(); });
    }
    int getHeight() override
    {
        return forward([](PlugWrap::iPlug& p) { return p.getHeight(); });
    }
    int getParamCount() override
    {
        return forward([](PlugWrap::iPlug& p) { return p.getParamCount(); });
    }
    std::string getParamName(int iIndex) override
    {
        return forward([=](PlugWrap::iPlug& p) { return p.getParamName(iIndex); });
    }
    float getParamDefault(int iIndex) override
    {
        return forward([=](PlugWrap::iPlug& p) { return p.getParamDefault(iIndex); });
    }
    int getInChannelCount() override
    {
        return forward([](PlugWrap::iPlug& p) { return p.getInChannelCount(); });
    }
    int getOutChannelCount() override
    {
        return forward([](PlugWrap::iPlug& p) { return p.getOutChannelCount(); });
    }
    std::string getInChannelName(int iIndex) override
    {
        return forward([=](PlugWrap::iPlug& p) { return p.getInChannelName(iIndex); });
    }
    std::string getOutChannelName(int iIndex) override
    {
        return forward([=](PlugWrap::iPlug& p) { return p.getOutChannelName(iIndex); });
    }
    int getLatency() override
    {
        return forward([](PlugWrap::iPlug& p) { return p.getLatency(); });
    }
    float getParam(int iIndex) override
    {
        return forward([=](PlugWrap::iPlug& p) { return p.getParam(iIndex); });
    }
    std::string getParamAsText(int iIndex) override
    {
        return forward([=](PlugWrap::iPlug& p) { return p.getParamAsText(iIndex); });
    }
    void setParam(int iIndex, float iValue) override
    {
        forward([=](PlugWrap::iPlug& p) { p.setParam(iIndex, iValue); });
    }
    void prepare(int iNumIn, int iNumOut, double iSampleRate, int iBlockSize) override
    {
        {
            OmxThreads::MutexLock lock(fPrepareMutex);
            fPrepareRecord = {iNumIn, iNumOut, iSampleRate, iBlockSize, true};
        }
        forward([=](PlugWrap::iPlug& p) { p.prepare(iNumIn, iNumOut, iSampleRate, iBlockSize); });
        // No call runs during a prepare: every later one finds the instance current now.
        fSuspended.store(false);
        fProcessCount.fetch_add(1);
    }
    void suspend() override // [any]
    {
        fSuspended.store(true);
    }
    void setNonRealtime(bool iNonRealtime) override // [any]
    {
        fNonRealtime.store(iNonRealtime);
        forward([=](PlugWrap::iPlug& p) { p.setNonRealtime(iNonRealtime); });
    }
    void process(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut, int iMidiCount,
                 cMidiEvent* iMidi, const PlugWrap::cTransport* iTransport) override // [audio]
    {
        fCurrentPlug.load()->process(iNumFrames, iNumIn, iIn, iNumOut, oOut, iMidiCount, iMidi, iTransport);
        fProcessCount.fetch_add(1);
    }
    using PlugWrap::iPlug::process;
    void getState(PlugWrap::tStateMap& oState) override
    {
        forward([&](PlugWrap::iPlug& p) { p.getState(oState); });
    }
    void setState(const PlugWrap::tStateMap& iState) override
    {
        forward([&](PlugWrap::iPlug& p) { p.setState(iState); });
    }
    void idle() override
    {
        fCurrentInstance->idle();
        performPendingReboot();
    }
    bool hasContent() override // [any]
    {
        return forward([](PlugWrap::iPlug& p) { return p.hasContent(); });
    }
    bool hasKit() override // [any]
    {
        return forward([](PlugWrap::iPlug& p) { return p.hasKit(); });
    }
    std::string bootError() override // [any]
    {
        return forward([](PlugWrap::iPlug& p) { return p.bootError(); });
    }

    virtual void reboot()
    {
        const int mode = fRebootMode.load();
        if (mode == 2)
        {
            if (editorOpen())
                replaceWindow(*fCurrentInstance);
            fProcessCount.exchange(0);
            return;
        }
        PlugWrap::tStateMap state;
        if (mode != 1 && mode != 5)
            fCurrentInstance->getState(state);
        // Other instances of the process, and this one until the swap, still play from the old globals.
        if (mode == 4)
            shutdownQuillo(eQuilloShutdown_Release);
        auto instance = std::make_shared<tInstance>(this);
        const cPrepareRecord prepared = prepareRecord();
        if (prepared.fPrepared)
            instance->prepare(prepared.fNumIn, prepared.fNumOut, prepared.fSampleRate, prepared.fBlockSize);
        applyNonRealtime(*instance);
        if (!state.empty())
            instance->setState(state);
        if (editorOpen())
            replaceWindow(*instance);
        fPreviousInstance.push_back(std::move(fCurrentInstance));
        fCurrentInstance = std::move(instance);
        fCurrentPlug.exchange(fCurrentInstance.get());
        // A host that switched modes since told only the instance it just replaced.
        applyNonRealtime(*fCurrentInstance);
        fProcessCount.exchange(0);
    }
    virtual void performPendingReboot()
    {
        if (fRebootRequested.exchange(false))
            reboot();
        if ((fProcessCount.load() > 0 || fSuspended.load()) && fCallsInFlight.load() == 0)
        {
            fPreviousGUI.clear();
            fPreviousInstance.clear();
        }
    }

    // iHost, as the instance sees it
    void beginEditParam(int iIndex) override
    {
        if (fHost)
            fHost->beginEditParam(iIndex);
    }
    void setEditParam(int iIndex, float iValue) override
    {
        if (fHost)
            fHost->setEditParam(iIndex, iValue);
    }
    void endEditParam(int iIndex) override
    {
        if (fHost)
            fHost->endEditParam(iIndex);
    }
    std::string getWrapperType() override { return fHost ? fHost->getWrapperType() : "cPlugWrapRebootProxy"; }
    std::string getStandaloneAppName() override { return fHost ? fHost->getStandaloneAppName() : ""; }
    void requestReboot(int iMode) override // [any]
    {
        fRebootMode.store(iMode);
        fRebootRequested.store(true);
    }

    // iPlugWrapRebootProxy_Callbacks
    void guiClosed() override
    {
        fGUIProxy = nullptr;
        fCurrentGUI.reset();
        // A handle replaced by a reboot belonged to this editor too: kept, it would hold the window open
        // over the gone editor. Only the previous instance has to wait for the audio side.
        fPreviousGUI.clear();
    }

    // For tests.
    tInstance& getCurrentInstance() { return *fCurrentInstance; }
    size_t getWaitingCount() const { return fPreviousInstance.size() + fPreviousGUI.size(); }

private:
    struct cPrepareRecord
    {
        int fNumIn = 0;
        int fNumOut = 0;
        double fSampleRate = 44100.0;
        int fBlockSize = 64;
        bool fPrepared = false;
    };

    // Counts the call as in flight while it is inside the instance it found. // [any]
    template <class tCall> auto forward(tCall&& iCall)
    {
        struct cInFlight
        {
            explicit cInFlight(std::atomic<int32_t>& iCount) : fCount(iCount) { fCount.fetch_add(1); }
            ~cInFlight() { fCount.fetch_sub(1); }
            std::atomic<int32_t>& fCount;
        } inFlight(fCallsInFlight);
        return iCall(*fCurrentPlug.load());
    }
    // Hands the host's mode on until it stays the same across the call. // [any]
    void applyNonRealtime(tInstance& iInstance)
    {
        bool applied = false;
        do
        {
            applied = fNonRealtime.load();
            iInstance.setNonRealtime(applied);
        } while (applied != fNonRealtime.load());
    }
    bool editorOpen() const { return fGUIProxy != nullptr && fCurrentGUI != nullptr; }
    void replaceWindow(tInstance& iInstance)
    {
        fPreviousGUI.push_back(std::move(fCurrentGUI));
        fCurrentGUI.reset(iInstance.createGUI(fHostGUI));
        fGUIProxy->setTarget(fCurrentGUI);
        if (fHostGUI)
            fHostGUI->repaint(0, 0, iInstance.getWidth(), iInstance.getHeight());
    }
    cPrepareRecord prepareRecord()
    {
        OmxThreads::MutexLock lock(fPrepareMutex);
        return fPrepareRecord;
    }

    std::atomic<PlugWrap::iPlug*> fCurrentPlug{nullptr};
    std::shared_ptr<tInstance> fCurrentInstance;
    std::vector<std::shared_ptr<tInstance>> fPreviousInstance;
    std::shared_ptr<PlugWrap::iGUI> fCurrentGUI;
    std::vector<std::shared_ptr<PlugWrap::iGUI>> fPreviousGUI;
    std::atomic<int32_t> fProcessCount{0};
    std::atomic<int32_t> fCallsInFlight{0};
    PlugWrap::iHost* fHost;
    cGUIProxy* fGUIProxy = nullptr;
    PlugWrap::iHostGUI* fHostGUI = nullptr;
    std::atomic<bool> fRebootRequested{false};
    std::atomic<int> fRebootMode{1};
    std::atomic<bool> fNonRealtime{false};
    // Between the host's suspend and its next prepare nothing processes.
    std::atomic<bool> fSuspended{false};
    // The project's mutex, so a test's no-allocation scope sees it taken where nothing may wait.
    OmxThreads::Mutex fPrepareMutex;
    cPrepareRecord fPrepareRecord;
};
