#pragma once
// Plain frame-by-frame decoder of one block, written straight from the format rules, one rounding per
// operation: the yardstick the vector kernels must match bit for bit.
#include "codec/OMACTables.h"

#include <cstdint>

namespace omactest
{

// Code of one lane (0..3) of a channel's group bytes.
inline int ReferenceCode(const uint8_t* iGroup, int iBits, int iLane)
{
    if (iBits == 4)
        return (iLane % 2 == 0) ? (iGroup[iLane / 2] >> 4) : (iGroup[iLane / 2] & 0x0F);
    if (iBits == 6)
    {
        const uint32_t number = (uint32_t(iGroup[0]) << 16) | (uint32_t(iGroup[1]) << 8) | iGroup[2];
        return static_cast<int>((number >> (18 - 6 * iLane)) & 0x3F);
    }
    return iGroup[iLane];
}

// A code's value: the code in single precision plus -K (exact), times the step (one rounding).
inline float ReferenceValue(int iCode, int iBits, float iStep)
{
    const float minusK = -static_cast<float>((1 << iBits) - 1) / 2.0f;
    const float shifted = static_cast<float>(iCode) + minusK;
    return shifted * iStep;
}

// Predictor state of one channel while frames are decoded in order.
struct cReferenceChannel
{
    unsigned fType;
    float fStep;
    float fStart;
    float fSlope;
    float fAccumulator;

    cReferenceChannel(unsigned iType, float iStep, float iStart, float iSlope)
        : fType(iType), fStep(iStep), fStart(iStart), fSlope(iSlope), fAccumulator(iStart)
    {
    }

    float Next(const uint8_t* iGroup, int iLane)
    {
        if (fType == 0)
            return 0.0f;
        const float value =
            ReferenceValue(ReferenceCode(iGroup, OMACCodeBits(fType), iLane), OMACCodeBits(fType), fStep);
        switch (OMACOrder(fType))
        {
        case 0:
            return value + fStart;
        case 1:
            fAccumulator = fAccumulator + value;
            return fAccumulator;
        default:
            fSlope = fSlope + value;
            fAccumulator = fAccumulator + fSlope;
            return fAccumulator;
        }
    }
};

// Decodes one block frame by frame; returns the position after its codes.
inline const uint8_t* ReferenceDecodeBlock(const uint8_t* iSource, unsigned iType1, unsigned iType2,
                                           float iStep1, float iStep2, float iStart1, float iStart2,
                                           float iSlope1, float iSlope2, float* iLeft, float* iRight)
{
    const int bytes1 = OMACGroupBytes(iType1);
    const int groupBytes = bytes1 + OMACGroupBytes(iType2);
    cReferenceChannel channel1(iType1, iStep1, iStart1, iSlope1);
    cReferenceChannel channel2(iType2, iStep2, iStart2, iSlope2);
    for (int k = 0; k < kOMACFramesPerBlock; ++k)
    {
        const uint8_t* group = iSource + (k / 4) * groupBytes;
        const float m = channel1.Next(group, k % 4);
        const float d = channel2.Next(group + bytes1, k % 4);
        iLeft[k] = m + d;
        iRight[k] = m - d;
    }
    return iSource + kOMACGroupsPerBlock * groupBytes;
}

} // namespace omactest
