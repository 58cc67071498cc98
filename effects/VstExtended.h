#pragma once
// The extended VST interface of a compiled-in effect, in its two steps: ExtendedVst adds the operations
// the in-process host calls beyond the 2.4 set (text and value conversion, the input-silence hint, the
// output-silence answer and one linear meter); VstExtended adds a tail countdown, how long the effect
// keeps sounding after its input went quiet.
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

class VstExtended : public ExtendedVst
{
public:
    using ExtendedVst::ExtendedVst;

    // Sets the tail length and restarts the countdown; the defaults keep no tail. [audio]
    virtual void setTailLength(int32_t) {}
    virtual void restartTail() {}                    // [audio]
    virtual int32_t getTailRemaining() { return 0; } // [audio]
    // Called while the input is silent and nothing of the effect was heard for a while: what the silence
    // would have ended ends (the signal state cleared, smoothed values at their targets, the tail over),
    // so the next sound meets the effect as if it had rested. The default keeps no such state. [audio]
    virtual void settle() {}
};
