/*
 * Builds and runs the chorus block. prepare sizes each channel's line and turns the delay times
 * into frames at the sample rate. Each block, processAudio recomputes cached quantities only when
 * their parameter moves. Then, for every frame, it advances each voice's LFO, writes the filtered
 * input into the line and sums Catmull-Rom taps read at v * depth + base frames. setUpVoices
 * clears the lines and invalidates the caches, so a new voice count starts from silence. The wet
 * and dry gains follow their targets through a one-pole smoother, and the depth ramps across each
 * block from the previous block's value.
 */
#include "effects/cChorusBlock.h"

#include "platform/common/Model/ModelUtils.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace Block
{

namespace
{
// StereoWidth scales the voices linearly; beyond this it only grows louder, and the pans stay finite.
constexpr float kWidthLimit = 1000.0f;

// The four-point Catmull-Rom read between the taps int(t) and int(t) + 1 frames old.
inline float readTap(const cAEChorusChannel& iChannel, float iDelay) // [audio]
{
    const int mask = iChannel.fBuffer.fIndexMask;
    const float* buf = iChannel.fBuffer.fSamples;
    const int i = static_cast<int>(iDelay);
    const float f = iDelay - static_cast<float>(i);
    // k indexes the tap int(iDelay) frames behind the newest write. p0 is one frame newer than it,
    // and p2 and p3 are one and two frames older, so a read needs iDelay + 2 frames of history.
    const int k = iChannel.fWriteIndex - i;
    const float p0 = buf[(k + 1) & mask];
    const float p1 = buf[k & mask];
    const float p2 = buf[(k - 1) & mask];
    const float p3 = buf[(k - 2) & mask];
    // The curve runs from p1 at f = 0 to exactly p2 at f = 1, so the fractional delay moves
    // smoothly between the two taps.
    return (((p3 - 3.0f * p2 + 3.0f * p1 - p0) * f + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3)) * f +
            (p2 - p0)) *
               f * 0.5f +
           p1;
}
} // namespace

std::shared_ptr<iBlock> createChorusBlock(const cBlockSpec& iSpec)
{
    return createEffectBlock<cChorusBlock>("Block::createChorusBlock", iSpec);
}

cChorusBlock::cChorusBlock(const cBlockSpec& iSpec) : abcEffectBlock(iSpec)
{
    bindEffectParam(fVoicesParam, "Voices", 5.0f);
    bindEffectParam(fRate, "Rate", 0.5f);
    bindEffectParam(fDepth, "Depth", 0.5f);
    bindEffectParam(fMix, "Mix", 0.5f);
    bindEffectParam(fXMod2Mix, "XMod2Mix", 0.0f);
    bindEffectParam(fFilterLo, "FilterLo", 0.0f);
    bindEffectParam(fFilterHi, "FilterHi", 1.0f);
    bindEffectParam(fAlternate, "Alternate", 0.0f);
    bindEffectParam(fStereoWidth, "StereoWidth", 0.5f);
    findOrCreateXMod();
    for (int i = 0; i < kMaxVoices; ++i)
    {
        // Until the first setRates runs, each voice's increment is 20 Hz at a 44.1 kHz rate.
        fVoices[i] = cAELfo{LfoShapeSine, {0.0f, 0.0f}, 0.0f, 20.0f / 44100.0f};
        fVoiceRates[i] = 20.0f;
        fPanLeft[i] = fPanRight[i] = 1.0f;
    }
}

void cChorusBlock::prepare(double iSampleRate, int iBlockSize)
{
    abcEffectBlock::prepare(iSampleRate, iBlockSize);
    fSamplePeriod = 1.0 / iSampleRate;
    fBaseDelay = static_cast<float>(0.013 * iSampleRate);
    fDepthRange = static_cast<float>(0.01 * iSampleRate);
    // The line covers the 13 ms base delay plus the 10 ms depth range, plus one frame. At 48 kHz
    // that is 1104 + 1 frames.
    const double frames = 0.01 * iSampleRate + 0.013 * iSampleRate;
    for (cAEChorusChannel& channel : fChannels)
        channel.fBuffer.Allocate(static_cast<unsigned>(saturateFrames(frames)) + 1u);
    // A tap v * depth + base (|v| <= 1) must stay at or above 0 and leave the three frames the read
    // needs behind it inside the line.
    fDepthLimit = std::min(fBaseDelay, static_cast<float>(fChannels[0].fBuffer.fIndexMask - 2) - fBaseDelay);
    for (cAELfo& voice : fVoices)
        voice.fShape = LfoShapeSine;
    fGainSmoothing.SetFrequency(static_cast<float>(20.0 / (0.5 * iSampleRate)));
    fDepthSlew.fMaxStep = static_cast<float>(0.01 * iSampleRate / 64.0 * 16384.0);
    fDepthSlew.fRate = static_cast<float>(1.0 - std::exp(-std::numbers::pi * 20.0 * fDepthSlew.fMaxStep));
    // Everything turned into frames or cutoffs at the old rate is computed again, and the depth starts
    // there instead of gliding from frames of the old rate (the lines are new and silent).
    fCachedRate = fCachedDepth = fLowPass.fCachedKnob = fHighPass.fCachedKnob = kUnsetValue;
    fDepthSlew.fReset = true;
    fLastDepth = 0.0f;
}

