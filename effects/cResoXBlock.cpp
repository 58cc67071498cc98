/*
 * Runs a bank of freely tuned sympathetic strings: each active string takes its frequency in Hz
 * from a parameter of its own, and a further parameter sets how many strings are active. prepare
 * gives every string the same 50 ms line. When enabled and past the resonator tail step,
 * processAudio calls tune, which clears strings that just became active and derives a period again
 * only for a frequency that changed.
 */
#include "effects/cResoXBlock.h"

#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Block
{

std::shared_ptr<iBlock> createResoXBlock(const cBlockSpec& iSpec)
{
    return createEffectBlock<cResoXBlock>("Block::createResoXBlock", iSpec);
}

cResoXBlock::cResoXBlock(const cBlockSpec& iSpec) : abcResonatorBlock(iSpec)
{
    bindEffectParam(fStringCountParam, "StringCount", 12.0f);
    for (int i = 0; i < cAEResonatorChannel::kStrings; ++i)
    {
        // Two-digit names: string 0 reads Tuning_00, string 11 Tuning_11.
        const std::string name = "Tuning_" + std::to_string(i / 10) + std::to_string(i % 10);
        // The defaults repeat the note 33 + i series in twelfths of an octave from 440 Hz: string
        // 0 gets 55 Hz, string 11 about 103.8 Hz.
        const float frequency =
            static_cast<float>(440.0 * std::pow(2.0, static_cast<double>((i + 33 - 69) * 0.083333336f)));
        bindEffectParam(fTunings[i], name.c_str(), frequency);
        fCachedTunings[i] = kUnsetValue;
    }
    bindEffectParam(fDecay, "Decay", 0.8f);
    bindEffectParam(fDampen, "Dampen", 0.3f);
    bindEffectParam(fSoften, "Soften", 0.75f);
    bindEffectParam(fLevel, "Level", 0.15f);
    bindEffectParam(fXMod2Level, "XMod2Level", 0.75f);
    findOrCreateXMod();
}

void cResoXBlock::prepare(double iSampleRate, int iBlockSize)
{
    abcResonatorBlock::prepare(iSampleRate, iBlockSize);
    fStringCount =
        std::clamp(Model::truncateToInt(fStringCountParam.get()), 1, cAEResonatorChannel::kStrings);
    // The longest period is 50 ms.
    const int capacity = 1 + saturateFrames(std::floor(0.05 * iSampleRate));
    // At 48 kHz every string gets 1 + 2400 = 2401 frames, a full period down to 20 Hz.
    allocateStrings([capacity](int) { return capacity; });
    std::fill(std::begin(fCachedTunings), std::end(fCachedTunings), kUnsetValue);
}

void cResoXBlock::tune()
{
    // Truncated and capped but possibly 0 or below, which leaves no string active.
    const int count = std::min(Model::truncateToInt(fStringCountParam.get()), cAEResonatorChannel::kStrings);
    // Strings that just became active start empty and get a fresh period: growing from 4 to 6
    // clears strings 4 and 5. Shrinking clears nothing; the dropped strings are simply not run.
    for (int i = std::max(fStringCount, 0); i < count; ++i)
    {
        clearString(i);
        fCachedTunings[i] = kUnsetValue;
    }
    fStringCount = std::max(count, 0);
    for (int i = 0; i < fStringCount; ++i)
    {
        // The floor of 0.001 Hz keeps the period finite and positive.
        const float frequency = std::max(fTunings[i].get(), 0.001f);
        if (frequency != fCachedTunings[i])
        {
            fCachedTunings[i] = frequency;
            applyPeriod(i, fSampleRate / static_cast<double>(frequency));
            // The decay is worked out again whenever any period changed.
            fCachedDecay = kUnsetValue;
        }
    }
}

void cResoXBlock::processAudio(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel)
{
    if (!(fEnable.get() > 0.5f))
    {
        fEnabled = false;
        return;
    }
    fEnabled = true;
    if (!resonatorTail(iNumFrames, iNumChannels, ioBuffers, ioLevel))
        return;
    tune();
    processStrings(iNumFrames, iNumChannels, ioBuffers, fStringCount, fLevel.get(), 1.0f);
}

} // namespace Block
