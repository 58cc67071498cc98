#pragma once
// Passes its input through and publishes the peaks of each 27 ms window as prefix + "MeasuredPeakL"
// and "MeasuredPeakR".
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/common/DspPeak.h"

namespace Model
{
class cObjectSlot;
class cStore;
} // namespace Model

namespace Block
{

class cPeakMeasureBlock final : public abcFilter
{
public:
    explicit cPeakMeasureBlock(const cBlockSpec& iSpec);

    void prepare(double iSampleRate, int iBlockSize) override;
    // abcFilter::process with processAudio called directly: a meter runs on every output group every
    // block.
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override; // [audio]
    void processAudio(int iNumFrames, int iNumChannels, float** ioBuffers,
                      float* ioLevel) override; // [audio]

private:
    // processAudio's work, inline in process too. // [audio]
    [[gnu::always_inline]] void measure(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel);
    // Writes fPeaks[iChannel] to its parameter. // [audio]
    void publish(int iChannel);

    // The block's store where it is a Model::cStore, and the peaks' slots in it (null for another iStore,
    // which is given every write).
    Model::cStore* const fStore;
    const Model::cObjectSlot* fPeakSlots[2] = {};
    const OmxDsp::tPeakMagnitude fPeakMagnitude = OmxDsp::PeakMagnitudeKernel();
    float fPeaks[2] = {};
    float fRunningMax[2] = {};
    int fPeakIds[2];
    int fCounter = 0;
    int fWindow = -1;
};

std::shared_ptr<iBlock> createPeakMeasureBlock(const cBlockSpec& iSpec);

} // namespace Block
