/*
 * Stress-tests handing audio graphs between threads. Each round, the message thread runs a script
 * through the GUI window that builds a sampler with its own prefix, swaps a filled sample buffer
 * and the audio root in, then idles five times and releases retired roots. Meanwhile an audio
 * thread keeps processing 64-frame stereo blocks, and a forger thread bumps the root's pointer
 * count and the current round's sample pointer count. All three threads share the store, the
 * engine and the two observer handles, and the done flag stops the two workers.
 */
#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/Gui/iQuilloInstance.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "engine/Quillo/cQuilloAudioEngine.h"
#include "midi/MidiEventUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "tests/quillo/QuilloTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qrvtest::EngineInstance;

} // namespace

// The message thread builds, connects and swaps graphs with a sampler on a blob it fills and hands
// over, and idles; the audio thread processes them; a third thread forges both echo counters; midway
// the GUI window is destroyed and built again. Nothing the audio side reads may be freed under it.
TEST(GuiHandOverThreads, SwapsAndSampleDataWhileTheEngineProcessesAndAScriptForgesEchoes)
{
    qrvtest::QuilloRoot domains;
    qrvtest::AlertLog alerts;
    domains.write("app", "GUIBoot.lua", "");
    auto store = Model::createStore(20000);
    Model::findOrCreateFloatObject(store, "PlugWidth", 200.0f);
    Model::findOrCreateFloatObject(store, "PlugHeight", 100.0f);
    for (int i = 0; i < 4; ++i)
    {
        Model::findOrCreateFloatObject(store, ("QuickDebug" + std::to_string(i)).c_str(), 0.0f);
        Model::findOrCreateStringObject(store, ("QuickDebugText" + std::to_string(i)).c_str(), "");
    }
    for (int i = 1; i <= 9; ++i)
        Model::findOrCreateStringObject(store, ("traceText" + std::to_string(i)).c_str(), "");
    auto handleA = store->createObserverHandle(nullptr, false);
    auto handleB = store->createObserverHandle(nullptr, false);
    auto engine = std::make_unique<cQuilloAudioEngine>();
    engine->init(store, handleA, handleB);
    // Matches the audio thread's 64-frame calls with two output buffers.
    engine->prepare(0, 2, 48000, 64);
    EngineInstance instance;
    instance.fEngine = engine.get();
    auto window = std::make_unique<cLuaGGUIWindow>(&instance, store, handleA, handleB);
    const int rootCountId = store->lookupId("AudioRootPtrCount");

    constexpr int kRounds = 40;
    std::atomic<bool> done{false};
    std::atomic<int> forgedRound{0};
    std::thread audio(
        [&]
        {
            std::vector<float> left(64), right(64);
            float* outs[2] = {left.data(), right.data()};
            cMidiEvent note = makeMidiEvent(0, 0x90, 60, 100);
            for (int i = 0; !done; ++i)
                engine->process(64, 0, nullptr, 2, outs, i % 8 == 0 ? 1 : 0, &note);
        });
    std::thread forger(
        [&]
        {
            while (!done)
            {
                store->setFloat(rootCountId, store->getFloat(rootCountId) + 1.0f);
                const int sampleCountId = store->lookupId(
                    ("S" + std::to_string(forgedRound.load()) + "_Slot1_SampleSourcePtrCount").c_str());
                // The lookup can give -1, for instance before round 0's script has run, because
                // forgedRound already reads 0 then; the forger skips that case.
                if (sampleCountId != -1)
                    store->setFloat(sampleCountId, store->getFloat(sampleCountId) + 1.0f);
                std::this_thread::yield();
            }
        });
    for (int round = 0; round < kRounds; ++round)
    {
        const std::string prefix = "S" + std::to_string(round) + "_";
        // Each round has its own prefix, S0_ to S39_. Note number 60 is the note the audio thread
        // sends.
        window->getScript()->doString(
            "proc('createBlock', 'S', 'cBasicSampler', '', '" + prefix +
            "')"
            "proc('connect', 'inMidi', 'S.inMidi') proc('connect', 'S.out', 'outAudio')"
            "cpp:set('" +
            prefix +
            "Slot1_NoteNumber', 60)"
            "local s = proc('createSampleBuffer', 4096, 2) proc('swapWavData', s, '" +
            prefix + "Slot1_SampleSourcePtr') proc('swapAudioRoot')");
        // Set only after the round's script has run, so the forger's lookup names this round's
        // sampler.
        forgedRound = round;
        for (int i = 0; i < 5; ++i)
        {
            window->getPendingWorkCount();
            window->idle();
            engine->releaseRetiredRoots();
            std::this_thread::yield();
        }
        // At round 20 of 40 the window is destroyed, and a new one is built on the same instance,
        // store and handles.
        if (round == kRounds / 2)
        {
            window.reset();
            window = std::make_unique<cLuaGGUIWindow>(&instance, store, handleA, handleB);
        }
    }
    // Both workers are joined before the window and engine are destroyed, so neither touches a
    // freed object. Retired roots are released before the engine is reset.
    done = true;
    audio.join();
    forger.join();
    window.reset();
    engine->releaseRetiredRoots();
    engine.reset();
    EXPECT_GT(store->getFloat(rootCountId), 0.0f);
}
