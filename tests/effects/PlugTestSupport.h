#pragma once
// Plugs made by the factory and prepared, and helpers that run them on stereo buffers.
#include "effects/iAEPlug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qrvtest
{

inline std::shared_ptr<iAEPlug> makePlug(const std::string& iType, float iRate = 48000.0f, int iBlock = 64,
                                         bool iStereo = true)
{
    std::shared_ptr<iAEPlug> plug = CreateAEPlug(iType, nullptr);
    EXPECT_NE(plug, nullptr) << iType;
    if (plug)
        plug->Prepare(iRate, iBlock, iStereo);
    return plug;
}

inline void setParam(iAEPlug& ioPlug, const std::string& iName, float iValue)
{
    const int index = ioPlug.GetParamIndex(iName);
    ASSERT_GE(index, 0) << iName;
    ioPlug.SetParam(index, iValue);
}

// Two channels of iFrames frames, filled with a value.
struct cStereo
{
    std::vector<float> fLeft;
    std::vector<float> fRight;
    explicit cStereo(int iFrames, float iValue = 0.0f)
        : fLeft(static_cast<size_t>(iFrames), iValue), fRight(static_cast<size_t>(iFrames), iValue)
    {
    }
    int frames() const { return static_cast<int>(fLeft.size()); }
};

// Runs the plug on the buffers; returns the silent flag after the call.
inline bool runPlug(iAEPlug& ioPlug, cStereo& ioBuffers, bool iSilent = false, bool iBypass = false)
{
    bool silent = iSilent;
    ioPlug.Process(ioBuffers.frames(), iBypass, &silent, ioBuffers.fLeft.data(), ioBuffers.fRight.data());
    return silent;
}

// A sine of iFrames frames on both channels.
inline cStereo sine(int iFrames, double iFrequency, double iRate, float iAmplitude)
{
    cStereo signal(iFrames);
    for (int i = 0; i < iFrames; ++i)
        signal.fLeft[static_cast<size_t>(i)] = signal.fRight[static_cast<size_t>(i)] =
            iAmplitude * static_cast<float>(std::sin(2.0 * M_PI * iFrequency * i / iRate));
    return signal;
}

// The amplitude of the component at iFrequency in iSamples[iFirst ..], over a whole number of its
// periods (a single DFT bin).
inline double toneAmplitude(const std::vector<float>& iSamples, size_t iFirst, size_t iCount,
                            double iFrequency, double iRate)
{
    double re = 0.0;
    double im = 0.0;
    for (size_t i = 0; i < iCount; ++i)
    {
        const double phase = 2.0 * M_PI * iFrequency * static_cast<double>(i) / iRate;
        re += iSamples[iFirst + i] * std::cos(phase);
        im += iSamples[iFirst + i] * std::sin(phase);
    }
    return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(iCount);
}

// Runs the whole signal through the plug in blocks of iBlock frames.
inline void runBlocks(iAEPlug& ioPlug, cStereo& ioSignal, int iBlock = 64)
{
    for (int start = 0; start < ioSignal.frames(); start += iBlock)
    {
        bool silent = false;
        const int count = std::min(iBlock, ioSignal.frames() - start);
        ioPlug.Process(count, false, &silent, ioSignal.fLeft.data() + start, ioSignal.fRight.data() + start);
    }
}

} // namespace qrvtest
