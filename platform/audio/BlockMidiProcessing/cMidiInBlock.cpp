/*
 * Hands the engine's event list to whatever pulls "outMidi". processMidi answers with the list's
 * own storage for any port and stamp, and wake passes a wake straight on to the processor behind
 * the output port.
 */
#include "platform/audio/BlockMidiProcessing/cMidiInBlock.h"

#include "platform/common/LogUtils.h"

namespace Block
{

cMidiInBlock::cMidiInBlock(const cBlockSpec& iSpec, std::vector<cMidiEvent>* iEvents)
    : abcBlock(iSpec), fEvents(iEvents)
{
    registerPort(fOutMidi, "outMidi", kFirstOutputPortId, 0);
}

void cMidiInBlock::wake(int)
{
    fOutMidi.fProcessor->wake(fOutMidi.fPortId);
}

void cMidiInBlock::process(int, int, int, int, float**, float* oLevel)
{
    *oLevel = 0.0f;
}

void cMidiInBlock::processMidi(int, int, int, int* oCount, cMidiEvent** oEvents)
{
    QRV_TRACE_SCOPE("Block::cMidiInBlock::processMidi");
    // A null list and an empty list both answer count 0 and a null pointer, so a consumer is never
    // given data() of an empty vector.
    const bool any = fEvents && !fEvents->empty();
    *oCount = any ? static_cast<int>(fEvents->size()) : 0;
    *oEvents = any ? fEvents->data() : nullptr;
}

std::shared_ptr<iBlock> createMidiInBlock(const cBlockSpec& iSpec, std::vector<cMidiEvent>* iEvents)
{
    QRV_TRACE_SCOPE("Block::createMidiInBlock");
    return std::make_shared<cMidiInBlock>(iSpec, iEvents);
}

} // namespace Block
