#pragma once
// One to twelve sympathetic strings, each tuned freely in Hz by its own parameter.
#include "effects/abcResonatorBlock.h"

namespace Block
{

class cResoXBlock : public abcResonatorBlock
{
public:
    explicit cResoXBlock(const cBlockSpec& iSpec);

    void prepare(double iSampleRate, int iBlockSize) override;
    void processAudio(int iNumFrames, int iNumChannels, float** ioBuffers,
                      float* ioLevel) override; // [audio]

    int stringCount() const { return fStringCount; }

private:
    void tune(); // [audio]

    cEffectParam fStringCountParam;
    cEffectParam fTunings[cAEResonatorChannel::kStrings];
    cEffectParam fXMod2Level;

    int fStringCount = 0;
    float fCachedTunings[cAEResonatorChannel::kStrings];
};

std::shared_ptr<iBlock> createResoXBlock(const cBlockSpec& iSpec);

} // namespace Block
