#pragma once
// A sample stack and one of its velocity layers, as the note trigger and the voices use them. The globals
// register stacks per kit piece and stroke type and hand them out through findStack; the sampler library
// implements them.
#include "platform/audio/KVShared/iAESampleDataSupplier.h"

#include <array>

constexpr int kAENumVoiceChannels = 9;

// One alternate: a supplier per voice channel, null where the alternate has no sample for it.
typedef std::array<iAESampleDataSupplier*, kAENumVoiceChannels> cAEAlternate;

class iSampleDataLayer
{
public:
    virtual const cAEAlternate& GetCurrentAlt() = 0;
    // The index is taken as an unsigned byte, modulo the alternate count.
    virtual const cAEAlternate& GetAlt(int iIndex) = 0;
    virtual void CommitAlt() = 0;
    virtual float EvalAmpEnv(float iSeconds) = 0;
    virtual float GetGain() = 0;

protected:
    virtual ~iSampleDataLayer() = default; // layers belong to their stack
};

class iMultiSample
{
public:
    virtual bool PickByPosition(float iPosition, iSampleDataLayer** oLayer, float* oLayerTop,
                                float* oOffsetInLayer) = 0; // [audio]
    virtual bool GetAltByVelocity(int iVelocity, bool iSingleLayer, float* oGain,
                                  iSampleDataLayer** oLayer) = 0; // [audio]
    // A channel mask is nine flags, or null for all channels.
    virtual void ChangeUseCountAll(int iDelta, const char* iChannelMask) = 0; // [any]
    virtual void GetLoadStatus(int* oHeadsLoaded, int* oFullyLoaded, int* oTotal, const char* iChannelMask,
                               bool iSparse) = 0; // [any]
    virtual void RequestLoadAll(int iPriority, int iPosition, int iCount,
                                const char* iChannelMask) = 0; // [any]
    virtual const float* GetChannelGains() = 0;
    virtual double GetPitchRatio() = 0;
    virtual void SetPitchRatio(double iRatio) = 0;
    virtual float EvalFirstLayer() = 0;
    virtual float EvalLastLayer() = 0;
    virtual ~iMultiSample() = default;
};
