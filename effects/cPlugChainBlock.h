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
    // A chain the graph stopped pulling after its input fell silent (it slept) settles its plugs when it
    // is pulled again: what changed meanwhile has taken effect, as it would have over the silence. One
    // that slept with sound at its input (its own gain at 0) glides on from where it was.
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
    int fNextStamp = -1;          // the frame stamp of the block after the last one processed; -1 before any
    bool fInputWasSilent = false; // in the last block processed
    int fResetCounterId = -1;
};

std::shared_ptr<iBlock> createPlugChainBlock(const cBlockSpec& iSpec);
std::shared_ptr<iBlock> createPlugChainMonoBlock(const cBlockSpec& iSpec);

} // namespace Block
