#pragma once
// What a test host hands the AAX render call: planar channels as pointer arrays, and MIDI packets.
#include "platform/aax/AaxInterface.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace qrvtest
{
// A three-byte packet at a frame of the call; iLength is what the packet says it holds.
inline aax::cMidiPacket aaxPacket(uint32_t iTime, uint8_t iStatus, uint8_t iNote, uint32_t iLength = 3)
{
    aax::cMidiPacket made;
    made.fTimeStamp = iTime;
    made.fLength = iLength;
    made.fData[0] = iStatus;
    made.fData[1] = iNote;
    made.fData[2] = 100;
    return made;
}

// Channels for one instance's calls, as pointer arrays the procedure gets.
struct cChannels
{
    cChannels(int iCount, int iFrames, float iFill = 0.0f)
        : fData(static_cast<size_t>(iCount), std::vector<float>(static_cast<size_t>(iFrames), iFill))
    {
        for (auto& channel : fData)
            fPointers.push_back(channel.data());
    }
    // The pointers iOffset frames on, for a call over the rest of the channels.
    float* const* at(int iOffset)
    {
        fShifted.clear();
        for (auto& channel : fData)
            fShifted.push_back(channel.data() + iOffset);
        return fShifted.data();
    }
    float energy() const
    {
        float sum = 0;
        for (const auto& channel : fData)
            for (float value : channel)
                sum += std::abs(value);
        return sum;
    }
    std::vector<std::vector<float>> fData;
    std::vector<float*> fPointers;
    std::vector<float*> fShifted;
};
} // namespace qrvtest
