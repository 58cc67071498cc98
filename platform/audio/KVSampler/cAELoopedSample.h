#pragma once
// An inner supplier whose loop range repeats without end. Owns nothing.
#include "platform/audio/KVShared/iAESampleDataSupplier.h"

class cAELoopedSample : public iAESampleDataSupplier
{
public:
    // A loop of no length (the stack reader never makes one) plays the inner supplier unlooped.
    cAELoopedSample(iAESampleDataSupplier* iInner, int iLoopStart, int iLoopEnd);

    std::string GetName() override;
    bool IsMono() override { return fInner->IsMono(); }
    int GetLength() override { return 0x20000000; }
    float GetSampleRate(int iPosition) override { return fInner->GetSampleRate(iPosition); }
    int GetLengthAndRate(float& oRate) override { return LengthAndRateApart(oRate); }
    int AlignPosition(int iPosition) override { return fInner->AlignPosition(iPosition); }
    bool IsLoaded(int iPosition, int iCount) override;
    void RequestLoad(int iPriority, int iPosition, int iCount) override;
    eBlockingLoad LoadBlocking(int iPosition, int iCount) override;                  // [audio]
    int ReadStereo(int iPosition, int iCount, float* oLeft, float* oRight) override; // [audio]
    float GetLevelAt(int iPosition) override;
    int GetPeakPosition() override { return fInner->GetPeakPosition(); }
    void ChangeUseCount(int iDelta) override { fInner->ChangeUseCount(iDelta); }
    int RunLoadJob(const cAESampleLoadJob& iJob, int) override { return iJob.fCount; }
    void UnloadIfUnused(int) override {}

private:
    bool Loops() const { return fLoopLength > 0; }
    int Wrap(int iPosition) const
    {
        return fLoopStart + int((int64_t(iPosition) - fLoopStart) % fLoopLength);
    }
    // The range to ask the inner supplier for: the whole loop when the range crosses its end.
    void MapRange(int& ioPosition, int& ioCount) const;

    iAESampleDataSupplier* fInner;
    int fLoopStart;
    int fLoopEnd;
    int fLoopLength;
};
