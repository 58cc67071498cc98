#pragma once
// The entry of the host's MIDI into the graph: "outMidi" answers the engine's list of the events due in
// the current internal block. The engine owns the list, refills it before each internal block and
// outlives the block.
#include "platform/audio/BlockSystem/abcBlock.h"

#include <memory>
#include <vector>

namespace Block
{

class cMidiInBlock final : public abcBlock
{
public:
    cMidiInBlock(const cBlockSpec& iSpec, std::vector<cMidiEvent>* iEvents);

    void prepare(double, int) override {}
    void wake(int iPortId) override;                                   // [audio]
    void process(int, int, int, int, float**, float* oLevel) override; // [audio]
    // The engine's list unchanged, on any port and stamp.
    void processMidi(int iPortId, int iStamp, int iNumFrames, int* oCount,
                     cMidiEvent** oEvents) override; // [audio]

private:
    std::vector<cMidiEvent>* fEvents;
    cConnection fOutMidi;
};

// Called by the engine (and tools standing in for it) with its event list; never through the factory.
std::shared_ptr<iBlock> createMidiInBlock(const cBlockSpec& iSpec, std::vector<cMidiEvent>* iEvents);

} // namespace Block
