#pragma once
// The single source of sample frames for the voices, and the load job through which a supplier asks the
// sample manager's worker for its data.
#include <cstdint>
#include <string>

class iAESampleDataSupplier;

// A cluster count meaning "to the end of the sample".
constexpr int32_t kAEToTheEnd = 0x7FFFFFFF;

// One background load request (32 bytes, copied through the job ring).
struct cAESampleLoadJob
{
    int32_t fPriority = 0;    // 1 (most urgent) to 4
    int64_t fResourceKey = 0; // disk-order key of the file the job mostly reads
    iAESampleDataSupplier* fSupplier = nullptr;
    int32_t fFirstCluster = 0;
    int32_t fCount = 0; // clusters, or kAEToTheEnd
};
static_assert(sizeof(cAESampleLoadJob) == 32);

// The outcome of loading a range on the calling thread.
enum eBlockingLoad
{
    eBlockingLoad_Done,   // the range can be read now
    eBlockingLoad_Busy,   // the worker is unloading the data: try again shortly
    eBlockingLoad_Failed, // the data cannot be read (a missing or broken file)
};

// Stereo sample data of known length and rate, read two channels at a time; positions in frames.
class iAESampleDataSupplier
{
public:
    virtual std::string GetName() = 0;
    virtual bool IsMono() = 0;
    virtual int GetLength() = 0;
    virtual float GetSampleRate(int iPosition) = 0;
    // GetLength, and GetSampleRate(0) into oRate: a playing voice asks for both every block, in one call.
    // Pure, so that no caller's compiler guesses a target for it (its guess cost more than the call). //
    // [audio]
    virtual int GetLengthAndRate(float& oRate) = 0;
    // The start of the decoding unit that holds the position.
    virtual int AlignPosition(int iPosition) = 0; // [audio]
    // Every frame of the range can be read now without waiting.
    virtual bool IsLoaded(int iPosition, int iCount) = 0; // [any]
    // Asks for the range to be loaded in the background; a negative count means to the end.
    virtual void RequestLoad(int iPriority, int iPosition, int iCount) = 0; // [any]
    // Offline renders only: loads the range on the calling thread, the blocking path a read underrun
    // takes. Suppliers whose data is always in memory have nothing to load. // [audio]
    virtual eBlockingLoad LoadBlocking(int iPosition, int iCount)
    {
        return IsLoaded(iPosition, iCount) ? eBlockingLoad_Done : eBlockingLoad_Failed;
    }
    // Frames produced, possibly fewer than asked; frames outside the sample read as zeros.
    virtual int ReadStereo(int iPosition, int iCount, float* oLeft, float* oRight) = 0; // [audio]
    virtual float GetLevelAt(int iPosition) = 0;
    virtual int GetPeakPosition() = 0;
    virtual void ChangeUseCount(int iDelta) = 0; // [any]
    // Runs one step of a load job; returns the new progress in clusters. // [loader]
    virtual int RunLoadJob(const cAESampleLoadJob& iJob, int iProgress) = 0;
    virtual void UnloadIfUnused(int iUnloadId) = 0; // [loader]
    virtual ~iAESampleDataSupplier() = default;

protected:
    // GetLengthAndRate from the two calls, for a supplier that has nothing to share between them.
    int LengthAndRateApart(float& oRate)
    {
        const int length = GetLength();
        oRate = GetSampleRate(0);
        return length;
    }
};
