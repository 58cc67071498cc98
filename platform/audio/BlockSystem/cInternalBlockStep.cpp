/*
 * Holds the out-of-line work of the block step. The MIDI queue is a window of a fixed array,
 * appended at its end and emptied from its front as events fall due. Each block sorts that window
 * by wrapping distance from the block start and moves the due events to fDueEvents. The input
 * check and the handles' dispatch that finishBlock calls are also here.
 */
#include "platform/audio/BlockSystem/cInternalBlockStep.h"

#include "platform/audio/BlockSystem/cMidiEventList.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/StableRunSort.h"

#include <cmath>
#include <cstring>

namespace Block
{

namespace
{
constexpr int kBlock = kInternalBlockFrames;

// Frames from iOrigin to iTime on the 32-bit time line.
int32_t framesAfter(int32_t iTime, uint32_t iOrigin)
{
    // A wrapping difference: with iOrigin 4294967280 and iTime 16 the result is 32, and a time 5
    // frames before the origin gives -5.
    return static_cast<int32_t>(static_cast<uint32_t>(iTime) - iOrigin);
}
} // namespace

cInternalBlockStep::cInternalBlockStep(int iQueueCapacity)
    : fQueue(new cMidiEvent[static_cast<size_t>(iQueueCapacity)]), fQueueCapacity(iQueueCapacity)
{
    fDueEvents.reserve(kMaxMidiEventsPerBlock);
}

void cInternalBlockStep::attach(const std::shared_ptr<Model::iStore>& iStore,
                                const std::shared_ptr<Model::iObserverHandle>& iHandleA,
                                const std::shared_ptr<Model::iObserverHandle>& iHandleB)
{
    fStore = iStore;
    fStoreCalls = Model::cStoreCalls(fStore.get());
    fHandleA = iHandleA;
    fHandleB = iHandleB;
    fOwnA = fStoreCalls.findOwnHandle(fHandleA);
    fOwnB = fStoreCalls.findOwnHandle(fHandleB);
    // The direct path needs both handles to be the store's own; if only one is, both go through
    // fStoreCalls.
    if (!fOwnA || !fOwnB)
        fOwnA = fOwnB = nullptr;
    fTimeStampId = Model::findOrCreateFloatObject(fStore, "TimeStamp", 0.0f);
    fTimeStampSlot = fStoreCalls.findSlotToWrite(fTimeStampId);
    fLastMidiInMessageId = Model::findOrCreateFloatObject(fStore, "LastMidiInMessage", 0.0f);
}

void cInternalBlockStep::setInputBlocks(iProcessor* iMidiIn, iProcessor* iAudioIn)
{
    fMidiIn = iMidiIn;
    fAudioIn = iAudioIn;
}

void cInternalBlockStep::queueMidi(const cMidiEvent& iEvent)
{
    if (fQueueCount == fQueueCapacity)
    {
        ++fDroppedMidi;
        QRV_TRACE("MIDI queue full, event dropped (%lld so far)", static_cast<long long>(fDroppedMidi));
        return;
    }
    // The window has reached the array's end. With capacity 8, head 5 and count 3, the three
    // events move to 0..2 and the new one lands at 3.
    if (fQueueHead + fQueueCount == fQueueCapacity)
    {
        std::memmove(fQueue.get(), fQueue.get() + fQueueHead,
                     sizeof(cMidiEvent) * static_cast<size_t>(fQueueCount));
        fQueueHead = 0;
    }
    fQueue[static_cast<size_t>(fQueueHead + fQueueCount)] = iEvent;
    ++fQueueCount;
}

void cInternalBlockStep::restartTimeLine(uint32_t iFrame)
{
    // Queued events are discarded, but the dropped count is kept.
    fQueueHead = 0;
    fQueueCount = 0;
    fBlockStartFrame = iFrame;
}

void cInternalBlockStep::takeDueEvents()
{
    fDueEvents.clear();
    cMidiEvent* queue = fQueue.get() + fQueueHead;
    // Stable, on the wrapping distance from the block start: the queue is nearly sorted.
    const uint32_t blockStart = fBlockStartFrame;
    StableRunSort::sort(queue, fQueueCount,
                        [blockStart](const cMidiEvent& iA, const cMidiEvent& iB)
                        { return framesAfter(iA.fTime, blockStart) < framesAfter(iB.fTime, blockStart); });
    int taken = 0;
    // A negative distance also passes, so an event timed before the block start is taken with a
    // negative time.
    while (taken < fQueueCount && framesAfter(queue[taken].fTime, fBlockStartFrame) < kBlock)
    {
        // Beyond the list's room the events wait for the next block rather than being lost.
        if (fDueEvents.size() == fDueEvents.capacity())
            break;
        cMidiEvent event = queue[taken];
        event.fTime = framesAfter(event.fTime, fBlockStartFrame);
        // Timing clocks still count as taken, so they leave the queue.
        if (event.fStatus != 0xF8)
            fDueEvents.push_back(event);
        ++taken;
    }
    fQueueHead += taken;
    fQueueCount -= taken;
    // Starting again at the array's front puts off the next memmove.
    if (fQueueCount == 0)
        fQueueHead = 0;
}

void cInternalBlockStep::passDueEvents()
{
    takeDueEvents();
    if (!fDueEvents.empty())
    {
        fMidiIn->wake(kFirstOutputPortId);
        const cMidiEvent& last = fDueEvents.back();
        // Packs the status, first and second data byte with weights 65536, 256 and 1, so 0x90, 60,
        // 100 gives 9452644. Byte values keep the total below 2^24, which a float holds exactly.
        fStoreCalls.setFloat(fLastMidiInMessageId,
                             static_cast<float>(last.fStatus * 65536 + last.fData1 * 256 + last.fData2));
    }
}

void cInternalBlockStep::readInputLevel(int iNumIn, float* const* iInputs)
{
    for (int c = 0; c < iNumIn; ++c)
    {
        const float* input = iInputs[c];
        // Only every fourth frame is looked at, and the break leaves just this channel, so later
        // channels are still scanned.
        for (int i = 0; i < kBlock; i += 4)
        {
            if (input[i] != 0.0f && std::fabs(input[i]) > 1e-9f)
            {
                fInputLevel = 1.0f;
                fAudioIn->wake(0);
                break;
            }
        }
    }
}

void cInternalBlockStep::dispatchHandles()
{
    if (fOwnA)
    {
        // A set fOwnA means fOwnB is set too, since attach clears both together.
        fOwnB->dispatch();
        fOwnA->dispatch();
    }
    else if (fTicked)
        fStoreCalls.dispatchBothWithTicks(fHandleB, fMarkB, fHandleA, fMarkA);
    else
    {
        fStoreCalls.dispatchNotifications(fHandleB);
        fStoreCalls.dispatchNotifications(fHandleA);
    }
}

} // namespace Block
