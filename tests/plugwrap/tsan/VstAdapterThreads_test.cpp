#include "platform/PlugWrap/JUCE/JuceVstAdapter.h"

#include "tests/plugwrap/PlugWrapTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace
{
std::atomic<int> sAutomations{0};
std::atomic<int> sGestures{0};
std::atomic<int> sIOChanges{0};

intptr_t countingHost(vst24::AEffect*, int32_t iOpcode, int32_t, intptr_t, void*, float)
{
    switch (iOpcode)
    {
    case vst24::eHost_Version:
        return 2400;
    case vst24::eHost_Automate:
        ++sAutomations;
        return 1;
    case vst24::eHost_BeginEdit:
    case vst24::eHost_EndEdit:
        ++sGestures;
        return 1;
    case vst24::eHost_IOChanged:
        ++sIOChanges;
        return 1;
    default:
        return 0;
    }
}
} // namespace

TEST(VstAdapterThreads, LongBlocksReportAutomationWhileAHostThreadReadsChunksAndParametersAndTheTimersRun)
{
    qrvtest::QuilloRoot domains;
    qrvtest::AlertLog alerts;
    domains.write("app", "Params.csv",
                  "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\n"
                  "OutChannels,float,2,,,\nVol,float,0.5,%,1,1\nDrive,float,0.5,sdb,1,1\n"
                  "AlwaysPushAutomationToHost,float,1,,,\n");
    domains.write("app", "AudioBoot.lua",
                  std::string(qrvtest::kSynthThroughGainBoot) +
                      "calls = 0\n"
                      "function process() calls = calls + 1 cpp:set('Drive', (calls % 100) / 100) end\n");
    vst24::AEffect* effect = createVstEffect(countingHost);
    ASSERT_NE(effect, nullptr);
    const auto dispatch = [effect](int32_t iOpcode, int32_t iIndex = 0, intptr_t iValue = 0,
                                   void* iPtr = nullptr, float iOpt = 0)
    { return effect->dispatcher(effect, iOpcode, iIndex, iValue, iPtr, iOpt); };
    dispatch(vst24::eEff_Open);
    dispatch(vst24::eEff_SetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(vst24::eEff_SetBlockSize, 0, 128);
    dispatch(vst24::eEff_MainsChanged, 0, 1);

    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            std::vector<float> left(400), right(400);
            float* outs[2] = {left.data(), right.data()};
            vst24::VstMidiEvent note = qrvtest::vstMidi(300, 0x90, 40);
            vst24::VstEvents events{};
            events.numEvents = 1;
            events.events[0] = reinterpret_cast<vst24::VstEvent*>(&note);
            while (!done)
            {
                dispatch(vst24::eEff_ProcessEvents, 0, 0, &events);
                effect->processReplacing(effect, nullptr, outs, 400);
            }
        });
    std::thread host(
        [&]
        {
            const auto start = std::chrono::steady_clock::now();
            size_t bytes = 0;
            for (int round = 0; !done; ++round)
            {
                // Chunks for a while, read and restored while the audio thread plays, then only other
                // calls, so the timer releases the last one.
                if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300))
                {
                    void* data = nullptr;
                    const intptr_t size = dispatch(vst24::eEff_GetChunk, 0, 0, &data);
                    for (intptr_t i = 0; i < size; ++i)
                        bytes += static_cast<const unsigned char*>(data)[i];
                    if (round % 2 == 1)
                    {
                        std::vector<char> copy(static_cast<const char*>(data),
                                               static_cast<const char*>(data) + size);
                        dispatch(vst24::eEff_SetChunk, 0, size, copy.data());
                    }
                }
                effect->setParameter(effect, 0, static_cast<float>(round % 10) / 10.0f);
                effect->getParameter(effect, 1);
                char text[64];
                dispatch(vst24::eEff_GetParamDisplay, 1, 0, text);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_GT(bytes, 0u);
        });
    juce::AudioProcessor* processor = getVstEffectProcessor(effect);
    for (int latency : {100, 64, 100, 64})
    {
        processor->setLatencySamples(latency);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (getVstChunkBytesHeld(effect) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done = true;
    audio.join();
    host.join();
    EXPECT_EQ(getVstChunkBytesHeld(effect), 0u);
    dispatch(vst24::eEff_Close);
    EXPECT_GT(sAutomations.load(), 0);
    EXPECT_EQ(sGestures.load(), 2 * sAutomations.load());
    EXPECT_GT(sIOChanges.load(), 0);
    EXPECT_TRUE(alerts.fTexts.empty());
}
