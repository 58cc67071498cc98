#pragma once
// The process-wide MIDI scratch pad: the MIDI recorder block pushes delta-timed events on the audio
// thread, the GUI pops them at idle. Never blocks; a full pad drops what does not fit.
#include "platform/common/cMidiEvent.h"

#include <memory>

class iMidiScratchPad
{
public:
    virtual ~iMidiScratchPad() = default;

    // Discards everything queued; returns how many events went.
    virtual int clear() = 0; // [any]
    // 1 when the event went in, 0 when the pad is full (the event is dropped).
    virtual int push(const cMidiEvent* iEvent) = 0; // [any]
    // The oldest event; false when empty.
    virtual bool pop(cMidiEvent* oEvent) = 0; // [any]
    virtual int getCount() = 0;               // [any]
};

// The capacity of the globals' pad (createMidiScratchPad, cMidiScratchPad.h).
constexpr int kMidiScratchPadCapacity = 32768;
