/*
 * Stands in for a sample stack and its layer, so sampler code can run without real sample data.
 * Every pick, by position or by velocity, returns the single cFakeLayer, whose current and indexed
 * alternates are the same fAlt, so putting suppliers into fLayer.fAlt makes every voice read them.
 * Use-count and load requests are not carried out but appended to fCalls in order, with the
 * channel mask flattened to a string, so the sequence can be compared afterwards. cRampSupplier
 * supplies predictable sample values and counts what is asked of it.
 */
#pragma once
// A stack that records what the slots and the trigger ask of it; its layer hands out one alternate of
// the suppliers it is given.
#include "platform/audio/KVShared/iMultiSample.h"

#include <string>
#include <vector>

namespace SamplerTest
{

class cFakeLayer : public iSampleDataLayer
{
public:
    // Every index yields the same alternate, so one set of suppliers serves whichever alternate
    // the caller asks for.
    const cAEAlternate& GetCurrentAlt() override { return fAlt; }
    const cAEAlternate& GetAlt(int) override { return fAlt; }
    // Commits are only counted, in fCommits.
    void CommitAlt() override { ++fCommits; }
    // The envelope ignores its position and reports fLevelDb throughout.
    float EvalAmpEnv(float) override { return fLevelDb; }
    float GetGain() override { return 1.0f; }
    ~cFakeLayer() override = default;

    cAEAlternate fAlt{};
    int fCommits = 0;
    float fLevelDb = 0.0f;
};

class cFakeStack : public iMultiSample
{
public:
    // One recorded request. fWhat is "use" or "load"; for "use", fA is the delta and fB, fC stay
    // 0; for "load", fA, fB and fC are the priority, position and count.
    struct cCall
    {
        std::string fWhat;
        int fA, fB, fC;
        std::string fMask;
    };

    // Any position picks fLayer with its top and offset at zero, and the pick never fails.
    bool PickByPosition(float, iSampleDataLayer** oLayer, float* oLayerTop, float* oOffset) override
    {
        *oLayer = &fLayer;
        *oLayerTop = 0.0f;
        *oOffset = 0.0f;
        return true;
    }
    bool GetAltByVelocity(int, bool, float* oGain, iSampleDataLayer** oLayer) override
    {
        *oGain = 1.0f;
        *oLayer = &fLayer;
        return true;
    }
    void ChangeUseCountAll(int iDelta, const char* iMask) override
    {
        fCalls.push_back({"use", iDelta, 0, 0, Mask(iMask)});
        fUseCount += iDelta;
    }
    // Reports fHeadsLoaded of fTotal as loaded heads and none as fully loaded; the mask and flag
    // are ignored.
    void GetLoadStatus(int* oHeads, int* oFull, int* oTotal, const char*, bool) override
    {
        *oHeads = fHeadsLoaded;
        *oFull = 0;
        *oTotal = fTotal;
    }
    // Nothing is loaded; the request is only logged.
    void RequestLoadAll(int iPriority, int iPosition, int iCount, const char* iMask) override
    {
        fCalls.push_back({"load", iPriority, iPosition, iCount, Mask(iMask)});
    }
    const float* GetChannelGains() override { return fGains; }
    double GetPitchRatio() override { return fPitch; }
    void SetPitchRatio(double iRatio) override { fPitch = iRatio; }
    float EvalFirstLayer() override { return -40.0f; }
    float EvalLastLayer() override { return 0.0f; }

    // Reads kAENumVoiceChannels bytes of the mask, one character per channel; a null mask stands
    // for every channel and gives all '1's.
    static std::string Mask(const char* iMask)
    {
        std::string s;
        for (int i = 0; i < kAENumVoiceChannels; ++i)
            s += (!iMask || iMask[i]) ? '1' : '0';
        return s;
    }

    cFakeLayer fLayer;
    std::vector<cCall> fCalls;
    int fUseCount = 0;
    int fHeadsLoaded = 1;
    int fTotal = 1;
    double fPitch = 1.0;
    // Nine unity gains; any channel past the ninth starts at zero.
    float fGains[kAENumVoiceChannels] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
};

} // namespace SamplerTest

namespace SamplerTest
{

// A stereo ramp (left (p + 1) / 1000, right its negation) that counts what the voices ask of it without
// allocating.
class cRampSupplier : public iAESampleDataSupplier
{
public:
    explicit cRampSupplier(float iRate = 44100.0f, int iLength = 100000) : fRate(iRate), fLength(iLength) {}
    std::string GetName() override { return "ramp"; }
    bool IsMono() override { return false; }
    int GetLength() override { return fLength; }
    float GetSampleRate(int) override { return fRate; }
    int GetLengthAndRate(float& oRate) override { return LengthAndRateApart(oRate); }
    // Rounds down to a multiple of 64, toward minus infinity for negatives too: 130 gives 128, -1
    // gives -64, -64 stays -64 and -65 gives -128.
    int AlignPosition(int iPosition) override
    {
        return iPosition >= 0 ? iPosition / 64 * 64 : -((63 - iPosition) / 64) * 64;
    }
    bool IsLoaded(int, int) override { return fLoaded; }
    // Busy fBusyLoads times, then loaded, or failed when fLoadFails.
    eBlockingLoad LoadBlocking(int, int) override
    {
        // Once fLoaded is true, as it is by default, fLoadFails has no effect and every call after
        // the busy ones reports done.
        if (++fBlockingLoads <= fBusyLoads)
            return eBlockingLoad_Busy;
        fLoaded = fLoaded || !fLoadFails;
        return fLoaded ? eBlockingLoad_Done : eBlockingLoad_Failed;
    }
    // Only priority 2 requests are counted, as head requests, and the last one's position and
    // count are kept; other priorities are ignored.
    void RequestLoad(int iPriority, int iPosition, int iCount) override
    {
        if (iPriority == 2)
        {
            ++fHeadRequests;
            fLastHeadRequest[0] = iPosition;
            fLastHeadRequest[1] = iCount;
        }
    }
    // Always delivers all iCount frames; frames outside the sample read as 0.
    int ReadStereo(int iPosition, int iCount, float* oLeft, float* oRight) override
    {
        for (int i = 0; i < iCount; ++i)
        {
            const float v = Value(iPosition + i);
            oLeft[i] = v;
            oRight[i] = -v;
        }
        return iCount;
    }
    // Frame p holds (p + 1) / 1000, so frame 0 is 0.001 and frame 99 is 0.1.
    float Value(int p) const { return p >= 0 && p < fLength ? float(p + 1) / 1000.0f : 0.0f; }
    float GetLevelAt(int) override { return fLevel; }
    int GetPeakPosition() override { return 0; }
    void ChangeUseCount(int iDelta) override { fUseCount += iDelta; }
    int RunLoadJob(const cAESampleLoadJob&, int) override { return 0; }
    void UnloadIfUnused(int) override {}

    float fRate;
    int fLength;
    bool fLoaded = true;
    float fLevel = 0.5f;
    int fUseCount = 0;
    int fHeadRequests = 0;
    int fLastHeadRequest[2] = {};
    int fBlockingLoads = 0;
    int fBusyLoads = 0;
    bool fLoadFails = false;
};

} // namespace SamplerTest
