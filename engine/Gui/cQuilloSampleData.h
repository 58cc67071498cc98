#pragma once
// Sample data the GUI script edits and hands to the audio side: the samples channel after channel, with
// each channel's range in them. Made once per resource key by the creators below.
#include "engine/QuilloGlobals/iSharedUserResource.h"

#include <cstdint>
#include <memory>
#include <vector>

class cQuilloSampleData : public iUserResourceBase
{
public:
    struct cChannelRange
    {
        int32_t fStart = 0;
        int32_t fEnd = 0;
    };

    // One channel of 0 frames (a single zero sample): what a buffer or WAV that cannot be made yields.
    void makeEmpty();

    std::vector<float> fSamples;
    std::vector<cChannelRange> fChannels;
    int32_t fNumChannels = 0;
};

// The context of createQuilloSampleData.
struct cQuilloSampleDataCreation
{
    int32_t fFrames = 0;
    int32_t fChannels = 0;
};

// Limits of a silent buffer: more frames, channels or samples than these give one channel of 0 frames.
constexpr int64_t kMaxSampleBufferFrames = int64_t(1) << 27;
constexpr int32_t kMaxSampleBufferChannels = 64;
constexpr int64_t kMaxSampleBufferSamples = int64_t(1) << 27;
// The level a WAV's largest sample is scaled to.
constexpr float kSampleDataPeak = 0.758f;

// Silent: frames x channels zeros and one more after the last channel.
std::shared_ptr<iUserResourceBase> createQuilloSampleData(int iByteCount, const void* iBytes,
                                                          const char* iName, const void* iContext);
// The WAV's samples, channel after channel, scaled so the largest value is 0.758. Samples that are not
// finite read 0; with no sample above 0 the scale is 1; a WAV that does not read is one channel of 0
// frames.
std::shared_ptr<iUserResourceBase> createQuilloSampleDataFromWav(int iByteCount, const void* iBytes,
                                                                 const char* iName, const void* iContext);
