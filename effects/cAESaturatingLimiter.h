#pragma once
// "satLimit": scales by a threshold, bends with a cubic that reaches full scale smoothly, clips beyond
// and scales back; its one feedback is the decaying energy the curve removed, in dB (floor -250).
#include "effects/abcAEPlug.h"

class cAESaturatingLimiter : public abcAEPlug
{
public:
    cAESaturatingLimiter();
    int GetNumFeedbacks() override { return 1; }
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void SetParam(int iIndex, float iValue) override;
    float GetFeedback(int iIndex) override;
    void Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight) override;

    float GetMeterDecay() const { return fMeterDecay; }

private:
    void renewMeter(); // [audio]

    float fSampleRate = 44100.0f;
    int fBlockSize = 0;
    bool fStereo = false;
    float fDisplayDecay = 500.0f;
    float fMeterDecay = 0.0f;
    float fMeterWeight = 0.0f;
    float fMeter = 0.0f;
    // Zero until "threshold" is first set, so an unset limiter outputs zeros.
    float fInputGain = 0.0f;
    float fOutputGain = 0.0f;
};
