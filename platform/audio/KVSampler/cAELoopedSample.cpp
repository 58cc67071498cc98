/*
 * Wraps another sample supplier so that every position past the loop end maps back into the loop.
 * It reports a very large length, so the sample plays on without end. Loads and reads are
 * forwarded to the inner supplier with mapped positions. Reads stop at the loop end, so a caller
 * reads again from there to continue.
 */
#include "platform/audio/KVSampler/cAELoopedSample.h"

#include <algorithm>

cAELoopedSample::cAELoopedSample(iAESampleDataSupplier* iInner, int iLoopStart, int iLoopEnd)
    : fInner(iInner), fLoopStart(iLoopStart), fLoopEnd(iLoopEnd), fLoopLength(iLoopEnd - iLoopStart)
{
}

std::string cAELoopedSample::GetName()
{
    return fInner->GetName() + "|" + std::to_string(fLoopStart) + ".." + std::to_string(fLoopEnd);
}

// With a loop of 100 .. 200, position 250 wraps to 150. A count of 80 would then run past 200, so
// the whole loop, 100 for 100, is asked for instead.
void cAELoopedSample::MapRange(int& ioPosition, int& ioCount) const
{
    if (!Loops())
        return;
    if (ioPosition > fLoopEnd)
        ioPosition = Wrap(ioPosition);
    if (int64_t(ioPosition) + ioCount > fLoopEnd)
    {
        ioPosition = fLoopStart;
        ioCount = fLoopLength;
    }
}

bool cAELoopedSample::IsLoaded(int iPosition, int iCount)
{
    MapRange(iPosition, iCount);
    return fInner->IsLoaded(iPosition, iCount);
}

eBlockingLoad cAELoopedSample::LoadBlocking(int iPosition, int iCount)
{
    MapRange(iPosition, iCount);
    return fInner->LoadBlocking(iPosition, iCount);
}

void cAELoopedSample::RequestLoad(int iPriority, int iPosition, int iCount)
{
    MapRange(iPosition, iCount);
    fInner->RequestLoad(iPriority, iPosition, iCount);
}

int cAELoopedSample::ReadStereo(int iPosition, int iCount, float* oLeft, float* oRight)
{
    if (!Loops())
        return fInner->ReadStereo(iPosition, iCount, oLeft, oRight);
    if (iPosition >= fLoopEnd)
        iPosition = Wrap(iPosition);
    // At most up to the loop end; the caller's next read wraps back to the loop start.
    return fInner->ReadStereo(iPosition, std::min(iCount, fLoopEnd - iPosition), oLeft, oRight);
}

float cAELoopedSample::GetLevelAt(int iPosition)
{
    return fInner->GetLevelAt(Loops() && iPosition > fLoopEnd ? Wrap(iPosition) : iPosition);
}
