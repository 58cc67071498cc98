#pragma once
// A stack that records what the slots and the trigger ask of it; its layer hands out one alternate of
// the suppliers it is given.
#include "engine/QuilloGlobals/iMultiSample.h"

#include <string>
#include <vector>

namespace SamplerTest
{

class cFakeLayer : public iSampleDataLayer
{
public:
    const cAEAlternate& GetCurrentAlt() override { return fAlt; }
    const cAEAlternate& GetAlt(int) override { return fAlt; }
    void CommitAlt() override { ++fCommits; }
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
    struct cCall
    {
        std::string fWhat;
        int fA, fB, fC;
        std::string fMask;
    };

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
    void GetLoadStatus(int* oHeads, int* oFull, int* oTotal, const char*, bool) override
    {
        *oHeads = fHeadsLoaded;
        *oFull = 0;
        *oTotal = fTotal;
    }
    void RequestLoadAll(int iPriority, int iPosition, int iCount, const char* iMask) override
    {
        fCalls.push_back({"load", iPriority, iPosition, iCount, Mask(iMask)});
    }
    const float* GetChannelGains() override { return fGains; }
    double GetPitchRatio() override { return fPitch; }
    void SetPitchRatio(double iRatio) override { fPitch = iRatio; }
    float EvalFirstLayer() override { return -40.0f; }
    float EvalLastLayer() override { return 0.0f; }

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
    float fGains[kAENumVoiceChannels] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
};

} // namespace SamplerTest
