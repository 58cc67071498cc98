#pragma once
// The e-drum mapping filter in the MIDI path: every incoming event is rewritten by the filter's forward
// mapping and passed on, one output event per input (deleted ones as the marker). The argument text is
// the mapping table; the filter's parameters are model floats behind the block's prefix.
#include "midi/cMidiFilterMapWithModel.h"
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/common/Model/iObserver.h"

#include <memory>

namespace Block
{

class cMidiFilterMapBlock final : public abcMidiFilter, public Model::iObserver
{
public:
    explicit cMidiFilterMapBlock(const cBlockSpec& iSpec);
    // Removes its block listener first, while the filter still exists.
    ~cMidiFilterMapBlock() override;

    void processEvents(int iStamp, int iNumFrames, int iInCount,
                       const cMidiEvent* iInEvents) override; // [audio]
    // "TimeStamp" (block handle A), before each internal block's pull: an internal block in which the
    // block did not run (nothing woke it) is framed without events now, so the filter's pedal window
    // moves on by 64 frames in every internal block, MIDI or not. // [audio]
    void objectChanged(int iId, int iUserId) override;

    cMidiFilterMapWithModel& getFilterMap() { return fFilterMap; }

private:
    cMidiFilterMapWithModel fFilterMap;
    // Hands the frames of the internal blocks it did not run in to the filter.
    void passIdleFrames(); // [audio]

    // A "TimeStamp" came (an internal block began), and whether processEvents ran since the last one.
    bool fBlockBegun = false;
    bool fRanInBlock = false;
    // Frames of the internal blocks it did not run in since it last did: the filter's pedal window takes
    // them before it next looks at time, in processEvents.
    int fIdleFrames = 0;
};

std::shared_ptr<iBlock> createMidiFilterMapBlock(const cBlockSpec& iSpec);

} // namespace Block
