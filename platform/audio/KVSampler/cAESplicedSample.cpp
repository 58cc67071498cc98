/*
 * Presents two sample suppliers as one sample: spliced positions below fSplicePosition go to the
 * first supplier unchanged, and positions at or past it map through ToSecond to fSecondOffset
 * onward in the second. Range queries and loads go through OnBothSides or the same arithmetic,
 * which splits the range at the splice, clamps the first part to 0..splice and pins the second
 * part's start to the offset, then forwards to both sides. Single-position queries pick one side,
 * reads stop at the splice, and use-count changes always reach both suppliers.
 */
#include "platform/audio/KVSampler/cAESplicedSample.h"

#include <algorithm>
#include <cstring>

cAESplicedSample::cAESplicedSample(iAESampleDataSupplier* iFirst, int iSplicePosition,
                                   iAESampleDataSupplier* iSecond, int iSecondOffset)
    : fFirst(iFirst), fSplicePosition(iSplicePosition), fSecond(iSecond), fSecondOffset(iSecondOffset)
{
}

std::string cAESplicedSample::GetName()
{
    return fFirst->GetName() + "->" + fSecond->GetName();
}

float cAESplicedSample::GetSampleRate(int iPosition)
{
    return iPosition < fSplicePosition ? fFirst->GetSampleRate(iPosition)
                                       : fSecond->GetSampleRate(ToSecond(iPosition));
}

int cAESplicedSample::AlignPosition(int iPosition)
{
    if (iPosition < fSplicePosition)
        return fFirst->AlignPosition(iPosition);
    // The second side's aligned position is mapped back and held at the splice or later, e.g.
    // splice 100, offset 30, position 105 gives 35; an alignment to 32 returns 102, one to 28
    // would give 98 and returns 100.
    return std::max(fSplicePosition,
                    fSecond->AlignPosition(ToSecond(iPosition)) - fSecondOffset + fSplicePosition);
}

template <class tVisit> auto cAESplicedSample::OnBothSides(int iPosition, int iCount, tVisit&& iVisit)
{
    const int firstFrom = Clamp(iPosition);
    const int firstTo = Clamp(iPosition + iCount);
    // Before the splice ToSecond falls below the offset, so the max gives the second side a zero
    // count when the whole range lies before the splice: splice 100, offset 30, position 50, count
    // 20 gives the first 50..70 and the second 30 with count 0.
    const int secondFrom = std::max(ToSecond(iPosition), fSecondOffset);
    const int secondTo = std::max(ToSecond(iPosition + iCount), fSecondOffset);
    return iVisit(*fFirst, firstFrom, firstTo - firstFrom, *fSecond, secondFrom, secondTo - secondFrom);
}

bool cAESplicedSample::IsLoaded(int iPosition, int iCount)
{
    return OnBothSides(iPosition, iCount,
                       [](iAESampleDataSupplier& a, int p, int n, iAESampleDataSupplier& b, int q, int m)
                       { return a.IsLoaded(p, n) && b.IsLoaded(q, m); });
}

eBlockingLoad cAESplicedSample::LoadBlocking(int iPosition, int iCount)
{
    // The worse of the two outcomes: failed before busy before done.
    return OnBothSides(iPosition, iCount,
                       [](iAESampleDataSupplier& a, int p, int n, iAESampleDataSupplier& b, int q, int m)
                       { return std::max(a.LoadBlocking(p, n), b.LoadBlocking(q, m)); });
}

void cAESplicedSample::RequestLoad(int iPriority, int iPosition, int iCount)
{
    const int firstFrom = Clamp(iPosition);
    const int secondFrom = std::max(ToSecond(iPosition), fSecondOffset);
    // A negative count asks the first side for everything up to the splice and passes -1 on to the
    // second from its start point.
    if (iCount < 0)
    {
        fFirst->RequestLoad(iPriority, firstFrom, fSplicePosition - firstFrom);
        fSecond->RequestLoad(iPriority, secondFrom, -1);
        return;
    }
    fFirst->RequestLoad(iPriority, firstFrom, Clamp(iPosition + iCount) - firstFrom);
    fSecond->RequestLoad(iPriority, secondFrom,
                         std::max(ToSecond(iPosition + iCount), fSecondOffset) - secondFrom);
}

int cAESplicedSample::ReadStereo(int iPosition, int iCount, float* oLeft, float* oRight)
{
    if (iPosition < fSplicePosition)
        return std::min(fFirst->ReadStereo(iPosition, iCount, oLeft, oRight), fSplicePosition - iPosition);
    if (iPosition > fSplicePosition)
        return fSecond->ReadStereo(ToSecond(iPosition), iCount, oLeft, oRight);
    // At the splice the second side is read from its aligned position and the frames before its offset
    // are dropped.
    const int aligned = fSecond->AlignPosition(fSecondOffset);
    // Example: offset 30 aligned to 24 drops 6 frames, so a read of 64 returns 58, moved down to
    // the buffer start (the ranges overlap, hence memmove).
    const int drop = fSecondOffset - aligned;
    const int m = fSecond->ReadStereo(aligned, iCount, oLeft, oRight);
    if (m <= drop)
        return 0; // nothing past the offset: the caller fills with zeros
    std::memmove(oLeft, oLeft + drop, sizeof(float) * size_t(m - drop));
    std::memmove(oRight, oRight + drop, sizeof(float) * size_t(m - drop));
    return m - drop;
}

float cAESplicedSample::GetLevelAt(int iPosition)
{
    return iPosition < fSplicePosition ? fFirst->GetLevelAt(iPosition)
                                       : fSecond->GetLevelAt(ToSecond(iPosition));
}

int cAESplicedSample::GetPeakPosition()
{
    const int p1 = fFirst->GetPeakPosition();
    const int p2 = fSecond->GetPeakPosition();
    // Ties go to the second side, whose peak is shifted into spliced positions.
    if (fFirst->GetLevelAt(p1) > fSecond->GetLevelAt(p2))
        return p1;
    return p2 + fSplicePosition - fSecondOffset;
}

void cAESplicedSample::ChangeUseCount(int iDelta)
{
    fFirst->ChangeUseCount(iDelta);
    fSecond->ChangeUseCount(iDelta);
}
