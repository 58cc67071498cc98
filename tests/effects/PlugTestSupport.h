#pragma once
// Plugs made by the factory and prepared, and helpers that run them on stereo buffers.
#include "effects/iAEPlug.h"

#include <gtest/gtest.h>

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

} // namespace qrvtest
