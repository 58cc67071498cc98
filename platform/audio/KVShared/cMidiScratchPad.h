#pragma once
// The MIDI scratch pad over a lock-free ring: any number of pushers and poppers, no allocation after
// construction. Header-only beside the interface, so the globals stand-ins serve the same pad without
// linking the globals library.
#include "platform/audio/KVShared/iMidiScratchPad.h"
#include "platform/common/LockFree.h"

#include <climits>

class cMidiScratchPad final : public iMidiScratchPad
{
public:
    explicit cMidiScratchPad(int iCapacity) : fRing(iCapacity) {}

    // Everything published now; events pushed meanwhile stay for the next reader.
    int clear() override { return fRing.pop(INT_MAX, nullptr); }                  // [any]
    int push(const cMidiEvent* iEvent) override { return fRing.push(1, iEvent); } // [any]
    bool pop(cMidiEvent* oEvent) override { return fRing.pop(1, oEvent) == 1; }   // [any]
    int getCount() override { return fRing.getCount(); }                          // [any]

private:
    cLockFreeFifo<cMidiEvent> fRing;
};

// A pad holding iCapacity events (a power of two).
inline std::shared_ptr<iMidiScratchPad> createMidiScratchPad(int iCapacity)
{
    return std::make_shared<cMidiScratchPad>(iCapacity);
}
