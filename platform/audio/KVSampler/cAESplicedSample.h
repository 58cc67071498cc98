#pragma once
// Two suppliers joined: the first up to the splice position, the second from its offset on. Owns
// neither; every operation maps positions and forwards.
#include "platform/audio/KVShared/iAESampleDataSupplier.h"

class cAESplicedSample : public iAESampleDataSupplier
{
public:
    cAESplicedSample(iAESampleDataSupplier* iFirst, int iSplicePosition, iAESampleDataSupplier* iSecond,
                     int iSecondOffset);

    std::string GetName() override;
    bool IsMono() override { return fFirst->IsMono() && fSecond->IsMono(); }
    int GetLength() override { return fSecond->GetLength() + fSplicePosition - fSecondOffset; }
    float GetSampleRate(int iPosition) override;
    int GetLengthAndRate(float& oRate) override { return LengthAndRateApart(oRate); }
    int AlignPosition(int iPosition) override;
    bool IsLoaded(int iPosition, int iCount) override;
    void RequestLoad(int iPriority, int iPosition, int iCount) override;
    eBlockingLoad LoadBlocking(int iPosition, int iCount) override;                  // [audio]
    int ReadStereo(int iPosition, int iCount, float* oLeft, float* oRight) override; // [audio]
    float GetLevelAt(int iPosition) override;
    int GetPeakPosition() override;
    void ChangeUseCount(int iDelta) override;
    int RunLoadJob(const cAESampleLoadJob& iJob, int) override { return iJob.fCount; }
    void UnloadIfUnused(int) override {}

private:
    // Calls iVisit(first, position, count, second, position, count) with the range split at the splice.
    template <class tVisit> auto OnBothSides(int iPosition, int iCount, tVisit&& iVisit);
    // A spliced position at or after the splice as a position of the second side.
    int ToSecond(int iPosition) const { return iPosition + fSecondOffset - fSplicePosition; }
    int Clamp(int iPosition) const
    {
        return iPosition < 0 ? 0 : (iPosition > fSplicePosition ? fSplicePosition : iPosition);
    }

    iAESampleDataSupplier* fFirst;
    int fSplicePosition;
    iAESampleDataSupplier* fSecond;
    int fSecondOffset;
};
