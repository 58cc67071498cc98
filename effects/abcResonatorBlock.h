#pragma once
// The string bank the two resonator blocks share: each string a comb with negative feedback on a delay
// line, tuned by a fractional all-pass, optionally damped by a high-pass in the loop, decaying in dB per
// second; the sum, optionally softened, blended with the dry signal.
#include "effects/EffectDsp.h"
#include "effects/abcEffectBlock.h"

namespace Block
{

// One string of one channel.
struct cAEResonatorString
{
    cAEDelayLine fLine;
    float fFraction = kUnsetValue; // 0.5 .. 1.5
    float fCoefficient = 0.0f;     // (1 - f) / (1 + f)
    float fX1 = 0.0f;
    float fY1 = 0.0f;
    float fPeriod = 1.0f; // frames
    cOnePoleHighPass fDamping;
    float fGain = 1.0f;
};

// The strings of one channel and the soften low-pass on their sum.
struct cAEResonatorChannel
{
    static constexpr int kStrings = 12;

    cAEResonatorString fStrings[kStrings];
    cOnePoleLowPass fSoften;
};

class abcResonatorBlock : public abcEffectBlock
{
public:
    const cAEResonatorChannel& channel(int iIndex) const { return fChannels[iIndex]; }
    float dryTarget() const { return fDryTarget; }
    float wetTarget() const { return fWetTarget; }

protected:
    using abcEffectBlock::abcEffectBlock;

    // Zeroed lines of the capacity iCapacity(string) for every string of both channels, length 1; every
    // cached value that depends on the rate goes.
    template <class tCapacity> void allocateStrings(tCapacity iCapacity)
    {
        for (cAEResonatorChannel& channel : fChannels)
            for (int i = 0; i < cAEResonatorChannel::kStrings; ++i)
                channel.fStrings[i].fLine.Allocate(iCapacity(i));
        fCachedDecay = fCachedSoften = kUnsetValue;
    }
    // The silent-input step: with a decay below 1 a counted tail of 120 dB, else no end. False when the
    // tail is over.
    bool resonatorTail(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel); // [audio]
    // A period in frames to string iString of both channels: line length and all-pass fraction.
    void applyPeriod(int iString, double iPeriod); // [audio]
    // Clears a string of both channels: its line and its all-pass.
    void clearString(int iString); // [audio]
    // Level, decay, damping and soften from their parameters, then the strings over the frames. iFade
    // scales the level and what enters the strings (1 without a fade).
    void processStrings(int iNumFrames, int iNumChannels, float** ioBuffers, int iStrings, float iLevel,
                        float iFade); // [audio]

    int computeTail() override; // [audio]

    cEffectParam fDecay;
    cEffectParam fDampen;
    cEffectParam fSoften;
    cEffectParam fLevel;

    float fCachedDecay = kUnsetValue;
    float fPreviousWet = -1.0f;
    cAEResonatorChannel fChannels[2];

private:
    cAEOnePoleCoefficients fDamping = makeEffectOnePole();
    cAEOnePoleCoefficients fSoftening = makeEffectOnePole();
    bool fDampingActive = false;
    bool fSoftenActive = false;
    float fDryTarget = 1.0f;
    float fWetTarget = 0.0f;
    float fPreviousDry = 1.0f;
    float fCachedLevel = kUnsetValue;
    float fCachedDampen = kUnsetValue;
    float fCachedSoften = kUnsetValue;
};

} // namespace Block
