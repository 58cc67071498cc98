#pragma once
// Playable patterns: tempo in beats per minute, length and absolute event times in ticks at 1920 per
// quarter note, and their writing into a player slot's model parameters.
#include "platform/common/cMidiEvent.h"

#include <cstdint>
#include <vector>

namespace Model
{
class iStore;
}

// Ticks per quarter note of patterns.
constexpr int kSequencerTicksPerQuarter = 1920;

// The plain record: the array is owned by whoever holds the record.
struct cZRSequencerData
{
    float tempoBPM = 120.0f;
    int32_t lengthPPQ = 0;
    int32_t numEvents = 0;
    cMidiEvent* events = nullptr; // numEvents events, ascending times
};

// A sequencer record that owns its event array.
class cMidiPlayerData : public cZRSequencerData
{
public:
    cMidiPlayerData() = default;
    cMidiPlayerData(const cMidiPlayerData&) = delete;
    cMidiPlayerData& operator=(const cMidiPlayerData&) = delete;
    virtual ~cMidiPlayerData() = default;

    // Takes the events as the array; numEvents follows.
    void setEvents(std::vector<cMidiEvent>&& iEvents);

private:
    std::vector<cMidiEvent> fEventStore;
};

// Writes the pattern into the player's parameters "<player>_LengthPPQ", "<player>_TempoBPM" and
// "<player>_Events_<slot>", in that order; throws std::runtime_error, writing nothing, when one is missing.
void MidiPlayerDataToModel(const cMidiPlayerData& iData, Model::iStore& iStore, const char* iModelPlayerName,
                           int iSlot);
