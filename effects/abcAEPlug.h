#pragma once
// The base of the built-in plugs: a parameter table of names and ranges, and the defaults of the
// operations most plugs share (stereo, no feedbacks, no latency, no text-to-value conversion).
#include "effects/iAEPlug.h"

#include <cmath>

struct cAEPlugParamInfo
{
    const char* fName;
    float fMin;
    float fMax;
};

class abcAEPlug : public iAEPlug
{
public:
    abcAEPlug(const cAEPlugParamInfo* iParams, int iNumParams) : fParams(iParams), fNumParams(iNumParams) {}

    bool IsStereo() override { return true; }
    int GetNumParams() override { return fNumParams; }
    int GetNumFeedbacks() override { return 0; }
    int GetParamIndex(const std::string& iName) override
    {
        for (int i = 0; i < fNumParams; ++i)
            if (iName == fParams[i].fName)
                return i;
        return -1;
    }
    void GetParamRange(int iIndex, float& oMin, float& oMax) override
    {
        if (iIndex < 0 || iIndex >= fNumParams)
            return;
        oMin = fParams[iIndex].fMin;
        oMax = fParams[iIndex].fMax;
    }
    bool ParamValueToText(int, float, std::string&) override { return false; }
    bool ParamTextToValue(int, const std::string&, float&) override { return false; }
    int GetLatency() override { return 0; }
    float GetFeedback(int) override { return 0.0f; }

protected:
    // The value held to the parameter's range, where the plug's formulas stay finite. [audio]
    float held(int iIndex, float iValue) const
    {
        const cAEPlugParamInfo& info = fParams[iIndex];
        return iValue < info.fMin ? info.fMin : iValue > info.fMax ? info.fMax : iValue;
    }

    const cAEPlugParamInfo* fParams;
    int fNumParams;
};

// 1 - exp(-2 pi * min(f, 0.49999)) for f a fraction of the rate: the plugs' one-pole glide. [any]
inline float PlugGlideCoefficient(double iFraction)
{
    return static_cast<float>(1.0 - std::exp(-2.0 * M_PI * std::fmin(iFraction, 0.49999)));
}

// base^exponent as exp(ln(base) * exponent) in single precision, as the plugs' formulas take it. [any]
inline float PlugPower(float iBase, float iExponent)
{
    return std::exp(std::log(iBase) * iExponent);
}

// The gain of a level in dB, in single precision with the factors in this order. [any]
inline float PlugDbToGain(float iDb)
{
    return std::exp(iDb * 0.05f * 2.302585093f);
}
