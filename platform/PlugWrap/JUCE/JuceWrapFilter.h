#pragma once
// The framework processor of engine mode: turns the host adapters' processor calls into calls on the
// plug (the reboot proxy over the instance) and serves the plug as its host.
#include "platform/PlugWrap/iPlug.h"
#include "platform/common/cMidiEvent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Host MIDI events stored per host buffer; further events of that buffer are dropped and counted.
constexpr int kMaxHostMidiEvents = 8000;
// The output buffer's length when the host prepares with block size 0.
constexpr int kUnknownBlockSize = 10240;

// The fields of the host's position that the plug-in follows.
struct cTransportRecord
{
    double bpm = 120.0;
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
    int64_t timeInSamples = 0;
    double timeInSeconds = 0.0;
    double editOriginTime = 0.0;
    double ppqPosition = 0.0;
    double ppqPositionOfLastBarStart = 0.0;
    int frameRate = 0;
    bool isPlaying = false;
    bool isRecording = false;
    double ppqLoopStart = 0.0;
    double ppqLoopEnd = 0.0;
    bool isLooping = false;
    bool operator==(const cTransportRecord&) const = default;
};

class JuceWrapFilter : public juce::AudioProcessor,
                       public juce::ChangeBroadcaster,
                       public PlugWrap::iHost,
                       public juce::Timer
{
public:
    JuceWrapFilter();
    // Over the plug the function makes with this processor as its host (tests give their own).
    explicit JuceWrapFilter(const std::function<PlugWrap::iPlug*(PlugWrap::iHost*)>& iMakePlug);
    ~JuceWrapFilter() override;

    const juce::String getName() const override;
    void prepareToPlay(double iSampleRate, int iBlockSize) override;
    void releaseResources() override;
    // Kept by the framework and passed on to the plug-in. // [any]
    void setNonRealtime(bool iNonRealtime) noexcept override;
    void processBlock(juce::AudioBuffer<float>& ioBuffer, juce::MidiBuffer& ioMidi) override; // [audio]
    void processBlockBypassed(juce::AudioBuffer<float>& ioBuffer,
                              juce::MidiBuffer& ioMidi) override; // [audio]
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return 30.0; }
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& oData) override;
    void setStateInformation(const void* iData, int iSize) override;

    // The legacy parameter and channel interface, which the adapters call by index.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
    const juce::String getInputChannelName(int iIndex) const override;
    const juce::String getOutputChannelName(int iIndex) const override;
    bool isInputChannelStereoPair(int iIndex) const override;
    bool isOutputChannelStereoPair(int iIndex) const override;
    bool silenceInProducesSilenceOut() const override { return false; }
    int getNumParameters() override;
    const juce::String getParameterName(int iIndex) override;
    float getParameter(int iIndex) override; // [any]
    const juce::String getParameterText(int iIndex) override;
    void setParameter(int iIndex, float iValue) override; // [any]
    bool isParameterAutomatable(int) const override { return true; }
    bool isMetaParameter(int) const override { return false; }
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    // iHost
    void beginEditParam(int iIndex) override;
    void setEditParam(int iIndex, float iValue) override;
    void endEditParam(int iIndex) override;
    std::string getWrapperType() override;
    std::string getStandaloneAppName() override;
    void requestReboot(int) override {}

    // Ticks idle under the adapter's lock, so a tick never overlaps a dispatcher call.
    void timerCallback() override;
    void setHostLock(std::recursive_mutex* iLock) { fHostLock = iLock; }

    // For the adapters and tests.
    PlugWrap::iPlug* getPlug() const { return fPlug.get(); }
    int getPreparedLength() const { return fBufferLength; }
    // Host MIDI events dropped past kMaxHostMidiEvents since the start. // [any]
    uint64_t getDroppedMidiCount() const { return fDroppedMidi.load(); }
    // Host MIDI an adapter dropped before the processor saw it, counted and traced with the processor's.
    void countDroppedMidi(uint64_t iCount) { fDroppedMidi.fetch_add(iCount); } // [audio]

    // Channel i pairs with a neighbour of the same name; with exactly two channels they always pair.
    static bool isStereoPair(int iIndex, int iCount, const std::function<std::string(int)>& iName);

private:
    void followTransport(int iNumFrames); // [audio]
    // Runs the plug over [iStart, iStart + iNumFrames) of the host buffer with the MIDI of that stretch.
    void processPiece(juce::AudioBuffer<float>& ioBuffer, int iStart, int iNumFrames, int iMidiBegin,
                      int iMidiEnd); // [audio]

    std::unique_ptr<PlugWrap::iPlug> fPlug;
    cTransportRecord fTransport;
    std::array<cMidiEvent, kMaxHostMidiEvents> fHostMidi{};
    std::array<int, kMaxHostMidiEvents> fHostMidiFrames{};
    std::atomic<uint64_t> fDroppedMidi{0};
    uint64_t fDroppedMidiTraced = 0;
    double fSampleRate = 44100.0;
    juce::HeapBlock<float> fOutput;
    size_t fOutputElements = 0;
    int fBufferLength = 0;
    std::vector<float*> fOutputChannels;
    std::vector<float*> fInputChannels;
    std::recursive_mutex* fHostLock = nullptr;
};
