/*
 * A gain block whose input is pulled early. On each change of "TimeStamp", objectChanged pulls the
 * input into fPrePulled under that stamp. process, when called with the same stamp, takes those
 * samples instead of pulling again; with any other stamp it pulls directly. A term change only
 * marks the gain stale, and updateGain recomputes the product when wake or process next needs it.
 * prepare must run before the first pre-pull, since it sets the smoother's coefficient and sizes
 * the buffers the pre-pull checks.
 */
#include "platform/audio/BlockSystem/cGainBlock.h"

#include "platform/audio/BlockSystem/BlockBuffers.h"
#include "platform/audio/BlockSystem/cPortData.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/ParamSets.h"
#include "platform/common/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Block
{

std::shared_ptr<iBlock> createGainBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createGainBlock");
    return std::make_shared<cGainBlock>(iSpec);
}

cGainBlock::cGainBlock(const cBlockSpec& iSpec)
    : abcAudioBlock(iSpec), fStore(iSpec.fStore), fStoreCalls(fStore.get())
{
    registerPort(fIn, "in", 0, kChannels);
    registerPort(fOut, "out", kFirstOutputPortId, kChannels);
    fInPort = static_cast<cPortData*>(fIn.fProcessor);

    std::vector<std::string> names;
    if (iSpec.fArgs.empty())
    {
        const std::string name = iSpec.fParamPrefix + "Gain";
        const std::string& prefix = iSpec.fParamPrefix;
        // A prefix such as "Voice." gives the parameter "Voice.Gain" in the set "Voice"; an empty
        // prefix gives an empty set name.
        const std::string setName = prefix.empty() ? std::string() : prefix.substr(0, prefix.size() - 1);
        registerParamInSets(fStore, iSpec.fRegisterInSets, setName, name, 1.0f, iSpec.fAddToStateSet);
        names.push_back(name);
    }
    else
        SplitString(names, iSpec.fArgs, "*");
    for (const std::string& piece : names)
    {
        const bool inverted = !piece.empty() && piece[0] == '!';
        const std::string name = inverted ? piece.substr(1) : piece;
        auto wrap = std::make_shared<Model::cFloatWrap>();
        const int id = Model::findOrCreateFloatObject(fStore, name.c_str(), 1.0f);
        wrap->bind(fStore, id, nullptr, 0, nullptr);
        fTerms.push_back(cTerm{inverted, wrap});
        addBlockListener(iSpec.fObserverHandleA, id, 0, this);
    }
    // Registered by the ports above when it was missing.
    fTimeStampId = fStore->lookupId("TimeStamp");
    fTimeStampSlot = fStoreCalls.findSlot(fTimeStampId);
    addBlockListener(iSpec.fObserverHandleA, fTimeStampId, 0, this);
}

cGainBlock::~cGainBlock()
{
    removeBlockListeners();
}

void cGainBlock::prepare(double iSampleRate, int iBlockSize)
{
    // A one-pole coefficient for 20 Hz, with the fraction capped just under one half: at 48000 Hz,
    // 1 - exp(-2π·20/48000) ≈ 0.0026.
    fCoefficient =
        1.0f - static_cast<float>(std::exp(-2.0 * std::numbers::pi * std::min(20.0 / iSampleRate, 0.49999)));
    for (cAlignedBuffer& buffer : fPrePulled)
        buffer.allocate(iBlockSize);
}

void cGainBlock::updateGain()
{
    if (fGainValid)
        return;
    float gain = 1.0f;
    for (const cTerm& term : fTerms)
    {
        const float value = term.fValue->get();
        // For "A*!B" with A = 0.8 and B = 0.25, the gain is 0.8 × (1 - 0.25) = 0.6.
        gain *= term.fInverted ? 1.0f - value : value;
    }
    fGain = gain;
    fGainValid = true;
}

void cGainBlock::wake(int)
{
    updateGain();
    if (fGain != 0.0f)
        fOut.fProcessor->wake(fOut.fPortId);
}

