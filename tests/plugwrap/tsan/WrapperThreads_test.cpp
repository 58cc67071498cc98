/*
 * Drives an effect created in wrapper mode from three threads at once. Content with a host-exposed
 * "reboot" parameter and an installed sibling are written first, and the effect is created with
 * the mode string set. It is then opened and resumed at 48 kHz for 128-frame blocks. An audio
 * thread sends a note and processes every block, checking that all samples are finite, and a host
 * thread reads chunks and parameters. Meanwhile this thread sets "reboot" five times and expects
 * it to read back 0 each time. Both threads are joined before the effect is closed.
 */
#include "platform/PlugWrap/JUCE/JuceVstAdapter.h"
#include "platform/PlugWrap/JUCE/PluginFilter.h"

#include "tests/plugwrap/PlugWrapTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
intptr_t timeHost(vst24::AEffect*, int32_t iOpcode, int32_t, intptr_t, void*, float)
{
    // Static, so the pointer returned for eHost_GetTime stays valid after the callback returns; it
    // reports a playing transport at tempo 120 and 48 kHz.
    static vst24::VstTimeInfo sTime = []
    {
        vst24::VstTimeInfo time{};
        time.sampleRate = 48000;
        time.tempo = 120;
        time.flags = vst24::eTime_Playing | vst24::eTime_TempoValid | vst24::eTime_PpqValid;
        return time;
    }();
    switch (iOpcode)
    {
    case vst24::eHost_Version:
        return 2400;
    case vst24::eHost_GetTime:
        return reinterpret_cast<intptr_t>(&sTime);
    default:
        return 0;
    }
}
} // namespace

// Wrapper mode in this process over a copy of the engine library: the host's audio thread plays through
// the wrapper, a host thread reads parameters and state, and the host's own thread makes the sibling
// reboot through its exposed "reboot" parameter.
TEST(WrapperThreads, ProcessThroughTheWrapperWhileTheSiblingRebootsAndAHostThreadReadsParametersAndState)
{
    qrvtest::QuilloRoot domains;
    qrvtest::AlertLog alerts;
    domains.write("app", "Params.csv",
                  "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\n"
                  "PlugWidth,float,900\nPlugHeight,float,600\n"
                  "OutChannels,float,2,,,\nVol,float,0.5,%,1,1\nDrive,float,0.5,sdb,1,1\n"
                  "reboot,float,0,,,1\n");
    domains.write("app", "AudioBoot.lua", qrvtest::kSynthThroughGainBoot);
    qrvtest::installSibling(domains, QRV_VST_PLUGIN);
    // The mode string is in force only for createVstEffect and is cleared right after.
    setModeStringForTests("AAX Support.so");
    vst24::AEffect* effect = createVstEffect(timeHost);
    setModeStringForTests(nullptr);
    ASSERT_NE(effect, nullptr);
    // Params.csv has three host-exposed rows (Vol, Drive, reboot), in that order, so index 2 is
    // reboot.
    ASSERT_EQ(effect->numParams, 3);
    const auto dispatch = [effect](int32_t iOpcode, int32_t iIndex = 0, intptr_t iValue = 0,
                                   void* iPtr = nullptr, float iOpt = 0)
    { return effect->dispatcher(effect, iOpcode, iIndex, iValue, iPtr, iOpt); };
    dispatch(vst24::eEff_Open);
    dispatch(vst24::eEff_SetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(vst24::eEff_SetBlockSize, 0, 128);
    dispatch(vst24::eEff_MainsChanged, 0, 1);

    std::atomic<bool> done{false};
    std::atomic<bool> finite{true};
    std::thread audio(
        [&]
        {
            // Sixteen 128-frame buffers, more than the two output channels, and every one of them
            // is checked after each block.
            std::vector<std::vector<float>> channels(16, std::vector<float>(128));
            std::vector<float*> outs;
            for (auto& channel : channels)
                outs.push_back(channel.data());
            vst24::VstMidiEvent note = qrvtest::vstMidi(10, 0x90, 40);
            vst24::VstEvents events{};
            events.numEvents = 1;
            events.events[0] = reinterpret_cast<vst24::VstEvent*>(&note);
            while (!done)
            {
                dispatch(vst24::eEff_ProcessEvents, 0, 0, &events);
                effect->processReplacing(effect, nullptr, outs.data(), 128);
                for (const auto& channel : channels)
                    for (float sample : channel)
                        if (!std::isfinite(sample))
                            finite = false;
            }
        });
    std::atomic<int> chunks{0};
    std::thread host(
        [&]
        {
            for (int round = 0; !done; ++round)
            {
                void* data = nullptr;
                const intptr_t size = dispatch(vst24::eEff_GetChunk, 0, 0, &data);
                // Only chunks that begin with "QUIL" count; the size test keeps memcmp within a
                // chunk shorter than four bytes.
                if (size >= 4 && std::memcmp(data, "QUIL", 4) == 0)
                    ++chunks;
                effect->setParameter(effect, 0, static_cast<float>(round % 10) / 10.0f);
                effect->getParameter(effect, 1);
                char text[64];
                dispatch(vst24::eEff_GetParamDisplay, 1, 0, text);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    // Counts the reboots whose parameter read back 0.0; the comparison's bool adds 0 or 1, so five
    // reboots must give 5.
    int requested = 0;
    for (int reboot = 0; reboot < 5; ++reboot)
    {
        effect->setParameter(effect, 2, 1.0f);
        // The sibling takes the request and sets its "reboot" back to 0 at once.
        requested += effect->getParameter(effect, 2) == 0.0f;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    EXPECT_EQ(requested, 5);
    done = true;
    audio.join();
    host.join();
    // Closed only after both threads are joined, so no call reaches a closed effect.
    dispatch(vst24::eEff_Close);
    EXPECT_TRUE(finite.load());
    EXPECT_GT(chunks.load(), 0);
    EXPECT_TRUE(alerts.fTexts.empty());
}
