/*
 * Drives one effect record through its dispatcher and function pointers, and treats every answer
 * as outside input: counts are bounded, texts are terminated and cut, and chunks are size-checked
 * and copied. attach must succeed before the accessors run, because they read the record directly.
 * dispatch alone answers 0 while no record or dispatcher is set. prepare sizes the event storage
 * that processEvents fills. processStereo fills the pin arrays that process hands to
 * processReplacing.
 */
#include "platform/vst24/cHostedEffect.h"

#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cstring>

namespace vst24
{
namespace
{
// Room far beyond every text length of the interface: plug-ins that overrun the nominal 8 or 32 bytes
// write into it, and the text is cut at the nominal room plus one terminator.
constexpr size_t kTextRoom = 1024;
} // namespace

bool cHostedEffect::attach(AEffect* iEffect, iHostCallbacks* iHost)
{
    if (iEffect == nullptr || iEffect->magic != kEffectMagic)
        return false;
    // On failure fEffect keeps its earlier value, so a record attached before stays in use.
    fEffect = iEffect;
    StoreHost(*fEffect, iHost);
    return true;
}

intptr_t cHostedEffect::dispatch(int32_t iOpcode, int32_t iIndex, intptr_t iValue, void* iPtr,
                                 float iOpt) const
{
    if (fEffect == nullptr || fEffect->dispatcher == nullptr)
        return 0;
    return fEffect->dispatcher(fEffect, iOpcode, iIndex, iValue, iPtr, iOpt);
}

bool cHostedEffect::canDo(const char* iWhat) const
{
    // Only a positive answer counts, so 0 and negative answers both give false.
    return dispatch(eEff_CanDo, 0, 0, const_cast<char*>(iWhat)) > 0;
}

float cHostedEffect::getParameter(int iIndex) const
{
    // Indices outside 0..numParams()-1 read as 0.0f without reaching the effect, and a negative
    // parameter count clamps to 0, so every index is refused then.
    if (iIndex < 0 || iIndex >= numParams() || fEffect->getParameter == nullptr)
        return 0.0f;
    return fEffect->getParameter(fEffect, iIndex);
}

void cHostedEffect::setParameter(int iIndex, float iValue) const
{
    if (iIndex >= 0 && iIndex < numParams() && fEffect->setParameter != nullptr)
        fEffect->setParameter(fEffect, iIndex, iValue);
}

std::string cHostedEffect::text(int32_t iOpcode, int32_t iIndex) const
{
    // Zero-filled so that an effect which writes nothing yields an empty string. The forced
    // terminator below ends any text that fills the whole buffer.
    char buffer[kTextRoom] = {};
    dispatch(iOpcode, iIndex, 0, buffer);
    buffer[kTextRoom - 1] = 0;
    // Each room counts its terminator, so strnlen with cut - 1 keeps at most cut - 1 characters: a
    // room of 8 keeps at most 7, even when the effect wrote more.
    const size_t cut = iOpcode == eEff_GetVendorString || iOpcode == eEff_GetProductString ? kMaxProductLength
                       : iOpcode == eEff_GetEffectName || iOpcode == eEff_GetProgramName   ? kMaxNameLength
                                                                                           : kParamTextRoom;
    return std::string(buffer, strnlen(buffer, cut - 1));
}

bool cHostedEffect::editGetRect(int& oWidth, int& oHeight) const
{
    ERect* rect = nullptr;
    // The effect answers by storing a pointer to its own ERect in rect, and the rectangle is read
    // at once and not kept.
    if (dispatch(eEff_EditGetRect, 0, 0, &rect) == 0 || rect == nullptr)
        return false;
    oWidth = rect->right - rect->left;
    oHeight = rect->bottom - rect->top;
    // A rectangle with left and right both 10 gives width 0 and so false, though oWidth and
    // oHeight are still written.
    return oWidth > 0 && oHeight > 0;
}

bool cHostedEffect::pinProperties(bool iInput, int iIndex, VstPinProperties& oProperties) const
{
    // Cleared first so that an effect which ignores the call leaves empty labels; the last bytes
    // are forced to 0 whatever it wrote.
    oProperties = VstPinProperties{};
    const bool known =
        dispatch(iInput ? eEff_GetInputProperties : eEff_GetOutputProperties, iIndex, 0, &oProperties) != 0;
    oProperties.label[sizeof(oProperties.label) - 1] = 0;
    oProperties.shortLabel[sizeof(oProperties.shortLabel) - 1] = 0;
    return known;
}

std::vector<uint8_t> cHostedEffect::getChunk(bool iProgramOnly) const
{
    if ((flags() & eFlag_ProgramChunks) == 0)
        return {};
    void* data = nullptr;
    // Index 1 asks for the current program only, 0 for the whole bank. The effect returns the size
    // and points data at memory it keeps, so the bytes are copied before any further call.
    const intptr_t size = dispatch(eEff_GetChunk, iProgramOnly ? 1 : 0, 0, &data);
    if (data == nullptr || size <= 0)
        return {};
    if (static_cast<uint64_t>(size) > kMaxChunkBytes)
    {
        LogMessage("Hosted effect chunk refused: %lld bytes, more than %zu", static_cast<long long>(size),
                   kMaxChunkBytes);
        return {};
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

bool cHostedEffect::setChunk(const std::vector<uint8_t>& iChunk, bool iProgramOnly) const
{
    // Returns true once the call is made; the effect's own answer is not looked at.
    if ((flags() & eFlag_ProgramChunks) == 0 || iChunk.empty())
        return false;
    // The effect may keep the pointer for the call only, and may write through it.
    std::vector<uint8_t> copy = iChunk;
    dispatch(eEff_SetChunk, iProgramOnly ? 1 : 0, static_cast<intptr_t>(copy.size()), copy.data());
    return true;
}

void cHostedEffect::prepare(int iMaxEvents)
{
    const size_t count = iMaxEvents > 0 ? static_cast<size_t>(iMaxEvents) : 0;
    // A zero or negative iMaxEvents leaves both vectors empty, and processEvents then does
    // nothing. The list has two header slots ahead of the event pointers.
    fEvents.assign(count, VstMidiEvent{});
    fEventList.assign(2 + count, 0);
}

void cHostedEffect::processEvents(const cMidiEvent* iEvents, int iCount)
{
    if (iEvents == nullptr || iCount <= 0 || fEvents.empty())
        return;
    // Events beyond the room set by prepare are dropped: after prepare(4), six events deliver only
    // the first four.
    const size_t count = std::min(static_cast<size_t>(iCount), fEvents.size());
    for (size_t i = 0; i < count; ++i)
    {
        VstMidiEvent& event = fEvents[i];
        event = VstMidiEvent{};
        event.type = eEvent_Midi;
        event.byteSize = sizeof(VstMidiEvent);
        event.deltaFrames = iEvents[i].fTime;
        event.midiData[0] = static_cast<char>(iEvents[i].fStatus);
        event.midiData[1] = static_cast<char>(iEvents[i].fData1);
        event.midiData[2] = static_cast<char>(iEvents[i].fData2);
        // These pointers stay valid because only prepare resizes fEvents.
        fEventList[2 + i] = reinterpret_cast<intptr_t>(&event);
    }
    // The intptr_t vector is read as a VstEvents: slot 0 carries numEvents, slot 1 reserved, and
    // slots from 2 the event pointers.
    auto* list = reinterpret_cast<VstEvents*>(fEventList.data());
    list->numEvents = static_cast<int32_t>(count);
    list->reserved = 0;
    dispatch(eEff_ProcessEvents, 0, 0, list);
}

void cHostedEffect::process(float** iInputs, float** oOutputs, int iFrames) const
{
    if (fEffect != nullptr && fEffect->processReplacing != nullptr && iFrames > 0)
        fEffect->processReplacing(fEffect, iInputs, oOutputs, iFrames);
}

void cHostedEffect::processStereo(float* ioLeft, float* ioRight, int iFrames)
{
    const int inputs = numInputs();
    const int outputs = numOutputs();
    // The same buffers serve as inputs and outputs, so the effect processes in place. With four
    // inputs, pins 0 and 2 get ioLeft, and pins 1 and 3 get ioRight.
    for (int i = 0; i < inputs; ++i)
        fInputs[static_cast<size_t>(i)] = i % 2 == 0 ? ioLeft : ioRight;
    for (int i = 0; i < outputs; ++i)
        fOutputs[static_cast<size_t>(i)] = i % 2 == 0 ? ioLeft : ioRight;
    process(fInputs.data(), fOutputs.data(), iFrames);
}
} // namespace vst24