void cGainBlock::objectChanged(int iId, int)
{
    if (iId != fTimeStampId)
    {
        // This only marks the gain stale; wake recomputes it and wakes the output unless the new
        // gain is 0.
        fGainValid = false;
        wake(0);
        return;
    }
    const int stamp = Model::truncateToInt(fStoreCalls.getFloat(fTimeStampSlot, fTimeStampId));
    // The pull happens once per stamp, and is skipped while the first buffer is shorter than an
    // internal block, as it is before prepare.
    if (stamp == fPrePullStamp || fPrePulled[0].fSize < kInternalBlockFrames)
        return;
    fPrePullStamp = stamp;
    float* buffers[kChannels] = {fPrePulled[0].fSamples, fPrePulled[1].fSamples};
    // Through the port without the interface's call, as fIn.pull would (a busy connection gives zeros at
    // level 1); its input mostly sleeps while nothing sounds, which is answered here.
    if (fInPort->answersAsleepOfAny(fIn, stamp, kChannels))
        fPrePulledLevel = 0.0f;
    else
        fInPort->pullThrough<false>(fIn, stamp, kInternalBlockFrames, kChannels, buffers, &fPrePulledLevel,
                                    nullptr);
}

void cGainBlock::process(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel)
{
    float level = 0.0f;
    // A matching stamp means objectChanged already pulled this block. Its level is used now, and
    // its samples are copied or scaled into ioBuffers only by the branch below that needs them.
    const bool prePulled = iStamp == fPrePullStamp;
    const float* prePulledSamples[kChannels] = {fPrePulled[0].fSamples, fPrePulled[1].fSamples};
    const int prePulledChannels = std::min(iNumChannels, kChannels);
    if (prePulled)
        level = fPrePulledLevel;
    else
    {
        fPrePullStamp = iStamp;
        fIn.pull(iStamp, iNumFrames, iNumChannels, ioBuffers, &level);
    }
    updateGain();
    if (level == 0.0f)
    {
        // Silence resets the smoother, so the first block after it starts straight at the target
        // instead of gliding from 0.
        fSmoothedGain = 0.0f;
        fRestart = true;
        *oLevel = 0.0f;
        return;
    }
    // The target folds in the input's level, so a glide or the one-pass scaling carries that level
    // in the samples and reports 1.
    float target = level * fGain;
    if (std::fabs(target) < 1e-9f)
        target = 0.0f;
    if (!fRestart && std::fabs(fSmoothedGain - target) > 1e-4f)
    {
        if (prePulled)
            copyChannels(ioBuffers, prePulledSamples, prePulledChannels, iNumFrames);
        if (std::fabs(fSmoothedGain) < 1e-9f)
            fSmoothedGain = 0.0f;
        // The smoother steps every second frame.
        for (int i = 0; i < iNumFrames; i += 2)
        {
            fSmoothedGain += (target - fSmoothedGain) * fCoefficient;
            // With 64 frames the smoother takes 32 steps, each applied to a pair of frames; an odd
            // count leaves a last pair of one frame.
            const int pair = std::min(2, iNumFrames - i);
            for (int c = 0; c < iNumChannels; ++c)
                scaleChannel(ioBuffers[c] + i, fSmoothedGain, pair);
        }
        *oLevel = 1.0f;
    }
    else if (prePulled && target != 0.0f && target != 1.0f && iNumChannels <= kChannels &&
             static_cast<const cPortData*>(fOut.fProcessor)->fSources.size() == 1)
    {
        // Our own output port, the block its one source at gain 1, would scale a copy by the level
        // target: the same products written here in one pass, at level 1. A port with other sources
        // sums their levels with ours, so it gets the level.
        fSmoothedGain = target;
        scaleChannelsInto(ioBuffers, prePulledSamples, target, prePulledChannels, iNumFrames);
        *oLevel = 1.0f;
    }
    else
    {
        // Samples pass unscaled, and the gain goes out as the level for the port to apply.
        if (prePulled)
            copyChannels(ioBuffers, prePulledSamples, prePulledChannels, iNumFrames);
        fSmoothedGain = target;
        *oLevel = target;
    }
    fRestart = false;
}

} // namespace Block
