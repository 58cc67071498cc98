#include "effects/cPlugChainBlock.h"

#include "platform/audio/BlockSystem/BlockBuffers.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <cmath>

namespace Block
{

namespace
{
// Under -100 dBFS.
constexpr float kInaudible = 1.0e-5f;

// Whether every sample of the channels is under kInaudible; stops at the first that is not. [audio]
bool isInaudible(int iNumFrames, int iNumChannels, float** iBuffers)
{
    for (int c = 0; c < iNumChannels; ++c)
        for (int i = 0; i < iNumFrames; ++i)
            if (!(std::fabs(iBuffers[c][i]) < kInaudible))
                return false;
    return true;
}
} // namespace

std::shared_ptr<iBlock> createPlugChainBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createPlugChainBlock");
    return std::make_shared<cPlugChainBlock>(iSpec, true);
}

std::shared_ptr<iBlock> createPlugChainMonoBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createPlugChainMonoBlock");
    return std::make_shared<cPlugChainBlock>(iSpec, false);
}

cPlugChainBlock::cPlugChainBlock(const cBlockSpec& iSpec, bool iStereo)
    : abcFilter(iSpec),
      fChain(scAEPlugChain::Load(u"proc", iSpec.fArgs, iStereo, iSpec.fParamPrefix, iSpec.fStore,
                                 iSpec.fRegisterInSets, iSpec.fAddToStateSet)),
      fStereo(iStereo)
{
    fResetCounterId = Model::findOrCreateFloatObject(iSpec.fStore, "FX_ResetCounter", 0.0f);
    addBlockListener(iSpec.fObserverHandleA, fResetCounterId, 0, this);
    for (const int id : fChain->GetBoundParamIds())
        if (id != fResetCounterId)
            addBlockListener(iSpec.fObserverHandleA, id, 0, this);
}

cPlugChainBlock::~cPlugChainBlock()
{
    removeBlockListeners();
}

void cPlugChainBlock::prepare(double iSampleRate, int iBlockSize)
{
    resume();
    fSettleBefore = -1;
    abcFilter::prepare(iSampleRate, iBlockSize);
    fChain->Prepare(static_cast<float>(iSampleRate), iBlockSize, fStereo);
    fNextStamp = -1;
    fSlept = fUnheard = true;
    fPasses = false;
}

void cPlugChainBlock::process(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                              float* oLevel)
{
    // fSlept is false while the chain passes: only the other paths read or gather it.
    const bool slept = iStamp != fNextStamp;
    fNextStamp = (iStamp + iNumFrames) & (kFrameStampModulo - 1);
    // An effect that is off and at rest (its road at unity): sound passes as it came, without a call. A
    // chain that passes is neither cut nor just opened.
    if (fPasses)
    {
        pullIn(iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel);
        if (isOneBits(*oLevel) && iNumFrames == fPassFrames && iNumChannels == fPassChannels)
        {
            *oLevel = fPassFactor;
            return;
        }
        fSlept = fSlept || slept;
        processAudio(iNumFrames, iNumChannels, ioBuffers, oLevel);
        return;
    }
    runOrAnswer(slept, iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel);
}

void cPlugChainBlock::runOrAnswer(bool iSlept, int iStamp, int iNumFrames, int iNumChannels,
                                  float** ioBuffers, float* oLevel)
{
    fSlept = fSlept || iSlept;
    if (fCut >= 0)
    {
        *oLevel = 0.0f;
        return;
    }
    // Opened once the block's pulls had begun, after a source of its input passed this block's sound on
    // without keeping it for the chain: the road opens from the next block, as if switched then. Zeros
    // at level 1 meanwhile, so that its destinations go on pulling it.
    if (fSettleBefore >= 0 && fInPort->sourceLostMixOf(iStamp))
    {
        zeroChannels(ioBuffers, iNumChannels, iNumFrames);
        *oLevel = 1.0f;
        return;
    }
    pullIn(iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel);
    processAudio(iNumFrames, iNumChannels, ioBuffers, oLevel);
}

void cPlugChainBlock::wake(int iPortId)
{
    if (fCut < 0)
        abcFilter::wake(iPortId);
}

void cPlugChainBlock::objectChanged(int iId, int)
{
    fPasses = false;
    if (iId == fResetCounterId)
        fResetPending = true;
    else
    {
        resume();
        wake(0);
    }
}

void cPlugChainBlock::cutIfAtRest(int iNumFrames)
{
    // An input pulled by another as well (a monitor, a tap) keeps its sources' mixes.
    if (fChain->GetNumFeedbackBindings() != 0 || fInPort->keepsMixForOthers())
        return;
    fCut = fChain->CutAtRest(iNumFrames);
    if (fCut < 0)
        return;
    // Cut, the chain counts as one that slept: what its input does meanwhile goes unseen, so it settles
    // only if it wakes into silence, and otherwise its road opens gliding.
    fSlept = true;
    fUnheard = false;
    fPasses = false;
    fInPort->setDormantAtSources(true);
    static_cast<cPortData*>(fOut.fProcessor)->setDormantAtDestinations(true);
}

void cPlugChainBlock::resume()
{
    if (fCut < 0)
        return;
    fSettleBefore = fCut;
    fCut = -1;
    fInPort->setDormantAtSources(false);
    static_cast<cPortData*>(fOut.fProcessor)->setDormantAtDestinations(false);
}

void cPlugChainBlock::processAudio(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel)
{
    if (iNumChannels <= 0 || iNumFrames <= 0)
        return;
    if (fResetPending)
    {
        fChain->Reset();
        fResetPending = false;
    }
    bool silent = *ioLevel == 0.0f;
    const bool silentIn = silent;
    if (fUnheard || (fSlept && silentIn))
        fChain->Settle();
    else if (fSettleBefore >= 0)
        fChain->SettleBefore(fSettleBefore);
    fSettleBefore = -1;
    fSlept = false;
    // A silent input's buffers were not written: the plugs get zeros, not what the buffers held.
    if (silent)
        for (int c = 0; c < iNumChannels; ++c)
            std::fill_n(ioBuffers[c], iNumFrames, 0.0f);
    else if (*ioLevel != 1.0f)
        for (int c = 0; c < iNumChannels; ++c)
            for (int i = 0; i < iNumFrames; ++i)
                ioBuffers[c][i] *= *ioLevel;
    fChain->Process(iNumFrames, false, &silent, ioBuffers[0], ioBuffers[iNumChannels >= 2 ? 1 : 0]);
    *ioLevel = silent ? 0.0f : 1.0f;
    // A tail that still sounds (a reverb's, the tape's) is heard and its glides go on over it; one under
    // what anyone hears is silence here, so a road that ends in one settles with its dry partner.
    fUnheard = silentIn && (silent || isInaudible(iNumFrames, iNumChannels, ioBuffers));
    fPasses = !fUnheard && fChain->GetNumFeedbackBindings() == 0 &&
              fChain->ScalesAtRest(iNumFrames, iNumChannels, fPassFactor);
    fPassFrames = iNumFrames;
    fPassChannels = iNumChannels;
    if (silent)
        cutIfAtRest(iNumFrames);
    const std::shared_ptr<Model::iStore>& store = getStore();
    for (int i = 0; i < fChain->GetNumFeedbackBindings(); ++i)
    {
        int id = -1;
        float value = 0.0f;
        fChain->GetFeedbackBinding(i, id, value);
        store->setFloat(id, value);
    }
}

} // namespace Block
