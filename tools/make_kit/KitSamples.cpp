#include "tools/make_kit/KitSamples.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kLeadInDb = -40.0; // under the peak: a lead-in this quiet is no part of the hit
// A hit is to come within 10 dB of its peak no later than 8 ms after its note. The kit's graph plays a note
// one 64-frame block after it (1.3 ms at 48 kHz, 1.5 at 44.1), and encoding and resampling move a crossing
// that one frame barely makes, so the trim aims inside both: within 8 dB, 6 ms after the start.
constexpr double kNearPeakDb = -8.0;
constexpr double kAttackBudget = 0.006;  // s
constexpr double kPreRoll = 0.0005;      // s kept before the sound starts, faded in
constexpr double kEndDb = -60.0;         // under the peak: quieter than this, a sound may stop
constexpr double kFadeOut = 0.005;       // s
constexpr double kLoudnessWindow = 0.15; // s
constexpr double kSingleLayerRangeDb = 6.0;
constexpr double kMinLayerRangeDb = 1.0;

size_t FrameCount(const tKitChannels& iChannels)
{
    return iChannels.empty() ? 0 : iChannels[0].size();
}

// The largest magnitude of a frame over the channels.
float Magnitude(const tKitChannels& iChannels, size_t iFrame)
{
    float magnitude = 0.0f;
    for (const std::vector<float>& channel : iChannels)
        magnitude = std::max(magnitude, std::fabs(channel[iFrame]));
    return magnitude;
}

float Peak(const tKitChannels& iChannels)
{
    float peak = 0.0f;
    for (size_t i = 0; i < FrameCount(iChannels); ++i)
        peak = std::max(peak, Magnitude(iChannels, i));
    return peak;
}

float Below(float iPeak, double iDb)
{
    return float(double(iPeak) * std::pow(10.0, iDb / 20.0));
}

// The first frame at least iLevel loud (the frame count when none is).
size_t FirstAtLeast(const tKitChannels& iChannels, float iLevel)
{
    size_t i = 0;
    while (i < FrameCount(iChannels) && Magnitude(iChannels, i) < iLevel)
        ++i;
    return i;
}

size_t Frames(double iSeconds, double iRate)
{
    return size_t(std::max(1L, std::lround(iSeconds * iRate)));
}
} // namespace

size_t TrimKitLeadIn(tKitChannels& ioChannels, double iRate)
{
    const float peak = Peak(ioChannels);
    if (peak <= 0.0f)
        return 0;
    const long start = long(FirstAtLeast(ioChannels, Below(peak, kLeadInDb)));
    const long arrival = long(FirstAtLeast(ioChannels, Below(peak, kNearPeakDb)));
    const long preRoll = long(Frames(kPreRoll, iRate));
    const long onset = std::max(start - preRoll, arrival - long(Frames(kAttackBudget, iRate)));
    if (onset <= 0)
        return 0;
    for (std::vector<float>& channel : ioChannels)
    {
        channel.erase(channel.begin(), channel.begin() + onset);
        for (long j = 0; j < preRoll && j < long(channel.size()); ++j)
        {
            const double s = std::sin(M_PI / 2.0 * double(j) / double(preRoll));
            channel[size_t(j)] = float(double(channel[size_t(j)]) * s * s);
        }
    }
    return size_t(onset);
}

bool FadeOutKitEnd(tKitChannels& ioChannels, double iRate)
{
    const float peak = Peak(ioChannels);
    const size_t frames = FrameCount(ioChannels);
    const size_t fade = Frames(kFadeOut, iRate);
    if (peak <= 0.0f)
        return false;
    const float audible = Below(peak, kEndDb);
    size_t end = frames;
    while (end > 0 && Magnitude(ioChannels, end - 1) < audible)
        --end;
    if (end + fade <= frames)
        return false;
    const size_t from = end > fade ? end - fade : 0;
    for (std::vector<float>& channel : ioChannels)
    {
        channel.resize(end);
        for (size_t i = from; i < end; ++i)
        {
            const double c = std::cos(M_PI / 2.0 * double(i + 1 - from) / double(end - from));
            channel[i] = float(double(channel[i]) * c * c);
        }
    }
    return true;
}

double KitLoudnessDb(const tKitChannels& iChannels, double iRate)
{
    const size_t window = Frames(kLoudnessWindow, iRate);
    double sum = 0.0;
    for (const std::vector<float>& channel : iChannels)
        for (size_t i = 0; i < std::min(window, channel.size()); ++i)
            sum += double(channel[i]) * double(channel[i]);
    const double mean = iChannels.empty() ? 0.0 : sum / double(window * iChannels.size());
    return mean > 0.0 ? 10.0 * std::log10(mean) : -999.0;
}

cKitLayerLevels MatchKitLayers(const std::vector<double>& iLoudnessDb)
{
    const size_t n = iLoudnessDb.size();
    if (n == 0)
        return {};
    if (n == 1)
        return {{kSingleLayerRangeDb}, {0.0}};
    const double mean = (iLoudnessDb[n - 1] - iLoudnessDb[0]) / double(n - 1);
    const double range = std::round(std::max(kMinLayerRangeDb, mean) * 100.0) / 100.0;
    cKitLayerLevels levels{std::vector<double>(n, range), std::vector<double>(n)};
    for (size_t k = 0; k < n; ++k)
        levels.fGainDb[k] = iLoudnessDb[n - 1] - double(n - 1 - k) * range - iLoudnessDb[k];
    return levels;
}

void ApplyKitGainDb(tKitChannels& ioChannels, double iGainDb)
{
    if (iGainDb == 0.0)
        return;
    const double gain = std::pow(10.0, iGainDb / 20.0);
    for (std::vector<float>& channel : ioChannels)
        for (float& sample : channel)
            sample = float(double(sample) * gain);
}
