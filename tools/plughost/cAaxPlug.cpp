/*
 * Hosts the library's AAX effect in-process through an AAX hosting adapter. The constructor asks
 * the library to describe its effects, picks the effect named kAaxEffectId and makes a hosted
 * instance at one fixed sample rate. Parameter calls reach the instance's parameter set by index
 * with normalised values; process turns the host transport and MIDI events into the adapter's
 * transport state and packets before each render; getState and setState move the whole state as
 * one chunk converted to and from a state map. prepare accepts only the rate the instance was made
 * at and resets the running sample position.
 */
#include "tools/plughost/cAaxPlug.h"

#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/cQuilloGlobals.h"
#include "platform/PlugWrap/JUCE/JuceAaxAdapter.h"
#include "platform/PlugWrap/StateChunk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace
{
// Result codes are shown as their number.
std::string resultText(aax::tResult iResult)
{
    return std::to_string(iResult);
}

// The bytes a channel message of that status carries, the status included.
uint32_t messageLength(uint8_t iStatus)
{
    // Program change (0xC0) and channel pressure (0xD0) carry one data byte; every other status is
    // given two.
    const uint8_t kind = iStatus & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
}

std::string stemText(aax::eStemFormat iFormat)
{
    const int channels = aax::channelsOfStemFormat(iFormat);
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels";
}
} // namespace

cAaxPlug::cAaxPlug(double iSampleRate) : fSampleRate(iSampleRate)
{
    // A failure to describe or to find the effect throws, so no half-made object is left behind.
    if (const aax::tResult result = describeAaxEffects(fCollection); result != aax::kResult_Success)
        throw std::runtime_error("the library's AAX description failed (" + resultText(result) + ")");
    fEffect = fCollection.effect(kAaxEffectId);
    if (!fEffect)
        throw std::runtime_error(std::string("the library describes no effect ") + kAaxEffectId);
    fHosted = std::make_unique<aax::cHostedAaxEffect>(*fEffect, iSampleRate);
}

cAaxPlug::~cAaxPlug() = default;

std::string cAaxPlug::infoText()
{
    std::string out;
    // Formats one line of the report; text beyond 511 characters is cut off.
    auto line = [&out](const char* iFormat, auto... iValues)
    {
        char text[512];
        std::snprintf(text, sizeof text, iFormat, iValues...);
        out += text;
        out += '\n';
    };
    line("effect: %s", kAaxEffectId);
    line("package version: 0x%x", static_cast<unsigned>(fCollection.packageVersion()));
    line("category: 0x%x", static_cast<unsigned>(fEffect->category()));
    for (const auto& component : fEffect->components())
    {
        // A property the component lacks reads as 0.
        auto property = [&component](aax::tFourCC iId)
        {
            int64_t value = 0;
            return component->property(iId, value) ? value : 0;
        };
        auto id = [&property](aax::tFourCC iId)
        { return aax::fourCCText(static_cast<aax::tFourCC>(property(iId))); };
        line("component: in %d out %d ids %s %s %s",
             aax::channelsOfStemFormat(
                 static_cast<aax::eStemFormat>(property(aax::kProperty_InputStemFormat))),
             aax::channelsOfStemFormat(
                 static_cast<aax::eStemFormat>(property(aax::kProperty_OutputStemFormat))),
             id(aax::kProperty_ManufacturerId).c_str(), id(aax::kProperty_ProductId).c_str(),
             id(aax::kProperty_NativePluginId).c_str());
        for (const aax::cAuxOutputStem& stem : component->auxOutputStems())
            line("stem: %s %s", stem.fName.c_str(), stemText(stem.fFormat).c_str());
    }
    const aax::cEffectParameters& parameters = fHosted->parameters();
    for (int32_t i = 0; i < parameters.parameterCount(); ++i)
    {
        const aax::cParameterDefinition& parameter = *parameters.parameterAt(i);
        line("param %s \"%s\" %s %g %d", parameter.fId.c_str(), parameter.fName.c_str(),
             parameter.fBoolean ? "bool" : "float", parameter.fDefault, static_cast<int>(parameter.fSteps));
    }
    return out;
}

bool cAaxPlug::hasContent()
{
    uint8_t without = 0;
    uint32_t written = 0;
    // Content counts as present unless the custom data reads back successfully as exactly one
    // nonzero byte, so a failed read or an unexpected size both count as content.
    return fHosted->parameters().getCustomData(kAaxBootedWithoutContent, sizeof without, &without, written) !=
               aax::kResult_Success ||
           written != 1 || without == 0;
}

std::string cAaxPlug::bootError()
{
    char text[1024];
    uint32_t written = 0;
    // No terminator is assumed; the length comes from written, capped at the buffer size, and a
    // failed read gives an empty text.
    if (fHosted->parameters().getCustomData(kAaxBootError, sizeof text, text, written) !=
        aax::kResult_Success)
        return {};
    return std::string(text, std::min<size_t>(written, sizeof text));
}

bool cAaxPlug::hasKit()
{
    const auto globals = std::dynamic_pointer_cast<cQuilloGlobals>(findQuilloGlobals());
    // When no globals are found the kit counts as present; otherwise at least one kit piece id is
    // needed.
    return !globals || !globals->getKitPieceIds().empty();
}

std::string cAaxPlug::getName()
{
    // The first of the effect's names, or empty when it has none.
    return fEffect->names().empty() ? "" : fEffect->names().front();
}

const aax::cParameterDefinition& cAaxPlug::definition(int iIndex)
{
    // Every per-index accessor goes through here, so an index with no parameter throws
    // std::out_of_range.
    const aax::cParameterDefinition* parameter = fHosted->parameters().parameterAt(iIndex);
    if (!parameter)
        throw std::out_of_range("no parameter " + std::to_string(iIndex));
    return *parameter;
}

