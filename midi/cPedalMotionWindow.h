#pragma once
// The hi-hat pedal's recent motion for the e-drum filter: the changes of the last 130 ms in a ring made
// once (so the audio thread never allocates), with the sums of all rising and falling steps inside the
// window, from which chicks and splashes are told apart.
#include <algorithm>
#include <cstdint>
#include <memory>

class cPedalMotionWindow
{
public:
    // Most changes the window holds, and its largest length in frames.
    static constexpr int kMaxPedalWindowFrames = 49920;

    cPedalMotionWindow();

    // Frames elapsed since the last call; applied before the next value or sum. Inline, like the block
    // framing: the e-drum filter frames every block, most of them without an event. // [audio]
    void addPendingFrames(int iFrames)
    {
        fPendingFrames = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t(fPendingFrames) + iFrames, -kMaxPendingFrames, kMaxPendingFrames));
    }
    // A pedal event at this frame of the block: the time since the block's last pedal event (or its
    // start) becomes pending. An earlier time than the last adds nothing. // [audio]
    void notePedalEventTime(int iTime);
    // The block framing: a new block starts at frame 0; the end adds the frames after the last pedal
    // event and returns them. // [audio]
    void beginBlock() { fLastEventTime = 0; }
    int endBlock(int iNumFrames)
    {
        const int elapsed = iNumFrames - std::max(fLastEventTime, 0);
        addPendingFrames(elapsed);
        fLastEventTime = -1;
        return elapsed;
    }

    // Blocks without a pedal event, iFrames in all (at least 0): as beginBlock and endBlock for each.
    // Pending time only grows there, and saturates, so adding it in one go gives the same. // [audio]
    void passIdleFrames(int iFrames)
    {
        addPendingFrames(iFrames);
        fLastEventTime = -1;
    }

    void record(int iValue); // [audio]
    int getRisingSum();      // [audio]
    int getFallingSum();     // [audio]

    // 130 ms at the rate, at most kMaxPedalWindowFrames; 0 for a rate of 0 or below. Clears the history.
    void setSampleRate(int iSampleRate);
    int getWindowLength() const { return fWindowLength; }
    int getNumChanges() const { return fCount; }
    int getFramesSinceLastChange() const { return fFramesSinceLastChange; }

private:
    // Pending time beyond any window clears the whole history anyway; held here so it cannot overflow
    // however long the pedal rests.
    static constexpr int32_t kMaxPendingFrames = 1 << 30;

    struct cChange
    {
        int32_t fGap;   // frames after the previous change (the oldest: after the window's start)
        int32_t fValue; // the pedal value from then on
    };
    static constexpr int kRingSlots = kMaxPedalWindowFrames + 1;

    void advance(int iFrames);
    void applyPending();
    void clearHistory();
    cChange& oldest() { return fRing[fHead]; }
    cChange& newest() { return fRing[(fHead + fCount - 1) % kRingSlots]; }

    int32_t fStartValue = 0;
    int32_t fWindowLength = kMaxPedalWindowFrames;
    int32_t fFramesSinceLastChange = kMaxPedalWindowFrames;
    int32_t fPendingFrames = 0;
    std::unique_ptr<cChange[]> fRing;
    int32_t fHead = 0;
    int32_t fCount = 0;
    int32_t fRisingSum = 0;
    int32_t fFallingSum = 0;
    int32_t fLastEventTime = -1;
};
