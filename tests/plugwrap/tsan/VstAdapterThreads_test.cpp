#include "platform/PlugWrap/JUCE/JuceVstAdapter.h"

#include "platform/PlugWrap/JUCE/JuceMessageThread.h"
#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"
#include "platform/PlugWrap/StateChunk.h"

#include "tests/plugwrap/HeldPushProbe.h"
#include "tests/plugwrap/PlugWrapTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstddef>
#include <future>
#include <mutex>
#include <string>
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
// The effect over the written content, opened and resumed at 48 kHz for blocks of 128 frames.
vst24::AEffect* openResumed()
{
    vst24::AEffect* effect = createVstEffect(countingHost);
    if (effect == nullptr)
        return nullptr;
    effect->dispatcher(effect, vst24::eEff_Open, 0, 0, nullptr, 0);
    effect->dispatcher(effect, vst24::eEff_SetSampleRate, 0, 0, nullptr, 48000.0f);
    effect->dispatcher(effect, vst24::eEff_SetBlockSize, 0, 128, nullptr, 0);
    effect->dispatcher(effect, vst24::eEff_MainsChanged, 0, 1, nullptr, 0);
    return effect;
}

auto dispatcherOf(vst24::AEffect* iEffect)
{
    return [iEffect](int32_t iOpcode, int32_t iIndex = 0, intptr_t iValue = 0, void* iPtr = nullptr,
                     float iOpt = 0)
    { return iEffect->dispatcher(iEffect, iOpcode, iIndex, iValue, iPtr, iOpt); };
}

// The effect over content whose audio script automates a parameter every block, opened and resumed.
class AutomatingVstAdapterThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qrvtest::writeAutomatingContent(fDomains);
        fEffect = openResumed();
        ASSERT_NE(fEffect, nullptr);
    }

    qrvtest::QuilloRoot fDomains;
    qrvtest::AlertLog fAlerts;
    vst24::AEffect* fEffect = nullptr;
};
} // namespace

