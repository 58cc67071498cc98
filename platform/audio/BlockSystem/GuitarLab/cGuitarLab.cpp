/*
 * Runs the guitar model and its data as an audio block that renders fixed internal blocks of
 * kInternalBlockFrames and hands them out in whatever frame counts the host asks for. The
 * constructor builds the model, then the data that reads it, and attaches the data so the model's
 * change rules run. Each new stamp delivers parameter changes and reads the call's MIDI. It first
 * copies frames left over from the previous render, then renders further blocks. Before each
 * render, the events that fall before it are routed.
 */
#include "platform/audio/BlockSystem/GuitarLab/cGuitarLab.h"

#include "platform/audio/BlockSystem/GuitarLab/GuitarLabBlockType.h"

#include <algorithm>

namespace Block::GuitarLab
{

cGuitarLab::cGuitarLab(const cBlockSpec& iSpec)
    : abcAudioBlock(iSpec), fModel(std::make_unique<cGuitarLabModel>(iSpec)),
      fData(std::make_unique<cGuitarLabData>(*fModel, iSpec.fGlobals))
{
    fModel->attach(fData.get());
    registerPort(fInMidi, "inMidi", 0, 0);
    registerPort(fOut, "out", kFirstOutputPortId, 2);
}

void cGuitarLab::prepare(double iSampleRate, int)
{
    fData->prepare(iSampleRate);
}

// Every channel gets the same mono render: iCount frames from fRender[iFrom] to offset iTo.
void cGuitarLab::copyRender(float** ioBuffers, int iNumChannels, int iFrom, int iTo, int iCount) const
{
    for (int c = 0; c < iNumChannels; ++c)
        std::copy_n(fRender.data() + iFrom, iCount, ioBuffers[c] + iTo);
}

void cGuitarLab::process(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel)
{
    if (iStamp == fLastStamp)
    {
        // A second pull of the same block: the same frames, and a level that says they are there (silence
        // for another size, whose frames are not kept).
        if (iNumFrames == kInternalBlockFrames)
            copyRender(ioBuffers, iNumChannels, 0, 0, kInternalBlockFrames);
        *oLevel = iNumFrames == kInternalBlockFrames ? 1.0f : 0.0f;
        return;
    }
    fLastStamp = iStamp;
    fModel->deliver();
    int count = 0;
    cMidiEvent* events = nullptr;
    fInMidi.fProcessor->processMidi(fInMidi.fPortId, iStamp, iNumFrames, &count, &events);

    int done = 0;
    if (fLeftover > 0)
    {
        // Unread frames of the last render sit at its end: e.g. a 48-frame request after a fresh
        // render leaves 16, which are read from frame 48.
        const int k = std::min(fLeftover, std::max(iNumFrames, 0));
        copyRender(ioBuffers, iNumChannels, kInternalBlockFrames - fLeftover, 0, k);
        fLeftover -= k;
        done = k;
    }
    int next = 0;
    while (done < iNumFrames)
    {
        // Events timed before the frames already written are due now; they move to the new
        // render's time base one block late, e.g. an event at 10 with done at 16 lands at 58.
        for (; next < count && events[next].fTime < done; ++next)
        {
            cMidiEvent event = events[next];
            event.fTime = event.fTime - done + kInternalBlockFrames;
            fPending.push(event);
        }
        // With Enable at 0 the pending events are dropped unrouted, but rendering still runs.
        if (fModel->get(eParam_Enable) != 0.0f)
            fData->route(fPending.data(), fPending.size());
        fPending.clear();
        fData->render(fRender.data());
        const int k = std::min(kInternalBlockFrames, iNumFrames - done);
        // Each pass overwrites the remainder, so only the last render's counts; it is nonzero only
        // when the request ends inside a render.
        fLeftover = kInternalBlockFrames - k;
        copyRender(ioBuffers, iNumChannels, 0, done, k);
        done += k;
    }
    // The rest is routed at the start of the next call: the model plays one block late.
    for (; next < count; ++next)
    {
        cMidiEvent event = events[next];
        // Subtracting fLeftover counts the event's time from where the next call's first render
        // begins.
        event.fTime = event.fTime - fLeftover - done + kInternalBlockFrames;
        fPending.push(event);
    }
    *oLevel = 1.0f;
}

} // namespace Block::GuitarLab

namespace Block
{

// Creating the block throws when the store lacks one of the model's parameters.
std::shared_ptr<iBlock> createGuitarLabBlock(const cBlockSpec& iSpec)
{
    return std::make_shared<GuitarLab::cGuitarLab>(iSpec);
}

} // namespace Block
