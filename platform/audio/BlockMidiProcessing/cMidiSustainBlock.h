#pragma once
// Turns the sustain pedal into delayed note-offs: note-offs of notes released under the pedal are held
// and sent when the pedal goes up; controller 64 itself is never passed on.
#include "platform/audio/BlockSystem/abcBlock.h"

#include <cstdint>
#include <memory>

namespace Block
{

class cMidiSustainBlock final : public abcMidiFilter
{
public:
    // Held note-offs kept per note and channel; further ones of that note and channel are dropped (the
    // kept ones still release it).
    static constexpr int kMaxHeldNoteOffs = 4;

    explicit cMidiSustainBlock(const cBlockSpec& iSpec);

    void processEvents(int iStamp, int iNumFrames, int iInCount,
                       const cMidiEvent* iInEvents) override; // [audio]

private:
    struct cNoteState
    {
        uint8_t fCount = 0; // note-ons not yet matched by a note-off
        uint8_t fNumHeld = 0;
        cMidiEvent fHeld[kMaxHeldNoteOffs];
    };
    struct cChannelState
    {
        bool fPedalDown = false;
        bool fAllNotesOffPending = false;
        uint8_t fLastSustainValue = 0;
        cNoteState fNotes[128];
    };

    void noteOff(const cMidiEvent& iEvent, int iChannel, int iNote); // [audio]
    void sustain(const cMidiEvent& iEvent, int iChannel);            // [audio]
    // Outputs the held note-offs of the note on all 16 channels at iTime, in stored order.
    void release(int iNote, int32_t iTime); // [audio]

    cChannelState fChannels[16];
};

std::shared_ptr<iBlock> createMidiSustainBlock(const cBlockSpec& iSpec);

} // namespace Block
