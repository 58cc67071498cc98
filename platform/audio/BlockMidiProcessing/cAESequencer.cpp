#include "platform/audio/BlockMidiProcessing/cAESequencer.h"

#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <cmath>

namespace Block
{

namespace
{
// The non-negative remainder of iValue / iLength (iLength >= 1).
int32_t wrapPosition(int64_t iValue, int32_t iLength)
{
    const int64_t r = iValue % iLength;
    return static_cast<int32_t>(r < 0 ? r + iLength : r);
}
} // namespace

cAESequencer::cAESequencer(iModelTransfer* iTransfer, int iNumSlots) : fTransfer(iTransfer)
{
    Refresh();
    fSlots.resize(static_cast<size_t>(iNumSlots));
}

void cAESequencer::Refresh()
{
    const bool wasPlaying = fState.playing != 0;
    fTransfer->readState(fState);
    fFreeRunning = !(fState.synced && fHostPlaying);
    if (fFreeRunning)
        fResyncPending = 0;
    else if (!wasPlaying && fState.playing)
        fResyncPending = 1;
    if (fState.changed)
    {
        fPosition = fState.position;
        fRemainder = 0.0;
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

void cAESequencer::UpdateHostTransport(float iHostTempo, bool iHostPlaying, bool iResync, float iHostPosition)
{
    fHostTempo = iHostTempo;
    cAESequencerState state = fState;
    state.changed = 0;
    state.position = fPosition;
    if (!state.synced)
        return;
    bool transportChanged = false;
    if (uint8_t(iHostPlaying) != fHostPlaying)
    {
        fHostPlaying = iHostPlaying ? 1 : 0;
        state.playing = fHostPlaying;
        transportChanged = true;
    }
    const cZRSequencerData* slot = GetCurrentSlot();
    const int32_t length = slot ? slot->lengthPPQ : 0;
    const bool wraps = state.looped && length > 0;
    if (state.playing && (iResync || !fState.playing))
    {
        // A pattern that does not wrap starts at 0 wherever the host is: once playing, the host position
        // says nothing about where it should be, and placing it at 0 again would restart it.
        if (fState.playing && !wraps)
        {
            if (transportChanged)
                Apply(state);
            return;
        }
        // The host position is a float advanced per host buffer: a sequencer already playing within
        // one tick of it keeps its own position, or a resync would play an event twice or skip it.
        if (fState.playing && std::isfinite(iHostPosition))
        {
            double target = std::fmod(double(iHostPosition), double(length));
            if (target < 0.0)
                target += length;
            double difference = std::fabs(target - (double(fPosition) + fRemainder));
            difference = std::min(difference, std::fabs(double(length) - difference));
            if (difference <= 1.0)
            {
                if (transportChanged)
                    Apply(state);
                return;
            }
        }
        const int32_t hostPosition = Model::truncateToInt(iHostPosition);
        state.changed = 1;
        state.position = wraps ? wrapPosition(hostPosition, length) : 0;
        QRV_TRACE("cAESequencer::UpdateHostTransport pos: %d, %d, len: %d", state.position, hostPosition,
                  length);
        Apply(state);
    }
    else if (transportChanged)
        Apply(state);
}

void cAESequencer::DriveSequencer(int iNumFrames, float iSampleRate)
{
    // Stopped, nothing moves, and the remainder is dropped anyway: the start reads the state again
    // (readState marks it changed), which sets the remainder to 0.
    if (!fState.playing)
        return;
    const cZRSequencerData* slot = GetCurrentSlot();
    const double tempo = fState.useHostTempo ? fHostTempo : (slot ? slot->tempoBPM : 0.0f);
    // A tempo or rate that is no positive number advances nothing.
    if (!(tempo > 0.0) || !std::isfinite(tempo) || !(iSampleRate > 0.0f) || !std::isfinite(iSampleRate))
        return;
    const double ticks =
        std::min(double(iNumFrames) * tempo * 32.0 / double(iSampleRate) + fRemainder, kMaxTicksPerBlock);
    const double whole = std::floor(ticks);
    fRemainder = ticks - whole;
    InternalDriveSequencer(0, iNumFrames, fPosition, static_cast<int>(whole));
}

void cAESequencer::InternalDriveSequencer(int iStartFrame, int iNumFrames, int iPosition, int iTicks)
{
    const cZRSequencerData* slot = GetCurrentSlot();
    if (!fTransfer || !fState.playing || !slot || slot->lengthPPQ < 1)
        return;
    const int32_t length = slot->lengthPPQ;
    const bool looped = fState.looped != 0;
    if (fResyncPending)
    {
        fResyncPending = 0;
        fRemainder = 0.0;
    }
    int32_t position = iPosition;
    if (position < 0 || position >= length)
        position = wrapPosition(position, length);
    if (iTicks > 0 && slot->numEvents > 0)
    {
        const cMidiEvent* events = slot->events;
        const int count = slot->numEvents;
        int n = static_cast<int>(std::lower_bound(events, events + count, position,
                                                  [](const cMidiEvent& iEvent, int32_t iTime)
                                                  { return iEvent.fTime < iTime; }) -
                                 events);
        int64_t l = position;
        int64_t o = 0;
        bool ended = false;
        while (o < iTicks)
        {
            if (looped && l >= length)
            {
                l = 0;
                n = 0;
                QRV_TRACE("cAESequencer::InternalDriveSequencer: pos reset to 0");
            }
            const int32_t frame = iStartFrame + static_cast<int32_t>(o * iNumFrames / iTicks);
            for (; n < count && events[n].fTime <= l; ++n)
            {
                cMidiEvent out = events[n];
                out.fTime = frame;
                fTransfer->pushEvent(out);
            }
            int64_t step = iTicks - o;
            if (n < count)
                step = std::min<int64_t>(step, int64_t(events[n].fTime) - l);
            // A loop wraps at its length even when events lie past it: stepping over the length
            // would skip the wrap, and the events at its start with it.
            if (looped)
                step = std::min<int64_t>(step, int64_t(length) - l);
            l += step;
            o += step;
            if (!looped && l > length)
                ended = true;
        }
        if (ended)
        {
            position = length;
            fRemainder = 0.0;
        }
        else
            position = static_cast<int32_t>(l);
    }
    fPosition = position;
    fState.position = position;
    fState.playing = looped || fPosition < length;
    cAESequencerState state = fState;
    state.changed = 0;
    state.position = fPosition;
    fTransfer->writeState(state);
}

} // namespace Block
