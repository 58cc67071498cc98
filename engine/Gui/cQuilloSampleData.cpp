/*
 * Builds the sample-data resources: either a silent buffer of a requested size or the samples of a
 * WAV. The WAV samples are de-interleaved into one block, channel after channel, and the start and
 * end of each channel are recorded. Input that cannot be used falls back to makeEmpty, so every
 * result has at least one channel and one sample.
 */
#include "engine/Gui/cQuilloSampleData.h"

#include "engine/QuilloResources/ResourceCatalogs.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>

void cQuilloSampleData::makeEmpty()
{
    fSamples.assign(1, 0.0f);
    fChannels.assign(1, cChannelRange{});
    fNumChannels = 1;
}

std::shared_ptr<iUserResourceBase> createQuilloSampleData(int, const void*, const char*, const void* iContext)
{
    auto data = std::make_shared<cQuilloSampleData>();
    cQuilloSampleDataCreation creation;
    if (iContext)
        std::memcpy(&creation, iContext, sizeof creation);
    const int64_t frames = creation.fFrames;
    const int64_t channels = creation.fChannels;
    // The limits are checked in 64 bits, so the product cannot overflow, and every channel bound
    // then fits in int32.
    if (frames < 0 || frames > kMaxSampleBufferFrames || channels < 1 ||
        channels > kMaxSampleBufferChannels || frames * channels > kMaxSampleBufferSamples)
    {
        data->makeEmpty();
        return data;
    }
    // For example, 100 frames of 2 channels give ranges 0-100 and 100-200 in 201 samples.
    data->fSamples.assign(static_cast<size_t>(frames * channels + 1), 0.0f);
    for (int64_t i = 0; i < channels; ++i)
        data->fChannels.push_back({static_cast<int32_t>(i * frames), static_cast<int32_t>((i + 1) * frames)});
    data->fNumChannels = static_cast<int32_t>(channels);
    return data;
}

std::shared_ptr<iUserResourceBase> createQuilloSampleDataFromWav(int iByteCount, const void* iBytes,
                                                                 const char* iName, const void*)
{
    auto data = std::make_shared<cQuilloSampleData>();
    std::vector<float> interleaved;
    int channels = 0;
    bool read = false;
    try
    {
        // A parse that throws is logged and then handled like one that returns false.
        read = parseWav(iByteCount, iBytes, interleaved, &channels);
    }
    catch (const std::exception& e)
    {
        LogMessage("createQuilloSampleDataFromWav %s: %s", iName ? iName : "", e.what());
    }
    if (!read || channels < 1 || interleaved.size() > static_cast<size_t>(kMaxSampleBufferSamples))
    {
        data->makeEmpty();
        return data;
    }
    // A trailing partial frame is dropped: 7 values over 2 channels give 3 frames, and the seventh
    // value is not used.
    const size_t frames = interleaved.size() / static_cast<size_t>(channels);
    data->fSamples.resize(frames * static_cast<size_t>(channels));
    float peak = 0.0f;
    size_t to = 0;
    for (size_t c = 0; c < static_cast<size_t>(channels); ++c)
    {
        data->fChannels.push_back({static_cast<int32_t>(to), static_cast<int32_t>(to + frames)});
        for (size_t i = 0; i < frames; ++i)
        {
            float value = interleaved[i * static_cast<size_t>(channels) + c];
            if (!std::isfinite(value))
                value = 0.0f;
            // Only values above 0 raise the peak, so a negative sample of larger magnitude does
            // not set the scale.
            peak = std::max(peak, value);
            data->fSamples[to++] = value;
        }
    }
    // A tiny peak must not scale the other samples beyond the float range.
    const double scale = peak > 0.0f ? double(kSampleDataPeak) / double(peak) : 1.0;
    // A peak of 0.5 gives a scale of about 1.516; the clamp is applied in double before narrowing
    // to float.
    constexpr double kLargest = std::numeric_limits<float>::max();
    for (float& value : data->fSamples)
        value = static_cast<float>(std::clamp(double(value) * scale, -kLargest, kLargest));
    data->fNumChannels = channels;
    return data;
}