void cChorusBlock::onReenable()
{
    // Forces the next block to run setUpVoices again, which clears the lines and resets the
    // phases.
    fCachedVoices = kUnsetValue;
}

int cChorusBlock::computeTail()
{
    // There is no tail while the cached depth is negative or NaN; otherwise the tail is the
    // longest tap, base plus depth frames.
    if (!(fCachedDepth >= 0.0f))
        return 0;
    return Model::truncateToInt(fDepthFrames + fBaseDelay);
}

void cChorusBlock::setUpVoices(int iNumChannels)
{
    for (int c = 0; c < iNumChannels; ++c)
    {
        cAEChorusChannel& channel = fChannels[c];
        std::memset(channel.fBuffer.fSamples, 0, static_cast<size_t>(channel.fBuffer.size()) * sizeof(float));
        channel.fHigh = cOnePoleHighPass{};
    }
    for (int i = 0; i < fNumVoices; ++i)
        fVoices[i].fPhase = fAlternateOn ? 0.0f : static_cast<float>(i) / static_cast<float>(fNumVoices);
    // The mix normalisation and the pans depend on the voice count, so the current block
    // recomputes them, along with the depth, rates and filters.
    fLowPass.fCachedKnob = fHighPass.fCachedKnob = fCachedMix = fCachedDepth = fCachedRate = fCachedWidth =
        kUnsetValue;
}

void cChorusBlock::setPans(float iWidth)
{
    // Even voices get p on the left and q on the right, and odd voices get the mirror. With an odd
    // count, the last voice takes the even pattern, and all left pans are scaled by 1.08 and all
    // right pans by 0.84. At width 1, every even voice is right-only.
    const float p = 1.0f - iWidth;
    const float q = 1.0f + 0.35f * iWidth;
    const bool odd = fNumVoices % 2 != 0;
    const float e = odd ? 1.08f : 1.0f;
    const float d = odd ? 0.84f : 1.0f;
    for (int k = 0; k < fNumVoices / 2; ++k)
    {
        fPanLeft[2 * k] = e * p;
        fPanRight[2 * k] = d * q;
        fPanLeft[2 * k + 1] = e * q;
        fPanRight[2 * k + 1] = d * p;
    }
    if (odd)
    {
        fPanLeft[fNumVoices - 1] = e * p;
        fPanRight[fNumVoices - 1] = d * q;
    }
}

void cChorusBlock::setRates(float iRate)
{
    // Rate 0 .. 1 maps through the taper to at most 32 Hz, with a floor of 0.1 Hz. The negated
    // test also catches NaN.
    float rate = ApplyKnobTaper(iRate, 0.0390625f) * 32.0f;
    if (!(rate >= 0.1f))
        rate = 0.1f;
    for (int i = 0; i < fNumVoices; ++i)
    {
        // In Alternate mode each voice runs at half the rate of the one before it, so a 4 Hz rate
        // gives 4, 2, 1 and 0.5 Hz.
        fVoiceRates[i] = fAlternateOn ? std::ldexp(rate, -i) : rate;
        // The increment is cycles per frame.
        fVoices[i].fIncrement = static_cast<float>(fVoiceRates[i] * fSamplePeriod);
    }
}

