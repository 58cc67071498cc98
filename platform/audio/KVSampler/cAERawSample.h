#pragma once
// A whole WAV sample in memory as floats; complete when made, never unloaded.
#include "platform/audio/KVShared/iAESampleDataSupplier.h"
#include "platform/common/OmxAudioFiles.h"

#include <memory>
#include <vector>

class cAERawSample : public iAESampleDataSupplier
{
public:
    // Reads the WAV file; "More than two channels in wav file" for any count other than 1 or 2, the WAV
    // reader's own errors otherwise.
    explicit cAERawSample(OmxAudioFiles::ByteReader& iSource);

    std::string GetName() override;
    bool IsMono() override { return fLeft == fRight; }
    int GetLength() override { return int(fLeft->size()); }
    float GetSampleRate(int) override { return fSampleRate; }
    int GetLengthAndRate(float& oRate) override { return LengthAndRateApart(oRate); }
    int AlignPosition(int iPosition) override { return iPosition; }
    bool IsLoaded(int, int) override { return true; }
    void RequestLoad(int, int, int) override {}
    int ReadStereo(int iPosition, int iCount, float* oLeft, float* oRight) override; // [audio]
    float GetLevelAt(int) override { return 1.0f; }
    int GetPeakPosition() override { return 0; }
    void ChangeUseCount(int) override {}
    int RunLoadJob(const cAESampleLoadJob& iJob, int) override { return iJob.fCount; }
    void UnloadIfUnused(int) override {}
    int GetBlockSize() { return 1; }

private:
    float fSampleRate = 0.0f;
    std::shared_ptr<std::vector<float>> fLeft;
    std::shared_ptr<std::vector<float>> fRight;
};
