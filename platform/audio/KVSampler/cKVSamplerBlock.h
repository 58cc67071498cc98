#pragma once
// The drum sampler as a block of the graph: built from a KVSampler text (the block's argument), one MIDI
// input "inMidi" and one output port per port row of the text. All kit channels are rendered once per
// internal block, at the first pull of any output port; each port then receives its own channels.
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/audio/KVSampler/cZRAudioEngine.h"
#include "platform/common/DspBuffers.h"

namespace Model
{
class cInternalDataPerObserver;
}

#include <memory>
#include <vector>

namespace Block
{

class cKVSamplerBlock : public abcBlock
{
public:
    explicit cKVSamplerBlock(const cBlockSpec& iSpec);
    // The slots stop listening before any of them goes.
    ~cKVSamplerBlock() override;

    void prepare(double iSampleRate, int iBlockSize) override;
    void wake(int iPortId) override; // [audio]
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override;                                        // [audio]
    void processMidi(int, int, int, int* oCount, cMidiEvent** oEvents) override; // [audio]

    cZRAudioEngine& GetEngine() { return fEngine; }

private:
    // The block's render, at the first pull of a stamp: the MIDI, the slots' queues, the engine. // [audio]
    [[gnu::noinline]] void RenderBlock(int iStamp, int iNumFrames);
    // A pull of output port iIndex with iNumChannels, not the port's own count: the one line that says so
    // for that port, logged as the thread logs (queued on the audio thread). // [audio]
    [[gnu::noinline]] void LogChannelMismatch(size_t iIndex, int iNumChannels);

    int fChannelBufferFloats = 0;
    // Owned by a member, so that a constructor failing after it (a text naming two ports alike) frees it.
    cAlignedBuffer fChannelBufferData;
    std::vector<float*> fChannelBuffers;
    cZRAudioEngine fEngine;
    cConnection fMidiIn;
    std::vector<cConnection> fOutputs;
    int fLastFrameStamp = -1;
    cAESilentMarks fSilentChannels;
    // The slots' handles, dispatched at the start of each block.
    std::vector<std::shared_ptr<Model::iObserverHandle>> fSlotHandles;
    // The same handles as the store's own queues, dispatched without the store's virtual call: most
    // blocks find all twelve with nothing queued, one load each. Empty when any handle is of another
    // kind (the store's dispatch, which refuses it, is called then).
    std::vector<Model::cInternalDataPerObserver*> fSlotQueues;
    // Output port i's kit channels: fPortChannels[fPortFirst[i] ..], fPortNumChannels[i] of them, their
    // buffers at the same places in fPortBuffers, and as bits in fPortBits[i] when all lie below 64 (else
    // 0).
    std::vector<int> fPortFirst, fPortNumChannels, fPortChannels;
    std::vector<float*> fPortBuffers;
    std::vector<uint64_t> fPortBits;
    // Whether output port i has logged a pull with a channel count not its own. Kept for the block's life:
    // the wiring that pulls it so is the script's, and a host's prepare (a resume) would only repeat it.
    std::vector<uint8_t> fMismatchLogged;
};

std::shared_ptr<iBlock> createKVSamplerBlock(const cBlockSpec& iSpec);

} // namespace Block
