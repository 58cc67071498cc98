#pragma once
// The framework processor of engine mode: turns the host adapters' processor calls into calls on the
// plug (the reboot proxy over the instance) and serves the plug as its host. A host buffer of any length
// reaches the plug whole, with the host's own channel pointers: the engine's 64-frame re-blocking is the
// one place that splits it.
#include "platform/PlugWrap/JUCE/abcAdapterProcessor.h"
#include "platform/PlugWrap/iPlug.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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

class JuceWrapFilter : public abcAdapterProcessor,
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
    double getTailLengthSeconds() const override { return 30.0; }
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    void getStateInformation(juce::MemoryBlock& oData) override;
    void setStateInformation(const void* iData, int iSize) override;

    // The legacy parameter and channel interface, which the adapters call by index.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
    const juce::String getInputChannelName(int iIndex) const override;
    const juce::String getOutputChannelName(int iIndex) const override;
    bool isInputChannelStereoPair(int iIndex) const override;
    bool isOutputChannelStereoPair(int iIndex) const override;
    int getNumParameters() override;
    const juce::String getParameterName(int iIndex) override;
    float getParameter(int iIndex) override; // [any]
    const juce::String getParameterText(int iIndex) override;
    void setParameter(int iIndex, float iValue) override; // [any]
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

    // The road of a host adapter, on the audio thread under the callback lock: the buffer with the listed
    // MIDI and, when it changed, the host's transport.
    void processHost(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut) override; // [audio]
    // The bypass over host pointers: silence without inputs, else each input passes to its output.
    void processHostBypassed(int iNumFrames, int iNumIn, float** iIn, int iNumOut,
                             float** oOut) override; // [audio]
    // The plug's size.
    void getEditorSize(int& oWidth, int& oHeight) override;

    // For the adapters and tests.
    PlugWrap::iPlug* getPlug() const { return fPlug.get(); }
    bool hasContent() const override { return fPlug && fPlug->hasContent(); }                     // [any]
    bool hasKit() const override { return fPlug && fPlug->hasKit(); }                             // [any]
    std::string bootError() const override { return fPlug ? fPlug->bootError() : std::string(); } // [any]
    int getPreparedLength() const { return fBufferLength; }

    // Channel i pairs with a neighbour of the same name; with exactly two channels they always pair.
    static bool isStereoPair(int iIndex, int iCount, const std::function<std::string(int)>& iName);

private:
    // The host's transport for a buffer of iNumFrames when it changed, else null. // [audio]
    const PlugWrap::cTransport* followTransport(int iNumFrames);

    std::unique_ptr<PlugWrap::iPlug> fPlug;
    cTransportRecord fTransport;
    PlugWrap::cTransport fTransportChange;
    uint64_t fDroppedMidiTraced = 0;
    double fSampleRate = 44100.0;
    int fBufferLength = 0;
};
