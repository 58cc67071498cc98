#pragma once
// Generated drum-like test signals, so the round-trip tests need no audio files.
#include <cmath>
#include <cstdint>
#include <vector>

namespace omactest
{

// A hit: a decaying sine whose pitch falls, plus a shorter decaying noise burst; deterministic per seed.
inline std::vector<float> DrumHit(int iFrames, double iFrequency, uint32_t iSeed, double iNoise)
{
    const double rate = 44100.0;
    std::vector<float> frames(size_t(iFrames), 0.0f);
    uint32_t state = iSeed;
    double phase = 0.0;
    for (int f = 0; f < iFrames; ++f)
    {
        const double t = f / rate;
        state = state * 214013u + 2531011u;
        const double noise = ((state >> 16) & 0x7FFF) / 16384.0 - 1.0;
        phase += 2.0 * M_PI * iFrequency * (1.0 + 0.5 * std::exp(-t * 30.0)) / rate;
        const double tone = std::sin(phase) * std::exp(-t * 6.0);
        frames[size_t(f)] = static_cast<float>(0.8 * tone + iNoise * noise * std::exp(-t * 25.0));
    }
    return frames;
}

// A stereo pair whose channels differ, so both mid and side carry signal.
inline std::vector<std::vector<float>> StereoHit(int iFrames)
{
    std::vector<float> left = DrumHit(iFrames, 180.0, 1, 0.3);
    std::vector<float> right = DrumHit(iFrames, 190.0, 2, 0.2);
    return {left, right};
}

} // namespace omactest
