/*
 * Plays a polyphonic synth. MIDI events from inMidi are handled at the start of each process call
 * and start or release voices in a fixed array, where the first fNumVoices entries are live. Each
 * live voice adds PolySine at its phase and at twice and four times that phase to every output
 * channel, scaled by an envelope that glides toward its target. A released voice is dropped once
 * its envelope falls below a threshold. The live count is published to the store after every
 * process call that has voices.
 */
#include "platform/audio/BlockSystem/cSimpleSynthBlock.h"

#include "platform/audio/BlockSystem/BlockBuffers.h"
#include "platform/audio/BlockSystem/InstrumentMidi.h"
#include "platform/audio/BlockSystem/PolySine.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

namespace Block
{

cSimpleSynthBlock::cSimpleSynthBlock(const cBlockSpec& iSpec) : abcAudioBlock(iSpec)
{
    // The MIDI input is id 0 with no channels, and the output has two channels.
    registerPort(fInMidi, "inMidi", 0, 0);
    registerPort(fOut, "out", kFirstOutputPortId, 2);
    fNumVoicesId =
        Model::findOrCreateFloatObject(fSpec.fStore, (fSpec.fParamPrefix + "NumVoices").c_str(), 0.0f);
}

void cSimpleSynthBlock::prepare(double iSampleRate, int)
{
    fSampleRate = static_cast<float>(iSampleRate);
}

void cSimpleSynthBlock::handleEvent(const cMidiEvent& iEvent)
{
    if (isNoteOn(iEvent))
    {
        // Note-ons beyond 127 live voices are ignored.
        if (fNumVoices == kMaxVoices)
            return;
        const float note = static_cast<float>(iEvent.fData1);
        // The voice starts silent with a target of 0.2. Its increment uses the rate given to
        // prepare, or 44100 if prepare has not been called.
        fVoices[static_cast<size_t>(fNumVoices)] =
            cSimpleSynthVoice{0.0f, note, 0.0f, 0.2f, iEvent.fData1, notePhaseIncrement(note, fSampleRate)};
        ++fNumVoices;
        fSpec.fStore->setFloat(fNumVoicesId, static_cast<float>(fNumVoices));
    }
    else if (isNoteOff(iEvent))
    {
        // A note-off releases every live voice with that note byte, including repeats of the same
        // key.
        for (int v = 0; v < fNumVoices; ++v)
        {
            if (fVoices[static_cast<size_t>(v)].fNoteByte == iEvent.fData1)
                fVoices[static_cast<size_t>(v)].fEnvelopeTarget = 0.0f;
        }
    }
}

void cSimpleSynthBlock::process(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                                float* oLevel)
{
    forEachMidiEvent(fInMidi, iStamp, iNumFrames, [this](const cMidiEvent& iEvent) { handleEvent(iEvent); });

    // With no voices, the buffers are not written and a level of 0 reports silence.
    if (fNumVoices == 0)
    {
        *oLevel = 0.0f;
        return;
    }
    zeroChannels(ioBuffers, iNumChannels, iNumFrames);
    for (int v = 0; v < fNumVoices;)
    {
        cSimpleSynthVoice& voice = fVoices[static_cast<size_t>(v)];
        bool ended = false;
        for (int i = 0; i < iNumFrames; ++i)
        {
            // This is a one-pole glide of 0.7% per frame. A new voice goes from 0 to 0.0014 on its
            // first frame, so it is never dropped at once. A released voice shrinks by 0.993 per
            // frame and drops below 0.00001 after about 1410 frames.
            voice.fEnvelope += (voice.fEnvelopeTarget - voice.fEnvelope) * 0.007f;
            voice.fPhase = wrapPhase(voice.fPhase + voice.fIncrement);
            if (voice.fEnvelope < 0.00001f)
            {
                // The last voice takes this place and is rendered next, from the block's first frame.
                voice = fVoices[static_cast<size_t>(fNumVoices - 1)];
                --fNumVoices;
                ended = true;
                break;
            }
            const float phase = voice.fPhase;
            const float sample = (PolySine(phase) + PolySine(2.0f * phase) + 0.5f * PolySine(4.0f * phase)) *
                                 0.333f * voice.fEnvelope;
            for (int c = 0; c < iNumChannels; ++c)
                ioBuffers[c][i] += sample;
        }
        // After a swap, v stays put so that the moved voice is rendered at this index.
        if (!ended)
            ++v;
    }
    // The count is published after removals, so it matches the voices still live.
    fSpec.fStore->setFloat(fNumVoicesId, static_cast<float>(fNumVoices));
    *oLevel = 1.0f;
}

std::shared_ptr<iBlock> createSimpleSynthBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createSimpleSynthBlock");
    return std::make_shared<cSimpleSynthBlock>(iSpec);
}

} // namespace Block
