// The description side: components, effect descriptors and the collection the library's description call
// fills.
#include "platform/aax/AaxInterface.h"

#include <algorithm>

namespace aax
{
namespace
{
// Kinds a render context holds once: a second would leave the host guessing which one the procedure reads.
bool singleKind(eFieldKind iKind)
{
    // Every kind but a data-in port may appear once per component, so a second addAudioInput
    // returns kResult_Failed while several data-in ports are accepted.
    return iKind != eFieldKind::DataInPort;
}

// The size stays 0 except for data-in ports and private data, the two kinds whose callers pass
// one.
cContextField fieldOf(eFieldKind iKind, uint32_t iSize = 0)
{
    cContextField field;
    field.fKind = iKind;
    field.fSize = iSize;
    return field;
}
} // namespace

// Takes the field by value so it can stamp fIndex before storing it.
tResult cComponentDescriptor::addField(cContextField iField)
{
    if (singleKind(iField.fKind) && fieldIndex(iField.fKind) >= 0)
        return kResult_Failed;
    // The index is the field's place in fFields when added: the first field gets 0, the next 1,
    // and a refused field takes none, so later fields keep consecutive indices.
    iField.fIndex = static_cast<int32_t>(fFields.size());
    fFields.push_back(std::move(iField));
    return kResult_Success;
}

tResult cComponentDescriptor::addAudioInput()
{
    return addField(fieldOf(eFieldKind::AudioInput));
}

tResult cComponentDescriptor::addAudioOutput()
{
    return addField(fieldOf(eFieldKind::AudioOutput));
}

tResult cComponentDescriptor::addBufferLength()
{
    return addField(fieldOf(eFieldKind::BufferLength));
}

tResult cComponentDescriptor::addDataInPort(uint32_t iSize)
{
    // A zero size is rejected as an invalid argument before addField, so it never reaches the
    // single-kind check.
    if (iSize == 0)
        return kResult_InvalidArgument;
    return addField(fieldOf(eFieldKind::DataInPort, iSize));
}

tResult cComponentDescriptor::addMidiInput(const std::string& iName, uint32_t iChannelMask)
{
    cContextField field = fieldOf(eFieldKind::MidiInput);
    field.fName = iName;
    field.fChannelMask = iChannelMask;
    return addField(std::move(field));
}

tResult cComponentDescriptor::addPrivateData(uint32_t iSize)
{
    if (iSize == 0)
        return kResult_InvalidArgument;
    return addField(fieldOf(eFieldKind::PrivateData, iSize));
}

// Properties stay in the order first set; setting an id again overwrites its value in place, so
// each id appears at most once.
tResult cComponentDescriptor::setProperty(tFourCC iId, int64_t iValue)
{
    const auto it = std::find_if(fProperties.begin(), fProperties.end(),
                                 [iId](const auto& iProperty) { return iProperty.first == iId; });
    if (it != fProperties.end())
        it->second = iValue;
    else
        fProperties.emplace_back(iId, iValue);
    return kResult_Success;
}

// oValue is written only when the id is found, so on false the caller's value is left as it was.
bool cComponentDescriptor::property(tFourCC iId, int64_t& oValue) const
{
    for (const auto& [id, value] : fProperties)
        if (id == iId)
        {
            oValue = value;
            return true;
        }
    return false;
}

tResult cComponentDescriptor::setProcedure(tNativeProcedure iProcedure)
{
    // A null procedure is refused and leaves any procedure set earlier in place.
    if (!iProcedure)
        return kResult_InvalidArgument;
    fProcedure = iProcedure;
    return kResult_Success;
}

tResult cComponentDescriptor::addAuxOutputStem(int32_t iFieldIndex, eStemFormat iFormat,
                                               const std::string& iName)
{
    // Stems are refused until a procedure is set; a format is accepted only when
    // channelsOfStemFormat gives 1 to 8 channels.
    if (!fProcedure)
        return kResult_Failed;
    if (channelsOfStemFormat(iFormat) == 0)
        return kResult_InvalidArgument;
    fAuxStems.push_back({iFieldIndex, iFormat, iName});
    return kResult_Success;
}

// The first field of that kind in the order added, reported by its stored index.
int32_t cComponentDescriptor::fieldIndex(eFieldKind iKind) const
{
    for (const cContextField& field : fFields)
        if (field.fKind == iKind)
            return field.fIndex;
    return -1;
}

tResult cEffectDescriptor::addComponent(std::unique_ptr<cComponentDescriptor> iComponent)
{
    if (!iComponent)
        return kResult_InvalidArgument;
    fComponents.push_back(std::move(iComponent));
    return kResult_Success;
}

std::unique_ptr<cEffectDescriptor> cDescriptionCollection::newDescriptor()
{
    // Set through failNewDescriptor, so tests can exercise a host that cannot make a descriptor.
    if (fFailNewDescriptor)
        return nullptr;
    return std::make_unique<cEffectDescriptor>();
}

tResult cDescriptionCollection::addEffect(const std::string& iEffectId,
                                          std::unique_ptr<cEffectDescriptor> iDescriptor)
{
    // An empty id or a null descriptor is an invalid argument; an id already present only fails.
    if (iEffectId.empty() || !iDescriptor)
        return kResult_InvalidArgument;
    if (effect(iEffectId))
        return kResult_Failed;
    fEffects.emplace_back(iEffectId, std::move(iDescriptor));
    return kResult_Success;
}

// A linear search in the order added; the pointer stays owned by the collection.
const cEffectDescriptor* cDescriptionCollection::effect(const std::string& iEffectId) const
{
    for (const auto& [id, descriptor] : fEffects)
        if (id == iEffectId)
            return descriptor.get();
    return nullptr;
}
} // namespace aax
