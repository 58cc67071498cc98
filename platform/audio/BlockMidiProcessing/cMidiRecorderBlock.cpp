#include "platform/audio/BlockMidiProcessing/cMidiRecorderBlock.h"

#include "midi/MidiEventUtils.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <cmath>

namespace Block
{

cMidiRecorderBlock::cMidiRecorderBlock(const cBlockSpec& iSpec) : abcBlock(iSpec)
{
    registerPort(fInMidi, "inMidi", 0, 0);
    registerPort(fOutMidi, "outMidi", kFirstOutputPortId, 0);
    if (iSpec.fGlobals)
        fScratchPad = iSpec.fGlobals->getMidiScratchPad();
    bindParam(fRecord, iSpec, "Record", 0.0f, nullptr);
    // The engine's transport tempo; found or created with the engine's own initial value.
    fHostTempoId = Model::findOrCreateFloatObject(iSpec.fStore, "HostTempo", 120.0f);
}

void cMidiRecorderBlock::prepare(double iSampleRate, int)
{
    if (iSampleRate > 0.0)
        fSampleRate = static_cast<float>(iSampleRate);
}

void cMidiRecorderBlock::wake(int)
{
    fOutMidi.fProcessor->wake(fOutMidi.fPortId);
}

void cMidiRecorderBlock::process(int, int, int, int, float**, float* oLevel)
{
    *oLevel = 0.0f;
}

void cMidiRecorderBlock::processMidi(int, int iStamp, int iNumFrames, int* oCount, cMidiEvent** oEvents)
{
    // Every consumer of a stamp gets the same events: the port answers a repeated pull from what it kept.
    fInMidi.fProcessor->processMidi(fInMidi.fPortId, iStamp, iNumFrames, oCount, oEvents);
    if (iStamp == fLastStamp)
        return;
    const int64_t frame = absoluteFrameOf(iStamp);
    fLastStamp = iStamp;
    fLastStampFrame = frame;
    record(*oCount, *oEvents);
}

int64_t cMidiRecorderBlock::absoluteFrameOf(int iStamp)
{
    if (fLastStamp < 0)
        return iStamp;
    return fLastStampFrame + ((iStamp - fLastStamp) & (kFrameStampModulo - 1));
}

void cMidiRecorderBlock::record(int iCount, const cMidiEvent* iEvents)
{
    if (fRecord.get() <= 0.5f)
    {
        fTickRemainder = 0.0;
        return;
    }
    if (!fScratchPad)
        return;
    const double tempo = fSpec.fStore->getFloat(fHostTempoId);
    const double ticksPerFrame = tempo * (kTicksPerQuarterNote / fSampleRate) * (1.0 / 60.0);
    for (int i = 0; i < iCount; ++i)
    {
        const cMidiEvent& event = iEvents[i];
        if (isDeletedMidiEvent(event))
            continue;
        if (event.fStatus & 0x80)
            fRunningStatus = event.fStatus;
        // Only channel messages, and never a status-less event before the first status.
        if (fRunningStatus < 0x80 || fRunningStatus >= 0xF0)
            continue;
        cMidiEvent recorded = event;
        recorded.fStatus = fRunningStatus;
        if (isMalformedNoteOrController(recorded))
            continue;
        const int64_t frame = fLastStampFrame + event.fTime;
        const double delta = ticksPerFrame * static_cast<double>(frame - fLastRecordedFrame);
        // Clamped in double before it becomes an integer: a NaN counts as 0, a delta beyond what a
        // MIDI file can hold as the largest one.
        const double exact = delta + fTickRemainder;
        double ticks = std::floor(exact + 0.5);
        const bool inRange = ticks >= 0.0 && ticks <= kMaxDeltaTicks;
        if (!inRange)
            ticks = ticks > kMaxDeltaTicks ? kMaxDeltaTicks : 0.0;
        recorded.fTime = static_cast<int32_t>(ticks);
        // The rounding error carries over to the next event, so the deltas add up to the time passed.
        fTickRemainder = inRange ? exact - ticks : 0.0;
        fScratchPad->push(&recorded);
        fLastRecordedFrame = frame;
    }
}

std::shared_ptr<iBlock> createMidiRecorderBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createMidiRecorderBlock");
    return std::make_shared<cMidiRecorderBlock>(iSpec);
}

} // namespace Block
