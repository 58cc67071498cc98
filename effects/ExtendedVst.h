#pragma once
// A compiled-in VST effect with the operations the in-process host calls beyond the 2.4 set: text and
// value conversion, the input-silence hint, the output-silence answer and one linear meter.
#include "platform/vst24/AudioEffect.h"

class ExtendedVst : public vst24::AudioEffectX
{
public:
    using vst24::AudioEffectX::AudioEffectX;

    // The value a text gives for a parameter, in the 0 to 1 range; 0 for text it cannot read. [any]
    virtual float textToParameter(int32_t iIndex, const char* iText) = 0;
    // Writes the text of a value into a buffer of at least 64 bytes. [any]
    virtual void parameterToText(int32_t iIndex, char* oText, float iValue) = 0;
    virtual void setInputSilent(bool iSilent) = 0; // [audio]
    virtual bool getZerosOnOutput() = 0;           // [audio]
    virtual float getMeterValue() = 0;             // [audio]
};
