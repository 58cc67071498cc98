#pragma once
// "modernSoftComp": a stereo-linked feed-forward peak compressor with a soft knee and a ratio from 1
// to 8 taken from a transfer-curve table shared by all instances. Envelope, gain and make-up run once
// per group of four frames; the gain is interpolated across the group. Its feedback is the gain
// reduction in dB.
#include "effects/abcAEPlug.h"

class ModernCompPlugIn : public abcAEPlug
{
public:
    enum eParam
    {
        eParam_Threshold,
        eParam_Ratio,
        eParam_Attack,
        eParam_Release,
        eParam_Output,
        eParam_MakeUp,
        eParam_MakeUpMult,
        eParam_MakeUpRef,
        eParam_MakeUpAttack,
        eParam_MakeUpRelease,
        eParam_Count
    };
    static constexpr int kCurveRows = 32;
    static constexpr int kCurveSize = 1024;

    ModernCompPlugIn();
    int GetNumFeedbacks() override { return 1; }
    // Make-up, Make-upMult, Make-upAttack and Make-upRelease have no range.
    void GetParamRange(int iIndex, float& oMin, float& oMax) override;
    bool ParamValueToText(int iIndex, float iValue, std::string& oText) override;
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void Reset() override;
    void Settle() override;
    void SetParam(int iIndex, float iValue) override;
    float GetFeedback(int iIndex) override;
    void Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight) override;
    // Rested, up to date and at this block size: a bypassed block would only reset the state again.
    bool IdlesBypassed(int iNumFrames) override { return fRested && !fUpdate && iNumFrames == fBlockSize; }
    // Still reducing the gain, or gliding its threshold, ratio or make-up: bypassed only after that.
    bool RunsOnWhenOff() override;

    // The shared table, built once (thread-safe) by the first call: row i is the curve of the ratio
    // 8^(i/31), entry j the output level for the input j/4 in threshold units. [any]
    static const float* CurveTable();
    // What the tests read: the stored value of a parameter, the row in use and the make-up target.
    float GetValue(int iIndex) const { return fValues[iIndex]; }
    int GetCurveRow() const;
    int GetBlockSize() const { return fBlockSize; }
    float GetMakeUpTarget() const { return fMakeUpTarget; }

private:
    void update();                                                                                  // [audio]
    void resetState();                                                                              // [audio]
    void selectRow(float iRatio);                                                                   // [audio]
    template <bool kStereo, bool kGliding> void run(int iNumFrames, float* ioLeft, float* ioRight); // [audio]

    bool fUpdate = true;
    // The signal state is what resetState leaves (the run path clears it).
    bool fRested = false;
    float fSampleRate = 44100.0f;
    int fBlockSize = 64;
    float fValues[eParam_Count] = {0.0f, 1.0f, 0.1f, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float fDetectorTarget = 0.0f;
    float fEnvelope = 0.0f;
    alignas(16) float fApplied[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float fMeter = 1.0f;
    float fMakeUp = 0.0f;
    float fDetector = 0.0f;
    float fRatio = 0.0f;
    float fMeterRelease = 0.0f;
    float fMakeUpTarget = 0.0f;
    float fGlide = 0.0f;
    float fRatioGlide = 0.0f;
    float fAttack = 0.0f;
    float fRelease = 0.0f;
    alignas(16) float fRamp[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    const float* fRow;
};
