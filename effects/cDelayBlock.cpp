#include "effects/cDelayBlock.h"

#include <algorithm>
#include <cmath>

namespace Block
{

namespace
{
constexpr int kMaxCapacity = 524288;
constexpr float kMinTime = 0.00005f;
// PingPong scales the echoes linearly; beyond this it only grows louder, and the weights stay finite.
constexpr float kPingPongLimit = 1000.0f;
// The swing output gain G = m^s is divided out again by the weights: held where both stay finite.
constexpr float kMinSwingGain = 1.0e-30f;
constexpr float kMaxSwingGain = 1.0e30f;

// A line's length for a requested number of frames: 1 .. capacity - 1.
int lineLength(const cAEDelayLine& iLine, double iRequested)
{
    if (!(iRequested < static_cast<double>(iLine.fSize)))
        return std::max(1, iLine.fSize - 1);
    return iRequested >= 1.0 ? static_cast<int>(iRequested) : 1;
}

// The frame written iDelay (1 .. capacity - 1) writes before the next one; nothing (0) beyond the iWritten
// frames written since the line last held nothing. [audio]
float readBehind(const cAEDelayLine& iLine, int iDelay, int iWritten)
{
    if (iDelay > iWritten)
        return 0.0f;
    const std::ptrdiff_t at = iLine.fPosition - iLine.fSamples - iDelay;
    return iLine.fSamples[at >= 0 ? at : at + iLine.fSize];
}

// Within a cross-fade, the old read position's frame weighed against the new one's. [audio]
float readFading(const cAEDelayLine& iLine, int iOldDelay, float iNewWeight, int iWritten)
{
    return readBehind(iLine, iOldDelay, iWritten) * (1.0f - iNewWeight) +
           readBehind(iLine, iLine.fLength, iWritten) * iNewWeight;
}

} // namespace

std::shared_ptr<iBlock> createDelayBlock(const cBlockSpec& iSpec)
{
    return createEffectBlock<cDelayBlock>("Block::createDelayBlock", iSpec);
}

cDelayBlock::cDelayBlock(const cBlockSpec& iSpec) : abcEffectBlock(iSpec)
{
    bindEffectParam(fTime, "Time", 0.43f);
    bindEffectParam(fLevel, "Level", 0.67f);
    bindEffectParam(fSwing, "Swing", 0.5f);
    bindEffectParam(fPingPong, "PingPong", 0.5f);
    bindEffectParam(fTempoSync, "TempoSync", 0.0f);
    bindEffectParam(fFilterHi, "Filter_Hi", 1.0f);
    bindEffectParam(fFilterLo, "Filter_Lo", 0.0f);
    fHostTempoId = fStore->lookupId("HostTempo");
    fResetCounterId = findOrCreateShared("FX_ResetCounter", 0.0f);
    addBlockListener(iSpec.fObserverHandleA, fResetCounterId, 0, this);
}

cDelayBlock::~cDelayBlock()
{
    removeBlockListeners();
}

void cDelayBlock::prepare(double iSampleRate, int iBlockSize)
{
    abcEffectBlock::prepare(iSampleRate, iBlockSize);
    const double capacity = std::ceil(4.0 * iSampleRate);
    fCapacity = capacity >= kMaxCapacity ? kMaxCapacity : capacity >= 1.0 ? static_cast<int>(capacity) : 1;
    for (cAEDelayChannel& channel : fChannels)
    {
        channel.fSwing.Allocate(fCapacity);
        channel.fOnBeat.Allocate(2 * fCapacity);
        channel.fSwingFeedback.Allocate(2 * fCapacity);
        // Written around the whole capacity; the length is how far behind the write it is read.
        for (cAEDelayLine* line : {&channel.fSwing, &channel.fOnBeat, &channel.fSwingFeedback})
            line->fLast = line->fSamples + line->fSize - 1;
    }
    fSwingLength = fLoopLength = 1;
    fFadeLeft = 0;
    fWritten = 0;
    // Short enough to follow a time that moves every block, long enough not to click.
    fFadeFrames = std::max(1, saturateFrames(iSampleRate) / 50);
    fSamplePeriod = 1.0 / iSampleRate;
    fCachedTime = kUnsetValue;
    fLowPass.fCachedKnob = kUnsetValue;
    fHighPass.fCachedKnob = kUnsetValue;
}

void cDelayBlock::objectChanged(int iId, int)
{
    if (iId == fResetCounterId)
        fEnabled = false;
}

void cDelayBlock::onReenable()
{
    for (cAEDelayChannel& channel : fChannels)
    {
        channel.fSwing.Clear();
        channel.fOnBeat.Clear();
        channel.fSwingFeedback.Clear();
    }
    fWritten = 0;
    fFadeLeft = 0;
}

int cDelayBlock::computeTail()
{
    const double time = std::isnan(fCachedTime) ? 0.0 : fCachedTime;
    const double frames = std::max(0.0, std::ceil(time * fSampleRate));
    int counter = 0;
    if (fCachedLevel > 0.0f && fCachedLevel < 0.999f)
        counter = saturateFrames(std::log(0.000001) * frames / std::log(static_cast<double>(fCachedLevel)));
    // The swing echo comes s * 2T after its input: counted in full, so that with no feedback the one
    // echo is still heard after the input falls silent.
    const int swing = saturateFrames(2.0 * frames * fSwingFactor);
    return counter > INT32_MAX - swing ? INT32_MAX : counter + swing;
}

double cDelayBlock::echoTime() const
{
    const double time = fTime.get();
    double seconds = time * time;
    if (fTempoSync.get() >= 0.5f)
        seconds = time * 240.0 / static_cast<double>(readShared(fHostTempoId, 120.0f));
    // 2T frames fill the on-beat line at most; a longer time (or none, at a tempo of 0) takes that.
    const double longest = static_cast<double>(fCapacity) / fSampleRate;
    if (!std::isfinite(seconds) || seconds > longest)
        seconds = longest;
    return std::max(seconds, static_cast<double>(kMinTime));
}

void cDelayBlock::moveReadPositions()
{
    cAEDelayLine& swing = fChannels[0].fSwing;
    cAEDelayLine& loop = fChannels[0].fOnBeat;
    if (fFadeLeft > 0 || (swing.fLength == fSwingLength && loop.fLength == fLoopLength))
        return;
    // Lines that hold nothing take the new lengths at once; otherwise the echoes in flight go on from
    // the old read positions while the new ones fade in.
    fOldSwingLength = swing.fLength;
    fOldLoopLength = loop.fLength;
    fFadeLeft = fWritten == 0 ? 0 : fFadeFrames;
    for (cAEDelayChannel& channel : fChannels)
    {
        channel.fSwing.fLength = fSwingLength;
        channel.fOnBeat.fLength = fLoopLength;
        channel.fSwingFeedback.fLength = fLoopLength;
    }
}

void cDelayBlock::processAudio(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel)
{
    if (!enableStep())
        return;
    const float level = HoldValue(fLevel.get(), -1.0f, 1.0f);
    if (!tailStep(iNumFrames, iNumChannels, ioBuffers, ioLevel, fCachedLevel >= 0.999f))
    {
        // The tail is over and the lines stand still: what they hold is older than the silence, which
        // run on they would have written. Held as nothing, without clearing megabytes here.
        fWritten = 0;
        fFadeLeft = 0;
        return;
    }

    const double time = echoTime();
    // Outside 0 .. 1 the swing factor takes G = m^s (divided out again by the weights) toward 0 or
    // infinity, and the lines then carry G x at one extreme to be scaled by 2 / G at the other.
    const float swing = HoldValue(fSwing.get(), 0.0f, 1.0f);
    const bool moved = time != fCachedTime || swing != fCachedSwing;
    if (moved)
    {
        fCachedTime = time;
        fCachedSwing = swing;
        fSwingFactor = swing * 0.5f + 0.25f;
        const double twoT = fSampleRate * time * 2.0;
        fSwingLength = lineLength(fChannels[0].fSwing, static_cast<double>(fSwingFactor) * twoT);
        fLoopLength = lineLength(fChannels[0].fOnBeat, twoT);
        fCachedLevel = kUnsetValue;
    }
    moveReadPositions();

    const float pingPong = HoldValue(fPingPong.get(), -kPingPongLimit, kPingPongLimit);
    if (level != fCachedLevel || pingPong != fCachedPingPong)
    {
        fCachedPingPong = pingPong;
        fCachedLevel = level;
        const float oldSwingGain = fSwingGain;
        float scale = 1.0f;
        if (level > 0.0f)
        {
            fLoopGain = level * level;
            fSwingGain = HoldValue(std::pow(fLoopGain, fSwingFactor), kMinSwingGain, kMaxSwingGain);
            scale = 2.0f / fSwingGain;
        }
        else
        {
            fLoopGain = level;
            fSwingGain = 2.0f;
        }
        // The swing echo's filters hold it scaled by the old G, and the weights now divide by the new
        // one: rescaled, lowering Level gives no burst of what they hold (by up to 1e30 near Level 0).
        const float rescale = fSwingGain / oldSwingGain;
        for (cAEDelayChannel& channel : fChannels)
        {
            channel.fSwingLow.fY1 *= rescale;
            channel.fSwingHigh.fX1 *= rescale;
            channel.fSwingHigh.fY1 *= rescale;
        }
        fChannels[0].fSwingWeight = (1.0f - pingPong) * scale;
        fChannels[0].fOnBeatWeight = pingPong * scale;
        fChannels[1].fSwingWeight = pingPong * scale;
        fChannels[1].fOnBeatWeight = (1.0f - pingPong) * scale;
    }
    // A running tail was counted at the old time: a longer one carries the echoes in flight further.
    if (moved && fTailCounter >= 0)
        fTailCounter = std::max(fTailCounter, computeTail());

    fLowPass.setLowPassKnob(fFilterHi.get(), fSampleRate);
    fHighPass.setHighPassKnob(fFilterLo.get(), fSampleRate);

    const int channels = effectChannels(iNumChannels);
    const float m = fLoopGain;
    const float gain = fSwingGain;
    const cAEOnePoleCoefficients& low = fLowPass.fCoefficients;
    const cAEOnePoleCoefficients& high = fHighPass.fCoefficients;
    const float fadeStep = 1.0f / static_cast<float>(fFadeFrames);
    for (int i = 0; i < iNumFrames; ++i)
    {
        // Frames written before this one since the lines held nothing (held at the longest line).
        const int written = fWritten + i;
        // The new read positions' weight; 1 outside a cross-fade.
        float fade = 1.0f;
        if (fFadeLeft > 0)
        {
            --fFadeLeft;
            fade = static_cast<float>(fFadeFrames - fFadeLeft) * fadeStep;
        }
        for (int c = 0; c < channels; ++c)
        {
            cAEDelayChannel& ch = fChannels[c];
            const float x = ioBuffers[c][i];
            float a = fade < 1.0f ? readFading(ch.fOnBeat, fOldLoopLength, fade, written)
                                  : readBehind(ch.fOnBeat, ch.fOnBeat.fLength, written);
            if (fLowPass.fActive)
                a = ch.fOnBeatLow[1].step(low, ch.fOnBeatLow[0].step(low, a));
            if (fHighPass.fActive)
                a = ch.fOnBeatHigh[1].step(high, ch.fOnBeatHigh[0].step(high, a));
            const float g = FlushTiny(m * a);
            writeLine(ch.fSwing, x);
            // This frame's input is in the swing line already.
            float e =
                FlushTiny(gain * (fade < 1.0f ? readFading(ch.fSwing, fOldSwingLength, fade, written + 1)
                                              : readBehind(ch.fSwing, ch.fSwing.fLength, written + 1)));
            float b = fade < 1.0f ? readFading(ch.fSwingFeedback, fOldLoopLength, fade, written)
                                  : readBehind(ch.fSwingFeedback, ch.fSwingFeedback.fLength, written);
            if (fLowPass.fActive)
            {
                e = ch.fSwingLow.step(low, e);
                b = ch.fSwingFeedbackLow[1].step(low, ch.fSwingFeedbackLow[0].step(low, b));
            }
            if (fHighPass.fActive)
            {
                e = ch.fSwingHigh.step(high, e);
                b = ch.fSwingFeedbackHigh[1].step(high, ch.fSwingFeedbackHigh[0].step(high, b));
            }
            b = FlushTiny(m * b);
            writeLine(ch.fOnBeat, g + x);
            writeLine(ch.fSwingFeedback, e + b);
            ioBuffers[c][i] = (e + b) * ch.fSwingWeight + g * ch.fOnBeatWeight;
        }
    }
    // Every read lies within the longest line, 2C: held there, the count cannot overflow.
    fWritten = std::min(fWritten + std::max(iNumFrames, 0), 2 * fCapacity);
}

} // namespace Block
