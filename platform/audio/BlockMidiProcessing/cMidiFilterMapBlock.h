#pragma once
// The e-drum mapping filter in the MIDI path: every incoming event is rewritten by the filter's forward
// mapping and passed on, one output event per input (deleted ones as the marker). The argument text is
// the mapping table; the filter's parameters are model floats behind the block's prefix.
#include "midi/cMidiFilterMapWithModel.h"
#include "platform/audio/BlockSystem/abcBlock.h"

#include <memory>

namespace Block
{

class cMidiFilterMapBlock final : public abcMidiFilter
{
public:
    explicit cMidiFilterMapBlock(const cBlockSpec& iSpec);

    void processEvents(int iStamp, int iNumFrames, int iInCount,
                       const cMidiEvent* iInEvents) override; // [audio]

    cMidiFilterMapWithModel& getFilterMap() { return fFilterMap; }

private:
    cMidiFilterMapWithModel fFilterMap;
};

std::shared_ptr<iBlock> createMidiFilterMapBlock(const cBlockSpec& iSpec);

} // namespace Block
