/*
 * Turns string events into voices in the shared pool. handle sends each event to a strike, fret,
 * damp, mute, bend or controller change. strike keeps a generation-checked reference to the voice
 * it starts, while fret, damp and mute start noise voices the string never tracks. Pitch has two
 * stages: updatePitchBase (correction, shift, detune), then updatePitch adding the bend, so every
 * base change is followed by updatePitch.
 */
#include "platform/audio/BlockSystem/GuitarLab/cAEString.h"

#include "platform/audio/BlockSystem/GuitarLab/cGuitarLabModel.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Random.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Block::GuitarLab
{

namespace
{

constexpr float kStringOneOver127 = 0.007874016f;

// Null for a missing stack, no layers or an empty first layer, so callers can pick an alternate
// without more checks.
const cAESampleLayer* firstLayerWithAlternates(const cAESampleStack* iStack)
{
    if (!iStack || iStack->fLayers.empty() || iStack->fLayers.front().fAlternates.empty())
        return nullptr;
    return &iStack->fLayers.front();
}

// Both callers make sure the list is not empty before calling.
const cAEDataSupplier* randomAlternate(const tAlternates& iAlternates)
{
    return iAlternates[static_cast<size_t>(OmxRand::rand()) % iAlternates.size()].get();
}

} // namespace

float randomUnit()
{
    return static_cast<float>(OmxRand::rand()) * 0.00003051851f;
}

cAEString::cAEString(int iIndex, float iGain, const cGuitarLabModel& iModel, const cTiming& iTiming,
                     std::shared_ptr<cAEVoiceManager> iVoices, std::shared_ptr<cAESampleSet> iSamples)
    : fOpenPitch(kOpenPitch[iIndex]), fGain(iGain), fModel(iModel), fTiming(iTiming),
      fVoices(std::move(iVoices)), fSamples(std::move(iSamples))
{
}

// Only the kind is read from the status. On a note-on with velocity above 0, data1 11 strikes, 9
// damps, 10 mutes by velocity/128 and 12 or more frets that note; data1 below 9 does nothing.
void cAEString::handle(const cMidiEvent& iEvent)
{
    const int kind = iEvent.fStatus & 0xF0;
    const int d1 = iEvent.fData1;
    const int d2 = iEvent.fData2;
    if (kind == 0x90 && d2 > 0)
    {
        if (d1 == 11)
        {
            strike(d2, 1);
            fLastStrikeVelocity = d2;
        }
        else if (d1 == 9)
            dampOn();
        else if (d1 == 10)
            mute(static_cast<float>(d2) * 0.0078125f);
        else if (d1 >= 12)
            fret(d1, d2);
    }
    else if (kind == 0x80 || kind == 0x90)
    {
        // A note-off, or a note-on with velocity 0, on data1 9 only clears the flag; a fade
        // already set on the voice keeps running.
        if (d1 == 9)
            fDamped = false;
    }
    else if (kind == 0xE0)
    {
        // Data2 0 gives -4 and 127 gives 3.9375, added to the pitch base in updatePitch.
        const float bend = static_cast<float>(d2 - 64) * 4.0f * 0.015625f;
        if (bend != fBend)
        {
            fBend = bend;
            updatePitch();
        }
    }
    else if (kind == 0xB0 && d1 == 1)
    {
        const float value = static_cast<float>(d2) * kStringOneOver127;
        if (value != fController1)
        {
            fController1 = value;
            updateDampRate();
        }
    }
    else if (kind == 0xB0 && d1 == 2)
        setIntonation(static_cast<float>(d2) * kStringOneOver127);
}

float cAEString::correctionWeight() const
{
    // At the default intonation 0.5 this is 1; intonation 0 gives 16 and 1 gives 0.
    return std::pow(1.0f - fIntonation, 4.0f) / 0.0625f;
}

void cAEString::updatePitchBase()
{
    const cAEVoice* voice = fCurrent.get();
    if (voice && voice->fSupplier)
        fPitchBase = correctionWeight() * voice->fSupplier->fPitchCorrection + fShift + fDetune;
}

void cAEString::updatePitch()
{
    // The rate doubles for each 12 units of pitch base plus bend, then is multiplied by the timing
    // scale.
    if (cAEVoice* voice = fCurrent.get())
        voice->fRate = std::pow(2.0f, (fPitchBase + fBend) * 0.083333336f) * fTiming.fScale;
}

void cAEString::updateDampRate()
{
    if (cAEVoice* voice = fCurrent.get())
        voice->fDampRate = fVoices->dampRatePerFrame(std::pow(fController1 * 0.16666667f, 4.0f));
}

void cAEString::startNoise(const cAESampleStack* iStack, float iLevel)
{
    if (const cAESampleLayer* layer = firstLayerWithAlternates(iStack))
        fVoices->start(randomAlternate(layer->fAlternates), iLevel, 0, 0.0f);
}

void cAEString::strike(int iVelocity, int iStart)
{
    int v = iVelocity;
    if (cAEVoice* current = fCurrent.get())
    {
        // A string that still rings gives the new strike more velocity.
        const float e = std::clamp(std::sqrt(current->fPower) / fGain * 6.6666665f, 0.0f, 1.0f);
        // x/(1-|x|) here and y/(1+|y|) below undo each other, so the ringing energy e is added in
        // an unbounded space: velocity 64 with e 0 maps to about 1.0 and back to 63 after
        // truncation.
        float x = static_cast<float>(v - 1) * 0.007935878f;
        x = e * 5.4f * fModel.get(eParam_EnergyTransferredWhenStruck) + x / (1.0f - std::fabs(x));
        v = Model::truncateToInt(x / (std::fabs(x) + 1.0f) * 126.0f + 1.0f);
        // The old voice fades over 0.05 s worth of frames, 2205 at 44,100 Hz.
        current->fFadeOutStep = 1.0f / (fTiming.fSampleRate * 0.05f);
    }
    const tNoteTable& table = fDamped                                  ? fSamples->fG
                              : fModel.get(eParam_UseDebugSet) != 0.0f ? fSamples->fDebug
                                                                       : fSamples->fN;
    if (!fDamped && fController1 != 0.0f)
    {
        // Controller 1 at 0.2 or more gives the full pick level 0.25; the pick layer is chosen by
        // velocity scaled by the controller.
        const float level = std::clamp(fController1 * 5.0f, 0.0f, 1.0f) * 0.25f;
        if (level != 0.0f && fSamples->fPick1)
        {
            const int velocity = Model::truncateToInt(static_cast<float>(v) * fController1);
            const cAESampleLayer* layer = fSamples->fPick1->findLayer(velocity);
            if (layer && !layer->fAlternates.empty())
                fVoices->start(
                    layer->fAlternates[static_cast<size_t>(velocity) % layer->fAlternates.size()].get(),
                    level, 0, 0.0f);
        }
    }
    const cAENoteEntry& entry = table[static_cast<size_t>(std::clamp(fOpenPitch + fFret, 0, 127))];
    if (entry.fAlternates.empty())
        return;
    const cAEDataSupplier* alternate =
        entry.fAlternates[static_cast<size_t>(v) % entry.fAlternates.size()].get();
    fCurrent = fVoices->start(alternate, fGain, v, entry.fNominalFrequency);
    cAEVoice& voice = *fCurrent.fVoice;
    voice.fPosition = iStart;
    voice.fFadeInStep = 0.01f * fTiming.fScale;
    fShift = entry.fShift;
    fNominalFrequency = entry.fNominalFrequency;
    // The shift must be stored before updatePitchBase, and the base must be set before
    // updatePitch.
    updatePitchBase();
    updatePitch();
    updateDampRate();
}

void cAEString::fret(int iNote, int iVelocity)
{
    const int f = iNote - fOpenPitch;
    // Fret noise sounds only for a change to fret 2 or more, or a move down to 1 from above 1;
    // frets 0 and 1 reached from 0 are silent.
    if ((f != fFret && f > 1) || (f == 1 && fFret > 1))
    {
        const cAESampleStack* stack =
            fDamped ? fSamples->fFretNoiseSoft.get() : fSamples->fFretNoiseHard.get();
        if (firstLayerWithAlternates(stack))
            startNoise(stack, (randomUnit() * 0.4f + 0.2f) * 2.0f * fModel.get(eParam_FretNoiseVolume));
    }
    // Velocity 127 starts near frame 7000 and 41 near 23074; without an earlier strike, a fret
    // only changes fFret.
    if (iVelocity > 40 && fLastStrikeVelocity != 0)
    {
        // A legato note starts past its attack, on the fret the string had.
        const int start = Model::truncateToInt(
            (1.0f - static_cast<float>(iVelocity - 20) * 0.009345794f) * 20000.0f + 7000.0f);
        strike(fLastStrikeVelocity, start);
    }
    fFret = f;
}

void cAEString::dampOn()
{
    fDamped = true;
    cAEVoice* current = fCurrent.get();
    if (!current)
        return;
    // The fade lasts at least one frame, so a zero fade time ends the voice on its next rendered
    // frame.
    const float fadeFrames = fModel.get(eParam_OffNoiseFadeTime) * 0.12f * fTiming.fSampleRate;
    current->fFadeOutStep = 1.0f / std::max(fadeFrames, 1.0f);
    const cAENoteEntry& entry = fSamples->fO[static_cast<size_t>(std::clamp(fOpenPitch + fFret, 0, 127))];
    if (entry.fAlternates.empty())
        return;
    const cAEDataSupplier* alternate = randomAlternate(entry.fAlternates);
    // The off noise is louder the more the voice still rings, through the square root of its power
    // follower.
    const float level = std::sqrt(current->fPower) * fModel.get(eParam_OffNoiseVolume) * 3.2f;
    cVoiceRef noise = fVoices->start(alternate, level, 0, 0.0f);
    noise.fVoice->fRate =
        std::pow(2.0f,
                 (correctionWeight() * alternate->fPitchCorrection + entry.fShift + fBend) * 0.083333336f) *
        fTiming.fScale;
}

void cAEString::mute(float iAmount)
{
    if (iAmount == 0.0f)
        return;
    startNoise(fSamples->fDampNoise.get(), iAmount * 0.5f * 2.0f * fModel.get(eParam_DampNoiseVolume));
    dampOn();
    updateDampRate();
}

void cAEString::setDetune(float iDetune)
{
    fDetune = iDetune;
    updatePitchBase();
    updatePitch();
}

void cAEString::setIntonation(float iIntonation)
{
    if (iIntonation == fIntonation)
        return;
    fIntonation = iIntonation;
    updatePitchBase();
    updatePitch();
}

} // namespace Block::GuitarLab
