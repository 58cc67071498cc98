/*
 * Applies, on at most 64 frames and two channels a call, a gain tremolo driven by one LFO, an
 * optional resonant filter whose cutoff the same LFO values sweep, and an auto-pan on a second LFO
 * at half the tremolo rate. processAudio updates the shared shape and the rate, free or from the
 * host transport, and fills one buffer of LFO values per LFO. Depth and pan depth move through
 * ramps stepped once per block; the filter settings move through slew limiters. LFO phases,
 * smoothing values, previous ramp values, slews and filter states persist across blocks;
 * onReenable and a block of level 0 restart the phases.
 */
#include "effects/cTremoloBlock.h"

#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Block
{

namespace
{
// The step and snap threshold are in the slew's units, 16384 to one unit of the value the filter
// reads back by dividing fValue by 16384; the rate follows from the step.
void setSlew(cAESlewLimiter& oSlew, double iMaxStep)
{
    oSlew.fMaxStep = static_cast<float>(iMaxStep * 16384.0);
    oSlew.fRate = static_cast<float>(1.0 - std::exp(-10.0 * std::numbers::pi * oSlew.fMaxStep));
    oSlew.fSnapThreshold = 0.016384f;
}

// The interpolated ramp value of frame k: the new value when it did not move.
inline float rampAt(float iPrevious, float iNew, int iFrame, int iFrames)
{
    // From 0 to 0.5 over 64 frames, frame 32 gets 0.25 and frame 63 gets 63/64 of the way; the
    // next block starts at the new value.
    if (iNew == iPrevious)
        return iNew;
    return iPrevious + (iNew - iPrevious) * static_cast<float>(iFrame) / static_cast<float>(iFrames);
}
} // namespace

std::shared_ptr<iBlock> createTremoloBlock(const cBlockSpec& iSpec)
{
    return createEffectBlock<cTremoloBlock>("Block::createTremoloBlock", iSpec);
}

cTremoloBlock::cTremoloBlock(const cBlockSpec& iSpec) : abcEffectBlock(iSpec), fTransport(iSpec.fStore)
{
    bindEffectParam(fRate, "Rate", 0.4f);
    bindEffectParam(fShape, "Shape", 0.0f);
    bindEffectParam(fShapeInvert, "ShapeInvert", 0.0f);
    bindEffectParam(fDepth, "Depth", 0.5f);
    bindEffectParam(fXMod2Depth, "XMod2Depth", 0.6f);
    bindEffectParam(fFilterEnable, "FilterEnable", 0.0f);
    bindEffectParam(fFilterCutoff, "FilterCutoff", 0.46875f);
    bindEffectParam(fFilterDepth, "FilterDepth", 0.6f);
    bindEffectParam(fXMod2FilterCutoff, "XMod2FilterCutoff", 0.5f);
    bindEffectParam(fXMod2FilterDepth, "XMod2FilterDepth", 0.8f);
    bindEffectParam(fPannerDepth, "PannerDepth", 0.0f);
    bindEffectParam(fXMod2PannerDepth, "XMod2PannerDepth", 0.5f);
    bindEffectParam(fTempoSync, "TempoSync", 0.0f);
    findOrCreateXMod();
}

void cTremoloBlock::prepare(double iSampleRate, int iBlockSize)
{
    abcEffectBlock::prepare(iSampleRate, iBlockSize);
    fInverseRate = static_cast<float>(1.0 / iSampleRate);
    // At 44.1 kHz the ramps' largest step is 0.05, and their default step count truncates 44100 *
    // 0.03 / 64 = 20.67 to 20.
    const float maxStep = static_cast<float>(2205.0 / iSampleRate);
    const int steps = Model::truncateToInt(static_cast<float>(iSampleRate * 0.03 / 64.0));
    for (cAELinearRamp* ramp : {&fDepthRamp, &fPanRamp})
    {
        ramp->fMaxStep = maxStep;
        ramp->fDefaultStepCount = steps;
    }
    // Divided by the sample rate, so the slews keep their speed in seconds: at 44.1 kHz the cutoff
    // step is 0.0002.
    setSlew(fCutoffSlew, 8.82 / iSampleRate);
    setSlew(fFilterDepthSlew, 564.48 / iSampleRate);
    setSlew(fSweptSlew, 441.0 / iSampleRate);
    setSlew(fResonanceSlew, 441.0 / iSampleRate);
    // At 44.1 kHz the smoothing frequencies come to 0.002 and 0.001.
    fTremoloSmoothing.SetFrequency(static_cast<float>(88.2 / iSampleRate));
    fPannerSmoothing.SetFrequency(static_cast<float>(44.1 / iSampleRate));
    fTremoloSmooth = fPannerSmooth = 0.0f;
    fTransport.fSecondsPerSample = 1.0 / iSampleRate;
    // Unset so that the next block computes both LFO increments again.
    fCachedRate = kUnsetValue;
}

void cTremoloBlock::onReenable()
{
    // A re-enabled tremolo starts both LFOs at phase 0 with their smoothing at 0.
    fTremoloLfo.fPhase = fPannerLfo.fPhase = 0.0f;
    fTremoloSmooth = fPannerSmooth = 0.0f;
}

void cTremoloBlock::lfoValues(cAELfo& ioLfo, const cAEOnePoleCoefficients& iSmoothing, float& ioSmooth,
                              int iFrames, float* oValues) const
{
    // The unsigned compare also counts a negative index as smoothed.
    const bool smoothed = static_cast<unsigned>(fShapeIndex) >= 2u;
    const float ks = iSmoothing.fC;
    for (int k = 0; k < iFrames; ++k)
    {
        float v = ioLfo.Tick();
        if (smoothed)
        {
            // The new value weighs 1 - ks and the previous smoothed value ks; ioSmooth carries the
            // result into the next block.
            v = OmxDsp::DenormalGuard(v * (1.0f - ks) + ks * ioSmooth);
            ioSmooth = v;
        }
        oValues[k] = v;
    }
}

void cTremoloBlock::filter(int iFrames, int iChannels, float** ioBuffers, const float* iLfo, float iXMod)
{
    // Above 1 the swept frequency passes half the sample rate, where the filter design fails.
    const float c1 =
        HoldValue(ApplyBipolarDepth(fFilterCutoff.get(), iXMod, fXMod2FilterCutoff.get()), 0.0f, 1.0f);
    // Beyond 0 .. 1 the resonance and sweep stay as at the ends, but the slew (which takes its first value
    // directly) would crawl back from a far value for ages.
    const float c2 =
        HoldValue(ApplyBipolarDepth(fFilterDepth.get(), iXMod, fXMod2FilterDepth.get()), 0.0f, 1.0f);
    // Filter depth slews once per block, while cutoff, sweep and resonance slew once per frame
    // below.
    fFilterDepthSlew.Tick(&fFilterDepthSlew.fValue, c2);
    const float fd = fFilterDepthSlew.fValue / 16384.0f;
    // Resonance falls from 1.1 at a depth of 0.375 or less to 0.15 at 0.625 or more.
    const float r = 1.1f - 0.95000005f * HoldValue((fd - 0.5f) * 4.0f + 0.5f, 0.0f, 1.0f);
    // t peaks at 1 for depth 0.5 and is 0 at both ends; e is 1 at the ends and 0 for a depth
    // between 0.375 and 0.625. So the LFO sweeps most at depth 0 or 1 and not at all mid-range:
    // depth 0.25 gives t 0.5, e 1/3, e2 about 0.056.
    const float t = fd < 0.5f ? 2.0f * fd : 1.0f - (fd - 0.5f) * 2.0f;
    const float e = HoldValue(1.0f - 1.3333334f * t, 0.0f, 1.0f);
    const float e2 = 0.5f * e * e;
    for (int k = 0; k < iFrames; ++k)
    {
        fCutoffSlew.Tick(&fCutoffSlew.fValue, c1);
        const float cutoff = fCutoffSlew.fValue / 16384.0f;
        // An LFO value of 1 leaves the cutoff as set; lower values pull it down by (1 - lfo) * e2
        // of itself.
        fSweptSlew.Tick(&fSweptSlew.fValue, (1.0f - (1.0f - iLfo[k]) * e2) * cutoff);
        fResonanceSlew.Tick(&fResonanceSlew.fValue, r);
        // The knob's frequency times 1 / sample rate is what the filter design takes.
        fSvf.Set(KnobToFrequency(fSweptSlew.fValue / 16384.0f) * fInverseRate,
                 fResonanceSlew.fValue / 16384.0f);
        // Each channel keeps its own filter state; both share the coefficients.
        for (int c = 0; c < iChannels; ++c)
            ioBuffers[c][k] = fFilterStates[c].Process(fSvf, ioBuffers[c][k]);
    }
}

void cTremoloBlock::processAudio(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel)
{
    if (!enableStep())
        return;
    // A block whose level reads 0 leaves the buffers as they are and restarts both LFO phases.
    if (*ioLevel == 0.0f)
    {
        fTremoloLfo.fPhase = fPannerLfo.fPhase = 0.0f;
        return;
    }
    // The LFO and pan buffers hold kBlockFrames values, so later frames of a longer call stay
    // untouched.
    const int frames = std::clamp(iNumFrames, 0, kBlockFrames);
    const int channels = effectChannels(iNumChannels);

    const float shape = fShape.get();
    const float invert = fShapeInvert.get();
    if (shape != fCachedShape || invert != fCachedShapeInvert)
    {
        fCachedShape = shape;
        fCachedShapeInvert = invert;
        // Indices outside 0 .. 3 keep the previous LFO shape, though lfoValues still smooths them
        // by index.
        fShapeIndex = Model::truncateToInt(shape);
        if (fShapeIndex >= 0 && fShapeIndex <= 3)
            fTremoloLfo.fShape = fPannerLfo.fShape = LfoShapeForModShape(fShapeIndex, invert >= 0.5f);
    }

    float rate;
    if (fTempoSync.get() < 0.5f)
    {
        // Free running: 0 .. 1 maps to 0.01 .. 12 Hz.
        rate = fRate.get() * 11.99f + 0.01f;
    }
    else
    {
        // Synced, the setting is a period in bars, at least 0.01, and both phases are set from the
        // transport position each block, the panner at half the cycles. For example, 3.1 bars at
        // 0.25 bar a period is 12.4 cycles, 6.2 for the panner.
        const double bars = fTransport.Advance(frames);
        const float setting = fRate.get();
        const double period = setting <= 0.01f ? 0.01 : static_cast<double>(setting);
        const double cycles = bars / period;
        fTremoloLfo.fPhase = PhaseFraction(cycles);
        fPannerLfo.fPhase = PhaseFraction(cycles * 0.5);
        rate = static_cast<float>(fTransport.fBarsPerSecond / period);
    }
    // A negative rate would run the phase below 0, and one beyond the sample rate gains nothing.
    rate = HoldValue(rate, 0.0f, static_cast<float>(fSampleRate));
    // Increments are cycles per sample; the panner's is half the tremolo's.
    if (rate != fCachedRate)
    {
        fCachedRate = rate;
        fTremoloLfo.fIncrement = static_cast<float>(rate / fSampleRate);
        fPannerLfo.fIncrement = static_cast<float>(rate / (2.0 * fSampleRate));
    }
    const float xm = readShared(fXModId, 0.0f);

    float lfo[kBlockFrames];
    lfoValues(fTremoloLfo, fTremoloSmoothing, fTremoloSmooth, frames, lfo);

    // Two channels are both gained; any other non-zero count gains only the first.
    const int gained = channels == 2 ? 2 : (channels > 0 ? 1 : 0);
    // The target is half the knob depth, so with d 0.5 the gain d * lfo + 1 - d is 0.5 at an LFO
    // value of 0 and 1 at a value of 1.
    float d = 0.0f;
    // Held to the knob range: a far value would leave the limited ramp crawling back for minutes.
    fDepthRamp.Tick(&d, HoldValue(ApplyBipolarDepth(fDepth.get(), xm, fXMod2Depth.get()), 0.0f, 1.0f) * 0.5f);
    // When the depth was 0 and stays 0 the samples are left as they are.
    if (d > 0.0f || fPreviousDepth > 0.0f)
    {
        for (int k = 0; k < frames; ++k)
        {
            // Interpolation always spans kBlockFrames, even on a shorter block.
            const float dk = rampAt(fPreviousDepth, d, k, kBlockFrames);
            const float g = dk * lfo[k] + (1.0f - dk);
            for (int c = 0; c < gained; ++c)
                ioBuffers[c][k] *= g;
        }
        fPreviousDepth = d;
    }
    else
    {
        fPreviousDepth = 0.0f;
    }

    if (fFilterEnable.get() > 0.5f)
        filter(frames, gained, ioBuffers, lfo, xm);

    float pan[kBlockFrames];
    // The panner LFO runs every block whatever the pan depth, so its phase keeps moving.
    lfoValues(fPannerLfo, fPannerSmoothing, fPannerSmooth, frames, pan);
    float q = 0.0f;
    // The pan law holds for a depth in 0 .. 1: beyond it the gains turn negative and grow as its square.
    fPanRamp.Tick(&q,
                  HoldValue(ApplyBipolarDepth(fPannerDepth.get(), xm, fXMod2PannerDepth.get()), 0.0f, 1.0f));
    if (q > 0.0f || fPreviousPan > 0.0f)
    {
        if (channels == 2)
            for (int k = 0; k < frames; ++k)
            {
                const float x = rampAt(fPreviousPan, q, k, kBlockFrames) * pan[k];
                // At x 0 both gains are 1; at x 1 the left gain is 0 and the right 4/3; at x -1
                // the reverse.
                ioBuffers[0][k] *= 1.3333334f - 0.33333334f * (1.0f + x) * (1.0f + x);
                ioBuffers[1][k] *= 1.3333334f - 0.33333334f * (1.0f - x) * (1.0f - x);
            }
        // Mono blocks get no pan but still track the ramp value.
        fPreviousPan = q;
    }
    else
    {
        fPreviousPan = 0.0f;
    }
}

} // namespace Block
