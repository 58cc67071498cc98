// WAV reader: the bytes as a whole file. Every frame asked for is written (ASan checks the exactly sized
// output), whatever the header claims.
#include "platform/common/OmxAudioFiles.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

namespace
{
// Keeps one read small however many channels the header has.
constexpr int kMaxValuesPerRead = 1 << 15;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    OmxAudioFiles::MemoryByteReader source(iData, iSize);
    try
    {
        OmxAudioFiles::WAVReader reader(&source);
        const int channels = reader.getNumChannels();
        const int frames = reader.getNumFrames();
        if (channels < 1 || frames < 0)
            return 0;
        const int count = std::max(1, std::min(frames + 4, kMaxValuesPerRead / channels));
        std::vector<float> floats(static_cast<size_t>(count) * channels);
        std::vector<int32_t> ints(floats.size());
        for (int start : {-2, 0, frames - count / 2})
        {
            reader.readFloats(start, count, floats.data());
            reader.readInts(start, count, ints.data());
        }
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
