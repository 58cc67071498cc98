/*
 * Runs the string bank. Each channel's strings read their delay lines through a first-order
 * all-pass that sets the fractional period. Each feeds the input minus its own output, scaled by a
 * per-string gain, back into its line, and their sum becomes the wet signal mixed with the dry
 * input. processStrings recomputes the mix, the loop gains, the damping and the softening only
 * when their inputs change, comparing against cached values. applyPeriod sets each string's length
 * and fraction, and resonatorTail keeps a lossless bank running through silence and counts a tail
 * otherwise.
 */
#include "effects/abcResonatorBlock.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace Block
{

int abcResonatorBlock::computeTail()
{
    if (fCachedDecay < 0.0f)
        return 0;
    // The tail is 2.5 seconds divided by 1 - decay. Decay 0.5 at 48000 Hz gives 2.5 * 48000 / 0.5
    // = 240000 frames, and a negative decay gives no tail.
    return saturateFrames(2.5 * fSampleRate / (1.0 - static_cast<double>(fCachedDecay)));
}

bool abcResonatorBlock::resonatorTail(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel)
{
    // The negated test also covers a decay of exactly 1, where the loss is 0 and every gain stays
    // 1.
    if (*ioLevel == 0.0f && !(fCachedDecay < 1.0f))
    {
        // Without loss the strings ring for ever: the silence is processed as sound.
        for (int c = 0; c < iNumChannels; ++c)
            std::memset(ioBuffers[c], 0,
                        static_cast<size_t>(iNumFrames > 0 ? iNumFrames : 0) * sizeof(float));
        *ioLevel = 1.0f;
        return true;
    }
    if (tailStep(iNumFrames, iNumChannels, ioBuffers, ioLevel, false))
        return true;
    // With the previous wet at -1, the next processed block does not ramp and starts straight at
    // its targets.
    fPreviousWet = -1.0f;
    return false;
}

void abcResonatorBlock::applyPeriod(int iString, double iPeriod)
{
    for (cAEResonatorChannel& channel : fChannels)
    {
        cAEResonatorString& string = channel.fStrings[iString];
        cAEDelayLine& line = string.fLine;
        string.fPeriod = static_cast<float>(iPeriod);
        int k;
        float f;
        // A NaN period or one at least the line's size takes the longest length the line holds.
        if (!(iPeriod < static_cast<double>(line.fSize)))
        {
            k = line.fSize - 1;
            f = 0.0f;
        }
        else if (!(iPeriod >= 1.0))
        {
            k = 1;
            f = 0.0f;
        }
        else
        {
            k = static_cast<int>(iPeriod);
            f = static_cast<float>(iPeriod - k);
        }
        // Moves one frame into the fraction so it stays within 0.5..1.5. A period of 10.3 gives k
        // 9 and f 1.3, while 10.7 gives k 10 and f 0.7.
        if (f < 0.5f && k > 0)
        {
            k -= 1;
            f += 1.0f;
        }
        if (f != string.fFraction)
        {
            string.fFraction = f;
            // An all-pass coefficient of (1 - f) / (1 + f): f 1.3 gives -0.3 / 2.3, about -0.13,
            // and f 1 gives 0.
            string.fCoefficient = (1.0f - f) / (1.0f + f);
        }
        // A period below 1.5 frames would leave no frame in the line: at least one.
        if (k < 1)
            k = 1;
        if (k != line.fLength)
        {
            line.fLength = k;
            // A new length moves the position back to the buffer's start and fLast to its k-th
            // frame. The samples already stored are not cleared.
            line.fPosition = line.fSamples;
            line.fLast = line.fSamples + k - 1;
        }
    }
}

void abcResonatorBlock::clearString(int iString)
{
    for (cAEResonatorChannel& channel : fChannels)
    {
        cAEResonatorString& string = channel.fStrings[iString];
        string.fLine.Clear();
        string.fX1 = string.fY1 = 0.0f;
    }
}

void abcResonatorBlock::processStrings(int iNumFrames, int iNumChannels, float** ioBuffers, int iStrings,
                                       float iLevel, float iFade)
{
    const int channels = effectChannels(iNumChannels);
    if (iLevel != fCachedLevel)
    {
        fCachedLevel = iLevel;
        // An equal-power mix. Level 0 gives dry 1 and wet 0, and level 1 gives cos and sin of
        // pi/4, about 0.707 each, with the wet scaled by 0.33 to about 0.233.
        const float angle = iLevel * static_cast<float>(std::numbers::pi / 4.0);
        fDryTarget = std::cos(angle);
        fWetTarget = std::sin(angle) * 0.33f;
    }
    const float decay = fDecay.get();
    if (decay != fCachedDecay)
    {
        fCachedDecay = decay;
        // Above 1 the loop gain passes 1 and the strings grow without bound.
        const double loss =
            (static_cast<double>(decay < 1.0f ? decay : 1.0f) - 1.0) * 48.0 / fSampleRate / 20.0;
        // Without loss the gain is 1 whatever the period: an infinite one (a string tuned to 0 Hz) would
        // make 0 times infinity.
        for (cAEResonatorChannel& channel : fChannels)
            for (int i = 0; i < iStrings; ++i)
                channel.fStrings[i].fGain =
                    loss == 0.0 ? 1.0f
                                : static_cast<float>(std::pow(
                                      10.0, loss * static_cast<double>(channel.fStrings[i].fPeriod)));
    }
    const float dampen = fDampen.get();
    if (dampen != fCachedDampen)
    {
        fCachedDampen = dampen;
        fDampingActive = dampen > 0.0f;
        if (fDampingActive)
            fDamping.SetFrequency(static_cast<float>(
                440.0 * std::pow(2.0, static_cast<double>((dampen * 64.0f - 69.0f) * 0.083333336f)) /
                fSampleRate));
    }
    const float soften = fSoften.get();
    if (soften != fCachedSoften)
    {
        fCachedSoften = soften;
        fSoftenActive = soften > 0.0f;
        if (fSoftenActive)
            fSoftening.SetFrequency(static_cast<float>(std::exp2((0.5 - static_cast<double>(soften)) * 4.0) *
                                                       1000.0 / fSampleRate));
    }
    // The ramp runs only when the wet target changed and an earlier block set a wet value. Dry and
    // wet move linearly and reach their targets on the last frame, so a 4-frame block goes 1/4,
    // 1/2, 3/4 and all of the way.
    const bool ramp = fWetTarget != fPreviousWet && fPreviousWet >= 0.0f;
    const float startDry = fPreviousDry;
    const float startWet = fPreviousWet;
    fPreviousDry = fDryTarget;
    fPreviousWet = fWetTarget;

    // Only the first two channels are processed, and any further buffers keep their input.
    for (int c = 0; c < channels; ++c)
    {
        cAEResonatorChannel& channel = fChannels[c];
        float* buffer = ioBuffers[c];
        for (int k = 0; k < iNumFrames; ++k)
        {
            const float x = buffer[k];
            float sum = 0.0f;
            for (int i = 0; i < iStrings; ++i)
            {
                cAEResonatorString& string = channel.fStrings[i];
                const float r = readLine(string.fLine);
                // A first-order all-pass, o = c * (r - y1) + x1, gives the tuning between the
                // line's whole frames.
                float o = OmxDsp::DenormalGuard((r - string.fY1) * string.fCoefficient + string.fX1);
                string.fX1 = r;
                string.fY1 = o;
                if (fDampingActive)
                    o = string.fDamping.step(fDamping, o);
                sum += o;
                // The input minus the string's scaled output enters the line as negative feedback,
                // and iFade scales what enters.
                writeLine(string.fLine, (x - o * string.fGain) * iFade);
            }
            if (fSoftenActive)
                sum = channel.fSoften.step(fSoftening, sum);
            float dry = fDryTarget;
            float wet = fWetTarget;
            if (ramp)
            {
                const float t = static_cast<float>(k + 1) / static_cast<float>(iNumFrames);
                dry = startDry + (fDryTarget - startDry) * t;
                wet = startWet + (fWetTarget - startWet) * t;
            }
            buffer[k] = sum * wet + x * dry;
        }
    }
}

} // namespace Block
