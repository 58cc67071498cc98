#pragma once
// The MIDI scratch pad over a lock-free ring: any number of pushers and poppers, no allocation after
// construction.
#include "engine/QuilloGlobals/iMidiScratchPad.h"
#include "platform/common/LockFree.h"

class cMidiScratchPad final : public iMidiScratchPad
{
public:
    explicit cMidiScratchPad(int iCapacity) : fRing(iCapacity) {}

    int clear() override;                        // [any]
    int push(const cMidiEvent* iEvent) override; // [any]
    bool pop(cMidiEvent* oEvent) override;       // [any]
    int getCount() override;                     // [any]

private:
    cLockFreeFifo<cMidiEvent> fRing;
};
