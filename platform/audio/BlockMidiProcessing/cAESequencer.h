#pragma once
// The player's sequencer: advances a position in ticks of 1/1920 quarter note at the host's or the
// pattern's tempo, emits the due events of the current slot with their frame offsets, wraps or stops at
// the pattern's end and follows the host transport when synced.
#include "platform/audio/BlockMidiProcessing/iModelTransfer.h"

#include <cstddef>
#include <vector>

namespace Block
{

class cAESequencer
{
public:
    // Most ticks one internal block may advance (a bar of 4/4); more would only repeat short patterns.
    static constexpr double kMaxTicksPerBlock = 7680.0;

    // Reads the state and sizes the slot records (the only allocation).
    cAESequencer(iModelTransfer* iTransfer, int iNumSlots);
    virtual ~cAESequencer() = default;
    cAESequencer(const cAESequencer&) = delete;
    cAESequencer& operator=(const cAESequencer&) = delete;

    // Reads the state again: the position becomes the model's and the remainder 0.
    void Refresh(); // [audio]
    // Reads every slot record again and selects the 0-based slot (none outside the records).
    void ReadSlots(int iCurrentSlot); // [audio]
    // Follows the host transport while synced: a start places the position at the host's, a stop
    // clears Play, a resync places it again unless the sequencer is within one tick of the host.
    void UpdateHostTransport(float iHostTempo, bool iHostPlaying, bool iResync,
                             float iHostPosition); // [audio]
    // Plays iNumFrames at the sample rate.
    void DriveSequencer(int iNumFrames, float iSampleRate); // [audio]
    // Emits the events of iTicks ticks from iPosition spread over iNumFrames frames from iStartFrame.
    void InternalDriveSequencer(int iStartFrame, int iNumFrames, int iPosition, int iTicks); // [audio]

    const cAESequencerState& GetState() const { return fState; }
    int GetPosition() const { return fPosition; }
    double GetRemainder() const { return fRemainder; }
    // The record of the slot played; null when CurrentSlot names none. Inline: asked twice a block.
    const cZRSequencerData* GetCurrentSlot() const
    {
        if (fCurrentSlot < 0 || static_cast<std::size_t>(fCurrentSlot) >= fSlots.size())
            return nullptr;
        return &fSlots[static_cast<std::size_t>(fCurrentSlot)];
    }

private:
    void Apply(const cAESequencerState& iState); // [audio]

    std::vector<cZRSequencerData> fSlots;
    int fCurrentSlot = 0;
    iModelTransfer* fTransfer;
    cAESequencerState fState;
    float fHostTempo = 120.0f;
    uint8_t fHostPlaying = 0;
    uint8_t fFreeRunning = 1;
    uint8_t fResyncPending = 0;
    int32_t fPosition = 0;
    double fRemainder = 0.0;
};

} // namespace Block
