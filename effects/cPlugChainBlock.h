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
    // A chain cut at rest passes no wake on: its output stands silent whatever its input.
    void wake(int iPortId) override; // [audio]
    // Notes a chain the graph stopped pulling (it slept). A chain cut at rest answers silence and
    // pulls nothing; one opened after a source of its input passed the block on unkept opens a block
    // later.
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override; // [audio]
    // A chain settles its plugs before it runs when nothing of it can have been heard since its last
    // sound: it was prepared, or in its last block its input was silent and its output silent or under
    // -100 dBFS, or it slept and wakes into silence. A glide no sound heard is then complete when the next
    // sound arrives, and a prepare takes the values set before it; a glide over sound (the chain's input, or
    // a tail of its own) stays a glide, and a chain that slept with its road closed opens it gliding.
    void processAudio(int iNumFrames, int iNumChannels, float** ioBuffers,
                      float* ioLevel) override; // [audio]
    // The reset counter, or a parameter the chain's rows bind: a change wakes the block's output, so a
    // chain that sleeps takes it (and a silent one settles) while the kit is silent, and a chain cut at
    // rest runs again from the next block.
    void objectChanged(int iId, int iUserId) override; // [audio]
    // What the tests read: whether the chain stands cut at rest, and whether a block of sound would pass
    // it untouched (at what level).
    bool isCut() const { return fCut >= 0; }
    bool passesAtRest(float& oFactor) const
    {
        oFactor = fPassFactor;
        return fPasses;
    }

    scAEPlugChain& getChain() { return *fChain; }

private:
    // process's other paths: a chain cut, just opened, or not passing. [audio]
    [[gnu::noinline]] void runOrAnswer(bool iSlept, int iStamp, int iNumFrames, int iNumChannels,
                                       float** ioBuffers, float* oLevel);
    // After a silent block: a chain whose output would stand silent whatever its input (an effect's road
    // closed, its tail died away), that writes no feedback and whose input nothing else pulls stops
    // pulling its input and is left out of its neighbours' wakes and mixes, so an effect switched off and
    // at rest costs nothing. [audio]
    void cutIfAtRest(int iNumFrames);
    // Undoes the cut; the plugs before it settle when the chain next runs. [audio]
    void resume();

    std::shared_ptr<scAEPlugChain> fChain;
    // The plug at which the chain stands cut; -1 while it runs.
    int fCut = -1;
    // The plugs before this index settle before the chain's next block (it was cut); -1 for none.
    int fSettleBefore = -1;
    bool fStereo;
    bool fResetPending = false;
    int fNextStamp = -1; // the frame stamp of the block after the last one processed; -1 before any
    bool fSlept = true;  // not pulled in the block before this one, or prepared since
    // Silent in and (all but) silent out in its last block, or prepared since.
    bool fUnheard = true;
    // After its last block: the chain would only scale a block of fPassFrames on fPassChannels by
    // fPassFactor (every plug at rest, at unity or switched off, but for one gain) and writes no feedback,
    // so a block of sound passes untouched, its level that factor (the port that takes it scales it, to
    // the same bits). Not after a block heard as silence, and cleared by any change the block hears.
    bool fPasses = false;
    float fPassFactor = 1.0f;
    int fPassFrames = 0;
    int fPassChannels = 0;
    int fResetCounterId = -1;
};

std::shared_ptr<iBlock> createPlugChainBlock(const cBlockSpec& iSpec);
std::shared_ptr<iBlock> createPlugChainMonoBlock(const cBlockSpec& iSpec);

} // namespace Block
