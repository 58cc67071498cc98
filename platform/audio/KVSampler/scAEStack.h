#pragma once
// A sample stack: velocity layers of alternates, the pick of a layer and an alternate for a note, the
// layers' amplitude envelopes, and use counts and load requests forwarded to every supplier.
#include "platform/audio/KVShared/iMultiSample.h"

#include <atomic>
#include <cstdint>
#include <vector>

constexpr float kAEEnvFloorDb = -90.28511f; // envelope value 0
constexpr int kAEMaxEnvPoints = 11;

struct cAEEnvPoint
{
    float fTime = 0.0f; // seconds
    int16_t fValue = 0; // tenths of a dB above kAEEnvFloorDb
    int16_t fCurve = 0; // curve * 1000; 500 is straight
};

// One velocity layer.
class cAEStackLayer : public iSampleDataLayer
{
public:
    cAEStackLayer() = default;
    cAEStackLayer(const cAEStackLayer& iOther);

    const cAEAlternate& GetCurrentAlt() override; // [audio]
    const cAEAlternate& GetAlt(int iIndex) override;
    void CommitAlt() override;                 // [audio]
    float EvalAmpEnv(float iSeconds) override; // [audio]
    float GetGain() override { return fPeakLevel; }

    int fVelocityBound = 0;
    float fVDR = 0.0f;
    std::vector<cAEAlternate> fAlts;
    int fEnvPointCount = 0;
    cAEEnvPoint fEnvPoints[kAEMaxEnvPoints];
    std::atomic<int> fEnvSegment{0};
    float fPeakLevel = -999.0f;
    std::atomic<int> fCurrentAlt{0};
    int fLastAlt = 0;
};

// The envelope curve: 0 at 0, 1 at 1; iCurve 0.5 is the straight line.
float AEEnvShape(float iU, float iCurve);

class scAEStack : public iMultiSample
{
public:
    bool PickByPosition(float iPosition, iSampleDataLayer** oLayer, float* oLayerTop,
                        float* oOffsetInLayer) override;
    bool GetAltByVelocity(int iVelocity, bool iSingleLayer, float* oGain, iSampleDataLayer** oLayer) override;
    void ChangeUseCountAll(int iDelta, const char* iChannelMask) override;
    void GetLoadStatus(int* oHeadsLoaded, int* oFullyLoaded, int* oTotal, const char* iChannelMask,
                       bool iSparse) override;
    void RequestLoadAll(int iPriority, int iPosition, int iCount, const char* iChannelMask) override;
    const float* GetChannelGains() override { return fChannelGains; }
    double GetPitchRatio() override { return fPitchRatio; }
    void SetPitchRatio(double iRatio) override { fPitchRatio = iRatio; }
    float EvalFirstLayer() override;
    float EvalLastLayer() override;

    float fDynamicRange = 0.0f;
    float fChannelGains[kAENumVoiceChannels] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<cAEStackLayer> fLayers;
    double fPitchRatio = 1.0;
    uint32_t fRandomState = 0x2545F491;

private:
    // Draws an alternate that is never the one committed last (layers with two or more).
    int DrawAlt(const cAEStackLayer& iLayer); // [audio]
    template <class tVisit> void ForEachSupplier(const char* iChannelMask, bool iSparse, tVisit iVisit);
};