void cChorusBlock::processAudio(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel)
{
    if (!enableStep())
        return;
    if (!tailStep(iNumFrames, iNumChannels, ioBuffers, ioLevel, false))
        return;
    const int channels = effectChannels(iNumChannels);

    const bool alternate = fAlternate.get() >= 0.5f;
    if (alternate != fAlternateOn)
    {
        fAlternateOn = alternate;
        // Toggling Alternate invalidates the voice count, so the setUpVoices below replaces the
        // phases.
        fCachedVoices = kUnsetValue;
    }
    const float voices = fVoicesParam.get();
    if (voices != fCachedVoices)
    {
        fCachedVoices = voices;
        // The count rounds to the nearest integer and is clamped to 1 .. 8, so 5.4 gives 5 and 0.2
        // gives 1.
        const int count = Model::truncateToInt(voices + 0.5f);
        fNumVoices = count < 1 ? 1 : count > kMaxVoices ? kMaxVoices : count;
        setUpVoices(channels);
    }
    // The law 1 / sqrt(N s + c) holds for a mix in 0 .. 1 only.
    const float mix = HoldValue(crossModulated(fMix, fXMod2Mix), 0.0f, 1.0f);
    if (mix != fCachedMix)
    {
        fCachedMix = mix;
        const float theta = mix * static_cast<float>(std::numbers::pi / 2.0);
        const float c = std::cos(theta);
        const float s = std::sin(theta);
        // g = 1 / sqrt(N s + c). At mix 0.5 with five voices, c = s ≈ 0.707, so g ≈ 1 / sqrt(4.24)
        // ≈ 0.486 and dry ≈ wet ≈ 0.343.
        const float g = std::pow(10.0f, -0.5f * std::log10(static_cast<float>(fNumVoices) * s + c));
        fDryTarget = c * g;
        fWetTarget = s * g;
    }
    const float width = HoldValue(fStereoWidth.get(), -kWidthLimit, kWidthLimit);
    if (width != fCachedWidth)
    {
        fCachedWidth = width;
        setPans(width);
    }
    // At width 0, or with one channel, each channel's taps are summed unpanned instead.
    const bool stereo = fCachedWidth != 0.0f && channels == 2;
    const float depth = fDepth.get();
    if (depth != fCachedDepth)
    {
        fCachedDepth = depth;
        // Near the taper's pole the depth grows without bound: held to what the line holds.
        fDepthFrames = HoldValue(ApplyKnobTaper(depth, 0.1f) * fDepthRange, -fDepthLimit, fDepthLimit);
    }
    fDepthSlew.Tick(&fDepthSlewValue, fDepthFrames);
    const float newDepth = fDepthSlewValue / 16384.0f;
    const float rate = fRate.get();
    if (rate != fCachedRate)
    {
        fCachedRate = rate;
        setRates(rate);
    }
    fHighPass.setHighPassKnob(fFilterLo.get(), fSampleRate);
    fLowPass.setLowPassKnob(fFilterHi.get(), fSampleRate);

    const float cg = fGainSmoothing.fC;
    const float frames = static_cast<float>(iNumFrames);
    // lfoDepth ramps linearly from the previous block's depth toward newDepth. It steps on frames
    // where k, counted from the block's end, is odd, and reaches (last - new) / N + new at k = 1.
    float lfoDepth = newDepth;
    float delays[kMaxVoices];
    for (int j = 0; j < iNumFrames; ++j)
    {
        const int k = iNumFrames - 1 - j;
        if (k % 2 != 0)
        {
            // The gains step toward their targets with coefficient cg, only on every second frame,
            // together with the depth.
            fWet = OmxDsp::DenormalGuard(fWetTarget * (1.0f - cg) + cg * fWet);
            fDry = OmxDsp::DenormalGuard(fDryTarget * (1.0f - cg) + cg * fDry);
            lfoDepth = (static_cast<float>(k) / frames) * (fLastDepth - newDepth) + newDepth;
        }
        for (int i = 0; i < fNumVoices; ++i)
        {
            cAELfo& voice = fVoices[i];
            const float v = voice.fShape(voice.fPhase, voice.fShapeState);
            voice.fPhase = WrapLfoPhase(voice.fPhase + voice.fIncrement);
            // All channels share one delay per voice; v in -1 .. 1 swings the tap around the base
            // delay.
            delays[i] = v * lfoDepth + fBaseDelay;
        }
        for (int c = 0; c < channels; ++c)
        {
            cAEChorusChannel& channel = fChannels[c];
            float x = ioBuffers[c][j];
            if (fLowPass.fActive)
                x = channel.fLow.step(fLowPass.fCoefficients, x);
            if (fHighPass.fActive)
                x = channel.fHigh.step(fHighPass.fCoefficients, x);
            // The index advances before the write, so a tap of d frames reads d frames behind the
            // newest sample.
            channel.fWriteIndex = (channel.fWriteIndex + 1) & channel.fBuffer.fIndexMask;
            channel.fBuffer.fSamples[channel.fWriteIndex] = x;
        }
        if (stereo)
        {
            float sumLeft = 0.0f;
            float sumRight = 0.0f;
            for (int i = 0; i < fNumVoices; ++i)
            {
                // Each stereo channel weights its own line's taps by its own pans, so the left
                // output hears only the left line.
                sumLeft += readTap(fChannels[0], delays[i]) * fPanLeft[i];
                sumRight += readTap(fChannels[1], delays[i]) * fPanRight[i];
            }
            ioBuffers[0][j] = sumLeft * fWet + ioBuffers[0][j] * fDry;
            ioBuffers[1][j] = sumRight * fWet + ioBuffers[1][j] * fDry;
        }
        else
        {
            for (int c = 0; c < channels; ++c)
            {
                float sum = 0.0f;
                for (int i = 0; i < fNumVoices; ++i)
                    sum += readTap(fChannels[c], delays[i]);
                ioBuffers[c][j] = sum * fWet + ioBuffers[c][j] * fDry;
            }
        }
    }
    // Saved so that the next block's ramp starts from this depth.
    fLastDepth = newDepth;
}

} // namespace Block
