#pragma once
// The filter plugs: cAELHP6Plug, a one-pole low- or high-pass on one channel ("lp6", "hp6"), and
// cAEBiQuadPlug, a second-order filter in seven types that glides between coefficient sets.
#include "effects/abcAEPlug.h"

#include <vector>

class cAELHP6Plug : public abcAEPlug
{
public:
    // 0 low-pass, 1 high-pass.
    explicit cAELHP6Plug(int iType);
    bool IsStereo() override { return false; }
    bool ParamValueToText(int iIndex, float iValue, std::string& oText) override;
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void Settle() override { fState = 0.0f; }
    // Every index sets the frequency, its only parameter.
    void SetParam(int iIndex, float iValue) override;
    void Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight) override;

    float GetCoefficient() const { return fCoefficient; }

private:
    void design();

    int fType;
    float fSampleRate = 44100.0f;
    float fFrequency = 441.0f;
    float fCoefficient;
    float fState = 0.0f;
};

// Biquad coefficients normalised by a0.
struct cAEBiQuadCoefficients
{
    float fA1 = 0.0f;
    float fA2 = 0.0f;
    float fB0 = 0.0f;
    float fB1 = 0.0f;
    float fB2 = 0.0f;
};

class cAEBiQuadPlug : public abcAEPlug
{
public:
    enum eType
    {
        eType_LowPass = 0,
        eType_BandPass = 1, // peak gain Q
        eType_HighPass = 2,
        eType_Notch = 3,
        eType_Peak = 4,
        eType_LowShelf = 5,
        eType_HighShelf = 6,
    };

    explicit cAEBiQuadPlug(int iType);
    // "db" only for the peak and shelf types; SetParam stores it for every type.
    int GetParamIndex(const std::string& iName) override;
    bool ParamValueToText(int iIndex, float iValue, std::string& oText) override;
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void Reset() override;
    // The coefficients at their target and the ring over.
    void Settle() override;
    void SetParam(int iIndex, float iValue) override;
    void Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight) override;

    const cAEBiQuadCoefficients& GetCurrent() const { return fCurrent; }
    const cAEBiQuadCoefficients& GetTarget() const { return fTarget; }
    int GetGlideLength() const { return fGlideLength; }
    int GetGlideRemaining() const { return fGlideRemaining; }

private:
    struct cChannel
    {
        float fX2 = 0.0f, fX1 = 0.0f, fY2 = 0.0f, fY1 = 0.0f;
    };
    void design();
    void clearState();
    float ringLevel() const;
    void run(cChannel& ioChannel, int iNumFrames, const float* iInput, float* oOutput) const; // [audio]
    void flushState();

    int fType;
    float fSampleRate = 44100.0f;
    float fFrequency = 20.0f;
    float fQ = 1.0f;
    float fDb = 0.0f;
    cAEBiQuadCoefficients fCurrent;
    cAEBiQuadCoefficients fStart;
    cAEBiQuadCoefficients fTarget;
    int fGlideLength = 5000;
    int fGlideRemaining = 0;
    float fGlideStep = 0.0002f;
    cChannel fLeft;
    cChannel fRight;
    bool fFlat = false;
    std::vector<float> fScratch;
};
