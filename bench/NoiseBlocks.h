#pragma once
// Stereo noise for the plugs' benchmarks: 64 blocks of 64 frames from a fixed generator, walked one
// block per call, so every run feeds the same input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kFrames = 64;

struct cNoiseBlocks
{
    std::vector<float> fNoise = std::vector<float>(2 * kFrames * 64);
    std::vector<float> fLeft = std::vector<float>(kFrames);
    std::vector<float> fRight = std::vector<float>(kFrames);
    size_t fNext = 0;

    cNoiseBlocks()
    {
        uint32_t seed = 1;
        for (float& sample : fNoise)
        {
            seed = seed * 1664525u + 1013904223u;
            sample = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        }
    }
    void next()
    {
        std::copy_n(fNoise.begin() + static_cast<std::ptrdiff_t>(fNext), kFrames, fLeft.begin());
        std::copy_n(fNoise.begin() + static_cast<std::ptrdiff_t>(fNext + kFrames), kFrames, fRight.begin());
        fNext = (fNext + 2 * kFrames) % fNoise.size();
    }
};
