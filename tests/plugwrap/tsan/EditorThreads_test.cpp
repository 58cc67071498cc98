#include "platform/common/Alert.h"
#include "tests/plugwrap/editor/EditorHost.h"
#include "tests/quillo/QuilloTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using qrvtest::kParams;

using qrvtest::dispatch;

// A private X server and the plug-in's content.
class EditorThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fServer.started()) << "this test needs Xvfb on the path (scripts/setup installs it)";
        fDomains.write("app", "Params.csv", kParams);
        fDomains.write("app", "AudioBoot.lua", qrvtest::kSynthThroughGainBoot);
    }
    qrvtest::XvfbServer fServer;
    qrvtest::QuilloRoot fDomains;
};

// A host's GUI thread opens the editor and idles it while the user moves, clicks and turns the wheel;
// meanwhile a host thread reads parameters and chunks and the audio thread processes.
TEST_F(EditorThreads, TheHostsGuiThreadDrivesTheEditorWhileOthersReadAndProcess)
{
    std::atomic<vst24::AEffect*> shared{nullptr};
    std::atomic<bool> done{false};
    std::atomic<int> moves{0};
    std::atomic<int> stopped{0};

    std::thread gui(
        [&]
        {
            qrvtest::EditorHost host;
            vst24::AEffect& effect = host.makeEffect();
            host.openEditor(effect);
            shared.store(&effect);
            for (int i = 0; i < 40; ++i)
            {
                host.fX.move(10 + i, 20 + i % 7);
                host.fX.click(30, 40, i % 2 ? 1 : 3);
                host.fX.wheel(60 + i, 150, i % 2 ? 1 : -1);
                const float x = static_cast<float>(60 + i);
                if (host.idleUntil([&] { return qrvtest::valueOf(effect, "MouseX") == x; }, 1000))
                    ++moves;
            }
            done.store(true);
            // The effect closes with the host, once the other threads have let go of it.
            while (stopped.load() < 2)
                std::this_thread::yield();
        });
    while (shared.load() == nullptr && !done.load())
        std::this_thread::yield();
    vst24::AEffect* effect = shared.load();
    if (effect == nullptr)
    {
        stopped.store(2);
        gui.join();
        FAIL() << "the editor did not open";
    }
    std::thread reader(
        [&]
        {
            while (!done.load())
            {
                effect->getParameter(effect, 0);
                char text[64] = {};
                dispatch(*effect, vst24::eEff_GetParamDisplay, 0, 0, text);
                void* chunk = nullptr;
                dispatch(*effect, vst24::eEff_GetChunk, 0, 0, &chunk);
            }
            ++stopped;
        });
    std::thread audio(
        [&]
        {
            std::vector<float> left(128), right(128);
            float* outs[2] = {left.data(), right.data()};
            while (!done.load())
                effect->processReplacing(effect, nullptr, outs, 128);
            ++stopped;
        });
    gui.join();
    reader.join();
    audio.join();
    EXPECT_GT(moves.load(), 30);
}

// Closing and reopening moves JUCE's loop from the host's GUI thread to the library's and back, while a
// host thread reads parameters and chunks and the audio thread processes.
TEST_F(EditorThreads, CloseAndReopenHandTheLoopOverWhileOthersReadAndProcess)
{
    qrvtest::EditorHost host;
    vst24::AEffect& effect = host.makeEffect();
    std::atomic<bool> done{false};
    std::thread reader(
        [&]
        {
            while (!done.load())
            {
                char text[64] = {};
                dispatch(effect, vst24::eEff_GetParamDisplay, 0, 0, text);
                void* chunk = nullptr;
                dispatch(effect, vst24::eEff_GetChunk, 0, 0, &chunk);
            }
        });
    std::thread audio(
        [&]
        {
            std::vector<float> left(128), right(128);
            float* outs[2] = {left.data(), right.data()};
            while (!done.load())
                effect.processReplacing(&effect, nullptr, outs, 128);
        });
    int seen = 0;
    for (int round = 0; round < 6; ++round)
    {
        host.openEditor(effect);
        host.fX.move(10 + round, 20);
        const float x = static_cast<float>(10 + round);
        if (host.idleUntil([&] { return qrvtest::valueOf(effect, "MouseX") == x; }, 2000))
            ++seen;
        dispatch(effect, vst24::eEff_EditClose);
        // The library's thread runs the loop (the timer among it) until the next open.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    done.store(true);
    reader.join();
    audio.join();
    EXPECT_EQ(seen, 6);
}

// A host's GUI thread with an editor open waits for a worker that creates effects and closes them: the
// worker makes and deletes each itself, without the GUI thread's idle. Then the GUI thread idles while the
// worker goes on, and the two never act as the message thread at once.
TEST_F(EditorThreads, AWorkerCreatesAndClosesEffectsWhileTheGuiThreadWaitsForItOrIdles)
{
    constexpr int kRounds = 3;
    qrvtest::EditorHost host;
    vst24::AEffect& effect = host.makeEffect();
    host.openEditor(effect);
    std::atomic<int> rounds{0};
    std::atomic<int> made{0};
    std::thread worker(
        [&]
        {
            for (int round = 0; round < kRounds; ++round)
            {
                if (vst24::AEffect* other = createVstEffect(qrvtest::editorTestHost))
                {
                    ++made;
                    dispatch(*other, vst24::eEff_Open);
                    dispatch(*other, vst24::eEff_Close);
                }
                ++rounds;
            }
        });
    // Busy: the GUI thread waits for the worker's first round and runs no idle meanwhile.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rounds.load() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(rounds.load(), 0) << "the worker waited for the GUI thread's idle";
    // The idle lets a worker that did wait go on, so the test ends either way.
    EXPECT_TRUE(host.idleUntil([&] { return rounds.load() == kRounds; }, 60000));
    worker.join();
    EXPECT_EQ(made.load(), kRounds);
    // The GUI thread drives the loop again: input reaches the editor.
    host.fX.move(33, 44);
    EXPECT_TRUE(host.idleUntil([&] { return qrvtest::valueOf(effect, "MouseX") == 33.0f; }));
}

// A worker makes an instance while the GUI thread, with an editor open, waits for it; then the worker
// raises an alert. It made the instance as the message thread, in its turn, but no longer is one: the
// box opens on the GUI thread, in its idle, and not on the worker beside that thread's dispatching.
TEST_F(EditorThreads, AnAlertFromAWorkerAfterItsTurnOpensInTheGuiThreadsIdle)
{
    qrvtest::EditorHost host;
    vst24::AEffect& effect = host.makeEffect();
    host.openEditor(effect);
    const auto boxes = []
    {
        auto* manager = juce::ModalComponentManager::getInstanceWithoutCreating();
        return manager != nullptr ? manager->getNumModalComponents() : 0;
    };
    ASSERT_EQ(boxes(), 0);
    vst24::AEffect* other = nullptr;
    bool shown = false;
    std::thread worker(
        [&]
        {
            other = createVstEffect(qrvtest::editorTestHost);
            shown = ShowAlert("from a worker");
        });
    worker.join();
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(shown);
    EXPECT_EQ(boxes(), 0) << "the box opened on the worker";
    EXPECT_TRUE(host.idleUntil([&] { return boxes() == 1; }));
    for (int i = boxes(); --i >= 0;)
        juce::ModalComponentManager::getInstance()->getModalComponent(i)->exitModalState(1);
    EXPECT_TRUE(host.idleUntil([] { return !IsAlertOpen(); }));
    dispatch(*other, vst24::eEff_Close);
}
} // namespace
