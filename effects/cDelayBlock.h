#pragma once
// A stereo echo with swing and ping-pong: an on-beat series every 2T and a swing series offset within
// it, each fed back through its own line with one-pole filters in the loop. The output is the echoes
// only. A change of "FX_ResetCounter" clears all echo memory at the next block. The lines keep their
// whole capacity and are read a length behind their write position: a new echo time cross-fades from
// the old read position to the new one, so the echoes in flight go on while the time moves.
#include "effects/EffectDsp.h"
#include "effects/abcEffectBlock.h"
#include "platform/common/DspBuffers.h"

namespace Block
{

// The lines, filter memories and output weights of one channel. Each line's length is the distance its
// read position keeps behind the write position.
struct cAEDelayChannel
{
    cAEDelayLine fOnBeat;        // capacity 2C
    cAEDelayLine fSwing;         // capacity C
    cAEDelayLine fSwingFeedback; // capacity 2C
    cOnePoleLowPass fOnBeatLow[2];
    cOnePoleLowPass fSwingLow;
    cOnePoleLowPass fSwingFeedbackLow[2];
    cOnePoleHighPass fOnBeatHigh[2];
    cOnePoleHighPass fSwingHigh;
    cOnePoleHighPass fSwingFeedbackHigh[2];
    float fSwingWeight = 0.0f;  // w1
    float fOnBeatWeight = 0.0f; // w2
};

class cDelayBlock : public abcEffectBlock, public Model::iObserver
{
public:
    explicit cDelayBlock(const cBlockSpec& iSpec);
    // Removes its block listeners first, while everything the observer reads still exists.
    ~cDelayBlock() override;

    // Lines of C = ceil(4 sr) frames (at most 524288), 2C for the two loops.
    void prepare(double iSampleRate, int iBlockSize) override;
    void processAudio(int iNumFrames, int iNumChannels, float** ioBuffers,
                      float* ioLevel) override; // [audio]
    // "FX_ResetCounter": the next enabled block clears the lines.
    void objectChanged(int iId, int iUserId) override; // [audio]

    // The echo time in seconds the parameters ask for, held to what the lines can hold. [audio]
    double echoTime() const;

    cAEDelayChannel& channel(int iIndex) { return fChannels[iIndex]; }

private:
    void onReenable() override; // [audio]
    int computeTail() override; // [audio]
    // Moves the lines' read positions to the cached time and swing: at once while the lines hold
    // nothing, else by a cross-fade, the next one once the running one is done. [audio]
    void moveReadPositions();

    cEffectParam fTime;
    cEffectParam fLevel;
    cEffectParam fSwing;
    cEffectParam fPingPong;
    cEffectParam fTempoSync;
    cEffectParam fFilterHi;
    cEffectParam fFilterLo;
    int fHostTempoId = -1;
    int fResetCounterId = -1;

    cAEDelayChannel fChannels[2];
    int fCapacity = 1; // C
    // The lengths the cached time and swing ask for: the swing line's, and the two loops'.
    int fSwingLength = 1;
    int fLoopLength = 1;
    // A cross-fade from the old lengths to the lines' own: frames left of fFadeFrames.
    int fOldSwingLength = 1;
    int fOldLoopLength = 1;
    int fFadeFrames = 1;
    int fFadeLeft = 0;
    // Frames written since the lines last held nothing (allocated, cleared, or left standing while the
    // tail was over); they read nothing further back. At 0 a new length needs no fade.
    int fWritten = 0;
    double fSamplePeriod = 1.0 / 44100.0;

    double fCachedTime = kUnsetValue;
    float fCachedSwing = kUnsetValue;
    float fCachedLevel = kUnsetValue;
    float fCachedPingPong = kUnsetValue;
    float fSwingFactor = 0.5f; // s
    float fLoopGain = 0.0f;    // m
    float fSwingGain = 2.0f;   // G
    cKnobOnePole fLowPass;
    cKnobOnePole fHighPass;
};

std::shared_ptr<iBlock> createDelayBlock(const cBlockSpec& iSpec);

} // namespace Block
