/*
 * Keeps a sliding buffer of frames over a supplier for one voice. Start attaches the supplier and
 * sets the fractional start position. Fill shifts the buffer so the requested position sits at its
 * front, then reads aligned chunks until the range is present. Reset detaches. The window holds
 * one use of its supplier from Start until Reset, a change of supplier, or destruction.
 */
#include "platform/audio/KVSampler/cAESampleWindow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

cAESampleWindow::cAESampleWindow()
    : fLeft(nullptr), fRight(nullptr), fOwnFrames(std::make_unique<cAEWindowFrames>())
{
    fLeft = fOwnFrames->fLeft;
    fRight = fOwnFrames->fRight;
}

cAESampleWindow::cAESampleWindow(cAEWindowFrames& iFrames) : fLeft(iFrames.fLeft), fRight(iFrames.fRight) {}

cAESampleWindow::~cAESampleWindow()
{
    if (fSupplier)
        fSupplier->ChangeUseCount(-1);
}

void cAESampleWindow::Start(iAESampleDataSupplier* iSupplier, double iRatio, int iFrameOffset)
{
    // Restarting on the same supplier keeps both the use and the buffered frames.
    if (iSupplier != fSupplier)
    {
        if (fSupplier)
            fSupplier->ChangeUseCount(-1);
        if (iSupplier)
            iSupplier->ChangeUseCount(1);
        fSupplier = iSupplier;
        fWindowStart = 0;
        fValid = 0;
    }
    double step = iRatio;
    if (fSupplier)
        step = iRatio * fSupplier->GetSampleRate(0) * fRateFactor;
    fStep = float(step);
    // A frame time far beyond the block (MIDI is outside input) must not start the read past the int range.
    const float p = float(std::max(-double(iFrameOffset) * CapStep(step), -1073741824.0));
    const float whole = std::floor(p);
    fReadPosition = int(whole);
    fReadFraction = (p - whole) * 256.0f;
}

void cAESampleWindow::Fill(int iPosition, int iCount)
{
    iCount = std::min(iCount, kAEWindowFrames);
    // A position inside the valid frames keeps them, moved to the front: a window at 1000 with 800
    // valid, filled from 1300, shifts by 300 and keeps the 500 frames from 1300 on.
    if (iPosition >= fWindowStart && iPosition < fWindowStart + fValid)
    {
        const int shift = iPosition - fWindowStart;
        std::memmove(fLeft, fLeft + shift, sizeof(float) * size_t(fValid - shift));
        std::memmove(fRight, fRight + shift, sizeof(float) * size_t(fValid - shift));
        fValid -= shift;
    }
    else
        fValid = 0;
    fWindowStart = iPosition;

    while (fWindowStart + fValid < iPosition + iCount)
    {
        int n = 0;
        int a = fWindowStart + fValid;
        if (fSupplier)
        {
            // The supplier may round the position down, so a read can land before the window
            // start. It is then written from slot 0, and the window start moves back to it.
            a = fSupplier->AlignPosition(a);
            const int skip = std::max(a - fWindowStart, 0);
            // Each chunk also asks for loading 32,768 frames ahead, at priority 1.
            fSupplier->RequestLoad(1, a, kAELookAheadFrames);
            n = std::min(fSupplier->ReadStereo(a, kAEWindowFrames - skip, fLeft + skip, fRight + skip),
                         kAEWindowFrames - skip);
            if (skip == 0 && n > 0)
                fWindowStart = a;
        }
        const int valid = a - fWindowStart + n;
        if (n <= 0 || valid <= fValid)
        {
            // A read that yields nothing new (no supplier, a spliced read at its splice): the rest of the
            // request reads as zeros, and the next fill tries again.
            const int from = std::clamp(fValid, 0, kAEWindowFrames);
            const int to = std::clamp(iPosition + iCount - fWindowStart, from, kAEWindowFrames);
            std::fill(fLeft + from, fLeft + to, 0.0f);
            std::fill(fRight + from, fRight + to, 0.0f);
            return;
        }
        fValid = valid;
    }
}

void cAESampleWindow::Reset(double iEngineSampleRate)
{
    if (fSupplier)
        fSupplier->ChangeUseCount(-1);
    fSupplier = nullptr;
    // A non-positive engine rate falls back to 44,100.
    fRateFactor = float(1.0 / (iEngineSampleRate > 0.0 ? iEngineSampleRate : 44100.0));
    fWindowStart = 0;
    fValid = 0;
}