TEST_F(AutomatingVstAdapterThreads,
       LongBlocksReportAutomationWhileAHostThreadReadsChunksAndParametersAndTheTimersRun)
{
    vst24::AEffect* effect = fEffect;
    const auto dispatch = dispatcherOf(effect);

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
    // The timer's work lands on the message thread, which a loaded machine may hold back for long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((getVstChunkBytesHeld(effect) != 0 || sIOChanges.load() == 0 || sAutomations.load() == 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done = true;
    audio.join();
    host.join();
    EXPECT_EQ(getVstChunkBytesHeld(effect), 0u);
    dispatch(vst24::eEff_Close);
    EXPECT_GT(sAutomations.load(), 0);
    EXPECT_EQ(sGestures.load(), 2 * sAutomations.load());
    EXPECT_GT(sIOChanges.load(), 0);
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

// A host that saves on its GUI thread while an autosave reads on another, and a third thread restores:
// each reader copies its chunk slowly, outside the adapter's lock, while the others ask for theirs. Every
// copy is a whole state, and the memory goes once its readers are done.
TEST_F(AutomatingVstAdapterThreads, TwoHostThreadsReadChunksWhileAThirdRestores)
{
    vst24::AEffect* effect = fEffect;
    const auto dispatch = dispatcherOf(effect);

    constexpr int kReads = 150;
    std::atomic<int> readersDone{0};
    std::thread audio(
        [&]
        {
            std::vector<float> left(128), right(128);
            float* outs[2] = {left.data(), right.data()};
            while (readersDone.load() < 2)
                effect->processReplacing(effect, nullptr, outs, 128);
        });
    const std::vector<std::string> volumes = {"0.25", "0.5", "0.75"};
    std::thread restorer(
        [&]
        {
            for (int round = 0; readersDone.load() < 2; ++round)
            {
                const std::vector<uint8_t> chunk = PlugWrap::writeStateChunk(
                    {{"Vol", volumes[static_cast<size_t>(round) % volumes.size()]}, {"Drive", "0.5"}});
                dispatch(vst24::eEff_SetChunk, 0, static_cast<intptr_t>(chunk.size()),
                         const_cast<uint8_t*>(chunk.data()));
            }
        });
    std::atomic<int> wellFormed{0};
    std::vector<std::string> faults;
    std::mutex faultsMutex;
    const auto reader = [&]
    {
        for (int i = 0; i < kReads; ++i)
        {
            void* data = nullptr;
            const intptr_t size = dispatch(vst24::eEff_GetChunk, 0, 0, &data);
            // Byte by byte, giving way often, as a host copying into its own project file might.
            std::string copy;
            for (intptr_t k = 0; k < size; ++k)
            {
                copy += static_cast<const char*>(data)[k];
                if (k % 4 == 0)
                    std::this_thread::yield();
            }
            PlugWrap::tStateMap state;
            const bool whole = PlugWrap::readStateChunk(copy.data(), copy.size(), state) &&
                               state["StateProductName"] == "Brevanic Drums" && state.count("Drive") == 1 &&
                               std::count(volumes.begin(), volumes.end(), state["Vol"]) == 1;
            if (whole)
                ++wellFormed;
            else
            {
                const std::lock_guard<std::mutex> lock(faultsMutex);
                faults.push_back(copy);
            }
        }
        // Done with the last one.
        dispatch(vst24::eEff_GetVstVersion);
        ++readersDone;
    };
    std::thread first(reader), second(reader);
    first.join();
    second.join();
    restorer.join();
    audio.join();
    EXPECT_EQ(wellFormed.load(), 2 * kReads);
    EXPECT_TRUE(faults.empty()) << faults.size() << " copies not whole, the first: " << faults.front();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (getVstChunkBytesHeld(effect) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(getVstChunkBytesHeld(effect), 0u);
    dispatch(vst24::eEff_Close);
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

// Many host threads reading in turn, each alive until the end (a pool's): past the bound a new reader takes
// the place of one that has called again, never of one that may still be copying, and while every reader
// may be, none goes.
TEST_F(AutomatingVstAdapterThreads, ManyReadingThreadsNeverFreeTheChunkOfAReaderNotDoneWithIt)
{
    const auto dispatch = dispatcherOf(fEffect);
    const auto requested = std::chrono::steady_clock::now();
    void* data = nullptr;
    const size_t size = static_cast<size_t>(dispatch(vst24::eEff_GetChunk, 0, 0, &data));
    const std::string copy(static_cast<const char*>(data), size);

    std::atomic<bool> finish{false};
    std::vector<std::thread> readers;
    const auto readOnANewThread = [&](bool iCallsAgain)
    {
        std::atomic<bool> read{false};
        readers.emplace_back(
            [&, iCallsAgain]
            {
                void* theirs = nullptr;
                dispatch(vst24::eEff_GetChunk, 0, 0, &theirs);
                if (iCallsAgain)
                    dispatch(vst24::eEff_GetVstVersion);
                read = true;
                // Alive, so no later reader gets its id.
                while (!finish.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        while (!read.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // Fifteen readers done, then one that is not: its block in place of a done one.
    for (int i = 0; i < 15; ++i)
        readOnANewThread(true);
    readOnANewThread(false);
    // The timer drops a done reader's block 2 s after its request: a loaded machine may get that far.
    const auto withinKeep = [&]
    { return std::chrono::steady_clock::now() - requested < std::chrono::seconds(2); };
    if (withinKeep())
    {
        EXPECT_EQ(getVstChunkBytesHeld(fEffect), 16 * size);
    }
    // Fourteen more that are not done take the done ones' places; one more finds every reader within its
    // time and the list grows.
    for (int i = 0; i < 15; ++i)
        readOnANewThread(false);
    if (withinKeep())
    {
        EXPECT_EQ(getVstChunkBytesHeld(fEffect), 17 * size);
    }
    // Read where the host would: a block freed under this reader is a use after free here.
    EXPECT_EQ(std::string(static_cast<const char*>(data), size), copy);
    finish = true;
    for (std::thread& reader : readers)
        reader.join();
    dispatch(vst24::eEff_Close);
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

// A face's window procedure asked from a host thread under its effect's lock (a state call) while the host's
// GUI thread opens an editor: the opening waits for the library's loop to end, and the loop may be waiting
// for that effect's lock (its timers take it). Asking where the procedure may run waits for neither.
TEST_F(AutomatingVstAdapterThreads, AskingWhereWindowCodeMayRunWaitsForNoEditorOpening)
{
    using namespace std::chrono_literals;
    std::atomic<bool> looping{false}, release{false};
    // The loop kept busy, as by a timer waiting for an effect's lock.
    juce::MessageManager::callAsync(
        [&]
        {
            looping = true;
            while (!release.load())
                std::this_thread::sleep_for(1ms);
        });
    while (!looping.load())
        std::this_thread::sleep_for(1ms);
    std::atomic<bool> opening{false};
    std::thread opener(
        [&]
        {
            const cMessageThread::cTurn turn = cMessageThread::get().takeTurn();
            opening = true;
            cMessageThread::get().editorOpening();
            cMessageThread::get().editorClosed();
        });
    while (!opening.load())
        std::this_thread::sleep_for(1ms);
    // Inside the opening by now, waiting for the loop.
    std::this_thread::sleep_for(200ms);
    std::future<bool> answer =
        std::async(std::launch::async, [] { return cMessageThread::get().mayRunMessageThreadCode(); });
    const bool answered = answer.wait_for(10s) == std::future_status::ready;
    release = true;
    opener.join();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(answer.get());
    dispatcherOf(fEffect)(vst24::eEff_Close);
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

// A host that never suspends changes the block size and the rate from its own thread while the audio
// thread plays blocks of every length: the message thread prepares each change between two blocks, and
// the last one holds.
TEST(VstAdapterThreads, RateAndBlockSizeChangesFromAHostThreadLandBetweenBlocks)
{
    qrvtest::QuilloRoot domains;
    qrvtest::AlertLog alerts;
    domains.write("app", "Params.csv",
                  "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\n"
                  "PlugWidth,float,900\nPlugHeight,float,600\n"
                  "OutChannels,float,2,,,\nVol,float,0.5,%,1,1\n");
    domains.write("app", "AudioBoot.lua", qrvtest::kSynthThroughGainBoot);
    vst24::AEffect* effect = openResumed();
    ASSERT_NE(effect, nullptr);
    const auto dispatch = dispatcherOf(effect);

    std::atomic<bool> done{false};
    std::atomic<bool> finite{true};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            std::vector<float> left(1000), right(1000);
            float* outs[2] = {left.data(), right.data()};
            vst24::VstMidiEvent note = qrvtest::vstMidi(10, 0x90, 40);
            vst24::VstEvents events{};
            events.numEvents = 1;
            events.events[0] = reinterpret_cast<vst24::VstEvent*>(&note);
            // Blocks go on a while after the last change, as a host that never suspends plays on.
            for (int i = 0, after = 0; after < 50; ++i)
            {
                if (done)
                {
                    ++after;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                const int frames = 1 + (i * 97) % 1000;
                dispatch(vst24::eEff_ProcessEvents, 0, 0, &events);
                effect->processReplacing(effect, nullptr, outs, frames);
                for (int k = 0; k < frames; ++k)
                    if (!std::isfinite(left[static_cast<size_t>(k)]))
                        finite = false;
                ++blocks;
            }
        });
    const int sizes[] = {64, 512, 100, 2048, 333};
    const float rates[] = {44100.0f, 96000.0f, 48000.0f};
    for (int round = 0; round < 60; ++round)
    {
        dispatch(vst24::eEff_SetBlockSize, 0, sizes[round % 5]);
        dispatch(vst24::eEff_SetSampleRate, 0, 0, nullptr, rates[round % 3]);
        char text[64];
        dispatch(vst24::eEff_GetParamDisplay, 0, 0, text);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    dispatch(vst24::eEff_SetBlockSize, 0, 256);
    dispatch(vst24::eEff_SetSampleRate, 0, 0, nullptr, 44100.0f);
    done = true;
    audio.join();
    // The last change is prepared on the message thread.
    cMessageThread::get().run([] {});
    EXPECT_GT(blocks.load(), 60);
    EXPECT_TRUE(finite.load());
    const auto& filter = dynamic_cast<const JuceWrapFilter&>(*getVstEffectProcessor(effect));
    EXPECT_EQ(filter.getPreparedLength(), 256);
    EXPECT_EQ(filter.getSampleRate(), 44100.0);
    dispatch(vst24::eEff_Close);
    EXPECT_TRUE(alerts.fTexts.empty());
}

// The host sets a parameter on its audio thread every block while a pusher on another thread is held
// between its reservation and its commit on the queue of a registration on it, and a message thread's
// change of another parameter waits behind that pusher: the audio thread plays on, each block's
// dispatch delivering its own change, and once the pusher commits nothing is lost.
TEST(VstAdapterThreads, HostSetsOnTheAudioThreadPassAPusherHeldHalfWayAndNothingIsLost)
{
    qrvtest::QuilloRoot domains;
    qrvtest::AlertLog alerts;
    domains.write("app", "Params.csv",
                  "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\n"
                  "PlugWidth,float,900\nPlugHeight,float,600\n"
                  "OutChannels,float,2,,,\nVol,float,0.5,%,1,1\nDrive,float,0.5,sdb,1,1\n");
    domains.write("app", "AudioBoot.lua", qrvtest::kSynthThroughGainBoot);
    vst24::AEffect* effect = openResumed();
    ASSERT_NE(effect, nullptr);
    {
        qrvtest::HeldPushProbe probe(*effect, {"Vol", "Drive"});
        ASSERT_TRUE(probe.isHeld());
        const int driveId = probe.store()->lookupId("Drive");
        constexpr int kBlocks = 200;
        std::atomic<int> blocks{0};
        std::atomic<bool> halfWay{false};
        int deliveredWhileHeld = -1;
        std::thread audio(
            [&]
            {
                std::vector<float> left(128), right(128);
                float* outs[2] = {left.data(), right.data()};
                for (int b = 0; b < kBlocks; ++b)
                {
                    effect->processReplacing(effect, nullptr, outs, 128);
                    effect->setParameter(effect, 0, static_cast<float>(b % 10) / 10.0f);
                    probe.dispatch();
                    if (b == kBlocks / 2 - 1)
                    {
                        deliveredWhileHeld = probe.deliveries(0);
                        halfWay = true;
                    }
                    ++blocks;
                }
            });
        constexpr int kSets = 50;
        std::thread message(
            [&]
            {
                for (int r = 1; r <= kSets; ++r)
                {
                    probe.store()->setFloat(driveId, static_cast<float>(r) / 100.0f);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        const bool inTime = qrvtest::waitUntil(halfWay, std::chrono::seconds(30));
        const int blocksWhileHeld = blocks.load();
        probe.release();
        audio.join();
        message.join();
        probe.dispatch();
        EXPECT_TRUE(inTime) << "the audio thread waited for the held pusher after " << blocksWhileHeld
                            << " blocks";
        EXPECT_EQ(deliveredWhileHeld, kBlocks / 2);
        EXPECT_EQ(probe.lastSeen(0), static_cast<float>((kBlocks - 1) % 10) / 10.0f);
        EXPECT_EQ(probe.lastSeen(1), static_cast<float>(kSets) / 100.0f);
    }
    effect->dispatcher(effect, vst24::eEff_Close, 0, 0, nullptr, 0);
    EXPECT_TRUE(alerts.fTexts.empty());
}
