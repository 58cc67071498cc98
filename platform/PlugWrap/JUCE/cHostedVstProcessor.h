#pragma once
// The processor of wrapper mode: the sibling engine library, loaded as a VST 2.4 plug-in, presented to
// the host adapters as a processor of 0 inputs and 16 outputs. Its parameters, names, latency, state
// chunk and MIDI pass through unchanged; its callbacks are answered from the outer host (rate, block size,
// time) or passed outward (automation, edit gestures, a latency change). Reports the sibling makes on a
// thread of its own reach the outer host on the message thread.
#include "platform/PlugWrap/JUCE/abcAdapterProcessor.h"
#include "platform/common/LockFree.h"
#include "platform/common/SeqLock.h"
#include "platform/vst24/cHostedEffect.h"
#include "platform/vst24/cPluginLibrary.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class cHostedVstProcessor : public abcAdapterProcessor, private vst24::iHostCallbacks, private juce::Timer
{
public:
    static constexpr int kNumOutputs = 16;
    // Reports from the sibling's own threads waiting for the message thread; more are dropped and counted.
    static constexpr int kHostReportCapacity = 1024;

    // Loads the library at iPath and opens its effect; xPluginLoadError when it cannot be hosted. Message
    // thread.
    explicit cHostedVstProcessor(const std::string& iPath);
    ~cHostedVstProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double iSampleRate, int iBlockSize) override;
    void releaseResources() override;
    // The sibling reads the process level from here when its processing starts: a change tells it to
    // start again, so it reads the new one. // [any]
    void setNonRealtime(bool iNonRealtime) noexcept override;
    void processHost(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut) override; // [audio]
    // The base behaviour: outputs cleared, there are no inputs. [audio]
    void processHostBypassed(int iNumFrames, int iNumIn, float** iIn, int iNumOut,
                             float** oOut) override; // [audio]
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    // The sibling's editor inside a window of ours, when the sibling has one.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return fHosted.hasEditor(); }
    // The sibling's answers to our own canDo: one that does not know it has its content and its kit.
    bool hasContent() const override;
    bool hasKit() const override;
    // Only whether its boot or its audio script failed crosses the interface: the sibling has logged the
    // error.
    std::string bootError() const override;
    // The sibling's editor rectangle.
    void getEditorSize(int& oWidth, int& oHeight) override
    {
        oWidth = 0;
        oHeight = 0;
        fHosted.editGetRect(oWidth, oHeight);
    }
    // The sibling's chunk bytes unchanged, so a state moves between the modes.
    void getStateInformation(juce::MemoryBlock& oData) override;
    void setStateInformation(const void* iData, int iSize) override;

    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
    const juce::String getInputChannelName(int) const override { return {}; }
    const juce::String getOutputChannelName(int iIndex) const override;
    bool isInputChannelStereoPair(int) const override { return false; }
    bool isOutputChannelStereoPair(int iIndex) const override;
    int getNumParameters() override;
    const juce::String getParameterName(int iIndex) override;
    float getParameter(int iIndex) override; // [any]
    const juce::String getParameterText(int iIndex) override;
    void setParameter(int iIndex, float iValue) override; // [any]
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    // Passes the sibling's queued reports (automation, edit gestures) to the outer host in their order.
    // Message thread; the timer calls it.
    void deliverHostReports();
    // Reports dropped on a full queue since the start. // [any]
    uint64_t getDroppedHostReports() const { return fDroppedReports.load(); }

    // For tests.
    const vst24::cHostedEffect& hosted() const { return fHosted; }

private:
    intptr_t hostCallback(vst24::AEffect* iEffect, int32_t iOpcode, int32_t iIndex, intptr_t iValue,
                          void* iPtr,
                          float iOpt) override; // [any]
    // Closes the sibling's effect and lets go of its library; once.
    void closeSibling();
    // A report of the sibling's for the outer host, held for the message thread.
    struct cHostReport
    {
        int32_t fOpcode;
        int32_t fIndex;
        float fValue;
    };
    // The outer play head's position as a record: false when the outer host gives none. [audio]
    bool readPlayHead(vst24::VstTimeInfo& oTime);
    // The time the sibling asks for: on the thread inside processHost its own record, elsewhere a copy of
    // the last one published (per thread and instance), null when there is none or none could be taken. //
    // [any]
    const vst24::VstTimeInfo* currentTime();
    // Automation or an edit gesture: straight on from the processing thread, from the message thread
    // after what waits; from any other thread into the queue. // [any]
    void reportToHost(const cHostReport& iReport);
    void sendToHost(const cHostReport& iReport);
    void timerCallback() override { deliverHostReports(); }
    // One stretch of at most the prepared length, its events already cut to it. [audio]
    void processStretch(int iStart, int iNumFrames, int iNumOut, float** oOut, cMidiEvent* iMidi, int iCount);

    std::unique_ptr<vst24::cPluginLibrary> fLibrary;
    vst24::cHostedEffect fHosted;
    std::atomic<double> fSampleRate{44100.0};
    std::atomic<int> fBlockSize{1024};
    bool fResumed = false;
    // Sized at prepare: the prepared length, silence for the sibling's inputs, room for the outputs the
    // host buffer lacks, and the pointer arrays.
    int fLength = 0;
    std::vector<float> fSilence;
    std::vector<float> fSpare;
    std::vector<float*> fInputs;
    std::vector<float*> fOutputs;
    // The time of the current host buffer: written and read only by the thread inside processHost, which
    // also publishes it for the others.
    struct cPublishedTime
    {
        vst24::VstTimeInfo fTime;
        int32_t fValid;
    };
    vst24::VstTimeInfo fTime{};
    bool fTimeValid = false;
    cSeqLock<cPublishedTime> fPublishedTime;
    std::atomic<std::thread::id> fProcessingThread{};
    // The copies handed to the other threads, one per thread: the sibling reads its answer after the call
    // returns. Map nodes stay put while another thread's copy is added. Kept in the instance rather than
    // per thread, so that the library's thread-locals stay small enough for the static block.
    std::mutex fTimeCopiesMutex;
    std::map<std::thread::id, cPublishedTime> fTimeCopies;
    cLockFreeFifo<cHostReport> fReports{kHostReportCapacity};
    std::atomic<uint64_t> fDroppedReports{0};

    friend void unloadSiblingLibraries();
};

// At the library's unload: the sibling effects of instances a host never closed (a scanner's) are
// closed all the same, so the sibling's threads stop.
void unloadSiblingLibraries();
