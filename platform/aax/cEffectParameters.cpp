// The effect-parameters base: the host's objects, the parameters an effect adds and their normalised
// values; no chunks of its own.
#include "platform/aax/AaxInterface.h"

#include <algorithm>
#include <cmath>

namespace aax
{
// Stores the host's controller and transport before effectInit runs, so parameters the effect adds
// there can already reach them. A null argument fails before any state changes. The flag is set
// before effectInit, so even a failed initialisation refuses a second call.
tResult cEffectParameters::initialise(iHostController* iController, iTransport* iTransport)
{
    if (!iController || !iTransport)
        return kResult_InvalidArgument;
    // A second initialisation would add every parameter again.
    if (fInitialised)
        return kResult_Failed;
    fInitialised = true;
    fController = iController;
    fTransport = iTransport;
    return effectInit();
}

// The base takes no private data and ignores field resets and notifications, accepting each with
// success.
tResult cEffectParameters::initialisePrivateData(void*, uint32_t)
{
    return kResult_Success;
}

tResult cEffectParameters::resetFieldData()
{
    return kResult_Success;
}

tResult cEffectParameters::notify(tFourCC, const void*, uint32_t)
{
    return kResult_Success;
}

// Any index outside 0 up to parameterCount gives null, negatives included, rather than reading
// past fParameters.
const cParameterDefinition* cEffectParameters::parameterAt(int32_t iIndex) const
{
    if (iIndex < 0 || iIndex >= parameterCount())
        return nullptr;
    return &fParameters[static_cast<size_t>(iIndex)];
}

// Linear search by id. addParameter refuses empty and repeated ids, so at most one definition can
// match.
const cParameterDefinition* cEffectParameters::parameter(const std::string& iId) const
{
    for (const cParameterDefinition& definition : fParameters)
        if (definition.fId == iId)
            return &definition;
    return nullptr;
}

tResult cEffectParameters::getParameterNormalisedValue(const std::string& iId, double& oValue) const
{
    const cParameterDefinition* definition = parameter(iId);
    if (!definition)
        return kResult_UnknownId;
    // fValues runs parallel to fParameters, so a definition's offset within fParameters is its
    // value's index; addParameter keeps this by appending to both together.
    oValue = fValues[static_cast<size_t>(definition - fParameters.data())].load();
    return kResult_Success;
}

tResult cEffectParameters::updateParameterNormalisedValue(const std::string& iId, double iValue)
{
    const cParameterDefinition* definition = parameter(iId);
    if (!definition)
        return kResult_UnknownId;
    if (std::isnan(iValue))
        return kResult_InvalidArgument;
    // Values outside the range are clamped rather than refused, so 1.7 stores 1.0 and -0.2 stores
    // 0.0. NaN is refused above because clamp cannot order it.
    fValues[static_cast<size_t>(definition - fParameters.data())].store(std::clamp(iValue, 0.0, 1.0));
    return kResult_Success;
}

// The base owns no chunks, so every chunk query reports an unknown id and custom data reports zero
// bytes written.
tResult cEffectParameters::chunkIdAt(int32_t, tFourCC&) const
{
    return kResult_UnknownId;
}

tResult cEffectParameters::chunkSize(tFourCC, uint32_t&)
{
    return kResult_UnknownId;
}

tResult cEffectParameters::getCustomData(tFourCC, uint32_t, void*, uint32_t& oWritten)
{
    oWritten = 0;
    return kResult_UnknownId;
}

tResult cEffectParameters::getChunk(tFourCC, cChunk&)
{
    return kResult_UnknownId;
}

tResult cEffectParameters::setChunk(tFourCC, const cChunk&)
{
    return kResult_UnknownId;
}

// The default is clamped like any update, so a default of 2.0 starts at 1.0. A push_back may
// reallocate, so pointers from parameterAt or parameter taken earlier must not be kept across it.
tResult cEffectParameters::addParameter(const cParameterDefinition& iDefinition)
{
    if (iDefinition.fId.empty() || parameter(iDefinition.fId))
        return kResult_Failed;
    if (std::isnan(iDefinition.fDefault))
        return kResult_InvalidArgument;
    fParameters.push_back(iDefinition);
    fValues.emplace_back(std::clamp(iDefinition.fDefault, 0.0, 1.0));
    return kResult_Success;
}
} // namespace aax
