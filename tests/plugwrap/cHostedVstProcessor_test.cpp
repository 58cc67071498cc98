#include "platform/PlugWrap/JUCE/cHostedVstProcessor.h"
#include "platform/common/DspDenormals.h"

#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// A host position fixed by the test; none while absent.
struct cFixedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        return fPresent ? juce::Optional<PositionInfo>(fInfo) : juce::nullopt;
    }
    bool fPresent = false;
    PositionInfo fInfo;
};

// The hosted library processes with denormals flushed to zero, and the caller's mode comes back after;
// on the audio thread it reads the outer host's position of the buffer, or none.
TEST(HostedProcessor, TheLibraryRunsWithDenormalsFlushedAndReadsTheBuffersTime)
{
    juce::ScopedJuceInitialiser_GUI juce;
    cHostedVstProcessor processor(QRV_TIME_EFFECT);
    cFixedPlayHead head;
    processor.setPlayHead(&head);
    processor.prepareToPlay(48000, 64);
    std::vector<std::vector<float>> channels(16, std::vector<float>(64, 7.0f));
    std::vector<float*> outs;
    for (auto& channel : channels)
        outs.push_back(channel.data());
    ASSERT_FALSE(cScopedFlushDenormals::active());
    {
        qrvtest::NoAllocScope noAlloc;
        processor.processHost(64, 0, nullptr, 16, outs.data());
    }
    EXPECT_FALSE(cScopedFlushDenormals::active());
    EXPECT_EQ(channels[1], std::vector<float>(64, 1.0f)) << "flushing while the library ran";
    EXPECT_EQ(channels[0][0], -1.0f) << "no position";
    head.fPresent = true;
    head.fInfo.setPpqPosition(2.5);
    head.fInfo.setBpm(120.0);
    {
        qrvtest::NoAllocScope noAlloc;
        processor.processHost(64, 0, nullptr, 16, outs.data());
    }
    EXPECT_EQ(channels[0][63], 2.5f);
    EXPECT_EQ(channels[2], std::vector<float>(64, 0.0f));
}
} // namespace
