/*
 * Renders one voice of four sine partials. Each note-on on "inMidi" resets the voice's envelope,
 * decay and pitch. process writes the voice to the first channel, copies it to the others, and
 * ends the voice once its amplitude falls below 0.00001. The pitch is shifted by the key found
 * through the parameter id held in "BassTransposeRef".
 */
#include "platform/audio/BlockSystem/cBassSynthBlock.h"

#include "platform/audio/BlockSystem/BlockBuffers.h"
#include "platform/audio/BlockSystem/InstrumentMidi.h"
#include "platform/audio/BlockSystem/PolySine.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <cmath>

namespace Block
{

cBassSynthBlock::cBassSynthBlock(const cBlockSpec& iSpec) : abcAudioBlock(iSpec)
{
    registerPort(fInMidi, "inMidi", 0, 0);
    registerPort(fOut, "out", kFirstOutputPortId, 2);
    // The default of -1 means no transposition until a script writes a parameter id here.
    fTransposeRefId = Model::findOrCreateFloatObject(
        fSpec.fStore, (fSpec.fParamPrefix + "BassTransposeRef").c_str(), -1.0f);
    // Read when needed, never delivered: no observer handle.
    bindParam(fDecay, fSpec, "Decay", 0.2f, nullptr);
    bindParam(fLevel, fSpec, "Level", 1.0f, nullptr);
    bindParam(fO2Level, fSpec, "O2Level", 1.0f, nullptr);
    bindParam(fO3Level, fSpec, "O3Level", 0.15f, nullptr);
    bindParam(fO4Level, fSpec, "O4Level", 0.1f, nullptr);
    bindParam(fVelToDecay, fSpec, "VelToDecay", 0.0f, nullptr);
}

void cBassSynthBlock::prepare(double iSampleRate, int)
{
    fSampleRate = static_cast<float>(iSampleRate);
}

int cBassSynthBlock::keyOffset(int iKey, bool* oDrop)
{
    *oDrop = iKey == 0;
    if (*oDrop)
        return -1;
    // Keys 1 to 4 give 12 to 15 and keys 5 to 12 give 4 to 11, so each of keys 1 to 12 gets its
    // own offset.
    return iKey >= 5 ? iKey - 1 : iKey + 11;
}

bool cBassSynthBlock::transposition(int* oOffset) const
{
    *oOffset = 0;
    const Model::iStore& store = *fSpec.fStore;
    const int ref = Model::truncateToInt(store.getFloat(fTransposeRefId));
    // Anything but the id of an existing float parameter counts as "none".
    if (ref < 0 || ref >= store.getNumObjects() || store.isString(ref))
        return true;
    bool drop = false;
    *oOffset = keyOffset(Model::truncateToInt(store.getFloat(ref)), &drop);
    return !drop;
}

void cBassSynthBlock::noteOn(int iNote, int iVelocity)
{
    int offset = 0;
    if (!transposition(&offset))
        return;
    fNumVoices = 0;
    // Over a sounding note the loudness restarts from the current amplitude while the envelope
    // goes back to 1, so with the phase kept the sound carries on without a step.
    if (fVoice.fAmplitude >= 0.01f)
        fVoice.fLoudness = fVoice.fAmplitude; // goes on from where the sounding note is
    else
    {
        fVoice.fPhase = 0.0f;
        // After near-silence the phase restarts at 0, and the last sample played is handed to
        // process to ramp out over the next block.
        fPendingFade = fLastOutput;
    }
    fVoice.fEnvelope = 1.0f;
    const float decay = fDecay.get();
    const float velToDecay = fVelToDecay.get();
    fVoice.fDecayCoefficient = decay;
    // A velocity of 47 makes the bracket 1 (80 × 0.0125), so the coefficient comes back as decay.
    // With velToDecay 1 and decay 0.2, velocity 127 gives 0 (the envelope holds) and velocity 7
    // gives 0.725 × 1.5, clamped to 1.
    if (velToDecay != 0.0f)
    {
        const float factor = std::pow(decay, 0.2f) *
                             (static_cast<float>(127 - iVelocity) * velToDecay * 0.0125f + 1.0f - velToDecay);
        fVoice.fDecayCoefficient = std::pow(std::clamp(factor, 0.0f, 1.0f), 5.0f);
    }
    // The key is any float a script wrote: a huge one saturates the offset, and the sum must not overflow.
    fVoice.fNote = static_cast<float>(static_cast<long long>(iNote) + offset);
    fVoice.fLoudnessTarget = 1.0f;
    fVoice.fIncrement = notePhaseIncrement(fVoice.fNote, fSampleRate);
    fNumVoices = 1;
}

void cBassSynthBlock::process(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                              float* oLevel)
{
    // Only note-ons: the voice lives until it has faded.
    forEachMidiEvent(fInMidi, iStamp, iNumFrames,
                     [this](const cMidiEvent& iEvent)
                     {
                         if (isNoteOn(iEvent))
                             noteOn(iEvent.fData1, iEvent.fData2);
                     });

    const float level = fLevel.get();
    const float o2Level = fO2Level.get();
    const float o3Level = fO3Level.get();
    const float o4Level = fO4Level.get();
    if (iNumChannels < 1)
    {
        *oLevel = 0.0f;
        return;
    }
    float* out = ioBuffers[0];
    // With 64 frames, frame 0 gets the full pending value and frame 63 a 64th of it; the voice is
    // then added on top.
    if (fPendingFade != 0.0f)
    {
        // The previous output ramps down to 0 across the block in which a new note restarts the phase.
        const float n = static_cast<float>(iNumFrames);
        for (int j = 0; j < iNumFrames; ++j)
            out[j] = fPendingFade * (n - static_cast<float>(j)) / n;
        fPendingFade = 0.0f;
    }
    else if (fNumVoices == 0)
    {
        *oLevel = 0.0f;
        // With no voice and no fade the buffers are left unwritten, and level 0 reports silence.
        return;
    }
    else
        std::fill_n(out, iNumFrames, 0.0f);

    if (fNumVoices == 1)
    {
        int lastRendered = -1;
        cBassSynthVoice& voice = fVoice;
        for (int j = 0; j < iNumFrames; ++j)
        {
            voice.fLoudness += (voice.fLoudnessTarget - voice.fLoudness) * 0.0035f;
            // The envelope target is never assigned, so it stays 0. With coefficient 0.2 and
            // loudness 1 the envelope loses 0.0014 of itself per frame and crosses 0.00001 after
            // about 8200 frames.
            voice.fEnvelope += (voice.fEnvelopeTarget - voice.fEnvelope) * (voice.fDecayCoefficient * 0.007f);
            voice.fPhase = wrapPhase(voice.fPhase + voice.fIncrement);
            voice.fAmplitude = voice.fEnvelope * voice.fLoudness;
            // When the voice ends mid-block, the later frames keep the zeros or the fade already
            // written.
            if (voice.fAmplitude < 0.00001f)
            {
                voice.fPhase = 0.0f;
                voice.fAmplitude = 0.0f;
                fNumVoices = 0;
                break;
            }
            const float phase = voice.fPhase;
            out[j] += (PolySine(phase) + o2Level * PolySine(2.0f * phase) + o3Level * PolySine(3.0f * phase) +
                       o4Level * PolySine(4.0f * phase)) *
                      voice.fAmplitude * level;
            lastRendered = j;
        }
        // The last sample written, fade ramp included, is what a later note-on after silence ramps
        // out.
        if (lastRendered >= 0)
            fLastOutput = out[lastRendered];
    }
    for (int c = 1; c < iNumChannels; ++c)
        copyChannel(ioBuffers[c], out, iNumFrames);
    *oLevel = 1.0f;
}

std::shared_ptr<iBlock> createBassSynthBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createBassSynthBlock");
    return std::make_shared<cBassSynthBlock>(iSpec);
}

} // namespace Block
