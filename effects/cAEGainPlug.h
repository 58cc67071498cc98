#pragma once
// The gain plugs: "gain" (a dB gain times a linear factor) and "zrgain" (one 0 .. 1 control along a
// slider curve 10^((x n + k - 1/x) / 20)). Both glide per group of four frames.
#include "effects/abcAEPlug.h"

// Applies a gliding gain in place: groups of four frames, each group's four frames weighted along
// the step (0, 1/4, 1/2, 3/4); a last partial group takes its frames only. Bypass or a silent input
// only moves the gain by one rest step. A settled gain of exactly 0 writes zeros and sets the flag.
void ApplyGainRamp(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight,
                   float& ioCurrent, float iTarget, float iGlide, float iRest); // [audio]

class cAEGainPlug : public abcAEPlug
{
public:
    cAEGainPlug();
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void SetParam(int iIndex, float iValue) override;
    void Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight) override;
    // Its gain at the target: a bypassed ramp only glides the gain toward it.
    bool IdlesBypassed(int iNumFrames) override;
    // Resting at a target other than 0.
    bool ScalesAtRest(int iNumFrames, float& oFactor) override;
    // Resting at exactly 0.
    bool Silences(int iNumFrames) override;
    // Resting at any gain.
    bool RestsOnSilence(int iNumFrames) override { return IdlesBypassed(iNumFrames); }
    void Settle() override;

private:
    float fGainFactor = 1.0f;
    float fDb = 0.0f;
    float fCurrent = 1.0f;
    float fTarget = 1.0f;
    float fGlide = 0.0f;
    float fRest = 0.0f;
};

class cAEZRGainPlug : public abcAEPlug
{
public:
    cAEZRGainPlug();
    bool ParamValueToText(int iIndex, float iValue, std::string& oText) override;
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void SetParam(int iIndex, float iValue) override;
    void Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight) override;
    void Settle() override;

    float GetTarget();

private:
    void renewTarget(); // [audio]

    float fX = 0.0f;
    float fN = 0.0f;
    float fK = 0.0f;
    bool fDirty = true;
    float fCurrent = 0.0f;
    float fTarget = 0.0f;
    float fGlide = 0.0f;
    float fRest = 0.0f;
};

// The glide and rest coefficients of the gain plugs at a rate and block size.
void CalcGainGlide(float iSampleRate, int iBlockSize, float& oGlide, float& oRest);
