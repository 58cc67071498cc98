/*
 * Soft-clips each sample in place and meters how much the curve removed. limitSample scales by the
 * input gain, clamps to ±1, bends with 1.54h − 0.54h³ and scales by the output gain. It returns
 * the squared gap between the scaled input and the curve. Process sums those gaps per block into
 * fMeter, which decays once per block. renewMeter derives that decay and fMeterWeight from the
 * display decay, sample rate, block size and channel count, and reruns when any of them changes.
 */
#include "effects/cAESaturatingLimiter.h"

#include <algorithm>
#include <cmath>

namespace
{
const cAEPlugParamInfo kLimiterParams[] = {{"threshold", -100.0f, 100.0f}, {"dispdecay", 1.0f, 100000.0f}};
constexpr float kLimiterLn10 = 2.302585093f;

float limitSample(float& ioSample, float iInputGain, float iOutputGain) // [audio]
{
    const float shifted = ioSample * iInputGain + 8.0f; // single precision drops the finest bits
    const float g = shifted - 8.0f;
    const float h = std::clamp(g, -1.0f, 1.0f);
    // h = 0.5 gives 0.77 − 0.0675 = 0.7025; h = ±1 gives ±1.
    const float y = 1.54f * h - 0.54f * h * h * h;
    ioSample = y * iOutputGain;
    return (g - y) * (g - y);
}
} // namespace

cAESaturatingLimiter::cAESaturatingLimiter() : abcAEPlug(kLimiterParams, 2) {}

void cAESaturatingLimiter::renewMeter()
{
    if (fBlockSize == 0)
    {
        fMeterDecay = 0.0f;
        fMeterWeight = 0.0f;
        return;
    }
    const float t = fDisplayDecay * 0.001f * fSampleRate;
    // b satisfies b^t = 10^(−2.4), so the energy falls 24 dB over t values; 500 ms at 44100 Hz
    // makes t = 22050. The per-block decay raises b to frames times channels.
    const float b = t != 0.0f ? std::exp(std::log(1.0f / std::pow(10.0f, -2.4f)) * (-1.0f / t)) : 0.0f;
    fMeterWeight = 1.0f - b;
    fMeterDecay = std::pow(b, static_cast<float>(fBlockSize * (fStereo ? 2 : 1)));
}

void cAESaturatingLimiter::Prepare(float iSampleRate, int iBlockSize, bool iStereo)
{
    fSampleRate = iSampleRate;
    fBlockSize = std::max(iBlockSize, 0);
    fStereo = iStereo;
    fMeter = 0.0f;
    renewMeter();
}

void cAESaturatingLimiter::SetParam(int iIndex, float iValue)
{
    if (!std::isfinite(iValue))
        return;
    if (iIndex == 0)
    {
        const float t = held(0, iValue);
        fInputGain = std::exp(kLimiterLn10 * 0.05f * -t) * 0.72538453f;
        fOutputGain = std::exp(kLimiterLn10 * 0.05f * t);
    }
    else if (iIndex == 1)
    {
        fDisplayDecay = held(1, iValue);
        renewMeter();
    }
}

float cAESaturatingLimiter::GetFeedback(int)
{
    return 20.0f * std::log10(std::max(std::sqrt(fMeter * fMeterWeight), 3.1622776e-13f));
}

void cAESaturatingLimiter::Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft,
                                   float* ioRight)
{
    if (iNumFrames <= 0)
        return;
    if (iNumFrames != fBlockSize)
    {
        fBlockSize = iNumFrames;
        renewMeter();
    }
    if (iBypass)
    {
        fMeter = 0.0f;
        return;
    }
    // A silent block adds no energy, but the meter still decays. After the decay, adding and
    // subtracting 0.0001 rounds a meter far below 0.0001 to exactly 0.
    float e = 0.0f;
    if (!*ioSilent)
    {
        // The prepared flag decides the channels; with one buffer it is processed once.
        const bool both = fStereo && ioRight != ioLeft;
        for (int i = 0; i < iNumFrames; ++i)
        {
            e += limitSample(ioLeft[i], fInputGain, fOutputGain);
            if (both)
                e += limitSample(ioRight[i], fInputGain, fOutputGain);
        }
    }
    // The energy stays finite for finite input: the gains are held to the threshold's range.
    fMeter = (((fMeter + e) * fMeterDecay) + 0.0001f) - 0.0001f;
    if (!std::isfinite(fMeter))
        fMeter = 0.0f;
}
