/*
 * Implements the effect side of the interface. The constructor fills the AEffect record with free
 * functions that recover the object from the record's object field and forward to its virtual
 * methods, so a host holding only the record reaches the C++ object. AudioEffect::dispatcher maps
 * the core opcodes to virtual calls and answers 0 to the rest. AudioEffectX::dispatcher handles
 * the 2.x opcodes first and passes every other opcode to the base. Pointer arguments are checked
 * for null before any virtual method that writes through them is called.
 */
#include "platform/vst24/AudioEffect.h"

namespace vst24
{
namespace
{
AudioEffect* effectOf(AEffect* iRecord)
{
    // A null record or a record with no object yields null, and each forwarding function then does
    // nothing or returns 0.
    return iRecord ? static_cast<AudioEffect*>(iRecord->object) : nullptr;
}

intptr_t dispatchTo(AEffect* iRecord, int32_t iOpcode, int32_t iIndex, intptr_t iValue, void* iPtr,
                    float iOpt)
{
    AudioEffect* effect = effectOf(iRecord);
    return effect ? effect->dispatcher(iOpcode, iIndex, iValue, iPtr, iOpt) : 0;
}

void processTo(AEffect* iRecord, float** iInputs, float** oOutputs, int32_t iFrames)
{
    if (AudioEffect* effect = effectOf(iRecord))
        effect->processReplacing(iInputs, oOutputs, iFrames);
}

void setParameterTo(AEffect* iRecord, int32_t iIndex, float iValue)
{
    if (AudioEffect* effect = effectOf(iRecord))
        effect->setParameter(iIndex, iValue);
}

float getParameterFrom(AEffect* iRecord, int32_t iIndex)
{
    AudioEffect* effect = effectOf(iRecord);
    return effect ? effect->getParameter(iIndex) : 0.0f;
}
} // namespace

AudioEffect::AudioEffect(tHostCallback iHost, int32_t iNumPrograms, int32_t iNumParams) : fHost(iHost)
{
    fRecord.magic = kEffectMagic;
    fRecord.dispatcher = &dispatchTo;
    fRecord.setParameter = &setParameterTo;
    fRecord.getParameter = &getParameterFrom;
    // Only the replacing process is set here; process and processDoubleReplacing stay null from
    // the record's value-initialization.
    fRecord.processReplacing = &processTo;
    fRecord.numPrograms = iNumPrograms;
    fRecord.numParams = iNumParams;
    // These defaults of 1 input and 2 outputs can be changed by a subclass through setNumInputs
    // and setNumOutputs.
    fRecord.numInputs = 1;
    fRecord.numOutputs = 2;
    fRecord.ioRatio = 1.0f;
    // Ties the record to this object. Copying is deleted, which keeps object pointing only at the
    // effect that owns the record.
    fRecord.object = this;
    fRecord.version = 1;
}

intptr_t AudioEffect::callHost(int32_t iOpcode, int32_t iIndex, intptr_t iValue, void* iPtr, float iOpt)
{
    // Passes this effect's own record, so the host can tell which effect is calling.
    return fHost ? fHost(&fRecord, iOpcode, iIndex, iValue, iPtr, iOpt) : 0;
}

intptr_t AudioEffect::dispatcher(int32_t iOpcode, int32_t iIndex, intptr_t iValue, void* iPtr, float iOpt)
{
    char* text = static_cast<char*>(iPtr);
    switch (iOpcode)
    {
    case eEff_Open:
        open();
        return 0;
    case eEff_Close:
        close();
        return 0;
    case eEff_SetProgram:
        // An out-of-range index is ignored: with 4 programs, a value of 4 leaves the current
        // program unchanged.
        if (iValue >= 0 && iValue < fRecord.numPrograms)
            setProgram(static_cast<int32_t>(iValue));
        return 0;
    case eEff_GetProgram:
        return getProgram();
    case eEff_SetProgramName:
        if (text)
            setProgramName(text);
        return 0;
    case eEff_GetProgramName:
        if (text)
            getProgramName(text);
        return 0;
    case eEff_GetParamLabel:
        if (text)
            getParameterLabel(iIndex, text);
        return 0;
    case eEff_GetParamDisplay:
        if (text)
            getParameterDisplay(iIndex, text);
        return 0;
    case eEff_GetParamName:
        if (text)
            getParameterName(iIndex, text);
        return 0;
    case eEff_SetSampleRate:
        setSampleRate(iOpt);
        return 0;
    case eEff_SetBlockSize:
        setBlockSize(static_cast<int32_t>(iValue));
        return 0;
    case eEff_MainsChanged:
        // A nonzero value means resume and zero means suspend.
        if (iValue != 0)
            resume();
        else
            suspend();
        return 0;
    case eEff_GetChunk:
        return iPtr ? getChunk(static_cast<void**>(iPtr), iIndex != 0) : 0;
    case eEff_SetChunk:
        // A chunk is handed on only with a pointer and a positive size; iIndex becomes the bool
        // argument.
        return iPtr && iValue > 0 ? setChunk(iPtr, static_cast<int32_t>(iValue), iIndex != 0) : 0;
    default:
        return 0;
    }
}

intptr_t AudioEffectX::dispatcher(int32_t iOpcode, int32_t iIndex, intptr_t iValue, void* iPtr, float iOpt)
{
    char* text = static_cast<char*>(iPtr);
    switch (iOpcode)
    {
    case eEff_ProcessEvents:
        // Each 2.x query returns 0 without calling the virtual method when its pointer argument is
        // null.
        return iPtr ? processEvents(static_cast<VstEvents*>(iPtr)) : 0;
    case eEff_GetProgramNameIndexed:
        return text ? getProgramNameIndexed(static_cast<int32_t>(iValue), iIndex, text) : 0;
    case eEff_GetInputProperties:
        return iPtr ? getInputProperties(iIndex, static_cast<VstPinProperties*>(iPtr)) : 0;
    case eEff_GetOutputProperties:
        return iPtr ? getOutputProperties(iIndex, static_cast<VstPinProperties*>(iPtr)) : 0;
    case eEff_GetPlugCategory:
        return getPlugCategory();
    case eEff_SetBypass:
        return setBypass(iValue != 0) ? 1 : 0;
    case eEff_GetEffectName:
        return text ? getEffectName(text) : 0;
    case eEff_GetVendorString:
        return text ? getVendorString(text) : 0;
    case eEff_GetProductString:
        return text ? getProductString(text) : 0;
    case eEff_GetVendorVersion:
        return getVendorVersion();
    case eEff_CanDo:
        return text ? canDo(text) : 0;
    case eEff_GetTailSize:
        return getGetTailSize();
    case eEff_GetParameterProperties:
        return iPtr ? getParameterProperties(iIndex, static_cast<VstParameterProperties*>(iPtr)) : 0;
    case eEff_GetVstVersion:
        // Answered directly, without a virtual method.
        return kVstVersion;
    default:
        // Opcodes not handled here, including open, close and the chunk opcodes, go to the base
        // dispatcher.
        return AudioEffect::dispatcher(iOpcode, iIndex, iValue, iPtr, iOpt);
    }
}
} // namespace vst24
