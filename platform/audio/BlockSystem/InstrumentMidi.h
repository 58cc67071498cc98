#pragma once
// How the instrument blocks read MIDI: only the upper four bits of the status, so every channel is
// heard.
#include "platform/audio/BlockSystem/cConnection.h"
#include "platform/audio/BlockSystem/iProcessor.h"
#include "platform/common/cMidiEvent.h"

namespace Block
{

inline int statusKind(const cMidiEvent& iEvent)
{
    return iEvent.fStatus & 0xF0;
}
inline bool isNoteOn(const cMidiEvent& iEvent)
{
    return statusKind(iEvent) == 0x90 && iEvent.fData2 > 0;
}
// 0x8n, or 0x9n with velocity 0.
inline bool isNoteOff(const cMidiEvent& iEvent)
{
    return statusKind(iEvent) == 0x80 || (statusKind(iEvent) == 0x90 && iEvent.fData2 == 0);
}
inline bool isController(const cMidiEvent& iEvent)
{
    return statusKind(iEvent) == 0xB0;
}

// Pulls the block's MIDI input for this internal block and hands each event, in order, to iHandle.
template <class tHandle>
void forEachMidiEvent(cConnection& iInMidi, int iStamp, int iNumFrames, tHandle&& iHandle) // [audio]
{
    int count = 0;
    cMidiEvent* events = nullptr;
    iInMidi.fProcessor->processMidi(iInMidi.fPortId, iStamp, iNumFrames, &count, &events);
    for (int e = 0; e < count; ++e)
        iHandle(static_cast<const cMidiEvent&>(events[e]));
}

} // namespace Block
