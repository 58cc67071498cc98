#include "platform/audio/BlockMidiProcessing/cAESequencer.h"

#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <cmath>

namespace Block
{

namespace
{
// The non-negative remainder of iValue / iLength (iLength >= 1), below iLength.
double wrapPosition(double iValue, int32_t iLength)
{
    double r = std::fmod(iValue, double(iLength));
    if (r < 0.0)
        r += iLength;
    return r < iLength ? r : 0.0;
}
} // namespace

cAESequencer::cAESequencer(iModelTransfer* iTransfer, int iNumSlots) : fTransfer(iTransfer)
{
    Refresh();
    fSlots.resize(static_cast<size_t>(iNumSlots));
}

void cAESequencer::Refresh()
{
    fTransfer->readState(fState);
    if (!fState.playing || !fState.synced)
        fPlaced = false;
    if (fState.changed)
    {
        fPosition = fState.position;
        fRemainder = 0.0;
        fStartFrame = 0;
        fCatchUpFrames = 0;
    }
}

void cAESequencer::ReadSlots(int iCurrentSlot)
{
    for (size_t i = 0; i < fSlots.size(); ++i)
        fTransfer->readSlot(static_cast<int>(i), fSlots[i]);
    fCurrentSlot = iCurrentSlot;
}

void cAESequencer::Apply(const cAESequencerState& iState)
{
    fTransfer->writeState(iState);
    Refresh();
}

void cAESequencer::UpdateHostTransport(const cHostTransport& iHost, int iNumFrames, float iSampleRate)
{
    fHostTempo = iHost.fTempo;
    cAESequencerState state = fState;
    state.changed = 0;
    state.position = fPosition;
    if (!state.synced)
    {
        fPlaced = false;
        return;
    }
    bool transportChanged = false;
    if (uint8_t(iHost.fPlaying) != fHostPlaying)
    {
        fHostPlaying = iHost.fPlaying ? 1 : 0;
        state.playing = fHostPlaying;
        transportChanged = true;
    }
    const auto keep = [&]
    {
        if (transportChanged)
            Apply(state);
    };
    // Stopped, or run by its own Play while the host is stopped: nothing to follow.
    if (!state.playing || !fHostPlaying)
    {
        fPlaced = false;
        keep();
        return;
    }
    const cZRSequencerData* slot = GetCurrentSlot();
    const int32_t length = slot ? slot->lengthPPQ : 0;
    const bool wraps = state.looped && length > 0;
    const bool start = !fPlaced || !fState.playing;
    // A start or jump waiting for its frame has not played yet: the periodic look would find it behind
    // the host and place it past the notes it is to catch up.
    const bool waiting = fStartFrame > 0 || fCatchUpFrames > 0;
    if (!start && !iHost.fJumped && (!iHost.fCheck || waiting))
        return keep();
    // A pattern that does not wrap starts at 0 wherever the host is: once playing, the host position says
    // nothing about where it should be, and placing it at 0 again would restart it.
    if (!start && !wraps)
        return keep();
    double ticksPerFrame = double(iHost.fTempo) * 32.0 / double(iSampleRate);
    if (!(ticksPerFrame > 0.0) || !std::isfinite(ticksPerFrame))
        ticksPerFrame = 0.0;
    const int ahead = std::max(iHost.fAheadFrames, 0);
    const double target = iHost.fPosition + ahead * ticksPerFrame;
    if (!std::isfinite(target))
        return keep();
    // The host position follows the host's buffers: a sequencer already playing within one tick of it
    // keeps its own position, or a resync would play an event twice or skip it.
    if (!start)
    {
        double difference = std::fabs(wrapPosition(target, length) - (double(fPosition) + fRemainder));
        difference = std::min(difference, std::fabs(double(length) - difference));
        if (difference <= 1.0)
            return keep();
    }
    double position = target;
    int startFrame = 0;
    int catchUp = 0;
    if (start || iHost.fJumped)
    {
        // From the host's position (or where it started within this block) the notes up to the read
        // ahead are late already: they play at once, the rest ahead.
        position = iHost.fPosition;
        catchUp = ahead;
        const double framesToJump =
            ticksPerFrame > 0.0 ? (iHost.fJumpPosition - iHost.fPosition) / ticksPerFrame : 0.0;
        // A block that ends where the transport starts may run after the host said it plays: the start
        // then waits for its frame in the next block.
        const double jumpFrame = std::floor(framesToJump + 0.5);
        if (jumpFrame > 0.0 && jumpFrame <= double(iNumFrames))
        {
            startFrame = static_cast<int>(jumpFrame);
            position = iHost.fJumpPosition;
        }
    }
    position = wraps ? wrapPosition(position, length) : 0.0;
    state.changed = 1;
    state.position = static_cast<int32_t>(std::floor(position));
    QRV_TRACE("cAESequencer::UpdateHostTransport pos: %f, %f, len: %d", position, iHost.fPosition, length);
    Apply(state);
    fRemainder = position - double(fPosition);
    fStartFrame = startFrame;
    fCatchUpFrames = catchUp;
    fPlaced = true;
}

void cAESequencer::DriveSequencer(int iNumFrames, float iSampleRate)
{
    // Stopped, nothing moves, and the remainder is dropped anyway: the start reads the state again
    // (readState marks it changed), which sets the remainder to 0.
    if (!fState.playing)
        return;
    if (fStartFrame >= iNumFrames)
    {
        fStartFrame -= iNumFrames;
        return;
    }
    const int startFrame = fStartFrame;
    const int catchUp = fCatchUpFrames;
    fStartFrame = 0;
    fCatchUpFrames = 0;
    const cZRSequencerData* slot = GetCurrentSlot();
    const double tempo = fState.useHostTempo ? fHostTempo : (slot ? slot->tempoBPM : 0.0f);
    // A tempo or rate that is no positive number advances nothing.
    if (!(tempo > 0.0) || !std::isfinite(tempo) || !(iSampleRate > 0.0f) || !std::isfinite(iSampleRate))
        return;
    const int frames = std::max(iNumFrames - startFrame, 0) + catchUp;
    if (frames <= 0)
        return;
    const double ticksPerFrame =
        std::min(tempo * 32.0 / double(iSampleRate), kMaxTicksPerBlock / double(frames));
    InternalDriveSequencer(startFrame, iNumFrames, catchUp, double(fPosition) + fRemainder, ticksPerFrame);
}

void cAESequencer::InternalDriveSequencer(int iStartFrame, int iNumFrames, int iCatchUpFrames,
                                          double iPosition, double iTicksPerFrame)
{
    const cZRSequencerData* slot = GetCurrentSlot();
    if (!fTransfer || !fState.playing || !slot || slot->lengthPPQ < 1)
        return;
    const int32_t length = slot->lengthPPQ;
    const bool looped = fState.looped != 0;
    double position = iPosition;
    if (!(position >= 0.0 && position < length))
        position = std::isfinite(position) ? wrapPosition(position, length) : 0.0;
    const double ticks =
        (std::max(iNumFrames - iStartFrame, 0) + std::max(iCatchUpFrames, 0)) * iTicksPerFrame;
    const double lastFrame = std::max(iNumFrames - 1 - iStartFrame, 0);
    // A slot without events leaves the position where it is.
    const bool moves = ticks > 0.0 && slot->numEvents > 0;
    if (moves)
    {
        const cMidiEvent* events = slot->events;
        const int count = slot->numEvents;
        // Each event goes to the frame nearest its tick: the window starts half a frame early.
        double l = position - 0.5 * iTicksPerFrame;
        if (looped && l < 0.0)
            l = wrapPosition(l, length);
        int n = static_cast<int>(std::lower_bound(events, events + count, l,
                                                  [](const cMidiEvent& iEvent, double iTime)
                                                  { return iEvent.fTime < iTime; }) -
                                 events);
        double o = 0.0;
        // A pattern that does not loop ends with the events at its length.
        const double last = looped ? double(length) : double(length) + 1.0;
        for (;;)
        {
            const double end = l + (ticks - o);
            // A loop wraps at its length even when events lie past it: stepping over the length would skip
            // the wrap, and the events at its start with it.
            const bool wrap = looped && end > double(length);
            const double limit = std::min(wrap ? double(length) : end, last);
            for (; n < count && events[n].fTime < limit; ++n)
            {
                const double frame = std::floor((o + double(events[n].fTime) - l) / iTicksPerFrame);
                cMidiEvent out = events[n];
                out.fTime =
                    iStartFrame + static_cast<int32_t>(std::clamp(frame - iCatchUpFrames, 0.0, lastFrame));
                fTransfer->pushEvent(out);
            }
            if (!wrap)
                break;
            o += double(length) - l;
            l = 0.0;
            n = 0;
            QRV_TRACE("cAESequencer::InternalDriveSequencer: pos reset to 0");
        }
    }
    double next = moves ? position + ticks : position;
    if (looped)
        next = wrapPosition(next, length);
    else
        next = std::min(next, double(length));
    fPosition = static_cast<int32_t>(std::floor(next));
    fRemainder = next - double(fPosition);
    fState.position = fPosition;
    fState.playing = looped || fPosition < length;
    cAESequencerState state = fState;
    state.changed = 0;
    state.position = fPosition;
    fTransfer->writeState(state);
}

} // namespace Block
