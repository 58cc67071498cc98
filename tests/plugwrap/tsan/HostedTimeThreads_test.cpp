#include "platform/PlugWrap/JUCE/cHostedVstProcessor.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using tFakeCallHost = intptr_t (*)(int32_t iOpcode, int32_t iIndex, float iOpt);

// A position the audio thread moves on between buffers: samples and quarter notes agree (120 bpm at
// 48 kHz: a quarter note is 24,000 samples), so a copy torn between two buffers shows.
struct cMovingPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples(fSample);
        info.setPpqPosition(static_cast<double>(fSample) / 24000.0);
        info.setBpm(120.0);
        info.setIsPlaying(true);
        return info;
    }
    int64_t fSample = 0;
};

// The outer host's side of the processor's reports: the thread each arrived on.
struct cReportThreads : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { note(); }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { note(); }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { note(); }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void note()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fThreads.push_back(std::this_thread::get_id());
    }
    std::mutex fMutex;
    std::vector<std::thread::id> fThreads;
};
} // namespace

// The hosted library's own thread asks for the time and reports automation while the audio thread plays:
// it gets whole copies of the audio thread's record, and its reports reach the outer host on the message
// thread (this one), in their order and all of them.
TEST(HostedTimeThreads, TheLibrarysOwnThreadGetsCopiesOfTheTimeAndItsReportsGoThroughTheMessageThread)
{
    juce::ScopedJuceInitialiser_GUI juce;
    cHostedVstProcessor processor(QRV_TIME_EFFECT);
    void* library = dlopen(QRV_TIME_EFFECT, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto callHost = reinterpret_cast<tFakeCallHost>(dlsym(library, "qrvFakeCallHost"));
    ASSERT_NE(callHost, nullptr);
    cMovingPlayHead head;
    processor.setPlayHead(&head);
    cReportThreads reports;
    processor.addListener(&reports);
    processor.prepareToPlay(48000, 64);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> answered{0};
    std::thread audio(
        [&]
        {
            std::vector<std::vector<float>> channels(16, std::vector<float>(64));
            std::vector<float*> outs;
            for (auto& channel : channels)
                outs.push_back(channel.data());
            while (!done)
            {
                processor.processHost(64, 0, nullptr, 16, outs.data());
                head.fSample += 64;
            }
        });
    constexpr int kReports = 300;
    std::thread own(
        [&]
        {
            for (int i = 0; i < kReports; ++i)
            {
                const auto* time =
                    reinterpret_cast<const vst24::VstTimeInfo*>(callHost(vst24::eHost_GetTime, 0, 0.0f));
                if (time)
                {
                    ++answered;
                    if (std::fabs(time->ppqPos * 24000.0 - time->samplePos) > 1e-6 || time->tempo != 120.0)
                        ++torn;
                }
                const int32_t opcode = i % 3 == 0   ? vst24::eHost_BeginEdit
                                       : i % 3 == 1 ? vst24::eHost_Automate
                                                    : vst24::eHost_EndEdit;
                callHost(opcode, i % 2, 0.5f);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    own.join();
    done = true;
    audio.join();
    processor.deliverHostReports();
    dlclose(library);
    processor.removeListener(&reports);

    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(processor.getDroppedHostReports(), 0u);
    ASSERT_EQ(reports.fThreads.size(), static_cast<size_t>(kReports));
    for (const std::thread::id& thread : reports.fThreads)
        EXPECT_EQ(thread, std::this_thread::get_id());
}
