#pragma once
// One internal block of the audio road, shared by the audio engine and the tools that run a graph as the
// engine does: the frame stamp, the MIDI queue and the events due in the block, the input activity, the
// block handles' notifications (B before A) and the pull of the output.
//
// A block is startBlock, then whatever runs between (the audio script's process()), then finishBlock.
// Frame times run on a 32-bit time line and are compared by wrapping differences, so they may wrap.
#include "platform/audio/BlockSystem/cConnection.h"
#include "platform/audio/BlockSystem/cPortData.h"
#include "platform/audio/BlockSystem/iProcessor.h"
#include "platform/common/Model/cStoreCalls.h"
#include "platform/common/cMidiEvent.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Block
{

// The MIDI queue's room when nothing else is given.
constexpr int kDefaultMidiQueueCapacity = 16384;

class cInternalBlockStep
{
public:
    // Storage for iQueueCapacity queued events and the due events of one block, made here.
    explicit cInternalBlockStep(int iQueueCapacity = kDefaultMidiQueueCapacity);
    cInternalBlockStep(const cInternalBlockStep&) = delete;
    cInternalBlockStep& operator=(const cInternalBlockStep&) = delete;

    // The store's "TimeStamp" and "LastMidiInMessage" (made when it lacks them) and the block handles.
    void attach(const std::shared_ptr<Model::iStore>& iStore,
                const std::shared_ptr<Model::iObserverHandle>& iHandleA,
                const std::shared_ptr<Model::iObserverHandle>& iHandleB);
    // The input blocks the step wakes (not owned): the MIDI input, which reads getDueEvents, and the audio
    // input, which reads getInputLevel.
    void setInputBlocks(iProcessor* iMidiIn, iProcessor* iAudioIn);
    // The events due in the current block, timed from its start.
    std::vector<cMidiEvent>* getDueEvents() { return &fDueEvents; }
    // 1 while the current block's input is not silent, else 0.
    const float* getInputLevel() const { return &fInputLevel; }

    // Queues an event at its absolute frame; when the queue is full it is dropped (counted, traced). // [any]
    void queueMidi(const cMidiEvent& iEvent);
    int getQueuedMidiCount() const { return fQueueCount; }
    int64_t getDroppedMidiCount() const { return fDroppedMidi; }
    // Empties the queue; the next block starts at iFrame of the time line.
    void restartTimeLine(uint32_t iFrame);
    uint32_t getBlockStartFrame() const { return fBlockStartFrame; }
    uint32_t getFrameStamp() const { return fFrameStamp; }
    void setFrameStamp(uint32_t iFrameStamp) { fFrameStamp = iFrameStamp & (kFrameStampModulo - 1); }

    // "TimeStamp" = the frame stamp, the tick the handles' block listeners hear in finishBlock. Inline in
    // the engine's block loop. // [audio]
    void startBlock()
    {
        // The handles' marks come first: what they queued before this tick is delivered before it.
        if (fOwnA)
        {
            fMarkB = fOwnB->getMark();
            fMarkA = fOwnA->getMark();
        }
        else
        {
            fMarkB = fStoreCalls.getNotificationMark(fHandleB);
            fMarkA = fStoreCalls.getNotificationMark(fHandleA);
        }
        fTicked = fStoreCalls.setTick(fTimeStampSlot, fTimeStampId, static_cast<float>(fFrameStamp));
    }
    // The queued events due in this block go to the MIDI input, which is woken when there are any
    // ("LastMidiInMessage" then holds the last of them; timing clocks are dropped). When iOutput is given,
    // the graph runs: a non-silent input wakes the audio input, handles B then A deliver their
    // notifications, the connection to pull is chosen (iMonitor when it names a processor, which the
    // notifications may just have changed, else iOutput) and pulled when it names a port (a pull
    // re-entered through the graph gives silence), and the frame stamp advances. Returns the pull's level,
    // 0 when the block is silent (also when the graph does not run): the outputs of a silent block were
    // not written (or hold what a block wrote while reporting silence) and are not to be read; no block
    // reads an input that reported silence. With oSilentChannels the output is pulled sparse
    // (iProcessor::processSparse) and its marks are written there (none for a silent block). With
    // iOutputPort, the port iOutput leads to, a pull of iOutput that finds it asleep is answered here
    // without its call (the same answer and state changes). Inline in the engine's block loop, up to the
    // MIDI's and the inputs' work, which most blocks have none of. // [audio]
    [[gnu::always_inline]] float finishBlock(cConnection* iOutput, cConnection* iMonitor, int iNumIn,
                                             float* const* iInputs, int iNumOut, float** oOutputs,
                                             uint64_t* oSilentChannels = nullptr,
                                             cPortData* iOutputPort = nullptr)
    {
        if (fQueueCount != 0)
            passDueEvents();
        else
        {
            fDueEvents.clear();
            fQueueHead = 0;
        }
        fBlockStartFrame += kInternalBlockFrames;
        float level = 0.0f;
        uint64_t silentChannels = 0;
        if (iOutput)
        {
            fInputLevel = 0.0f;
            if (iNumIn > 0)
                readInputLevel(iNumIn, iInputs);
            if (fOwnA && fTicked)
                Model::cInternalDataPerObserver::dispatchBothWithTicks(*fOwnB, fMarkB, *fOwnA, fMarkA);
            else
                dispatchHandles();
            cConnection& connection = iMonitor && iMonitor->fProcessor ? *iMonitor : *iOutput;
            if (connection.isConnected())
            {
                // While nothing sounds the output's port mostly sleeps: level 0, no marks.
                if (&connection == iOutput && iOutputPort &&
                    iOutputPort->answersAsleep(connection, static_cast<int>(fFrameStamp), iNumOut))
                    level = 0.0f;
                else if (oSilentChannels)
                    connection.pullSparse(static_cast<int>(fFrameStamp), kInternalBlockFrames, iNumOut,
                                          oOutputs, &level, &silentChannels);
                else
                    connection.pull(static_cast<int>(fFrameStamp), kInternalBlockFrames, iNumOut, oOutputs,
                                    &level);
            }
            fFrameStamp = (fFrameStamp + kInternalBlockFrames) & (kFrameStampModulo - 1);
        }
        if (oSilentChannels)
            *oSilentChannels = level != 0.0f ? silentChannels : 0;
        return level;
    }

private:
    // finishBlock's events: the queued events due in this block go to fDueEvents, and when there are any
    // the MIDI input is woken and "LastMidiInMessage" written. // [audio]
    void passDueEvents();
    // Raises fInputLevel and wakes the audio input when one of the iNumIn inputs is not silent. // [audio]
    void readInputLevel(int iNumIn, float* const* iInputs);
    // The handles' dispatch when either is not the store's own or the tick did not change. // [audio]
    void dispatchHandles();
    // Sorts the queue (not empty) by frame time (stable) and moves the events due in this block to
    // fDueEvents.
    void takeDueEvents(); // [audio]

    std::shared_ptr<Model::iStore> fStore;
    // fStore's calls of every block.
    Model::cStoreCalls fStoreCalls;
    std::shared_ptr<Model::iObserverHandle> fHandleA;
    std::shared_ptr<Model::iObserverHandle> fHandleB;
    // The handles themselves when both are the store's own (else null, and the calls go through
    // fStoreCalls, which checks them each time): they are dispatched every block.
    Model::cInternalDataPerObserver* fOwnA = nullptr;
    Model::cInternalDataPerObserver* fOwnB = nullptr;
    int fTimeStampId = -1;
    // Its slot, written every block (null when the store is not our own).
    Model::cObjectSlot* fTimeStampSlot = nullptr;
    // The handles' marks taken at the tick, and whether "TimeStamp" changed with it.
    uint32_t fMarkA = 0;
    uint32_t fMarkB = 0;
    bool fTicked = false;
    int fLastMidiInMessageId = -1;
    iProcessor* fMidiIn = nullptr;
    iProcessor* fAudioIn = nullptr;

    // Events fQueueHead .. fQueueHead + fQueueCount - 1 of a fixed array, absolute times.
    std::unique_ptr<cMidiEvent[]> fQueue;
    int fQueueCapacity;
    int fQueueHead = 0;
    int fQueueCount = 0;
    int64_t fDroppedMidi = 0;
    std::vector<cMidiEvent> fDueEvents;
    float fInputLevel = 0.0f;
    uint32_t fBlockStartFrame = 0;
    uint32_t fFrameStamp = 0;
};

} // namespace Block
