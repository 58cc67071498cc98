#pragma once
// The host side of our AAX-style interface, as the offline host and the tests drive an effect in process:
// the host's transport and controller with values a caller sets (each transport query can be made to
// fail), and one instance of an effect's component with its render context built from the component's
// fields.
#include "platform/aax/AaxInterface.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace aax
{
// An instance that could not be made: the factory gave none, initialisation failed, no such component.
class xAaxHostError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The transport's answers; a query whose flag is false fails. [any: the fields are read under a lock]
struct cHostTransportState
{
    double fTempo = 120.0;
    bool fTempoKnown = true;
    int32_t fMeterNumerator = 4;
    int32_t fMeterDenominator = 4;
    bool fMeterKnown = true;
    bool fPlaying = false;
    bool fPlayingKnown = true;
    int64_t fNativeSampleLocation = 0;
    bool fNativeSampleLocationKnown = true;
    int64_t fSelectionStart = 0;
    bool fSelectionStartKnown = true;
    int64_t fTickPosition = 0;
    bool fTickPositionKnown = true;
    bool fLooping = false;
    int64_t fLoopStartTicks = 0;
    int64_t fLoopEndTicks = 0;
    bool fLoopKnown = true;
    eTimeCodeRate fTimeCodeRate = eTimeCodeRate::Undeclared;
    int64_t fTimeCodeOffset = 0;
    bool fTimeCodeKnown = false;
};

class cHostTransport : public iTransport
{
public:
    void set(const cHostTransportState& iState);
    cHostTransportState get() const;

    tResult getCurrentTempo(double& oBpm) override;
    tResult getCurrentMeter(int32_t& oNumerator, int32_t& oDenominator) override;
    tResult isTransportPlaying(bool& oPlaying) override;
    tResult getCurrentNativeSampleLocation(int64_t& oSamples) override;
    tResult getTimelineSelectionStartPosition(int64_t& oSamples) override;
    tResult getCurrentTickPosition(int64_t& oTicks) override;
    tResult getCurrentLoopPosition(bool& oLooping, int64_t& oStartTicks, int64_t& oEndTicks) override;
    tResult getTimeCodeInfo(eTimeCodeRate& oRate, int64_t& oOffsetFrames) override;

private:
    mutable std::mutex fMutex;
    cHostTransportState fState;
};

// What an instance reported to the host's automation, in order.
struct cAutomationEvent
{
    enum class eKind
    {
        Touch,
        Set,
        Release
    } fKind = eKind::Set;
    std::string fId;
    double fValue = 0.0;
    bool operator==(const cAutomationEvent&) const = default;
};

class cHostController : public iHostController
{
public:
    cHostController(double iSampleRate, eStemFormat iInput, eStemFormat iOutput);

    tResult getSampleRate(double& oRate) override;
    tResult getInputStemFormat(eStemFormat& oFormat) override;
    tResult getOutputStemFormat(eStemFormat& oFormat) override;
    tResult setSignalLatency(int32_t iSamples) override;
    // Recorded in order; the instance may report from any thread, the audio thread included. A report
    // does not allocate once reserveAutomation made room (the recording stops when the room is full).
    tResult touchParameter(const std::string& iId) override;
    tResult setParameterNormalisedValue(const std::string& iId, double iValue) override;
    tResult releaseParameter(const std::string& iId) override;

    void setSampleRate(double iRate);
    int32_t signalLatency() const;
    void reserveAutomation(size_t iEvents);
    std::vector<cAutomationEvent> takeAutomation();

private:
    void record(cAutomationEvent::eKind iKind, const std::string& iId, double iValue);

    mutable std::mutex fMutex;
    double fSampleRate;
    eStemFormat fInput;
    eStemFormat fOutput;
    int32_t fLatency = 0;
    // With room reserved, the first fAutomationCount slots are the reports (their texts keep their room);
    // without, every report is appended.
    std::vector<cAutomationEvent> fAutomation;
    size_t fAutomationRoom = 0;
    size_t fAutomationCount = 0;
};

// One instance of an effect's component: its effect-parameters object (made by the descriptor's factory
// and initialised with this host's controller and transport), its private data and render context.
class cHostedAaxEffect
{
public:
    // The instance of component iComponent at the host's rate, its stems in the component's formats. The
    // descriptor outlives the instance.
    // xAaxHostError when the component is missing, the factory gives none or a call fails.
    cHostedAaxEffect(const cEffectDescriptor& iEffect, double iSampleRate, int iComponent = 0);
    ~cHostedAaxEffect();
    cHostedAaxEffect(const cHostedAaxEffect&) = delete;
    cHostedAaxEffect& operator=(const cHostedAaxEffect&) = delete;

    cEffectParameters& parameters() { return *fParameters; }
    cHostController& controller() { return fController; }
    cHostTransport& transport() { return fTransport; }
    const cComponentDescriptor& component() const { return fComponent; }
    // The main input's channels; the main output's plus every aux stem's.
    int numInputs() const { return fNumIn; }
    int numOutputs() const { return fNumOut; }
    // Sets the bypass parameter (the one bound to the port), whose state the host writes into the port
    // before each call; a host change of its value through parameters() does the same. [any]
    void setBypass(bool iBypass);
    // The host resets the prepared state (resetFieldData).
    tResult reset() { return fParameters->resetFieldData(); }

    // One call of the component's procedure for this instance: iIn numInputs() pointers, oOut
    // numOutputs(), the packets as given (time stamps as the host stamped them). Does not allocate once
    // a call of as many packets has run. [audio]
    void render(int32_t iFrames, float* const* iIn, float* const* oOut,
                const std::vector<cMidiPacket>& iMidi);

    // Several instances of one component in a single call of its procedure. [audio]
    struct cJob
    {
        cHostedAaxEffect* fEffect = nullptr;
        int32_t fFrames = 0;
        float* const* fIn = nullptr;
        float* const* fOut = nullptr;
        const std::vector<cMidiPacket>* fMidi = nullptr;
    };
    static void renderTogether(const std::vector<cJob>& iJobs);

    // The effect's GUI view connected to this instance (made by the descriptor's factory), or null when
    // it has none. Its contents and then the view go before this instance, as a host deletes them: the view
    // holds the instance's editor. Message thread.
    std::unique_ptr<cEffectGUI> makeGUI();

private:
    // The context fields for a call: pointers into this instance's storage.
    void fillContext(int32_t iFrames, float* const* iIn, float* const* oOut,
                     const std::vector<cMidiPacket>* iMidi);

    const cComponentDescriptor& fComponent;
    tEffectGUIFactory fGUIFactory = nullptr;
    cHostController fController;
    cHostTransport fTransport;
    std::unique_ptr<cEffectParameters> fParameters;
    int fNumIn = 0;
    int fNumOut = 0;
    int32_t fFrames = 0;
    std::vector<uint8_t> fPrivateData;
    // Every data-in port's bytes, each at its own offset; the bypass port's at fBypassPort (-1: none).
    std::vector<uint8_t> fPort;
    std::vector<size_t> fPortOffsets;
    int32_t fBypassPort = -1;
    std::string fBypassId;
    cMidiStream fStream;
    cMidiNode fNode;
    std::vector<void*> fFields;
    cRenderContext fContext;
};
} // namespace aax
