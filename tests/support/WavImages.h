#pragma once
// WAV files made by code, for tests that stage sample content.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qrvtest
{
// A 32-bit float WAV of the interleaved samples.
inline std::string floatWav(int iChannels, const std::vector<float>& iSamples, int iRate = 44100)
{
    const auto le = [](uint32_t iValue, int iBytes)
    {
        std::string out;
        for (int i = 0; i < iBytes; ++i)
            out += static_cast<char>((iValue >> (8 * i)) & 0xFF);
        return out;
    };
    std::string data(iSamples.size() * 4, '\0');
    std::memcpy(data.data(), iSamples.data(), data.size());
    const uint32_t channels = static_cast<uint32_t>(iChannels);
    return "RIFF" + le(36 + static_cast<uint32_t>(data.size()), 4) + "WAVEfmt " + le(16, 4) + le(3, 2) +
           le(channels, 2) + le(static_cast<uint32_t>(iRate), 4) +
           le(static_cast<uint32_t>(iRate) * 4 * channels, 4) + le(4 * channels, 2) + le(32, 2) + "data" +
           le(static_cast<uint32_t>(data.size()), 4) + data;
}

// A drum-like click, stereo: 0.5 at its first frame, then falling by 0.2 % a frame, over 6000 frames.
inline std::string clickWav(int iRate = 44100)
{
    std::vector<float> samples;
    for (int n = 0; n < 6000; ++n)
        samples.insert(samples.end(), 2, 0.5f * std::pow(0.998f, float(n)));
    return floatWav(2, samples, iRate);
}
} // namespace qrvtest
