/*
 * Watches one trigger parameter. When it changes while the measured peak is above 0.001, the next
 * block is replaced by a ramp to 0, and then a fade gain runs from -1 to 1, which mutes and then
 * fades in. Each sounding block updates the last samples and a peak measured over a 27 ms window.
 */
#include "platform/audio/BlockSystem/cClickFixBlock.h"

#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <cmath>

namespace Block
{

std::shared_ptr<iBlock> createClickFixBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createClickFixBlock");
    return std::make_shared<cClickFixBlock>(iSpec);
}

cClickFixBlock::cClickFixBlock(const cBlockSpec& iSpec) : abcAudioBlock(iSpec)
{
    registerPort(fIn, "in", 0, 2);
    registerPort(fOut, "out", kFirstOutputPortId, 2);
    const std::string trigger = iSpec.fArgs.empty() ? std::string("GlobalClickFix") : iSpec.fArgs;
    fTriggerId = Model::findOrCreateFloatObject(iSpec.fStore, trigger.c_str(), 0.0f);
    addBlockListener(iSpec.fObserverHandleA, fTriggerId, 0, this);
}

cClickFixBlock::~cClickFixBlock()
{
    removeBlockListeners();
}

void cClickFixBlock::prepare(double iSampleRate, int)
{
    // At 48 kHz the step is 1/2400, so the gain starting at -1 spends 2400 frames at or below 0
    // and 2400 more rising to 1.
    fFadeStep = 1.0f / static_cast<float>(iSampleRate * 0.05); // 50 ms
    std::fill(std::begin(fLastSamples), std::end(fLastSamples), 0.0f);
    fWindow = static_cast<int>(iSampleRate * 27 * 0.001); // 27 ms
}

void cClickFixBlock::objectChanged(int iId, int)
{
    if (iId == fTriggerId && fMeasuredPeak > 0.001f)
        fTriggered = true;
}

void cClickFixBlock::fade(int iNumFrames, int iNumChannels, float** ioBuffers, bool iTouchSamples)
{
    for (int i = 0; i < iNumFrames; ++i)
    {
        if (iTouchSamples)
        {
            const float gain = fFadeGain < 0.0f ? 0.0f : fFadeGain;
            for (int c = 0; c < iNumChannels; ++c)
                ioBuffers[c][i] *= gain;
        }
        fFadeGain += fFadeStep;
        if (fFadeGain >= 1.0f)
        {
            fFading = false;
            return;
        }
    }
}

void cClickFixBlock::process(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                             float* oLevel)
{
    fIn.pull(iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel);
    const int tracked = std::min(iNumChannels, kMaxChannels);
    if (fTriggered)
    {
        // A straight ramp from each channel's last sample towards 0; nothing is read.
        for (int c = 0; c < iNumChannels; ++c)
        {
            // Channels past the 32 tracked ones have no last sample and are written as zeros.
            const float last = c < tracked ? fLastSamples[c] : 0.0f;
            for (int i = 0; i < iNumFrames; ++i)
                ioBuffers[c][i] = last * static_cast<float>(iNumFrames - i) / static_cast<float>(iNumFrames);
        }
        fFadeGain = -1.0f;
        fTriggered = false;
        fFading = true;
        return;
    }
    // Silence leaves the buffers unwritten: the fade runs on in time without reading them.
    const bool sounding = *oLevel != 0.0f;
    if (fFading)
        fade(iNumFrames, iNumChannels, ioBuffers, sounding);
    for (int c = 0; c < tracked; ++c)
    {
        // The sample is taken after the fade, so a later ramp starts from what was actually
        // output.
        fLastSamples[c] = sounding ? ioBuffers[c][iNumFrames - 1] : 0.0f;
        if (!sounding)
            continue;
        // Every 4th frame, scaled by the input level, stands for the peak: with 64 frames, frames
        // 0 to 56 are read.
        for (int i = 0; i < iNumFrames - 4; i += 4)
            fRunningPeak = std::max(fRunningPeak, std::fabs(ioBuffers[c][i] * *oLevel));
    }
    fCounter += iNumFrames;
    // At 48 kHz the window is 1296 frames; with 64-frame blocks the 21st block (1344 frames)
    // publishes the peak and restarts the count.
    if (fCounter > fWindow)
    {
        fMeasuredPeak = fRunningPeak;
        fRunningPeak = 0.0f;
        fCounter = 0;
    }
}

} // namespace Block
