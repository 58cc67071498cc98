/*
 * Runs each channel through a chain of first-order all-pass stages whose shared coefficient an LFO
 * sweeps, with feedback from the chain's previous output. Each block, processAudio re-derives the
 * stage count, sweep offset, shape, depth, rate and stereo mode only when their cached parameters
 * change. Feedback and level glide through ramps. Per frame it turns the sweep value v into a = (1
 * - v) / (1 + v) and runs the chain. Order matters: setStages clears fCachedPhase, and a shape
 * change clears the stereo and rate caches so they are redone later in the same call. lfoRate sets
 * fSeed, which the stereo step then uses.
 */
#include "effects/cPhaserBlock.h"

#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <cmath>

namespace Block
{

namespace
{
// Far beyond any knob's sweep the coefficient (1 - v) / (1 + v) is -1 to float precision; held there, an
// infinite sweep value cannot put NaN into the stages.
constexpr float kMaxSweep = 1.0e6f;
} // namespace

std::shared_ptr<iBlock> createPhaserBlock(const cBlockSpec& iSpec)
{
    return createEffectBlock<cPhaserBlock>("Block::createPhaserBlock", iSpec);
}

cPhaserBlock::cPhaserBlock(const cBlockSpec& iSpec) : abcEffectBlock(iSpec), fTransport(iSpec.fStore)
{
    bindEffectParam(fStages, "Stages", 20.0f);
    bindEffectParam(fPhase, "Phase", 0.33f);
    bindEffectParam(fFeedback, "Feedback", 0.75f);
    bindEffectParam(fXMod2Feedback, "XMod2Feedback", 0.0f);
    bindEffectParam(fModShape, "ModShape", 0.0f);
    bindEffectParam(fModShapeInvert, "ModShapeInvert", 0.0f);
    bindEffectParam(fModRate, "ModRate", 0.5f);
    bindEffectParam(fModDepth, "ModDepth", 0.7f);
    bindEffectParam(fModStereo, "ModStereo", 1.0f);
    bindEffectParam(fTempoSync, "TempoSync", 0.0f);
    bindEffectParam(fLevel, "Level", 1.0f);
    bindEffectParam(fXMod2Level, "XMod2Level", 0.0f);
    findOrCreateXMod();
}

void cPhaserBlock::prepare(double iSampleRate, int iBlockSize)
{
    abcEffectBlock::prepare(iSampleRate, iBlockSize);
    // Per-sample steps shrink in proportion at higher rates, so glides take the same time; at 88.2
    // kHz every step halves.
    const double scale = 44100.0 / iSampleRate;
    fSmoothing.SetFrequency(static_cast<float>(scale * 0.001));
    for (cAEPhaserChannel& channel : fChannels)
        channel.fSmooth = 0.0f;
    fLevelRamp.fMaxStep = static_cast<float>(scale * 0.01);
    // Step counts are in 64-frame blocks: 0.1 s at 44.1 kHz is 68.9, truncated to 68. The feedback
    // ramp below gets 0.05 s, or 34.
    fLevelRamp.fDefaultStepCount = Model::truncateToInt(static_cast<float>(iSampleRate * 0.1 / 64.0));
    fFeedbackRamp.fMaxStep = static_cast<float>(scale * 0.05);
    fFeedbackRamp.fDefaultStepCount = Model::truncateToInt(static_cast<float>(iSampleRate * 0.05 / 64.0));
    fTransport.fSecondsPerSample = 1.0 / iSampleRate;
    // Both the rate and the stage count depend on the sample rate.
    fCachedRate = fCachedStages = kUnsetValue;
}

void cPhaserBlock::onReenable()
{
    fCachedStages = fCachedStereo = kUnsetValue;
    // With 0, setStages does not copy stale stage memory, and computeTail returns 0 until stages
    // are set again.
    fActiveStages = 0;
}

int cPhaserBlock::computeTail()
{
    const float phase = fPhase.get();
    if (phase < 0.0f || fActiveStages == 0)
        return 0;
    // Phase times the chain length, rounded up; for example 0.33 with 104 stages gives 34.32 +
    // 0.99, which truncates to 35.
    return Model::truncateToInt(phase * static_cast<float>(fActiveStages) + 0.99f);
}

void cPhaserBlock::setStages(float iStages)
{
    fCachedStages = iStages;
    fStageCount = Model::truncateToInt(iStages + 0.5f);
    // The rate's share of the count, held to the chain before it becomes an int.
    const double scaled = fSampleRate * (1.0 / 44110.0) * static_cast<double>(fStageCount) + 0.5;
    const int active = scaled < 1.0                             ? 1
                       : scaled >= cAEPhaserChannel::kMaxStages ? cAEPhaserChannel::kMaxStages
                                                                : static_cast<int>(scaled);
    // A longer chain fills its new stages with the last active stage's memory rather than zeros.
    // Clearing the shape cache also zeroes the smoothing and re-derives the stereo mode and rate.
    if (fActiveStages != 0 && active > fActiveStages)
    {
        for (cAEPhaserChannel& channel : fChannels)
            std::fill(channel.fStages + fActiveStages, channel.fStages + active,
                      channel.fStages[fActiveStages - 1]);
        fCachedShape = kUnsetValue;
    }
    fActiveStages = active;
    // The sweep offset divides by fStageCount, so it must be recomputed.
    fCachedPhase = kUnsetValue;
}

float cPhaserBlock::channelPhase(double iSeed, int iChannel) const
{
    // In stereo, channel 1 runs a quarter cycle ahead for shapes 0, 1, 2 and 5, and half a cycle
    // ahead for the others.
    if (!fStereo || iChannel == 0)
        return PhaseFraction(iSeed);
    const bool quarter = fShapeIndex == 0 || fShapeIndex == 1 || fShapeIndex == 2 || fShapeIndex == 5;
    return PhaseFraction(iSeed + (quarter ? 0.25 : 0.5) * iChannel);
}

// Free mode uses the tapered knob times 12 Hz, at least 0.01. Synced mode reads the setting as
// bars per cycle and resets both channels' phases from the host position every block; for example
// 0.5 gives two cycles a bar.
float cPhaserBlock::lfoRate(int iNumFrames)
{
    float rate;
    if (fTempoSync.get() < 0.5f)
    {
        rate = std::max(ApplyKnobTaper(fModRate.get(), 0.075f) * 12.0f, 0.01f);
        fSeed = 0.0;
    }
    else
    {
        const double bars = fTransport.Advance(iNumFrames);
        const float setting = fModRate.get();
        const double period = setting <= 0.01f ? 0.01 : static_cast<double>(setting);
        fSeed = bars / period;
        if (!std::isfinite(fSeed))
            fSeed = 0.0;
        for (int c = 0; c < 2; ++c)
            fChannels[c].fLfo.fPhase = channelPhase(fSeed, c);
        rate = static_cast<float>(fTransport.fBarsPerSecond / period);
    }
    // Near the taper's pole (or at an absurd tempo) the rate grows without bound; beyond the sample rate
    // it gains nothing.
    return HoldValue(rate, 0.0f, static_cast<float>(fSampleRate));
}

void cPhaserBlock::processAudio(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel)
{
    if (!enableStep())
        return;
    if (!tailStep(iNumFrames, iNumChannels, ioBuffers, ioLevel, false))
        return;
    const int channels = effectChannels(iNumChannels);

    const float stages = fStages.get();
    if (stages != fCachedStages)
        setStages(stages);
    const float phase = fPhase.get();
    if (phase != fCachedPhase)
    {
        fCachedPhase = phase;
        // A count of 0 would divide by zero: at least one stage.
        fSweepOffset = std::max(phase * 32.0f / static_cast<float>(std::max(fStageCount, 1)), 0.01f);
    }
    float fb = 0.0f;
    // The target is held under 1, so the loop through the unity-gain all-passes cannot build up
    // without bound.
    fFeedbackRamp.Tick(&fb, HoldValue(crossModulated(fFeedback, fXMod2Feedback), 0.01f, 0.97f));

    const float shape = fModShape.get();
    const float invert = fModShapeInvert.get();
    if (shape != fCachedShape || invert != fCachedShapeInvert)
    {
        fCachedShape = shape;
        fCachedShapeInvert = invert;
        fShapeIndex = Model::truncateToInt(shape);
        // An index with no shape function keeps the current shape.
        if (LfoShapeFunction function = LfoShapeForModShape(fShapeIndex, invert >= 0.5f))
            for (cAEPhaserChannel& channel : fChannels)
                channel.fLfo.fShape = function;
        for (cAEPhaserChannel& channel : fChannels)
            channel.fSmooth = 0.0f;
        fCachedStereo = fCachedRate = kUnsetValue;
    }
    const float depth = fModDepth.get();
    if (depth != fCachedDepth)
    {
        fCachedDepth = depth;
        fSweepWidth = 2.0f * depth;
    }
    const float rate = lfoRate(iNumFrames);
    const float stereoValue = fModStereo.get();
    if (stereoValue != fCachedStereo)
    {
        fCachedStereo = stereoValue;
        fStereo = stereoValue >= 0.5f;
        for (int c = 0; c < 2; ++c)
        {
            fChannels[c].fLfo.fPhase = channelPhase(fSeed, c);
            fChannels[c].fSmooth = 0.0f;
        }
        fCachedRate = kUnsetValue;
    }
    if (rate != fCachedRate)
    {
        fCachedRate = rate;
        // Index 8 is named by the rule though no shape has it.
        const bool half =
            fStereo && (fShapeIndex == 2 || fShapeIndex == 3 || fShapeIndex == 4 || fShapeIndex == 8);
        for (cAEPhaserChannel& channel : fChannels)
        {
            // In stereo, shapes 2, 3 and 4 run at half the rate.
            channel.fRate = half ? rate * 0.5f : rate;
            channel.fLfo.fIncrement = static_cast<float>(channel.fRate / fSampleRate);
        }
    }

    // Held before the ramp as well as after: a far target would leave the limited ramp crawling back.
    float l = 0.0f;
    fLevelRamp.Tick(&l, HoldValue(crossModulated(fLevel, fXMod2Level), 0.0f, 1.0f));
    l = HoldValue(l, 0.0f, 1.0f);
    // Lowers the gain as wet level and feedback grow; l = 1 with fb = 0.75 gives 10^(-0.2 * log10
    // 1.75), about 0.89.
    const float g = std::pow(10.0f, -0.2f * std::log10(l * fb + 1.0f));
    // Equal-power blend: at l = 0.5 both dry and wet are 0.707 before g.
    fDry = std::sqrt(1.0f - l) * g;
    fWet = std::sqrt(l) * g;

    // Shapes 0 and 1 go unsmoothed; a negative index becomes a large unsigned value and is
    // smoothed.
    const bool smoothed = static_cast<unsigned>(fShapeIndex) > 1u;
    const float ks = fSmoothing.fC;
    // A negative Phase would turn the bounds around; at 0 the chain input is silenced.
    const float limit = std::max(fCachedPhase + 1.5f, 0.0f);
    float v = 0.0f;
    for (int k = 0; k < iNumFrames; ++k)
    {
        for (int c = 0; c < channels; ++c)
        {
            cAEPhaserChannel& channel = fChannels[c];
            // In mono mode channel 1 keeps v from channel 0, so both follow one sweep and channel
            // 1's LFO does not advance.
            if (fStereo || c == 0)
            {
                v = (channel.fLfo.Tick() + 1.0f) * fSweepWidth + fSweepOffset;
                if (smoothed)
                {
                    v = OmxDsp::DenormalGuard(v * (1.0f - ks) + ks * channel.fSmooth);
                    channel.fSmooth = v;
                }
                v = HoldValue(v, 0.0f, kMaxSweep);
            }
            // a falls from 1 at v = 0 to 0 at v = 1 and toward -1 beyond.
            if (v != channel.fLastV)
            {
                channel.fLastV = v;
                channel.fA = (1.0f - v) / (1.0f + v);
            }
            const float a = channel.fA;
            const float x = ioBuffers[c][k];
            // The bounds are ±(Phase + 1.5); Phase 0.33 gives ±1.83.
            float y = std::clamp(x + fb * channel.fLast, -limit, limit);
            for (int s = 0; s < fActiveStages; ++s)
            {
                cAEAllpassStage& stage = channel.fStages[s];
                // y[n] = a * (x[n] - y[n-1]) + x[n-1], the first-order all-pass form.
                const float out = OmxDsp::DenormalGuard((y - stage.fY1) * a + stage.fX1);
                stage.fX1 = y;
                stage.fY1 = out;
                y = out;
            }
            channel.fLast = y;
            ioBuffers[c][k] = y * fWet + x * fDry;
        }
    }
}

} // namespace Block
