/*
 * Tracks pedal changes over a sliding window while keeping one invariant: the gaps in the ring
 * plus fFramesSinceLastChange add up to fWindowLength. record opens a change carrying the frames
 * since the last one, advance drops the changes whose gaps the elapsed frames cover, and
 * clearHistory leaves an empty ring with the whole length idle. Elapsed time reaches advance only
 * through applyPending, which runs before each record or sum.
 */
#include "midi/cPedalMotionWindow.h"

#include <algorithm>

cPedalMotionWindow::cPedalMotionWindow() : fRing(new cChange[kRingSlots]) {}

void cPedalMotionWindow::notePedalEventTime(int iTime)
{
    if (iTime <= fLastEventTime)
        return;
    // Outside a block fLastEventTime is -1 and counts as 0. For example, events at 100 and 250
    // followed by endBlock(512) add 100, 150 and 262, the whole 512.
    addPendingFrames(iTime - std::max(fLastEventTime, 0));
    fLastEventTime = iTime;
}

void cPedalMotionWindow::applyPending()
{
    // A negative pending count is discarded rather than moving the window back.
    if (fPendingFrames > 0)
        advance(fPendingFrames);
    fPendingFrames = 0;
}

void cPedalMotionWindow::clearHistory()
{
    if (fCount)
        fStartValue = newest().fValue;
    fFramesSinceLastChange = fWindowLength;
    fRisingSum = 0;
    fFallingSum = 0;
    fHead = 0;
    fCount = 0;
}

void cPedalMotionWindow::advance(int iFrames)
{
    if (iFrames == 0 || fCount == 0)
        return;
    // Moving by the window length or more pushes every change out, so the history is cleared
    // instead of walked.
    if (int64_t(fFramesSinceLastChange) + iFrames >= fWindowLength)
    {
        clearHistory();
        return;
    }
    fFramesSinceLastChange += iFrames;
    while (oldest().fGap <= iFrames)
    {
        const cChange change = oldest();
        const int32_t step = change.fValue - fStartValue;
        if (step > 0)
            fRisingSum -= step;
        else
            fFallingSum += step;
        iFrames -= change.fGap;
        fStartValue = change.fValue;
        fHead = (fHead + 1) % kRingSlots;
        if (--fCount == 0)
        {
            fFramesSinceLastChange -= iFrames;
            return;
        }
    }
    oldest().fGap -= iFrames;
}

void cPedalMotionWindow::record(int iValue)
{
    applyPending();
    const int32_t previous = fCount ? newest().fValue : fStartValue;
    if (iValue == previous)
        return;
    // A window of no length keeps one change of gap 0, so the sums still see the step.
    if (fFramesSinceLastChange > 0 || fCount == 0)
    {
        if (fCount == kMaxPedalWindowFrames)
            return;
        fRing[(fHead + fCount) % kRingSlots] = cChange{fFramesSinceLastChange, 0};
        ++fCount;
        fFramesSinceLastChange = 0;
    }
    const int32_t step = iValue - previous;
    if (step > 0)
        fRisingSum += step;
    else
        fFallingSum -= step;
    newest().fValue = iValue;
}

int cPedalMotionWindow::getRisingSum()
{
    applyPending();
    return fRisingSum;
}

int cPedalMotionWindow::getFallingSum()
{
    applyPending();
    return fFallingSum;
}

void cPedalMotionWindow::setSampleRate(int iSampleRate)
{
    // For example, 48000 Hz gives 6240 frames, and 384000 Hz reaches the cap of 49920.
    const double frames = iSampleRate > 0 ? double(iSampleRate) * 0.001 * 130.0 : 0.0;
    fWindowLength = static_cast<int32_t>(std::min(frames, double(kMaxPedalWindowFrames)));
    if (fCount)
        clearHistory();
    fFramesSinceLastChange = fWindowLength;
}
