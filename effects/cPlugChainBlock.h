#pragma once
// The effect block through which scripts use plug chains: the block's argument text is the chain
// table. "cPlugChain" runs it in stereo (twins of mono plugs on the right), "cPlugChainMono" without.
// Adds the "FX_ResetCounter" reset of the chain and the write-back of its feedbacks into the model.
#include "effects/scAEPlugChain.h"
#include "platform/audio/BlockSystem/abcBlock.h"

namespace Block
{

class cPlugChainBlock : public abcFilter, public Model::iObserver
{
public:
    cPlugChainBlock(const cBlockSpec& iSpec, bool iStereo);
    // Removes its block listeners first, while everything the observer reads still exists.
    ~cPlugChainBlock() override;

    void prepare(double iSampleRate, int iBlockSize) override;
    // A chain the graph stopped pulling (it slept), or one prepared, settles its plugs when it is pulled
    // again with a silent input (a wake while the kit is silent): what changed meanwhile takes effect out
    // of hearing. Pulled again by sound, it glides on from where it was, alike with any chain it
    // cross-fades with.
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override; // [audio]
    void processAudio(int iNumFrames, int iNumChannels, float** ioBuffers,
                      float* ioLevel) override;        // [audio]
    void objectChanged(int iId, int iUserId) override; // [audio]

    scAEPlugChain& getChain() { return *fChain; }

private:
    std::shared_ptr<scAEPlugChain> fChain;
    bool fStereo;
    bool fResetPending = false;
    int fNextStamp = -1; // the frame stamp of the block after the last one processed; -1 before any
    bool fSlept = false; // not pulled in the block before this one, or prepared since
    int fResetCounterId = -1;
};

std::shared_ptr<iBlock> createPlugChainBlock(const cBlockSpec& iSpec);
std::shared_ptr<iBlock> createPlugChainMonoBlock(const cBlockSpec& iSpec);

} // namespace Block
