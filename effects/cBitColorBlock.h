#pragma once
// A fixed three-level quantiser (-0.1, 0, +0.1) behind a full set of bit-reduction parameters that
// scripts, the state and the GUI address; the processing reads none of them, "Enable" included.
#include "effects/abcEffectBlock.h"

namespace Block
{

class cBitColorBlock : public abcEffectBlock
{
public:
    explicit cBitColorBlock(const cBlockSpec& iSpec);

    // Always level 1; the first 64 frames (fewer when fewer are given) of at most two channels.
    void processAudio(int iNumFrames, int iNumChannels, float** ioBuffers,
                      float* ioLevel) override; // [audio]

private:
    cEffectParam fMix;
    cEffectParam fDegradeSR;
    cEffectParam fBitDepth;
    cEffectParam fDegradeModRate;
    cEffectParam fDegradeModDepth;
    cEffectParam fAlias;
    cEffectParam fFeedback;
    cEffectParam fXMod2Feedback;
    cEffectParam fXMod2SR;
    cEffectParam fXMod2Mix;
};

std::shared_ptr<iBlock> createBitColorBlock(const cBlockSpec& iSpec);

} // namespace Block
