/*
 * Renders a granular sampler one internal block at a time, from a sample found through the store.
 * The MIDI calls set the parameter wraps and the note-off flag before render. render then moves
 * the play position and either emits and renders grains (modes below 2) or reads the sample
 * directly (modes 2 and up). Last, it ramps the whole block from the previous block's gain to the
 * new one. Grains live in a fixed array and are reused once idle.
 */
#include "platform/audio/BlockSystem/cGranularEngine.h"

#include "platform/audio/BlockSystem/BlockBuffers.h"
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/common/DspGainLaws.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Random.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace Block
{

namespace
{

constexpr int kFrames = kInternalBlockFrames;
constexpr float kOneOver127 = 0.007874016f;

// 0 to 1 from the calling thread's generator.
float randomUnit() // [audio]
{
    return static_cast<float>(OmxRand::rand()) * 0.00003051851f;
}

// A source step that stays inside the integer range; false (the read ends) otherwise.
bool stepFits(float iFraction)
{
    // A NaN fails both comparisons, so it ends the read too.
    return iFraction > -2147483648.0f && iFraction < 2147483648.0f;
}

} // namespace

cGranularEngine::cGranularEngine(const cBlockSpec& iSpec) : fStore(iSpec.fStore)
{
    const std::string& prefix = iSpec.fParamPrefix;
    fSource.init(fStore, prefix + "SampleSourcePtr", kMaxSampleChannels);
    fSampleLengthId = Model::findOrCreateFloatObject(fStore, (prefix + "SampleLength").c_str(), 0.0f);
    bindParam(fAmplitude, iSpec, "Amplitude", 0.758f, nullptr);
    bindParam(fEmitRate, iSpec, "EmitRate", 5.0f, nullptr);
    bindParam(fPlayMode, iSpec, "PlayMode", 0.0f, nullptr);
    bindParam(fPlayPosFiltered, iSpec, "PlayPosFiltered", 0.0f, nullptr);
    bindParam(fPlayPos, iSpec, "PlayPos", 0.0f, nullptr);
    bindParam(fPlayRate, iSpec, "PlayRate", 1.0f, nullptr);
    bindParam(fDestPosJitter, iSpec, "DestPosJitter", 0.0f, nullptr);
    bindParam(fSourcePosJitter, iSpec, "SourcePosJitter", 5.0f, nullptr);
    bindParam(fGrainLength, iSpec, "GrainLength", 40.0f, nullptr);
    bindParam(fGrainLengthJitter, iSpec, "GrainLengthJitter", 0.0f, nullptr);
    bindParam(fGrainPlayRate, iSpec, "GrainPlayRate", 1.0f, nullptr);
    bindParam(fGrainPlayRateJitter, iSpec, "GrainPlayRateJitter", 0.0f, nullptr);
    bindParam(fInterpolate, iSpec, "Interpolate", 1.0f, nullptr);
    bindParam(fPitchSmoothness, iSpec, "PitchSmoothness", 0.005f, nullptr);
    // Starting from the current amplitude means the first block does not ramp up from 0.
    fPreviousGain = SdbToGain(fAmplitude.get());
}

void cGranularEngine::prepare(double iSampleRate)
{
    // At 48000 Hz this is 48; every millisecond parameter is turned into frames with it.
    fFramesPerMs = static_cast<float>(iSampleRate * 0.001);
}

void cGranularEngine::noteOn()
{
    fPlayPos.set(0.0f);
    fPlayPosFiltered.set(0.0f);
}

void cGranularEngine::controller(int iNumber, int iValue)
{
    const float value = static_cast<float>(iValue);
    switch (iNumber)
    {
    case 1:
        fPlayPos.set(value * kOneOver127);
        break;
    case 2:
        fPlayPosFiltered.set(value * kOneOver127);
        break;
    case 5:
        // This is the emission interval in ms: value 20 emits every 10 ms.
        fEmitRate.set(value * 0.5f);
        break;
    case 71:
        // Value 16 gives a play rate of 1, which is a whole sample per second in modes 1 and 3.
        fPlayRate.set(value * 0.0625f);
        break;
    case 72:
        fGrainPlayRateJitter.set(std::pow(value * kOneOver127, 4.0f));
        break;
    case 73:
        fDestPosJitter.set(value * 0.1f);
        break;
    case 74:
        fSourcePosJitter.set(value * 0.1f);
        break;
    case 75:
        fPlayMode.set(value);
        break;
    case 91:
        fGrainLength.set(value);
        break;
    case 92:
    case 93:
        fGrainLengthJitter.set(value * 0.007936508f);
        break;
    default:
        break;
    }
}

void cGranularEngine::silenceGrains()
{
    for (cGrain& grain : fGrains)
        grain.fAge = cGrain::kIdle;
}

void cGranularEngine::render(int iNumChannels, float** oBuffers, float* oLevel)
{
    *oLevel = 0.0f;
    zeroChannels(oBuffers, iNumChannels, kFrames);
    float gain = SdbToGain(fAmplitude.get());
    if (gain == 0.0f)
    {
        // fPreviousGain is left as it was, so when the amplitude returns the ramp starts from the
        // gain before the silence.
        if (fPreviousGain != 0.0f)
            silenceGrains();
        return;
    }
    // A note-off keeps this block's ramp but aims it at 0, fading from the previous gain to
    // silence.
    if (fNoteOff)
        gain = 0.0f;
    const float g0 = fPreviousGain;
    fPreviousGain = gain;

    fSource.refresh(fSampleLengthId);
    // With no sample, the zeroed block goes out at level 0, and fPreviousGain has already moved
    // on.
    if (!fSource.hasData())
        return;
    // "SampleLength" is script-writable: it places the reads, but they never go past the data there.
    const float sampleLength = fStore->getFloat(fSampleLengthId);
    const int readLength = std::min(Model::truncateToInt(sampleLength), fSource.getNumFrames());
    const int mode = Model::truncateToInt(fPlayMode.get());

    float advance = 0.0f;
    if (mode == 1 || mode == 3)
    {
        const float playRate = fPlayRate.get();
        const float framesPerSecond = fFramesPerMs * 1000.0f;
        // With a play rate, the position moves by that fraction of the sample per second. At rate
        // 0 the sample plays at its own speed: 88200 frames at 48000 Hz advance 64/88200 ×
        // 44100/48000 ≈ 0.00067 per block, 2 seconds in all. A sample length of 0 there makes the
        // step infinite, and p1 clamps to 1.
        advance = playRate != 0.0f
                      ? playRate * static_cast<float>(kFrames) / framesPerSecond
                      : static_cast<float>(kFrames) / sampleLength * kSourceRate / framesPerSecond;
    }
    const float p0 = fPlayPos.get();
    float p1 = p0 + advance;
    if (p1 > 1.0f)
        p1 = 1.0f;
    // A note-off ends the play position, yet this block still sounds, faded out by the gain ramp
    // below; the next one is silent.
    fPlayPos.set(fNoteOff ? 1.0f : p1);

    // Modes below 2 use grains; in mode 0 the position moves only when PlayPos is set.
    if (mode < 2)
    {
        if (p1 < 1.0f)
        {
            emitGrains(p0, p1, sampleLength);
            for (cGrain& grain : fGrains)
            {
                if (!grain.isIdle())
                    renderGrain(grain, iNumChannels, oBuffers, readLength);
            }
            // The filtered position follows the grain position, so a switch to a direct mode
            // starts from there.
            fPlayPosFiltered.set(fPlayPos.get());
        }
    }
    else
        renderDirect(mode, p1, sampleLength, readLength, iNumChannels, oBuffers);

    for (int c = 0; c < iNumChannels; ++c)
    {
        float* samples = oBuffers[c];
        if (g0 != gain)
        {
            // The gain runs linearly from g0 toward gain: from 0 to 1, frame i gets i/64, so the
            // full gain is reached at the next block's start.
            for (int i = 0; i < kFrames; ++i)
                samples[i] *= g0 + (gain - g0) * static_cast<float>(i) / static_cast<float>(kFrames);
        }
        else
            scaleChannel(samples, gain, kFrames);
    }
    if (fNoteOff)
        silenceGrains();
    *oLevel = p1 >= 1.0f ? 0.0f : 1.0f;
}

void cGranularEngine::emitGrains(float iP0, float iP1, float iSampleLength)
{
    const float framesPerMs = fFramesPerMs;
    const float grainLength = fGrainLength.get();
    const float grainLengthJitter = fGrainLengthJitter.get();
    const float grainPlayRate = fGrainPlayRate.get();
    const float grainPlayRateJitter = fGrainPlayRateJitter.get();
    const float sourcePosJitter = fSourcePosJitter.get();
    const float destPosJitter = fDestPosJitter.get();
    const bool interpolate = fInterpolate.get() != 0.0f;
    // Room kept free at the end of the sample.
    const float span = (grainPlayRate + grainPlayRateJitter) *
                       (sourcePosJitter * framesPerMs + grainLengthJitter + grainLength * framesPerMs);
    // This is the number of frames between emissions: 5 ms at 48 frames per ms is 240 frames. An
    // interval of 1 or less emits on every frame, and a NaN interval never emits.
    const float emitInterval = fEmitRate.get() * framesPerMs;
    for (int m = 0; m < kFrames; ++m)
    {
        if (fEmitCounter < INT_MAX)
            ++fEmitCounter;
        if (!(static_cast<float>(fEmitCounter) >= emitInterval))
            continue;
        // The counter restarts even when no grain is free, so a skipped emission waits a whole
        // interval.
        fEmitCounter = 0;
        auto idle = std::find_if(fGrains.begin(), fGrains.end(), [](const cGrain& g) { return g.isIdle(); });
        if (idle == fGrains.end())
            continue; // all busy: this emission is skipped
        cGrain& grain = *idle;
        const float r1 = randomUnit();
        const float r2 = randomUnit();
        const float r3 = randomUnit();
        const float r4 = randomUnit();
        // DestPosJitter is a delay in ms: up to that many ms of frames are added to the grain's
        // wait before it starts.
        const long long delay = Model::truncateToInt(destPosJitter * framesPerMs * r1);
        // Kept inside the range so that ageing never overflows.
        grain.fAge = static_cast<int>(
            std::clamp(-(m + delay), -static_cast<long long>(INT_MAX), static_cast<long long>(INT_MAX - 1)));
        // 40 ms at 48 frames per ms gives 1920 frames; a jitter of 0.5 spreads that over 960 to
        // 2880.
        grain.fLength =
            Model::truncateToInt(grainLength * framesPerMs * (grainLengthJitter * (2.0f * r2 - 1.0f) + 1.0f));
        // This is source frames per output frame: rate 1 at 48000 Hz gives 44100/48000 ≈ 0.919,
        // which plays the sample at its own pitch.
        grain.fRate = grainPlayRate * (grainPlayRateJitter * (2.0f * r3 - 1.0f) + 1.0f) * kSourceRate /
                      (framesPerMs * 1000.0f);
        // The start follows the play position across the block, scaled to the sample length less
        // the reserved span, plus up to SourcePosJitter ms of random offset.
        const float q = sourcePosJitter * framesPerMs * r4 +
                        (iP0 + (iP1 - iP0) * static_cast<float>(m) / static_cast<float>(kFrames)) *
                            (iSampleLength - span);
        grain.fPosition = Model::truncateToInt(q);
        grain.fFraction = q - static_cast<float>(grain.fPosition);
        grain.fInterpolate = interpolate;
    }
}

void cGranularEngine::renderGrain(cGrain& ioGrain, int iNumChannels, float** oBuffers, int iLength)
{
    const int numSourceChannels = fSource.getNumChannels();
    const int ramp = ioGrain.fLength / 4;
    const int middle = ioGrain.fLength / 2;
    for (int i = 0; i < kFrames; ++i)
    {
        ++ioGrain.fAge;
        if (ioGrain.fAge < 0)
            continue;
        if (ioGrain.fAge >= ioGrain.fLength)
        {
            ioGrain.fAge = cGrain::kIdle;
            return;
        }
        // The position steps before the read, so the first sample comes from fPosition plus one
        // step.
        const float fraction = ioGrain.fFraction + ioGrain.fRate;
        if (!stepFits(fraction))
        {
            ioGrain.fAge = cGrain::kIdle;
            return;
        }
        const float whole = std::floor(fraction);
        const long long position = static_cast<long long>(ioGrain.fPosition) + static_cast<long long>(whole);
        ioGrain.fFraction = fraction - whole;
        // The read needs position + 1 for interpolation, so the grain ends one frame before the
        // data does, or as soon as it runs before the start.
        if (position + 1 >= iLength || position < 0)
        {
            ioGrain.fAge = cGrain::kIdle;
            return;
        }
        ioGrain.fPosition = static_cast<int>(position);
        // Fades in over the first quarter and out over the last.
        const int d = std::abs(ioGrain.fAge - middle);
        // The window is a trapezoid: 1 within ramp of the middle, then down to 0 at twice ramp.
        // For 1920 frames, ramp is 480 and middle is 960; age 0 gives 0, and ages 480 to 1440 give
        // 1. Grains shorter than 4 frames get no fade.
        const float w =
            (d <= ramp || ramp == 0) ? 1.0f : 1.0f - static_cast<float>(d - ramp) / static_cast<float>(ramp);
        const size_t p = static_cast<size_t>(position);
        for (int c = 0; c < iNumChannels; ++c)
        {
            // Output channels past the source's channel count cycle over it, so a mono sample
            // fills both channels.
            const float* source = fSource.getChannel(c % numSourceChannels);
            const float value = ioGrain.fInterpolate
                                    ? source[p] + (source[p + 1] - source[p]) * ioGrain.fFraction
                                    : source[p];
            oBuffers[c][i] += w * value;
        }
    }
}

void cGranularEngine::renderDirect(int iMode, float iP1, float iSampleLength, int iLength, int iNumChannels,
                                   float** oBuffers)
{
    // Nothing sounds at the end, or in mode 2 once the filtered position has reached the end.
    if (!(iP1 < 1.0f) || (iMode == 2 && !(fPlayPosFiltered.get() < 1.0f)))
        return;
    const float k0 = fPlayPosFiltered.get();
    const float factor = iMode == 3 ? 1.0f : fPitchSmoothness.get();
    // Mode 3 jumps to the new position; the other direct modes glide toward it by PitchSmoothness
    // per block, 0.005 by default.
    const float k1 = k0 + (iP1 - k0) * factor;
    fPlayPosFiltered.set(k1);
    const bool interpolate = fInterpolate.get() != 0.0f;
    const int numSourceChannels = fSource.getNumChannels();
    float position = k0 * iSampleLength;
    // The read sweeps from k0 to k1 across the block. In mode 3 with 88200 frames at 48000 Hz the
    // step is 44100/48000 ≈ 0.919, the same as a grain at rate 1.
    const float step = (k1 - k0) * iSampleLength / static_cast<float>(kFrames);
    for (int i = 0; i < kFrames; ++i)
    {
        position += step;
        // The bound check below compares in double so that whole + 1 stays exact past float's
        // exact integer range; a NaN fails its first test.
        const float whole = std::floor(position);
        // The rest of the block stays silent once the read leaves the data.
        if (!(whole >= 0.0f) || !(static_cast<double>(whole) + 1.0 < static_cast<double>(iLength)))
            return;
        const size_t p = static_cast<size_t>(whole);
        const float fraction = position - whole;
        for (int c = 0; c < iNumChannels; ++c)
        {
            const float* source = fSource.getChannel(c % numSourceChannels);
            oBuffers[c][i] += interpolate ? source[p] + (source[p + 1] - source[p]) * fraction : source[p];
        }
    }
}

} // namespace Block
