#pragma once
// One small in-place audio effect of a plug chain: numbered parameters, optional read-only feedback
// values (meters) and processing on one or two float buffers.
//
// Process contract: left and right hold at least numFrames floats; equal pointers mean one channel,
// processed once; a plug whose IsStereo is false touches only left. bypass leaves the buffers exactly
// as they are. *ioSilent is true on entry for an all-zero input: a rested plug may return at once,
// a plug that processes clears it, and only a plug that wrote zeros itself sets it.
#include <cstdint>
#include <memory>
#include <string>

class iAEPlug
{
public:
    virtual bool IsStereo() = 0;
    virtual int GetNumParams() = 0;
    virtual int GetNumFeedbacks() = 0;
    // Exact, case-sensitive; -1 for an unknown name.
    virtual int GetParamIndex(const std::string& iName) = 0;
    // Writes nothing for an index without a range: callers pre-set the outputs.
    virtual void GetParamRange(int iIndex, float& oMin, float& oMax) = 0;
    // False, with the text untouched, when the plug has no text for the index.
    virtual bool ParamValueToText(int iIndex, float iValue, std::string& oText) = 0;
    virtual bool ParamTextToValue(int iIndex, const std::string& iText, float& oValue) = 0;
    // Allocates everything processing needs and clears the state. [audio]
    virtual void Prepare(float iSampleRate, int iBlockSize, bool iStereo) = 0;
    // Clears the signal state, keeps the parameters. [audio]
    virtual void Reset() {}
    // Called while the plug's input is silent and was not processed before (its chain slept or was
    // prepared): what the silence would have ended ends, so glides stand at their targets and envelopes
    // have fallen. [audio]
    virtual void Settle() {}
    virtual int GetLatency() = 0;
    // In the plug's own units; a value that is not finite is ignored. [audio]
    virtual void SetParam(int iIndex, float iValue) = 0;
    virtual float GetFeedback(int iIndex) = 0; // [audio]
    virtual void Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft,
                         float* ioRight) = 0; // [audio]
    // Whether Process of iNumFrames with iBypass set would now change nothing: not the plug's state, the
    // samples or the silence. A chain skips such calls; false when the plug cannot tell. [audio]
    virtual bool IdlesBypassed(int /*iNumFrames*/) { return false; }
    // Whether Process of iNumFrames, switched on, would now multiply every sample it touches by one
    // factor, left in oFactor, and change nothing else whatever the input: not the plug's state or the
    // silence (a gain resting at its target; at exactly 1 the samples pass unchanged). Never a factor
    // of 0 (see Silences). False when the plug cannot tell. [audio]
    virtual bool ScalesAtRest(int /*iNumFrames*/, float& /*oFactor*/) { return false; }
    // Whether Process of iNumFrames, switched on, would now write zeros and set the silence whatever the
    // input, and change nothing of its own (a gain resting at exactly 0). False when the plug cannot
    // tell. [audio]
    virtual bool Silences(int /*iNumFrames*/) { return false; }
    // Whether Process of iNumFrames, switched on, would now change nothing of a silent input: not the
    // plug's state, the samples or the silence (no tail left, its glides at their targets). False when
    // the plug cannot tell. [audio]
    virtual bool RestsOnSilence(int /*iNumFrames*/) { return false; }
    // Whether the plug, switched off now, would still take a step: its work has not yet come back to
    // passing the samples through (a compressor still reducing or gliding). A chain runs such a plug on
    // as if it were on, for at most a second after the switch, and bypasses it from the block after one
    // that left it so; false (the default) bypasses it at once. [audio]
    virtual bool RunsOnWhenOff() { return false; }
    // A pass-through for a hosted effect's dispatcher; nothing for the built-in plugs.
    virtual intptr_t Extension(int32_t, int32_t, intptr_t, void*, float) { return 0; }
    virtual ~iAEPlug() = default;
};

namespace Model
{
class iStore;
}

// A new plug of the named type with its constructed defaults; empty for a name not in the table
// (exact, case-sensitive). The store is accepted for every type and used by none. [any]
std::shared_ptr<iAEPlug> CreateAEPlug(const std::string& iTypeName,
                                      const std::shared_ptr<Model::iStore>& iStore);
