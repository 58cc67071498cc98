#pragma once
// A voice channel's window of 1,024 stereo frames over a supplier: turns the resampler's reads of a few
// frames into whole-buffer reads and keeps the loader 32,768 frames ahead of the read position.
#include "platform/audio/KVShared/iAESampleDataSupplier.h"

#include <algorithm>
#include <cmath>
#include <memory>

constexpr int kAEWindowFrames = 1024;
constexpr int kAELookAheadFrames = 32768;

// Source frames per output frame, at most 16. A step that is not a number (pitch parameters of opposite
// infinities) holds the read position: it would otherwise become read positions and window indices.
inline double CapStep(double iStep)
{
    return std::isnan(iStep) ? 0.0 : std::min(iStep, 16.0);
}

// The frames of one window, left and right.
struct cAEWindowFrames
{
    alignas(16) float fLeft[kAEWindowFrames];
    alignas(16) float fRight[kAEWindowFrames];
};

class cAESampleWindow
{
public:
    // With frames of its own, zeroed.
    cAESampleWindow();
    // Over frames its owner keeps and does not clear: Fill writes every frame it counts valid before the
    // resampler reads it, so a voice's 72 KB of frames take their pages only once the voice plays.
    explicit cAESampleWindow(cAEWindowFrames& iFrames);
    ~cAESampleWindow();
    cAESampleWindow(const cAESampleWindow&) = delete;
    cAESampleWindow& operator=(const cAESampleWindow&) = delete;

    // Attaches the supplier (holding one use of it) and places the read position iFrameOffset output
    // frames before the sample's first frame. // [audio]
    void Start(iAESampleDataSupplier* iSupplier, double iRatio, int iFrameOffset);
    // Makes frames iPosition .. iPosition + iCount - 1 present, iPosition at slot 0 or after. // [audio]
    void Fill(int iPosition, int iCount);
    // Drops the supplier and empties the window. // [audio]
    void Reset(double iEngineSampleRate);

    float fRateFactor = 1.0f / 44100.0f;
    int fReadPosition = 0;
    float fReadFraction = 0.0f; // 1/256 frames, 0 <= fraction < 256
    float fRate = 0.0f;         // the supplier's rate (at position 0), read with fLength
    iAESampleDataSupplier* fSupplier = nullptr;
    int fLength = 0;    // the supplier's length as the voice's render last read it
    float fStep = 0.0f; // frames of the sample per output frame
    int fWindowStart = 0;
    int fValid = 0;
    float* fLeft;  // kAEWindowFrames frames, 16-byte aligned
    float* fRight; // likewise

private:
    std::unique_ptr<cAEWindowFrames> fOwnFrames;
};
