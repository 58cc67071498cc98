#pragma once
// The groove player: plays the patterns scripts and the GUI write into its slot blobs, free-running or
// in time with the host transport, merged with the MIDI at its input. Scripts drive it only through
// its model parameters (Play, Looped, Synced, UseHostTempo, CurrentSlot) and read Position back.
#include "platform/common/PageMemory.h"
#include "platform/audio/BlockMidiProcessing/abcModelSyncedParameters.h"
#include "platform/audio/BlockMidiProcessing/cAESequencer.h"
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/audio/BlockSystem/cPortData.h"
#include "platform/common/LockFree.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Block
{

class cMidiPlayerBlock final : public abcMidiFilter, public iModelTransfer, public abcModelSyncedParameters
{
public:
    enum eParam
    {
        eParam_Play = 0,
        eParam_Synced,
        eParam_UseHostTempo,
        eParam_Looped,
        eParam_Position,
        eParam_CurrentSlot,
        eParam_TempoBPM,
        eParam_LengthPPQ,
        eParam_HandlesMidiIn,
        eParam_Count
    };
    // Events each slot holds; a longer blob is cut there.
    static constexpr int kMaxSlotEvents = 100000;
    // "NumSlots" above this refuses the block (each slot reserves 800 kB).
    static constexpr int kMaxSlots = 64;
    // Blocks between two placements of a synced player at the host position.
    static constexpr int kResyncBlocks = 70;
    // The most "LatencyFrames" a synced player reads ahead.
    static constexpr int kMaxAheadFrames = 1 << 16;

    // std::runtime_error when "NumSlots" is not a number from 1 to kMaxSlots. The argument text
    // exactly "MidiClock" makes slot 1 a MIDI clock at tick 0 and switches Play on.
    explicit cMidiPlayerBlock(const cBlockSpec& iSpec);
    ~cMidiPlayerBlock() override;

    void prepare(double iSampleRate, int iBlockSize) override;
    void processEvents(int iStamp, int iNumFrames, int iInCount,
                       const cMidiEvent* iInEvents) override; // [audio]

    void objectChanged(int iId, int iUserId) override;              // [audio]
    void parameterChanged(int iIndex, int iKind, int iId) override; // [audio]
    void describeParameter(int iIndex, const char** oName, float* oValue, const float* iValue, int* oKind,
                           float* oDefault) override;

    void readState(cAESequencerState& oState) override;         // [audio]
    void readSlot(int iSlot, cZRSequencerData& oData) override; // [audio]
    void writeState(const cAESequencerState& iState) override;  // [audio]
    void pushEvent(const cMidiEvent& iEvent) override;          // [audio]

    const cAESequencer& getSequencer() const { return *fSequencer; }
    int getNumSlots() const { return static_cast<int>(fSlots.size()); }
    // Injected events dropped because the ring was full.
    int64_t getNumInjectedDropped() const { return fInjectedDropped.load(); }

private:
    struct cSlot
    {
        int fBlobId = -1;
        tPrefaultedArray<cMidiEvent> fEvents;
        int fCount = 0;
        bool fLoaded = false;
    };
    // Takes "EventsInjected" on the writer's thread, so the audio thread neither reads a blob of
    // unknown size nor writes the emptied one (which would allocate there).
    class cInjectedReceiver final : public Model::iObserver
    {
    public:
        explicit cInjectedReceiver(cMidiPlayerBlock& iOwner) : fOwner(iOwner) {}
        void objectChanged(int iId, int iUserId) override; // [any]

    private:
        cMidiPlayerBlock& fOwner;
    };

    uint8_t* switchMember(int iIndex);
    float* numberMember(int iIndex);
    // The controller values last seen at the input, per channel.
    void recordInput(const cMidiEvent& iEvent); // [audio]
    // Sends what a Play-off left pending: all-sound-off, reset-all-controllers and the input's last
    // values, channel by channel; what does not fit stays for the next block.
    void flushPlayOff(); // [audio]
    void pushInjected(); // [audio]
    // processEvents after the parameter changes' dispatch: the sequencer's refreshes, the host
    // transport, the injected events and the sequencer's block. // [audio]
    void finishEvents(int iNumFrames);
    // Where processEvents leaves the player stopped with nothing pending: the blocks until the next
    // resync is due, in which finishEvents would do nothing but its count; else 0. // [audio]
    uint32_t quietBlocksAhead() const;

    uint8_t fPlay = 0;
    uint8_t fSynced = 0;
    uint8_t fUseHostTempo = 0;
    uint8_t fLooped = 1;
    float fPosition = 0.0f;
    float fCurrentSlot = 1.0f;
    float fTempoBPM = 120.0f;
    float fLengthPPQ = 0.0f;
    uint8_t fHandlesMidiIn = 1;

    std::vector<cSlot> fSlots;
    int fInjectedId = -1;
    cInjectedReceiver fInjectedReceiver{*this};
    std::shared_ptr<Model::iObserverHandle> fInjectedHandle;
    cLockFreeFifo<cMidiEvent> fInjected{kMaxMidiEventsPerBlock};
    cMidiEvent fInjectedBlock[kMaxMidiEventsPerBlock];
    std::atomic<int64_t> fInjectedDropped{0};

    int fHostTempoId = -1;
    int fHostIsPlayingId = -1;
    int fHostResyncPositionId = -1;
    int fHostPositionId = -1;
    int fLatencyFramesId = -1;
    // HostResyncPosition changed since the sequencer last looked: the host started or jumped.
    bool fHostJumped = false;
    int fTimeStampId = -1;
    // Its slot, read on every tick (null when the store is not our own).
    const Model::cObjectSlot* fTimeStampSlot = nullptr;

    // Per channel: 128 controllers, pitch-bend data1 and data2, channel pressure; 255 = nothing.
    static constexpr int kTableSize = 131;
    static constexpr uint8_t kNothing = 255;
    uint8_t fLastInput[16][kTableSize];
    // Per channel: 2 when all-sound-off and reset are still to go out, 1 for the reset alone.
    uint8_t fPlayOffPending[16] = {};
    bool fPlayOffQueued = false;

    float fSampleRate = 44100.0f;
    bool fStateUpToDate = false;
    bool fSlotsUpToDate = false;
    bool fHostTransportSeen = false;
    bool fNoResyncDue = false;
    uint32_t fBlockCount = 0;
    // Ticks the player may take without finishEvents while nothing writes it: set by processEvents,
    // counted down by the idle tick, cleared by every parameter change.
    uint32_t fQuietBlocks = 0;
    cPortData* fInMidiPort = nullptr; // the port fInMidi leads to
    bool fConstructing = true;
    std::unique_ptr<cAESequencer> fSequencer;
};

std::shared_ptr<iBlock> createMidiPlayerBlock(const cBlockSpec& iSpec);

} // namespace Block
