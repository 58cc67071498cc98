#include "platform/PlugWrap/JUCE/cHostedVstProcessor.h"
#include "platform/common/DspDenormals.h"

#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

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

// A buffer longer than prepared plays in prepared stretches, each reading the position of its own first
// frame while the host plays, and the buffer's position while it is stopped.
TEST(HostedProcessor, EachStretchOfALongerBufferReadsTheTimeOfItsFirstFrame)
{
    juce::ScopedJuceInitialiser_GUI juce;
    cHostedVstProcessor processor(QRV_TIME_EFFECT);
    cFixedPlayHead head;
    head.fPresent = true;
    head.fInfo.setTimeInSamples(96000);
    head.fInfo.setPpqPosition(2.5);
    head.fInfo.setBpm(120.0);
    processor.setPlayHead(&head);
    processor.prepareToPlay(48000, 64);
    constexpr int kFrames = 150; // stretches of 64, 64 and 22
    std::vector<std::vector<float>> channels(16, std::vector<float>(kFrames));
    std::vector<float*> outs;
    for (auto& channel : channels)
        outs.push_back(channel.data());
    for (const bool playing : {true, false})
    {
        head.fInfo.setIsPlaying(playing);
        {
            qrvtest::NoAllocScope noAlloc;
            processor.processHost(kFrames, 0, nullptr, 16, outs.data());
        }
        for (int frame = 0; frame < kFrames; ++frame)
        {
            const int start = frame / 64 * 64;
            const double ppq = playing ? 2.5 + start / 48000.0 * 120.0 / 60.0 : 2.5;
            ASSERT_EQ(channels[0][static_cast<size_t>(frame)], static_cast<float>(ppq))
                << "frame " << frame << (playing ? " playing" : " stopped");
        }
    }
}

// Off the processing thread each instance's time is a copy of its own: asking one instance for the time
// leaves the answer another gave the same thread as it was.
TEST(HostedProcessor, TimeCopiesOffTheProcessingThreadAreKeptPerInstance)
{
    juce::ScopedJuceInitialiser_GUI juce;
    cHostedVstProcessor first(QRV_TIME_EFFECT);
    cHostedVstProcessor second(QRV_TIME_EFFECT);
    void* library = dlopen(QRV_TIME_EFFECT, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    using tCallHostOf = intptr_t (*)(int32_t iBack, int32_t iOpcode, int32_t iIndex, float iOpt);
    auto callHostOf = reinterpret_cast<tCallHostOf>(dlsym(library, "qrvFakeCallHostOf"));
    ASSERT_NE(callHostOf, nullptr);
    cFixedPlayHead heads[2];
    cHostedVstProcessor* processors[2] = {&first, &second};
    std::vector<std::vector<float>> channels(16, std::vector<float>(64));
    std::vector<float*> outs;
    for (auto& channel : channels)
        outs.push_back(channel.data());
    for (int i = 0; i < 2; ++i)
    {
        heads[i].fPresent = true;
        heads[i].fInfo.setPpqPosition(1.0 + i);
        processors[i]->setPlayHead(&heads[i]);
        processors[i]->prepareToPlay(48000, 64);
        processors[i]->processHost(64, 0, nullptr, 16, outs.data());
    }
    // The first instance's effect was made one before the last.
    const auto* firstTime =
        reinterpret_cast<const vst24::VstTimeInfo*>(callHostOf(1, vst24::eHost_GetTime, 0, 0));
    const auto* secondTime =
        reinterpret_cast<const vst24::VstTimeInfo*>(callHostOf(0, vst24::eHost_GetTime, 0, 0));
    dlclose(library);
    ASSERT_NE(firstTime, nullptr);
    ASSERT_NE(secondTime, nullptr);
    EXPECT_EQ(firstTime->ppqPos, 1.0);
    EXPECT_EQ(secondTime->ppqPos, 2.0);
}
} // namespace
