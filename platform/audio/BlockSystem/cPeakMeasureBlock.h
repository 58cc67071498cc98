#pragma once
// Passes its input through and publishes the peaks of each 27 ms window as prefix + "MeasuredPeakL"
// and "MeasuredPeakR".
#include "platform/audio/BlockSystem/abcBlock.h"

namespace Block
{

class cPeakMeasureBlock : public abcFilter
{
public:
    explicit cPeakMeasureBlock(const cBlockSpec& iSpec);

    void prepare(double iSampleRate, int iBlockSize) override;
    void processAudio(int iNumFrames, int iNumChannels, float** ioBuffers,
                      float* ioLevel) override; // [audio]

private:
    float fPeaks[2] = {};
    float fRunningMax[2] = {};
    int fPeakIds[2];
    int fCounter = 0;
    int fWindow = -1;
};

std::shared_ptr<iBlock> createPeakMeasureBlock(const cBlockSpec& iSpec);

} // namespace Block
