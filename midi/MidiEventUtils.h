#pragma once
// Conventions over cMidiEvent shared by the MIDI library, the MIDI blocks and the pattern drawing.
#include "platform/common/cMidiEvent.h"

#include <cstdint>

// Offline edits delete an event in place, keeping its slot and time, by writing this byte (the
// character "=") into status, data1 and data2.
constexpr uint8_t kDeletedMidiEventByte = 0x3D;

inline cMidiEvent makeMidiEvent(int32_t iTime, int iStatus, int iData1, int iData2)
{
    cMidiEvent event;
    event.fTime = iTime;
    event.fStatus = static_cast<uint8_t>(iStatus);
    event.fData1 = static_cast<uint8_t>(iData1);
    event.fData2 = static_cast<uint8_t>(iData2);
    return event;
}

// Deleted only when all three bytes hold the marker.
inline bool isDeletedMidiEvent(const cMidiEvent& iEvent)
{
    return iEvent.fStatus == kDeletedMidiEventByte && iEvent.fData1 == kDeletedMidiEventByte &&
           iEvent.fData2 == kDeletedMidiEventByte;
}

// The drum lane 0 .. 5 of a General MIDI drum note: 5 bass drum, 4 snares and the short hits around
// them, 3 toms, 2 the Latin percussion, 1 cymbals and the high toms' neighbours, 0 everything else.
int NoteToDrumLane(int iNote);

// A note-off, note-on or controller event with a data byte of 0x80 or more: no MIDI message, but scripts
// and blobs can make one. Blocks drop it before it can index a 128-entry table.
inline bool isMalformedNoteOrController(const cMidiEvent& iEvent)
{
    const int kind = iEvent.fStatus & 0xF0;
    return (kind == 0x80 || kind == 0x90 || kind == 0xB0) && ((iEvent.fData1 | iEvent.fData2) & 0x80) != 0;
}
