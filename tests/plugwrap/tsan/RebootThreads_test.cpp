/*
 * Runs three threads against one reboot proxy over the engine instance. An audio thread plays
 * 128-frame blocks with a note while flipping non-realtime rendering, and a host thread sets and
 * reads the first two parameters and the state. Meanwhile this thread requests a reboot in each
 * listed mode and ticks idle five times per mode, then ticks until no replaced instance waits,
 * stops the threads, and checks that no alert was raised.
 */
#include "engine/Quillo/cPlugWrapRebootProxy.h"
#include "engine/Quillo/cQuilloInstance.h"
#include "engine/Quillo/createPlug.h"
#include "tests/quillo/QuilloTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

TEST(RebootThreads, ProcessWhileTheMessageThreadRebootsInEveryModeAndAHostThreadReadsStateAndParameters)
{
    qrvtest::QuilloRoot domains;
    qrvtest::AlertLog alerts;
    domains.write("app", "Params.csv",
                  "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\n"
                  "PlugWidth,float,900\nPlugHeight,float,600\n"
                  "Vol,float,0.5,%,1,1\nDrive,float,0.5,sdb,1,1\n");
    domains.write("app", "AudioBoot.lua", qrvtest::kSynthThroughGainBoot);
    std::unique_ptr<PlugWrap::iPlug> plug(createPlug(nullptr));
    // The plug from createPlug is taken to be the reboot proxy over cQuilloInstance; the cast
    // reaches requestReboot through iHost, and getWaitingCount.
    auto& proxy = static_cast<cPlugWrapRebootProxy<cQuilloInstance>&>(*plug);
    plug->prepare(0, 2, 48000, 128);
    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            std::vector<float> left(128), right(128);
            float* outs[2] = {left.data(), right.data()};
            cMidiEvent note;
            note.fStatus = 0x90;
            note.fData1 = 36;
            note.fData2 = 100;
            // The host also switches between real-time and offline rendering from here, as hosts do.
            for (bool offline = false; !done; offline = !offline)
            {
                plug->setNonRealtime(offline);
                plug->process(128, 0, nullptr, 2, outs, 1, &note);
            }
            // Set once more after the loop, so the stored NonRealtime ends at 1.0, which the check
            // at the end reads.
            plug->setNonRealtime(true);
        });
    std::thread host(
        [&]
        {
            int round = 0;
            while (!done)
            {
                plug->setParam(round % 2, static_cast<float>(round % 100) / 100.0f);
                plug->getParam(round % 2);
                PlugWrap::tStateMap state;
                plug->getState(state);
                ++round;
            }
        });
    for (int mode : {1, 2, 3, 4, 5, 1, 3})
    {
        static_cast<PlugWrap::iHost&>(proxy).requestReboot(mode);
        for (int tick = 0; tick < 5; ++tick)
        {
            plug->idle();
            std::this_thread::yield();
        }
    }
    // The replaced instances go while the other threads are still calling in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Keeps ticking idle, every millisecond for up to 30 seconds, until no replaced instance
    // waits, while the audio and host threads are still calling in.
    while (proxy.getWaitingCount() > 0 && std::chrono::steady_clock::now() < deadline)
    {
        plug->idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(proxy.getWaitingCount(), 0u);
    done = true;
    audio.join();
    host.join();
    EXPECT_TRUE(alerts.fTexts.empty());
    const auto& store = proxy.getCurrentInstance().getStore();
    EXPECT_EQ(store->getFloat(store->lookupId("NonRealtime")), 1.0f) << "the host's last word";
    plug.reset();
}
