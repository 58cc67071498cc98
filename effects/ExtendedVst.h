#pragma once
// A compiled-in VST effect with the operations the in-process host calls beyond the 2.4 set: text and
// value conversion, the input-silence hint, the output-silence answer and one linear meter.
#include "platform/vst24/AudioEffect.h"

class ExtendedVst : public vst24::AudioEffectX
{
public:
    using vst24::AudioEffectX::AudioEffectX;

    // The defaults are those of an effect without texts, silence detection or meter.
    // The value a text gives for a parameter, in the 0 to 1 range; 0 for text it cannot read. [any]
    virtual float textToParameter(int32_t, const char*) { return 0.0f; }
    // Writes the text of a value into a buffer of at least 64 bytes. [any]
    virtual void parameterToText(int32_t, char* oText, float) { oText[0] = 0; }
    virtual void setInputSilent(bool) {}              // [audio]
    virtual bool getZerosOnOutput() { return false; } // [audio]
    virtual float getMeterValue() { return 1.0f; }    // [audio]
};
