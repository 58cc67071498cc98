// The host side: transport and controller with values the caller sets, and one instance of a component
// with its render context.
#include "platform/aax/cHostedAaxEffect.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace aax
{
// ---- Transport ----

void cHostTransport::set(const cHostTransportState& iState)
{
    // The whole state is replaced under the lock, so a query on another thread sees either the old
    // state or the new one, never a mix.
    std::lock_guard lock(fMutex);
    fState = iState;
}

cHostTransportState cHostTransport::get() const
{
    std::lock_guard lock(fMutex);
    return fState;
}

namespace
{
// A query's answer under the lock: its values when its flag says they are known, else a failure.
template <class tAnswer>
tResult answer(std::mutex& iMutex, const cHostTransportState& iState, bool cHostTransportState::*iKnown,
               tAnswer&& iAnswer)
{
    std::lock_guard lock(iMutex);
    // Each query names its own known flag through a member pointer. An unknown value fails and
    // leaves the caller's outputs untouched.
    if (!(iState.*iKnown))
        return kResult_Failed;
    iAnswer(iState);
    return kResult_Success;
}
} // namespace

tResult cHostTransport::getCurrentTempo(double& oBpm)
{
    return answer(fMutex, fState, &cHostTransportState::fTempoKnown,
                  [&](const cHostTransportState& iState) { oBpm = iState.fTempo; });
}

tResult cHostTransport::getCurrentMeter(int32_t& oNumerator, int32_t& oDenominator)
{
    return answer(fMutex, fState, &cHostTransportState::fMeterKnown,
                  [&](const cHostTransportState& iState)
                  {
                      oNumerator = iState.fMeterNumerator;
                      oDenominator = iState.fMeterDenominator;
                  });
}

tResult cHostTransport::isTransportPlaying(bool& oPlaying)
{
    return answer(fMutex, fState, &cHostTransportState::fPlayingKnown,
                  [&](const cHostTransportState& iState) { oPlaying = iState.fPlaying; });
}

tResult cHostTransport::getCurrentNativeSampleLocation(int64_t& oSamples)
{
    return answer(fMutex, fState, &cHostTransportState::fNativeSampleLocationKnown,
                  [&](const cHostTransportState& iState) { oSamples = iState.fNativeSampleLocation; });
}

tResult cHostTransport::getTimelineSelectionStartPosition(int64_t& oSamples)
{
    return answer(fMutex, fState, &cHostTransportState::fSelectionStartKnown,
                  [&](const cHostTransportState& iState) { oSamples = iState.fSelectionStart; });
}

tResult cHostTransport::getCurrentTickPosition(int64_t& oTicks)
{
    return answer(fMutex, fState, &cHostTransportState::fTickPositionKnown,
                  [&](const cHostTransportState& iState) { oTicks = iState.fTickPosition; });
}

// All three loop values come from one locked state, so the start and end always belong to the same
// loop.
tResult cHostTransport::getCurrentLoopPosition(bool& oLooping, int64_t& oStartTicks, int64_t& oEndTicks)
{
    return answer(fMutex, fState, &cHostTransportState::fLoopKnown,
                  [&](const cHostTransportState& iState)
                  {
                      oLooping = iState.fLooping;
                      oStartTicks = iState.fLoopStartTicks;
                      oEndTicks = iState.fLoopEndTicks;
                  });
}

tResult cHostTransport::getTimeCodeInfo(eTimeCodeRate& oRate, int64_t& oOffsetFrames)
{
    return answer(fMutex, fState, &cHostTransportState::fTimeCodeKnown,
                  [&](const cHostTransportState& iState)
                  {
                      oRate = iState.fTimeCodeRate;
                      oOffsetFrames = iState.fTimeCodeOffset;
                  });
}

// ---- Controller ----

cHostController::cHostController(double iSampleRate, eStemFormat iInput, eStemFormat iOutput)
    : fSampleRate(iSampleRate), fInput(iInput), fOutput(iOutput)
{
}

// The rate is read under fMutex because setSampleRate may change it from another thread.
tResult cHostController::getSampleRate(double& oRate)
{
    std::lock_guard lock(fMutex);
    oRate = fSampleRate;
    return kResult_Success;
}

tResult cHostController::getInputStemFormat(eStemFormat& oFormat)
{
    std::lock_guard lock(fMutex);
    oFormat = fInput;
    return kResult_Success;
}

tResult cHostController::getOutputStemFormat(eStemFormat& oFormat)
{
    std::lock_guard lock(fMutex);
    oFormat = fOutput;
    return kResult_Success;
}

tResult cHostController::setSignalLatency(int32_t iSamples)
{
    std::lock_guard lock(fMutex);
    fLatency = iSamples;
    return kResult_Success;
}

tResult cHostController::touchParameter(const std::string& iId)
{
    // Touch and release record 0.0, since only a Set report carries a value; takeAutomation hands
    // the reports over.
    record(cAutomationEvent::eKind::Touch, iId, 0.0);
    return kResult_Success;
}

tResult cHostController::setParameterNormalisedValue(const std::string& iId, double iValue)
{
    record(cAutomationEvent::eKind::Set, iId, iValue);
    return kResult_Success;
}

tResult cHostController::releaseParameter(const std::string& iId)
{
    record(cAutomationEvent::eKind::Release, iId, 0.0);
    return kResult_Success;
}

void cHostController::setSampleRate(double iRate)
{
    std::lock_guard lock(fMutex);
    fSampleRate = iRate;
}

int32_t cHostController::signalLatency() const
{
    std::lock_guard lock(fMutex);
    return fLatency;
}

namespace
{
// Room each reserved report's id keeps, so reports of ids up to this length do not allocate.
constexpr size_t kReservedIdBytes = 64;
} // namespace

// Switches recording from growing to fixed room. On the first call the reports already recorded
// stay as the first ones. The vector never shrinks below the kept count, and each spare slot
// reserves id room. For example, with 3 reports recorded, reserving 10 gives size 10, count 3 and
// room 10: seven more reports fit and the eleventh is dropped. A later call asking for 2 while 3
// are kept still resizes to 3.
void cHostController::reserveAutomation(size_t iEvents)
{
    std::lock_guard lock(fMutex);
    // Reports appended before any room was made stay the first ones.
    if (fAutomationRoom == 0)
        fAutomationCount = fAutomation.size();
    fAutomation.resize(std::max(iEvents, fAutomationCount));
    for (size_t i = fAutomationCount; i < fAutomation.size(); ++i)
        fAutomation[i].fId.reserve(kReservedIdBytes);
    fAutomationRoom = fAutomation.size();
}

std::vector<cAutomationEvent> cHostController::takeAutomation()
{
    std::lock_guard lock(fMutex);
    // In growing mode the whole vector is handed over and an empty one left in its place.
    if (fAutomationRoom == 0)
        return std::exchange(fAutomation, {});
    // In fixed mode only the first fAutomationCount reports are copied out. Resetting the count
    // keeps the slots and their reserved ids for reuse, so only this copy allocates.
    std::vector<cAutomationEvent> taken(fAutomation.begin(),
                                        fAutomation.begin() + static_cast<std::ptrdiff_t>(fAutomationCount));
    fAutomationCount = 0;
    return taken;
}

void cHostController::record(cAutomationEvent::eKind iKind, const std::string& iId, double iValue)
{
    std::lock_guard lock(fMutex);
    // Growing mode appends each report, which may allocate.
    if (fAutomationRoom == 0)
    {
        fAutomation.push_back({iKind, iId, iValue});
        return;
    }
    // Once the reserved room is full, further reports are dropped rather than growing the vector.
    if (fAutomationCount == fAutomationRoom)
        return;
    cAutomationEvent& event = fAutomation[fAutomationCount++];
    event.fKind = iKind;
    // assign reuses the slot's reserved capacity, so an id within kReservedIdBytes does not
    // allocate.
    event.fId.assign(iId);
    event.fValue = iValue;
}

// ---- Instance ----

namespace
{
const cComponentDescriptor& componentOf(const cEffectDescriptor& iEffect, int iComponent)
{
    const auto& components = iEffect.components();
    // Throws on a negative or too-large index, or an empty entry, before dereferencing it.
    if (iComponent < 0 || static_cast<size_t>(iComponent) >= components.size() || !components[iComponent])
        throw xAaxHostError("the effect has no component " + std::to_string(iComponent) + " (it describes " +
                            std::to_string(components.size()) + ")");
    const cComponentDescriptor& component = *components[static_cast<size_t>(iComponent)];
    if (!component.procedure())
        throw xAaxHostError("component " + std::to_string(iComponent) + " has no native procedure");
    return component;
}

eStemFormat stemProperty(const cComponentDescriptor& iComponent, tFourCC iId)
{
    int64_t value = 0;
    // A missing property, or a value outside 0 to Channels8 such as -1, gives None rather than an
    // enum value with no meaning.
    if (!iComponent.property(iId, value) || value < 0 || value > static_cast<int64_t>(eStemFormat::Channels8))
        return eStemFormat::None;
    return static_cast<eStemFormat>(value);
}

std::string failureText(const char* iCall, tResult iResult)
{
    return std::string(iCall) + " failed (" + std::to_string(iResult) + ")";
}

// Ports start on 8-byte boundaries, so a procedure reads them as the values they hold.
constexpr size_t kPortAlignment = 8;
} // namespace

// Builds the instance in order. It creates the parameters and initialises them against this
// instance's own controller and transport. It then counts channels, sizes the port and private
// storage, finds the bypass binding and fills the field table. Private data is handed over last,
// after its storage has its final size. Any failure throws.
cHostedAaxEffect::cHostedAaxEffect(const cEffectDescriptor& iEffect, double iSampleRate, int iComponent)
    : fComponent(componentOf(iEffect, iComponent)), fGUIFactory(iEffect.guiFactory()),
      fController(iSampleRate, stemProperty(fComponent, kProperty_InputStemFormat),
                  stemProperty(fComponent, kProperty_OutputStemFormat))
{
    if (!iEffect.parametersFactory())
        throw xAaxHostError("the effect has no effect-parameters factory");
    fParameters.reset(iEffect.parametersFactory()());
    if (!fParameters)
        throw xAaxHostError("the effect-parameters factory gave no instance");
    if (const tResult result = fParameters->initialise(&fController, &fTransport); result != kResult_Success)
        throw xAaxHostError(failureText("the instance's initialisation", result));

    fNumIn = channelsOfStemFormat(stemProperty(fComponent, kProperty_InputStemFormat));
    fNumOut = channelsOfStemFormat(stemProperty(fComponent, kProperty_OutputStemFormat));
    // The output count includes every auxiliary output stem's channels on top of the main output.
    for (const cAuxOutputStem& stem : fComponent.auxOutputStems())
        fNumOut += channelsOfStemFormat(stem.fFormat);

    // Storage for every field that points into this instance.
    const std::vector<cContextField>& fields = fComponent.fields();
    fFields.assign(fields.size(), nullptr);
    fPortOffsets.assign(fields.size(), 0);
    size_t portBytes = 0;
    for (const cContextField& field : fields)
        if (field.fKind == eFieldKind::DataInPort)
        {
            // Each port is rounded up to whole 8-byte units. For example, data-in ports of 4 and
            // 12 bytes get offsets 0 and 8, and portBytes ends at 24.
            fPortOffsets[static_cast<size_t>(field.fIndex)] = portBytes;
            portBytes += (field.fSize + kPortAlignment - 1) / kPortAlignment * kPortAlignment;
        }
        else if (field.fKind == eFieldKind::PrivateData)
            fPrivateData.assign(field.fSize, 0);
    // fPort gets its final size before any slot points into it; resizing it later would move the
    // bytes the slots point at.
    fPort.assign(portBytes, 0);

    // The bypass: the parameter bound to a port, which must be a data-in port of the state's 4 bytes.
    for (int32_t i = 0; i < fParameters->parameterCount(); ++i)
    {
        const cParameterDefinition& definition = *fParameters->parameterAt(i);
        if (definition.fPortField < 0)
            continue;
        const auto at = static_cast<size_t>(definition.fPortField);
        if (at >= fields.size() || fields[at].fKind != eFieldKind::DataInPort ||
            fields[at].fSize < sizeof(int32_t))
            throw xAaxHostError("parameter " + definition.fId + " is bound to field " +
                                std::to_string(definition.fPortField) + ", which is no 4-byte data-in port");
        fBypassPort = definition.fPortField;
        fBypassId = definition.fId;
        break;
    }

    fStream.fCount = 0;
    fStream.fPackets = nullptr;
    // The node points at fStream once here. Each call then only rewrites the stream's count and
    // packets, and the procedure reaches them through the node.
    fNode.fStream = &fStream;
    for (const cContextField& field : fields)
    {
        void*& slot = fFields[static_cast<size_t>(field.fIndex)];
        switch (field.fKind)
        {
        case eFieldKind::BufferLength:
            slot = &fFrames;
            break;
        case eFieldKind::DataInPort:
            slot = fPort.data() + fPortOffsets[static_cast<size_t>(field.fIndex)];
            break;
        case eFieldKind::MidiInput:
            slot = &fNode;
            break;
        case eFieldKind::PrivateData:
            slot = fPrivateData.data();
            break;
        case eFieldKind::AudioInput:
        case eFieldKind::AudioOutput:
            // Audio slots stay null here; fillContext sets them to each call's buffers.
            break; // each call's own
        }
    }
    fContext.fFields = fFields.data();
    fContext.fFieldCount = static_cast<int32_t>(fFields.size());

    // Private data goes to the effect only when a field asked for storage.
    if (!fPrivateData.empty())
        if (const tResult result = fParameters->initialisePrivateData(
                fPrivateData.data(), static_cast<uint32_t>(fPrivateData.size()));
            result != kResult_Success)
            throw xAaxHostError(failureText("the instance's private data", result));
}

cHostedAaxEffect::~cHostedAaxEffect() = default;

void cHostedAaxEffect::setBypass(bool iBypass)
{
    // Without a bound parameter the call does nothing. Otherwise bypass is just the parameter's
    // value, which fillContext writes into the port at the next render.
    if (!fBypassId.empty())
        fParameters->updateParameterNormalisedValue(fBypassId, iBypass ? 1.0 : 0.0);
}

void cHostedAaxEffect::fillContext(int32_t iFrames, float* const* iIn, float* const* oOut,
                                   const std::vector<cMidiPacket>* iMidi)
{
    // Audio slots are set again on every call, since each call may pass different buffers.
    for (const cContextField& field : fComponent.fields())
        if (field.fKind == eFieldKind::AudioInput)
            fFields[static_cast<size_t>(field.fIndex)] = const_cast<float**>(iIn);
        else if (field.fKind == eFieldKind::AudioOutput)
            fFields[static_cast<size_t>(field.fIndex)] = const_cast<float**>(oOut);
    fFrames = iFrames;
    // The port carries the bound parameter's state, however the host changed it: its two-state taper.
    if (fBypassPort >= 0)
    {
        double value = 0.0;
        fParameters->getParameterNormalisedValue(fBypassId, value);
        // The value is rounded into two states, so 0.5 becomes 1 and 0.49 becomes 0. The value
        // comes from the parameter, so automation and setBypass reach the port the same way.
        const int32_t bypass = value >= 0.5 ? 1 : 0;
        std::memcpy(fPort.data() + fPortOffsets[static_cast<size_t>(fBypassPort)], &bypass, sizeof bypass);
    }
    // With no MIDI, or an empty vector, the count is 0 and packets is null, rather than whatever
    // data() gives for an empty vector.
    fStream.fCount = iMidi ? static_cast<uint32_t>(iMidi->size()) : 0;
    fStream.fPackets = iMidi && !iMidi->empty() ? iMidi->data() : nullptr;
}

void cHostedAaxEffect::render(int32_t iFrames, float* const* iIn, float* const* oOut,
                              const std::vector<cMidiPacket>& iMidi)
{
    fillContext(iFrames, iIn, oOut, &iMidi);
    // A single instance is passed to the procedure as an array of one context.
    cRenderContext* const contexts[] = {&fContext};
    fComponent.procedure()(contexts, 1);
}

void cHostedAaxEffect::renderTogether(const std::vector<cJob>& iJobs)
{
    if (iJobs.empty())
        return;
    // Every job is checked before any context is filled, so a rejected batch leaves every instance
    // untouched. A null instance throws at its own index before the front is dereferenced. A
    // repeated instance also throws, so jobs A, B, A fail at the third.
    for (size_t i = 0; i < iJobs.size(); ++i)
    {
        const cHostedAaxEffect* effect = iJobs[i].fEffect;
        if (!effect || effect->fComponent.procedure() != iJobs.front().fEffect->fComponent.procedure())
            throw xAaxHostError("instances rendered in one call must share their component's procedure");
        for (size_t j = 0; j < i; ++j)
            if (iJobs[j].fEffect == effect)
                throw xAaxHostError("an instance renders once per call");
    }
    const tNativeProcedure procedure = iJobs.front().fEffect->fComponent.procedure();
    // Kept per thread, so a steady state of as many instances does not allocate.
    thread_local std::vector<cRenderContext*> contexts;
    contexts.clear();
    for (const cJob& job : iJobs)
    {
        job.fEffect->fillContext(job.fFrames, job.fIn, job.fOut, job.fMidi);
        contexts.push_back(&job.fEffect->fContext);
    }
    procedure(contexts.data(), static_cast<int32_t>(contexts.size()));
}

std::unique_ptr<cEffectGUI> cHostedAaxEffect::makeGUI()
{
    // Returns null when there is no factory, when the factory gives none, or when the GUI's
    // initialisation fails, in which case the new GUI is destroyed on return.
    if (!fGUIFactory)
        return nullptr;
    std::unique_ptr<cEffectGUI> gui(fGUIFactory());
    if (gui && gui->initialise(fParameters.get()) != kResult_Success)
        return nullptr;
    return gui;
}
} // namespace aax
