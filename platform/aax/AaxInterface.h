#pragma once
// Our own small interface between an AAX-style effect and its host: how the library describes its effects,
// the effect-parameters object a host instantiates (parameters, chunks, notifications), what the host
// offers the instance (its controller and its transport, each query able to fail), the render context the
// native procedure gets per instance, and the GUI view. Nothing here is a binary interface any host
// loads: the offline host and the tests drive it in process (cHostedAaxEffect is the host side).
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace aax
{
// Four-character ids, as 'qaKV' reads: the first character in the highest byte.
using tFourCC = uint32_t;
constexpr tFourCC fourCC(const char (&iText)[5])
{
    return (static_cast<tFourCC>(static_cast<uint8_t>(iText[0])) << 24) |
           (static_cast<tFourCC>(static_cast<uint8_t>(iText[1])) << 16) |
           (static_cast<tFourCC>(static_cast<uint8_t>(iText[2])) << 8) |
           static_cast<tFourCC>(static_cast<uint8_t>(iText[3]));
}
// The id as its four characters.
std::string fourCCText(tFourCC iId);

// Call results. 0 is success; every failure is negative.
using tResult = int32_t;
constexpr tResult kResult_Success = 0;
constexpr tResult kResult_Failed = -20001;          // a call that could not do what was asked
constexpr tResult kResult_UnknownId = -20002;       // no parameter, chunk or property of that id
constexpr tResult kResult_InvalidArgument = -20003; // a null pointer, a size too small
constexpr tResult kResult_NullObject = -20004;      // an object that could not be made

// Plug-in categories (bits).
constexpr uint32_t kCategory_SoftwareGenerator = 0x800;

// Channel layouts of an audio stem.
enum class eStemFormat : int32_t
{
    None = 0,
    Mono,
    Stereo,
    Channels3,
    Channels4,
    Channels5,
    Channels6,
    Channels7,
    Channels8,
};
// 1 mono, 2 stereo, 3 to 8 their formats, any other count none.
eStemFormat stemFormatForChannels(int iChannels);
// The channels of a format; 0 for none or a value that is no format.
int channelsOfStemFormat(eStemFormat iFormat);

// ---- Description (the library's description call, before any instance exists) ----

// What a context field of the render context holds.
enum class eFieldKind : int32_t
{
    AudioInput,   // float* const*: the main input channels
    AudioOutput,  // float* const*: the main output channels, then each aux stem's, in the order added
    BufferLength, // int32_t*: the frames of this call
    DataInPort,   // a port of fSize bytes the host writes before each call (the bypass state: int32_t)
    MidiInput,    // cMidiNode*: the packets of this call
    PrivateData,  // fSize bytes of the instance's own, the same on every call
};

struct cContextField
{
    int32_t fIndex = 0; // its place in cRenderContext::fFields
    eFieldKind fKind = eFieldKind::AudioInput;
    uint32_t fSize = 0;        // bytes of a data-in port or private data
    std::string fName;         // a MIDI node's name
    uint32_t fChannelMask = 0; // a MIDI node's channels, bit n for channel n + 1
};

// Component properties, each set once by id.
constexpr tFourCC kProperty_ManufacturerId = fourCC("mfid");
constexpr tFourCC kProperty_ProductId = fourCC("prid");
constexpr tFourCC kProperty_CanBypass = fourCC("cbyp");
constexpr tFourCC kProperty_InputStemFormat = fourCC("insf");
constexpr tFourCC kProperty_OutputStemFormat = fourCC("outf");
constexpr tFourCC kProperty_NativePluginId = fourCC("npid");

struct cRenderContext;
// Renders every instance of one call: iContexts[0] .. iContexts[iCount - 1]. [audio]
using tNativeProcedure = void (*)(cRenderContext* const* iContexts, int32_t iCount);

// An output stem beyond the main output: its channels follow the main output's in the audio output field.
struct cAuxOutputStem
{
    int32_t fFieldIndex = 0;
    eStemFormat fFormat = eStemFormat::None;
    std::string fName;
};

// One processing configuration of an effect.
class cComponentDescriptor
{
public:
    // A field at the next index; fields are added in the order the render context holds them.
    tResult addAudioInput();
    tResult addAudioOutput();
    tResult addBufferLength();
    tResult addDataInPort(uint32_t iSize);
    tResult addMidiInput(const std::string& iName, uint32_t iChannelMask);
    tResult addPrivateData(uint32_t iSize);
    // A property set again takes the new value.
    tResult setProperty(tFourCC iId, int64_t iValue);
    tResult setProcedure(tNativeProcedure iProcedure);
    // Fails without a procedure (stems follow it) or for the format none.
    tResult addAuxOutputStem(int32_t iFieldIndex, eStemFormat iFormat, const std::string& iName);

    const std::vector<cContextField>& fields() const { return fFields; }
    // False when the property was never set.
    bool property(tFourCC iId, int64_t& oValue) const;
    const std::vector<std::pair<tFourCC, int64_t>>& properties() const { return fProperties; }
    tNativeProcedure procedure() const { return fProcedure; }
    const std::vector<cAuxOutputStem>& auxOutputStems() const { return fAuxStems; }
    // The index of the first field of a kind, or -1.
    int32_t fieldIndex(eFieldKind iKind) const;

private:
    tResult addField(cContextField iField);

    std::vector<cContextField> fFields;
    std::vector<std::pair<tFourCC, int64_t>> fProperties;
    tNativeProcedure fProcedure = nullptr;
    std::vector<cAuxOutputStem> fAuxStems;
};

class cEffectParameters;
class cEffectGUI;
// The factories a descriptor names: each makes a new object the host owns, or null.
using tEffectParametersFactory = cEffectParameters* (*)();
using tEffectGUIFactory = cEffectGUI* (*)();

// One effect: its names, category, factories and components.
class cEffectDescriptor
{
public:
    void addName(const std::string& iName) { fNames.push_back(iName); }
    void setCategory(uint32_t iCategory) { fCategory = iCategory; }
    void setParametersFactory(tEffectParametersFactory iFactory) { fParametersFactory = iFactory; }
    void setGUIFactory(tEffectGUIFactory iFactory) { fGUIFactory = iFactory; }
    // A new component for the descriptor to keep; added with addComponent once filled.
    std::unique_ptr<cComponentDescriptor> newComponent() { return std::make_unique<cComponentDescriptor>(); }
    tResult addComponent(std::unique_ptr<cComponentDescriptor> iComponent);

    const std::vector<std::string>& names() const { return fNames; }
    uint32_t category() const { return fCategory; }
    tEffectParametersFactory parametersFactory() const { return fParametersFactory; }
    tEffectGUIFactory guiFactory() const { return fGUIFactory; }
    const std::vector<std::unique_ptr<cComponentDescriptor>>& components() const { return fComponents; }

private:
    std::vector<std::string> fNames;
    uint32_t fCategory = 0;
    tEffectParametersFactory fParametersFactory = nullptr;
    tEffectGUIFactory fGUIFactory = nullptr;
    std::vector<std::unique_ptr<cComponentDescriptor>> fComponents;
};

// What the library's description call fills: its effects by id and the package's identity.
class cDescriptionCollection
{
public:
    // A new descriptor, or null when the host cannot make one (tests set that with failNewDescriptor).
    std::unique_ptr<cEffectDescriptor> newDescriptor();
    // Fails for an empty id, one already added or a null descriptor.
    tResult addEffect(const std::string& iEffectId, std::unique_ptr<cEffectDescriptor> iDescriptor);
    void setManufacturerName(const std::string& iName) { fManufacturer = iName; }
    void addPackageName(const std::string& iName) { fPackageNames.push_back(iName); }
    void setPackageVersion(uint32_t iVersion) { fPackageVersion = iVersion; }

    // The effect of that id, or null.
    const cEffectDescriptor* effect(const std::string& iEffectId) const;
    const std::vector<std::pair<std::string, std::unique_ptr<cEffectDescriptor>>>& effects() const
    {
        return fEffects;
    }
    const std::string& manufacturerName() const { return fManufacturer; }
    const std::vector<std::string>& packageNames() const { return fPackageNames; }
    uint32_t packageVersion() const { return fPackageVersion; }
    void failNewDescriptor(bool iFail) { fFailNewDescriptor = iFail; }

private:
    std::vector<std::pair<std::string, std::unique_ptr<cEffectDescriptor>>> fEffects;
    std::string fManufacturer;
    std::vector<std::string> fPackageNames;
    uint32_t fPackageVersion = 0;
    bool fFailNewDescriptor = false;
};

// The library's description entry.
using tDescribeEffects = tResult (*)(cDescriptionCollection& ioCollection);

// ---- What the host offers an instance ----

// Frame rates of the host's time code.
enum class eTimeCodeRate : int32_t
{
    Undeclared = 0,
    Fps24,
    Fps25,
    Fps2997NonDrop,
    Fps2997Drop,
    Fps30NonDrop,
    Fps30Drop,
    Fps23976,
};

// The host's transport. Every query answers kResult_Success with its values, or a failure and leaves
// them as they were. Positions in samples or in ticks (960,000 per quarter note). [any]
class iTransport
{
public:
    virtual ~iTransport() = default;
    virtual tResult getCurrentTempo(double& oBpm) = 0;
    virtual tResult getCurrentMeter(int32_t& oNumerator, int32_t& oDenominator) = 0;
    virtual tResult isTransportPlaying(bool& oPlaying) = 0;
    virtual tResult getCurrentNativeSampleLocation(int64_t& oSamples) = 0;
    virtual tResult getTimelineSelectionStartPosition(int64_t& oSamples) = 0;
    virtual tResult getCurrentTickPosition(int64_t& oTicks) = 0;
    virtual tResult getCurrentLoopPosition(bool& oLooping, int64_t& oStartTicks, int64_t& oEndTicks) = 0;
    virtual tResult getTimeCodeInfo(eTimeCodeRate& oRate, int64_t& oOffsetFrames) = 0;
};
constexpr int64_t kTicksPerQuarterNote = 960000;

// The host's side of one instance: its rate and stems, the latency it compensates, and the automation
// the instance reports by parameter id (touch, values, release). [any]
class iHostController
{
public:
    virtual ~iHostController() = default;
    virtual tResult getSampleRate(double& oRate) = 0;
    virtual tResult getInputStemFormat(eStemFormat& oFormat) = 0;
    virtual tResult getOutputStemFormat(eStemFormat& oFormat) = 0;
    virtual tResult setSignalLatency(int32_t iSamples) = 0;
    virtual tResult touchParameter(const std::string& iId) = 0;
    virtual tResult setParameterNormalisedValue(const std::string& iId, double iValue) = 0;
    virtual tResult releaseParameter(const std::string& iId) = 0;
};

// ---- The instance ----

enum class eTaper : int32_t
{
    Linear,   // 0 .. 1 maps onto the range linearly
    TwoState, // below 0.5 the first state, else the second
};

// One automatable value of an instance, identified by its id text.
struct cParameterDefinition
{
    std::string fId;
    std::string fName;
    bool fBoolean = false;
    double fDefault = 0.0; // normalised 0 .. 1
    eTaper fTaper = eTaper::Linear;
    double fMin = 0.0; // the taper's range
    double fMax = 1.0;
    int32_t fDigits = 3;  // numeric display
    std::string fOffText; // two-text display (boolean)
    std::string fOnText;
    bool fAutomatable = true;
    int32_t fSteps = 2;
    bool fDiscrete = false;
    // The data-in port the host writes this parameter's state to (-1: none), as the bypass is bound.
    int32_t fPortField = -1;
};

// A chunk as the host passes it: the host owns fData, fSize bytes of room; a get sets fSize to the bytes
// written. fType names the chunk.
struct cChunk
{
    tFourCC fType = 0;
    uint32_t fSize = 0;
    uint8_t* fData = nullptr;
};

// Host notifications.
constexpr tFourCC kNotification_EnterOfflineMode = fourCC("AXof");
constexpr tFourCC kNotification_ExitOfflineMode = fourCC("AXox");

// The effect-parameters object of one instance: made by the descriptor's factory, then initialised with
// the host's controller and transport, which outlive it. The base keeps the parameters and their
// normalised values; an effect adds its parameters in its initialisation and follows host changes by
// overriding updateParameterNormalisedValue. Parameter and chunk calls come from the host's threads other
// than the audio thread.
class cEffectParameters
{
public:
    virtual ~cEffectParameters() = default;

    // The host's objects, then the effect's own initialisation.
    tResult initialise(iHostController* iController, iTransport* iTransport);
    // The host hands the instance's private data (the component's size) before the first render; the
    // effect writes what its procedure needs there.
    virtual tResult initialisePrivateData(void* oData, uint32_t iSize);
    // The host resets the instance's prepared state (before rendering resumes with new settings).
    virtual tResult resetFieldData();
    virtual tResult notify(tFourCC iType, const void* iData, uint32_t iSize);

    int32_t parameterCount() const { return static_cast<int32_t>(fParameters.size()); }
    // The parameter at that place, in the order added, or null.
    const cParameterDefinition* parameterAt(int32_t iIndex) const;
    const cParameterDefinition* parameter(const std::string& iId) const;
    tResult getParameterNormalisedValue(const std::string& iId, double& oValue) const;
    // A host change: the base clamps the value into 0 .. 1 and stores it; an effect's override calls
    // the base first. Unknown ids fail.
    virtual tResult updateParameterNormalisedValue(const std::string& iId, double iValue);

    // Chunks: the base keeps none. An effect adds its own types after the base's.
    virtual int32_t chunkCount() const { return 0; }
    virtual tResult chunkIdAt(int32_t iIndex, tFourCC& oType) const;
    virtual tResult chunkSize(tFourCC iType, uint32_t& oSize);
    virtual tResult getChunk(tFourCC iType, cChunk& ioChunk);
    virtual tResult setChunk(tFourCC iType, const cChunk& iChunk);

    // Data a host asks of the instance by id, copied into oData (iSize bytes of room), oWritten set to
    // the bytes written. The base holds none: kResult_UnknownId.
    virtual tResult getCustomData(tFourCC iType, uint32_t iSize, void* oData, uint32_t& oWritten);

    iHostController* controller() const { return fController; }
    iTransport* transport() const { return fTransport; }

protected:
    // The effect's initialisation: its parameters, in the order the host lists them.
    virtual tResult effectInit() { return kResult_Success; }
    // Fails for an empty or taken id.
    tResult addParameter(const cParameterDefinition& iDefinition);

private:
    iHostController* fController = nullptr;
    iTransport* fTransport = nullptr;
    std::vector<cParameterDefinition> fParameters;
    // Atomic: the host changes values from its threads while others read them (a deque holds atomics).
    std::deque<std::atomic<double>> fValues;
    bool fInitialised = false;
};

// ---- Rendering ----

struct cMidiPacket
{
    uint32_t fTimeStamp = 0; // frame in the call's buffer
    uint32_t fLength = 0;    // bytes used of fData
    uint8_t fData[4] = {};
};
struct cMidiStream
{
    uint32_t fCount = 0;
    const cMidiPacket* fPackets = nullptr;
};
struct cMidiNode
{
    const cMidiStream* fStream = nullptr;
};

// One instance's fields for one call, at the indices the component's fields declared: what each points
// to is given by its kind (eFieldKind).
struct cRenderContext
{
    void* const* fFields = nullptr;
    int32_t fFieldCount = 0;
};

// ---- The GUI view ----

// The effect's view in a host window: made by the descriptor's factory, connected to its instance, then
// its contents made inside the host's parent window (an X11 window id on this platform). Message thread.
class cEffectGUI
{
public:
    virtual ~cEffectGUI() = default;
    tResult initialise(cEffectParameters* iParameters)
    {
        fParameters = iParameters;
        return iParameters ? kResult_Success : kResult_InvalidArgument;
    }
    // Makes the view's contents as a child of the parent window; fails when it cannot (no display).
    virtual tResult createViewContents(uintptr_t iParentWindow) = 0;
    virtual tResult getViewSize(int32_t& oWidth, int32_t& oHeight) = 0;
    virtual tResult deleteViewContents() = 0;
    // The host's GUI timer while the contents exist, on the thread that made them: with no loop of the
    // host's own to run the view's window, this runs what is pending for it (events, repaints, timers).
    virtual tResult idle() { return kResult_Success; }
    cEffectParameters* effectParameters() const { return fParameters; }

private:
    cEffectParameters* fParameters = nullptr;
};
} // namespace aax
