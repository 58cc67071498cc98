#include "platform/audio/BlockSystem/cMidiEventList.h"

#include "platform/common/LogUtils.h"

namespace Block
{

void cMidiEventList::noteDropped()
{
    // One line per overflowing block, not per event.
    ++fNumDropped;
    if (fOverflowed)
        return;
    fOverflowed = true;
    QRV_TRACE("MIDI events beyond %d in one internal block dropped (%lld so far)", fCapacity,
              static_cast<long long>(fNumDropped));
}

} // namespace Block
