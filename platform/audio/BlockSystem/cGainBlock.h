#pragma once
// A smoothed gain: the product of one or more parameters ("A*!B": A times 1 - B). While sound flows,
// gain changes glide with a 20 Hz one-pole smoother; otherwise the block reports the gain as its level,
// or, on a block it pre-pulled and while its output port has no other source, writes the products that
// port would make and reports level 1.
// It pulls its input in every internal block (on "TimeStamp"), whether or not anything pulls it.
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/common/DspBuffers.h"
#include "platform/common/Model/cStoreCalls.h"

#include <memory>
#include <vector>

namespace Block
{

class cGainBlock : public abcAudioBlock, public Model::iObserver
{
public:
    // Terms from fArgs split at "*" (a leading "!" inverts a term), each found or created with 1.0; an
    // empty text gives the one term prefix + "Gain", registered in the sets first (which fails with "No
    // such model param" when the record asks for sets and that parameter does not exist yet).
    explicit cGainBlock(const cBlockSpec& iSpec);
    // Removes its block listeners first, while everything the observer reads still exists.
    ~cGainBlock() override;

    void prepare(double iSampleRate, int iBlockSize) override;
    // Passes the wake on only while the gain is not 0.
    void wake(int) override; // [audio]
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override; // [audio]
    // A term: the gain is read again and the block wakes itself. "TimeStamp": the pre-pull.
    void objectChanged(int iId, int iUserId) override; // [audio]

    // The product of the terms, recomputed when a term changed.
    virtual void updateGain(); // [audio]
    float getGain() const { return fGain; }

private:
    struct cTerm
    {
        bool fInverted;
        std::shared_ptr<Model::cFloatWrap> fValue;
    };

    static constexpr int kChannels = 2;

    std::shared_ptr<Model::iStore> fStore;
    // fStore's read of the tick, every block.
    Model::cStoreCalls fStoreCalls;
    std::vector<cTerm> fTerms;
    float fGain = 1.0f;
    bool fGainValid = false;
    bool fRestart = true;
    float fSmoothedGain = 0.0f;
    float fCoefficient = 0.0f;
    int fTimeStampId = -1;
    // Its slot, read on every tick (null when the store is not our own).
    const Model::cObjectSlot* fTimeStampSlot = nullptr;
    int fPrePullStamp = -1;
    cAlignedBuffer fPrePulled[kChannels];
    float fPrePulledLevel = 1.0f;
    cConnection fIn;
    cPortData* fInPort; // the port fIn leads to
};

std::shared_ptr<iBlock> createGainBlock(const cBlockSpec& iSpec);

} // namespace Block
