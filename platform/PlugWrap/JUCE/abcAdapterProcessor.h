#pragma once
// The processor a host adapter drives: the framework's processor with the adapter's own road, host MIDI
// collected into a list sized once and one host buffer handed over whole with the host's pointers.
// Engine mode's processor and wrapper mode's hosted library both take it.
#include "platform/common/cMidiEvent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// Host MIDI events stored per host buffer; further events of that buffer are dropped and counted.
constexpr int kMaxHostMidiEvents = 8000;
// The prepared length when the host prepares with block size 0.
constexpr int kUnknownBlockSize = 10240;

class abcAdapterProcessor : public juce::AudioProcessor
{
public:
    // A host event goes straight into the list of the next buffer (what the framework's MIDI buffer would
    // keep of its iMaxBytes bytes); past kMaxHostMidiEvents it is dropped, counted, and false comes back.
    bool addHostMidi(const uint8_t* iBytes, int iMaxBytes, int iFrame); // [audio]
    void clearHostMidi();                                               // [audio] or while suspended
    // One host buffer with the listed MIDI; the list empties. An input and an output may be the same
    // memory. A failure writes silence. [audio]
    virtual void processHost(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut) = 0;
    // The bypass over host pointers. [audio]
    virtual void processHostBypassed(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut) = 0;
    // The adapter's lock, for work the processor starts on its own (timers) and for the editor's calls;
    // null without an adapter.
    void setHostLock(std::recursive_mutex* iLock) { fHostLock = iLock; }
    std::recursive_mutex* getHostLock() const { return fHostLock; }
    // The adapter's lock held, or nothing held without an adapter.
    std::unique_lock<std::recursive_mutex> lockHost() const
    {
        return fHostLock ? std::unique_lock<std::recursive_mutex>(*fHostLock)
                         : std::unique_lock<std::recursive_mutex>();
    }
    // The size a host makes the editor's window; 0 x 0 when unknown. Under the adapter's lock.
    virtual void getEditorSize(int& oWidth, int& oHeight)
    {
        oWidth = 0;
        oHeight = 0;
    }

    // False when the plug it drives booted without its content (an empty shell). // [any]
    virtual bool hasContent() const { return true; }
    // False when it found no kit to play. // [any]
    virtual bool hasKit() const { return true; }
    // What kept its boot or its audio script from building its graph, empty when both ran. // [any]
    virtual std::string bootError() const { return {}; }

    // The framework's road: the buffer's MIDI into the list, the buffer in place through processHost, and
    // channels beyond the outputs cleared. [audio]
    void processBlock(juce::AudioBuffer<float>& ioBuffer, juce::MidiBuffer& ioMidi) override;
    // Silence without inputs; with inputs they stay as they are. [audio]
    void processBlockBypassed(juce::AudioBuffer<float>& ioBuffer, juce::MidiBuffer& ioMidi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    // No programs: the state is the one chunk.
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
    bool silenceInProducesSilenceOut() const override { return false; }
    bool isParameterAutomatable(int) const override { return true; }
    bool isMetaParameter(int) const override { return false; }
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    // Host MIDI events dropped past kMaxHostMidiEvents since the start. // [any]
    uint64_t getDroppedMidiCount() const { return fDroppedMidi.load(); }

protected:
    // The listed events in the order of their host positions (stable), times clamped into the buffer; the
    // list empties for the next buffer. An empty buffer passes none. [audio]
    int takeHostMidi(int iNumFrames);
    cMidiEvent* hostMidi() { return fHostMidi.data(); }

private:
    // Until takeHostMidi, each event's time is the host's frame as given.
    std::array<cMidiEvent, kMaxHostMidiEvents> fHostMidi{};
    int fHostMidiCount = 0;
    std::atomic<uint64_t> fDroppedMidi{0};
    std::recursive_mutex* fHostLock = nullptr;
};
