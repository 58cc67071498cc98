#include "engine/Quillo/cQuilloInstance.h"
#include "tests/quillo/QuilloTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(InstanceThreads, ProcessWhileTheHostSetsAndReadsParametersAndTicksIdle)
{
    qrvtest::QuilloRoot domains;
    qrvtest::AlertLog alerts;
    domains.write("app", "Params.csv",
                  "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\n"
                  "Vol,float,0.5,%,1,1\nDrive,float,0.5,sdb,1,1\n");
    domains.write("app", "AudioBoot.lua", qrvtest::kSynthThroughGainBoot);
    auto plug = std::make_unique<cQuilloInstance>(nullptr);
    ASSERT_NE(plug->getEngine(), nullptr);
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
            for (int i = 0; i < 2000; ++i)
                plug->process(128, 0, nullptr, 2, outs, 1, &note);
            done = true;
        });
    std::thread host(
        [&]
        {
            int round = 0;
            while (!done)
            {
                plug->setParam(round % 2, static_cast<float>(round % 100) / 100.0f);
                plug->getParam(round % 2);
                plug->getParamAsText(1);
                plug->setParam(-1, 0.5f);
                ++round;
            }
        });
    for (int i = 0; !done; ++i)
        plug->idle();
    audio.join();
    host.join();
    EXPECT_TRUE(alerts.fTexts.empty());
    plug.reset();
}
