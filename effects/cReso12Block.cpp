/*
 * Runs a bank of sympathetic strings on consecutive semitones from note 33, shifted by a
 * whole-semitone transpose and the shared master fine tuning. Each processAudio call first steps
 * the fade machine, then lets the resonator base handle its tail. It retunes only when the
 * transpose moved, or when a prepare or a Tuning_Master notification cleared the cached value, and
 * then runs the strings at a level scaled by the fade. prepare sizes string i for note 21 + i (at
 * 44.1 kHz, string 0 holds 1 + floor(44100 / 27.5) = 1604 frames) and counts the fade lengths in
 * 64-frame units, one step per processed block.
 */
#include "effects/cReso12Block.h"

#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <cmath>

namespace Block
{

namespace
{
// The frequency of a MIDI note (fractional) in Hz.
double noteFrequency(double iNote)
{
    // Equal temperament with note 69 at 440 Hz: note 21 gives 27.5 Hz, note 33 gives 55 Hz.
    return 440.0 * std::pow(2.0, (iNote - 69.0) / 12.0);
}
} // namespace

std::shared_ptr<iBlock> createReso12Block(const cBlockSpec& iSpec)
{
    return createEffectBlock<cReso12Block>("Block::createReso12Block", iSpec);
}

cReso12Block::cReso12Block(const cBlockSpec& iSpec) : abcResonatorBlock(iSpec)
{
    bindEffectParam(fDecay, "Decay", 0.8f);
    bindEffectParam(fDampen, "Dampen", 0.3f);
    bindEffectParam(fSoften, "Soften", 0.75f);
    bindEffectParam(fTranspose, "Transpose", 0.5f);
    bindEffectParam(fLevel, "Level", 0.15f);
    fHiddenEnableId =
        Model::findOrCreateFloatObject(fStore, (iSpec.fParamPrefix + "HiddenEnable").c_str(), 0.0f);
    fTuningMasterId = findOrCreateShared("Tuning_Master", 0.5f);
    findOrCreateXMod();
    // Only the master tuning is listened to; processAudio catches a transpose change by comparing
    // it with the cached value.
    addBlockListener(iSpec.fObserverHandleA, fTuningMasterId, 0, this);
}

cReso12Block::~cReso12Block()
{
    removeBlockListeners();
}

void cReso12Block::prepare(double iSampleRate, int iBlockSize)
{
    abcResonatorBlock::prepare(iSampleRate, iBlockSize);
    // At 48 kHz the fade-in spans 0.25 * 48000 / 64 = 187.5 steps before saturateFrames. The floor
    // of 1 keeps fadeStep's divisions by these lengths away from zero.
    fFadeInLength = std::max(1, saturateFrames(iSampleRate * 0.25 / 64.0));
    fFadeOutLength = std::max(1, saturateFrames(iSampleRate * 0.67 / 64.0));
    // String i holds one period of the note 21 + i (string 0: A0).
    allocateStrings(
        [iSampleRate](int i)
        { return std::max(1, 1 + saturateFrames(std::floor(iSampleRate / noteFrequency(21 + i)))); });
    // Unset so that the next block reaching the strings retunes them for the new sample rate.
    fCachedTranspose = kUnsetValue;
}

void cReso12Block::objectChanged(int iId, int)
{
    if (iId == fTuningMasterId)
        fCachedTranspose = kUnsetValue;
}

bool cReso12Block::fadeStep(bool iOn)
{
    switch (fFade)
    {
    case eFade_Idle:
        // Idle and off: false tells processAudio to leave the block as it came.
        if (!iOn)
            return false;
        fPreviousWet = -1.0f;
        fFadePosition = 0;
        fFade = eFade_In;
        [[fallthrough]];
    case eFade_In:
        // With a length of 4 the values run 0.25, 0.5, 0.75, then 1 and eFade_On. The fade-in
        // never looks at iOn, so a switch-off during it takes effect only once eFade_On is
        // reached.
        ++fFadePosition;
        fFadeValue = static_cast<float>(fFadePosition) / static_cast<float>(fFadeInLength);
        if (fFadePosition >= fFadeInLength)
        {
            fFade = eFade_On;
            fFadeValue = 1.0f;
        }
        return true;
    case eFade_On:
        fFadeValue = 1.0f;
        if (iOn)
            return true;
        fFade = eFade_Out;
        // Starting at the full length, the fall-through decrements at once: with a length of 4 the
        // values run 0.75, 0.5, 0.25, 0.
        fFadePosition = fFadeOutLength;
        [[fallthrough]];
    case eFade_Out:
        --fFadePosition;
        fFadeValue = static_cast<float>(fFadePosition) / static_cast<float>(fFadeOutLength);
        if (fFadePosition <= 0)
        {
            fFadeValue = 0.0f;
            fFade = eFade_RingOut;
            // The line holds at most its capacity, however long the period (endless at 0 Hz).
            const cAEResonatorString& string = fChannels[0].fStrings[0];
            // String 0 carries the lowest note, so its period sets how many blocks run at fade 0
            // before idle. Untransposed at 44.1 kHz the period is 44100 / 55 ≈ 801.8 frames,
            // giving 1 + 12 = 13 blocks.
            fCountdown = 1 + saturateFrames(std::floor(std::min(static_cast<double>(string.fPeriod),
                                                                static_cast<double>(string.fLine.fSize)) /
                                                       64.0));
        }
        return true;
    case eFade_RingOut:
        fFadeValue = 0.0f;
        // The last countdown block still returns true, so the strings run once more before idle.
        if (--fCountdown <= 0)
            fFade = eFade_Idle;
        return true;
    }
    return true;
}

void cReso12Block::retune()
{
    const float transpose = fTranspose.get();
    fCachedTranspose = transpose;
    // Transpose 0 .. 1 maps around 0.5: 0.75 gives 0.25 * 24 + 0.5 = 6.5, truncated to 6
    // semitones, and 1 gives 12.
    const int semis = Model::truncateToInt((transpose - 0.5f) * 24.0f + 0.5f);
    // Master tuning 0 .. 1 shifts by up to ±0.55 semitone: 0.75 gives 0.275.
    const double fine = (static_cast<double>(readShared(fTuningMasterId, 0.5f)) - 0.5) * 2.0 * 0.55;
    for (int j = 0; j < cAEResonatorChannel::kStrings; ++j)
        applyPeriod(j, fSampleRate / noteFrequency(static_cast<double>(j + 33) + semis + fine));
    // The cached decay is unset so it is worked out again with the new periods.
    fCachedDecay = kUnsetValue;
}

void cReso12Block::processAudio(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel)
{
    // Both the block's enable and the hidden enable object must be above 0.5.
    const bool on = fEnable.get() > 0.5f && readShared(fHiddenEnableId, 0.0f) > 0.5f;
    if (!fadeStep(on))
        return;
    if (!resonatorTail(iNumFrames, iNumChannels, ioBuffers, ioLevel))
        return;
    if (fTranspose.get() != fCachedTranspose)
        retune();
    processStrings(iNumFrames, iNumChannels, ioBuffers, cAEResonatorChannel::kStrings,
                   fLevel.get() * fFadeValue, fFadeValue);
}

} // namespace Block
