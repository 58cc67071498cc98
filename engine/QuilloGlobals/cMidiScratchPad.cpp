#include "engine/QuilloGlobals/cMidiScratchPad.h"

#include <climits>

int cMidiScratchPad::clear()
{
    // Everything published now; events pushed meanwhile stay for the next reader.
    return fRing.pop(INT_MAX, nullptr);
}

int cMidiScratchPad::push(const cMidiEvent* iEvent)
{
    return fRing.push(1, iEvent);
}

bool cMidiScratchPad::pop(cMidiEvent* oEvent)
{
    return fRing.pop(1, oEvent) == 1;
}

int cMidiScratchPad::getCount()
{
    return fRing.getCount();
}

std::shared_ptr<iMidiScratchPad> createMidiScratchPad(int iCapacity)
{
    return std::make_shared<cMidiScratchPad>(iCapacity);
}
