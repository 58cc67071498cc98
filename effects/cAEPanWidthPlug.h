#pragma once
// "panWidth": a 2x2 stereo matrix for pan, width and channel routing that glides per pair of frames.
#include "effects/abcAEPlug.h"

class cAEPanWidthPlug : public abcAEPlug
{
public:
    cAEPanWidthPlug();
    bool ParamValueToText(int iIndex, float iValue, std::string& oText) override;
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void SetParam(int iIndex, float iValue) override;
    void Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight) override;
    void Settle() override;

    // Left from left, left from right, right from left, right from right.
    const float* GetCurrentMatrix() const { return fCurrent; }

private:
    void renewTarget(); // [audio]
    bool settled() const;
    void glideStep(); // [audio]

    float fPan = 0.0f;
    float fWidth = 0.0f;
    float fType = 0.0f;
    bool fPhaseInverted = false;
    bool fDirty = true;
    float fTarget[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float fCurrent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float fGlide = 0.0f;
    int fFrameCounter = 0;
};
