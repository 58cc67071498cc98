/*
 * Converts a parsed MIDI file into a playable pattern and writes a pattern into a player's model
 * parameters. ToPlayerData rescales each track's delta times to pattern ticks, makes them
 * absolute, merges all tracks into one time-sorted list, rounds the length to quarter notes, drops
 * events past it and hands the vector to setEvents. setEvents keeps the vector and points the
 * plain record at its storage, which is what MidiPlayerDataToModel later copies out.
 */
#include "midi/cZRSequencerData.h"

#include "midi/cMidiFile.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/iStore.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

void cMidiPlayerData::setEvents(std::vector<cMidiEvent>&& iEvents)
{
    fEventStore = std::move(iEvents);
    // An empty list leaves events null with numEvents 0.
    events = fEventStore.empty() ? nullptr : fEventStore.data();
    numEvents = static_cast<int32_t>(fEventStore.size());
}

void cMidiFile::ToPlayerData(cMidiPlayerData& oData) const
{
    oData.tempoBPM = MidiTempoToBPM(microsecondsPerQuarterNote);
    // A division of 0 (a malformed file or a script table) counts as the default 480.
    const uint32_t division = deltaTicksPerQuarterNote != 0 ? deltaTicksPerQuarterNote : 480u;
    const auto toPatternTicks = [division](int32_t iDelta)
    { return (static_cast<uint32_t>(iDelta) * kSequencerTicksPerQuarter) / division; };
    size_t total = 0;
    for (const cMidiTrack& track : tracks)
        total += track.events.size();
    std::vector<cMidiEvent> events;
    events.reserve(total);
    uint32_t length = 0;
    for (const cMidiTrack& track : tracks)
    {
        uint32_t absolute = 0;
        for (const cMidiEvent& event : track.events)
        {
            absolute += toPatternTicks(event.fTime);
            cMidiEvent placed = event;
            placed.fTime = static_cast<int32_t>(absolute);
            events.push_back(placed);
        }
        length = std::max(length, absolute + toPatternTicks(track.endPadding));
    }
    // Only times are compared; events at equal times across tracks have no guaranteed order.
    std::sort(events.begin(), events.end(),
              [](const cMidiEvent& iA, const cMidiEvent& iB) { return iA.fTime < iB.fTime; });
    // Up to the next whole quarter note, unless less than 0.05 of one past a whole one.
    const float quarters = std::floor(static_cast<float>(length) * 0.00052083336f + 0.95f);
    // For example, 3900 ticks gives floor(2.03 + 0.95) = 2 quarters, or 3840, while 4000 gives 3
    // quarters, or 5760.
    const float rounded = quarters * static_cast<float>(kSequencerTicksPerQuarter);
    oData.lengthPPQ = rounded >= 2147483520.0f ? INT32_MAX : static_cast<int32_t>(rounded);
    // The list is sorted, so popping from the back removes exactly the events past the length; an
    // event at the length itself stays.
    while (!events.empty() && events.back().fTime > oData.lengthPPQ)
        events.pop_back();
    oData.setEvents(std::move(events));
}

void MidiPlayerDataToModel(const cMidiPlayerData& iData, Model::iStore& iStore, const char* iModelPlayerName,
                           int iSlot)
{
    const std::string player = iModelPlayerName ? iModelPlayerName : "";
    const int eventsId = iStore.lookupId((player + "_Events_" + std::to_string(iSlot)).c_str());
    const int lengthId = iStore.lookupId((player + "_LengthPPQ").c_str());
    const int tempoId = iStore.lookupId((player + "_TempoBPM").c_str());
    if (eventsId < 0 || lengthId < 0 || tempoId < 0)
        QRV_THROW(std::runtime_error("MidiPlayerDataToModel: missing model parameter(s): " + player));
    iStore.setFloat(lengthId, static_cast<float>(iData.lengthPPQ));
    iStore.setFloat(tempoId, iData.tempoBPM);
    // A null array or a negative count writes an empty string.
    const int count = iData.events ? std::max(iData.numEvents, 0) : 0;
    iStore.setString(eventsId, count ? iData.events : nullptr, count * static_cast<int>(sizeof(cMidiEvent)));
}
