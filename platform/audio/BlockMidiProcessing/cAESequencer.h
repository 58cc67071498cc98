#pragma once
// The player's sequencer: advances a position in ticks of 1/1920 quarter note at the host's or the
// pattern's tempo, emits the due events of the current slot with their frame offsets, wraps or stops at
// the pattern's end and follows the host transport when synced.
#include "platform/audio/BlockMidiProcessing/iModelTransfer.h"

#include <cstddef>
#include <vector>

namespace Block
{

// The host's transport as the player hands it over in one internal block.
struct cHostTransport
{
    float fTempo = 120.0f;
    bool fPlaying = false;
    // The host started or jumped since the last look: the sequencer is placed again.
    bool fJumped = false;
    // The periodic look: placed again only when more than a tick away from the host.
    bool fCheck = false;
    // Ticks at the internal block's first frame, and where the host last started or jumped.
    double fPosition = 0.0;
    double fJumpPosition = 0.0;
    // The latency the plug-in reports: a host that compensates it sends its notes this much early, so
    // the sequencer plays this far ahead of the position it is given.
    int fAheadFrames = 0;
};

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
    // Follows the host transport while synced: a start or a jump places the position at the host's, the
    // notes the read-ahead passes over then play at once (from the frame where the host started, when
    // that lies in this block of iNumFrames); a stop clears Play; the periodic look places it again
    // unless it is within one tick of the host's read ahead.
    void UpdateHostTransport(const cHostTransport& iHost, int iNumFrames, float iSampleRate); // [audio]
    // Plays iNumFrames at the sample rate.
    void DriveSequencer(int iNumFrames, float iSampleRate); // [audio]
    // Emits the events from iPosition over iNumFrames frames at iTicksPerFrame, each at the frame nearest
    // its tick, from iStartFrame on; those of the first iCatchUpFrames frames' worth at iStartFrame.
    void InternalDriveSequencer(int iStartFrame, int iNumFrames, int iCatchUpFrames, double iPosition,
                                double iTicksPerFrame); // [audio]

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
    // Placed at the host's position since it last started following the host.
    bool fPlaced = false;
    // The frame of the next drive where playing starts (past its end: a later drive's), and the frames
    // it catches up there (a start or a jump).
    int fStartFrame = 0;
    int fCatchUpFrames = 0;
    int32_t fPosition = 0;
    double fRemainder = 0.0;
};

} // namespace Block
