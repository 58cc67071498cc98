#pragma once
// What the sequencer reads from and writes to its player: the transport state and the slots' patterns.
#include "midi/cZRSequencerData.h"

#include <cstdint>

namespace Block
{

// The transport switches and the position in ticks of 1/1920 quarter note.
struct cAESequencerState
{
    uint8_t playing = 0;
    uint8_t synced = 0;
    uint8_t useHostTempo = 0;
    uint8_t looped = 1;
    uint8_t changed = 0;
    int32_t position = 0;
};

class iModelTransfer
{
public:
    // Play, Synced, UseHostTempo, Looped and Position (truncated); changed is set.
    virtual void readState(cAESequencerState& oState) = 0; // [audio]
    // The slot's tempo, length and events (0-based slot; no events for a slot that does not exist).
    virtual void readSlot(int iSlot, cZRSequencerData& oData) = 0; // [audio]
    // Writes the state to the model and delivers the changes it makes at once.
    virtual void writeState(const cAESequencerState& iState) = 0; // [audio]
    // Appends an event to the block's output.
    virtual void pushEvent(const cMidiEvent& iEvent) = 0; // [audio]

protected:
    ~iModelTransfer() = default;
};

} // namespace Block
