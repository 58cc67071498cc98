#pragma once
// The events of one internal block, in storage of a fixed capacity made at construction (by default
// kMaxMidiEventsPerBlock), so that the audio thread never grows it: events beyond the capacity are
// dropped, counted and traced.
#include "platform/common/PageMemory.h"
#include "platform/common/cMidiEvent.h"

#include <cstdint>
#include <memory>

namespace Block
{

// Events one port or MIDI block hands on per internal block.
constexpr int kMaxMidiEventsPerBlock = 1024;

class cMidiEventList
{
public:
    explicit cMidiEventList(int iCapacity = kMaxMidiEventsPerBlock)
        : fEvents(MakePrefaultedArray<cMidiEvent>(size_t(iCapacity), false)), fCapacity(iCapacity)
    {
    }
    cMidiEventList(const cMidiEventList&) = delete;
    cMidiEventList& operator=(const cMidiEventList&) = delete;

    void clear() // [audio]
    {
        fCount = 0;
        fOverflowed = false;
    }
    // False when the list is full (the event is dropped).
    bool push(const cMidiEvent& iEvent) // [audio]
    {
        if (fCount == fCapacity)
        {
            noteDropped();
            return false;
        }
        fEvents[fCount++] = iEvent;
        return true;
    }
    int size() const { return fCount; }
    int capacity() const { return fCapacity; }
    bool empty() const { return fCount == 0; }
    cMidiEvent* data() { return fEvents.get(); }
    cMidiEvent& operator[](int iIndex) { return fEvents[iIndex]; }
    // Answers a processMidi call with these events.
    void answer(int* oCount, cMidiEvent** oEvents) // [audio]
    {
        *oCount = fCount;
        *oEvents = fCount ? fEvents.get() : nullptr;
    }
    // Events dropped since construction.
    int64_t getNumDropped() const { return fNumDropped; }

private:
    void noteDropped(); // [audio]

    tPrefaultedArray<cMidiEvent> fEvents;
    int fCapacity;
    int fCount = 0;
    int64_t fNumDropped = 0;
    bool fOverflowed = false; // since the last clear
};

} // namespace Block
