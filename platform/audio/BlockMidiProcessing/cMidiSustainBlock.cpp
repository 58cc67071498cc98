/*
 * Holds back note-offs while the sustain pedal (controller 64) is down on their channel and sends
 * them when the pedal comes up. Every other event that is not malformed passes straight through.
 * Per note, each channel counts the note-ons still sounding and keeps up to kMaxHeldNoteOffs held
 * note-offs. An all-notes-off (123) that arrives while the pedal is down is swallowed and sent
 * when the pedal is released.
 */
#include "platform/audio/BlockMidiProcessing/cMidiSustainBlock.h"

#include "midi/MidiEventUtils.h"
#include "platform/common/LogUtils.h"

namespace Block
{

cMidiSustainBlock::cMidiSustainBlock(const cBlockSpec& iSpec) : abcMidiFilter(iSpec) {}

void cMidiSustainBlock::processEvents(int, int, int iInCount, const cMidiEvent* iInEvents)
{
    for (int i = 0; i < iInCount; ++i)
    {
        const cMidiEvent& event = iInEvents[i];
        if (isMalformedNoteOrController(event))
            continue;
        const int kind = event.fStatus & 0xF0;
        const int channel = event.fStatus & 0x0F;
        // A note-on with velocity above 0 raises the sounding count, which saturates at 255.
        if (kind == 0x90 && event.fData2 > 0)
        {
            uint8_t& count = fChannels[channel].fNotes[event.fData1].fCount;
            if (count < 255)
                ++count;
            fOutEvents.push(event);
        }
        else if (kind == 0x80 || kind == 0x90)
            noteOff(event, channel, event.fData1);
        else if (kind == 0xB0 && event.fData1 == 64)
            sustain(event, channel);
        else if (kind == 0xB0 && event.fData1 == 123 && fChannels[channel].fPedalDown)
            fChannels[channel].fAllNotesOffPending = true;
        else
            fOutEvents.push(event);
    }
}

void cMidiSustainBlock::noteOff(const cMidiEvent& iEvent, int iChannel, int iNote)
{
    cChannelState& channel = fChannels[iChannel];
    cNoteState& note = channel.fNotes[iNote];
    // A note with no sounding note-on passes its note-off straight through. Otherwise the count
    // resets to 0, so a single note-off ends two note-ons.
    if (note.fCount != 0)
    {
        note.fCount = 0;
        if (channel.fPedalDown)
        {
            // Beyond kMaxHeldNoteOffs, further note-offs are swallowed.
            if (note.fNumHeld < kMaxHeldNoteOffs)
                note.fHeld[note.fNumHeld++] = iEvent;
            return;
        }
        // Offs held for this note while it was re-struck under the pedal go out before this one.
        if (note.fNumHeld != 0)
            release(iNote, iEvent.fTime);
    }
    fOutEvents.push(iEvent);
}

void cMidiSustainBlock::sustain(const cMidiEvent& iEvent, int iChannel)
{
    cChannelState& channel = fChannels[iChannel];
    const uint8_t value = iEvent.fData2;
    // Only a crossing of 64 counts: for example, 0 to 127 presses the pedal, 127 to 100 changes
    // nothing, and 100 to 30 releases it.
    if (channel.fLastSustainValue < 64 && value >= 64)
        channel.fPedalDown = true;
    else if (channel.fLastSustainValue >= 64 && value < 64)
    {
        channel.fPedalDown = false;
        // Only notes that are no longer sounding are released. Notes re-struck under the pedal
        // keep their held offs until their own note-off.
        for (int note = 0; note < 128; ++note)
            if (channel.fNotes[note].fCount == 0 && channel.fNotes[note].fNumHeld != 0)
                release(note, iEvent.fTime);
        if (channel.fAllNotesOffPending)
        {
            fOutEvents.push(makeMidiEvent(iEvent.fTime, 0xB0 | iChannel, 123, 0));
            channel.fAllNotesOffPending = false;
        }
    }
    channel.fLastSustainValue = value;
}

void cMidiSustainBlock::release(int iNote, int32_t iTime)
{
    // Sends the held note-offs of this note number on every channel, not only on the released one,
    // all stamped with iTime.
    for (cChannelState& channel : fChannels)
    {
        cNoteState& note = channel.fNotes[iNote];
        for (int i = 0; i < note.fNumHeld; ++i)
        {
            cMidiEvent held = note.fHeld[i];
            held.fTime = iTime;
            fOutEvents.push(held);
        }
        note.fNumHeld = 0;
    }
}

std::shared_ptr<iBlock> createMidiSustainBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createMidiSustainBlock");
    return std::make_shared<cMidiSustainBlock>(iSpec);
}

} // namespace Block