std::string cAaxPlug::getParamName(int iIndex)
{
    return definition(iIndex).fName;
}

float cAaxPlug::getParamDefault(int iIndex)
{
    return static_cast<float>(definition(iIndex).fDefault);
}

float cAaxPlug::getParam(int iIndex)
{
    double value = 0.0;
    // A failed read leaves the value at 0.
    fHosted->parameters().getParameterNormalisedValue(definition(iIndex).fId, value);
    return static_cast<float>(value);
}

std::string cAaxPlug::getParamAsText(int iIndex)
{
    const aax::cParameterDefinition& parameter = definition(iIndex);
    const float value = getParam(iIndex);
    // Booleans switch at the midpoint: a normalised value below 0.5 reads as off.
    if (parameter.fBoolean)
        return value < 0.5f ? parameter.fOffText : parameter.fOnText;
    char text[64];
    // Maps the normalised value linearly onto the range: min 0, max 100, value 0.25 and 1 digit
    // give "25.0"; digits are clamped to 0..17.
    std::snprintf(text, sizeof text, "%.*f", std::clamp(parameter.fDigits, 0, 17),
                  parameter.fMin + value * (parameter.fMax - parameter.fMin));
    return text;
}

void cAaxPlug::setParam(int iIndex, float iValue)
{
    // iValue is taken as normalised, the same scale getParam returns.
    fHosted->parameters().updateParameterNormalisedValue(definition(iIndex).fId, iValue);
}

void cAaxPlug::prepare(int, int, double iSampleRate, int iBlockSize)
{
    // The instance's rate is fixed when it is made, so a different rate throws rather than
    // rendering at the wrong speed.
    if (iSampleRate != fSampleRate)
        throw std::invalid_argument("the AAX instance was made at " + std::to_string(fSampleRate) + " Hz");
    // Capacity for one packet per frame of a block, and at least one.
    fPackets.reserve(static_cast<size_t>(std::max(iBlockSize, 1)));
    fSamplePosition = 0;
}

void cAaxPlug::setNonRealtime(bool iNonRealtime)
{
    fHosted->parameters().notify(
        iNonRealtime ? aax::kNotification_EnterOfflineMode : aax::kNotification_ExitOfflineMode, nullptr, 0);
}

void cAaxPlug::process(int iNumFrames, int, float** iIn, int, float** oOut, int iMidiCount, cMidiEvent* iMidi,
                       const PlugWrap::cTransport* iTransport)
{
    // The adapter reads the position back through the transport's queries.
    aax::cHostTransportState state = fHosted->transport().get();
    if (iTransport)
    {
        state.fTempo = iTransport->fBpm;
        state.fPlaying = iTransport->fIsPlaying;
        state.fTickPosition =
            std::llround(iTransport->fPpqPosition * static_cast<double>(aax::kTicksPerQuarterNote));
        state.fMeterNumerator = 4;
        state.fMeterDenominator = 4;
    }
    // Location and selection start both follow the running frame count rather than the transport's
    // own position.
    state.fNativeSampleLocation = fSamplePosition;
    state.fSelectionStart = fSamplePosition;
    fHosted->transport().set(state);

    fPackets.clear();
    for (int i = 0; i < iMidiCount; ++i)
    {
        const cMidiEvent& event = iMidi[i];
        aax::cMidiPacket packet;
        // A negative event time is clamped to the first frame of the block.
        packet.fTimeStamp = static_cast<uint32_t>(std::max(event.fTime, 0));
        packet.fLength = messageLength(event.fStatus);
        packet.fData[0] = event.fStatus;
        packet.fData[1] = event.fData1;
        packet.fData[2] = event.fData2;
        fPackets.push_back(packet);
    }
    // The packets are rebuilt on every call, so no event carries over into the next block.
    fHosted->render(iNumFrames, iIn, oOut, fPackets);
    // A stopped transport stays where it is, as the plug-in library's host keeps it.
    if (!iTransport || iTransport->fIsPlaying)
        fSamplePosition += iNumFrames;
}

void cAaxPlug::getState(PlugWrap::tStateMap& oState)
{
    aax::cEffectParameters& parameters = fHosted->parameters();
    uint32_t size = 0;
    // The size is asked first so the buffer can hold the whole chunk.
    if (parameters.chunkSize(kAaxStateChunk, size) != aax::kResult_Success)
        throw std::runtime_error("the AAX instance gives no state chunk size");
    std::vector<uint8_t> bytes(size);
    aax::cChunk chunk{kAaxStateChunk, size, bytes.data()};
    if (const aax::tResult result = parameters.getChunk(kAaxStateChunk, chunk);
        result != aax::kResult_Success)
        throw std::runtime_error("the AAX instance gives no state chunk (" + resultText(result) + ")");
    // Parses chunk.fSize bytes as they stand after getChunk, not the size asked for.
    PlugWrap::readStateChunk(bytes.data(), chunk.fSize, oState);
}

void cAaxPlug::setState(const PlugWrap::tStateMap& iState)
{
    std::vector<uint8_t> bytes = PlugWrap::writeStateChunk(iState);
    // The chunk borrows the vector's bytes, which stay alive until setChunk returns.
    const aax::cChunk chunk{kAaxStateChunk, static_cast<uint32_t>(bytes.size()), bytes.data()};
    if (const aax::tResult result = fHosted->parameters().setChunk(kAaxStateChunk, chunk);
        result != aax::kResult_Success)
        throw std::runtime_error("the AAX instance refused its state chunk (" + resultText(result) + ")");
}
