/*
 * Runs an AAX effect under load from three threads at once and then checks what came out. The
 * audio thread renders while the automating script sends automation to the host. A host thread
 * changes parameters, bypass and transport, reads and restores the state chunk, and resets the
 * instance. The main thread switches offline mode and latency. When all threads stop, the test
 * expects finite output, the last latency, at least one automation set with two gesture events per
 * set, and no alerts.
 */
#include "platform/PlugWrap/JUCE/JuceAaxAdapter.h"

#include "platform/PlugWrap/JUCE/PluginFilter.h"
#include "platform/aax/cHostedAaxEffect.h"

#include "tests/plugwrap/PlugWrapTestSupport.h"
#include "tests/plugwrap/aax/AaxTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

// The AAX adapter's threads: long buffers render on the audio thread while the script's automation goes
// to the host, a host thread sets and reads parameter values, the bypass and the transport, gets and
// restores the state chunk and resets the instance, and the host's message thread sends notifications and
// changes the latency while the library's timers run.
TEST(AaxAdapterThreads, RenderingParameterAndChunkCallsNotificationsAndTimersRunTogether)
{
    qrvtest::QuilloRoot domains;
    qrvtest::AlertLog alerts;
    // The automating script supplies the automation events that the end of the test counts.
    qrvtest::writeAutomatingContent(domains);
    aax::cDescriptionCollection collection;
    ASSERT_EQ(describeAaxEffects(collection), aax::kResult_Success);
    auto effect = std::make_unique<aax::cHostedAaxEffect>(*collection.effect(kAaxEffectId), 48000.0);
    aax::cEffectParameters& parameters = effect->parameters();

    std::atomic<bool> done{false};
    std::atomic<bool> finite{true};
    std::thread audio(
        [&]
        {
            // Each block is 400 frames, and the note-on packet is placed at offset 300 inside it.
            qrvtest::cChannels ins(effect->numInputs(), 400), outs(effect->numOutputs(), 400);
            const std::vector<aax::cMidiPacket> midi = {qrvtest::aaxPacket(300, 0x90, 40)};
            while (!done)
            {
                effect->render(400, ins.fPointers.data(), outs.fPointers.data(), midi);
                // Only the last sample of the first output channel is checked, which keeps the
                // render loop fast.
                if (!std::isfinite(outs.fData[0][399]))
                    finite = false;
            }
        });
    std::thread host(
        [&]
        {
            size_t bytes = 0;
            // The 64 KiB buffer is handed to getChunk as its capacity, and got.fSize then holds
            // the bytes actually written.
            std::vector<uint8_t> chunk(1 << 16);
            for (int round = 0; !done; ++round)
            {
                // The normalised value steps through 0.0, 0.1, up to 0.9 and then repeats.
                parameters.updateParameterNormalisedValue("0", static_cast<double>(round % 10) / 10.0);
                // The host's bypass and transport, which the render reads through its port and queries.
                effect->setBypass(round % 5 == 0);
                aax::cHostTransportState transport = effect->transport().get();
                transport.fTempo = 100.0 + round % 40;
                transport.fPlaying = round % 3 != 0;
                // Each round moves the transport forward a quarter of a quarter note and 400
                // samples; for example, round 8 gives 2 quarter notes and sample 3200.
                transport.fTickPosition = round * aax::kTicksPerQuarterNote / 4;
                transport.fNativeSampleLocation = round * 400;
                effect->transport().set(transport);
                double value = 0;
                parameters.getParameterNormalisedValue("1", value);
                uint32_t size = 0;
                if (parameters.chunkSize(kAaxStateChunk, size) == aax::kResult_Success)
                {
                    aax::cChunk got{kAaxStateChunk, static_cast<uint32_t>(chunk.size()), chunk.data()};
                    if (parameters.getChunk(kAaxStateChunk, got) == aax::kResult_Success)
                    {
                        bytes += got.fSize;
                        // On odd rounds the chunk just read is written back, so reads and restores
                        // overlap with rendering.
                        if (round % 2 == 1)
                            parameters.setChunk(kAaxStateChunk, got);
                    }
                }
                // The host's reset prepares the processor anew between two renders.
                if (round % 50 == 49)
                {
                    EXPECT_EQ(effect->reset(), aax::kResult_Success);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_GT(bytes, 0u);
        });
    std::vector<aax::cAutomationEvent> automation;
    juce::AudioProcessor& processor = *getAaxEffectProcessor(&parameters);
    // The list ends with 64, which exits offline mode. That is why the checks below expect latency
    // 64 and a realtime processor.
    for (int latency : {100, 64, 100, 64})
    {
        parameters.notify(latency == 100 ? aax::kNotification_EnterOfflineMode
                                         : aax::kNotification_ExitOfflineMode,
                          nullptr, 0);
        processor.setLatencySamples(latency);
        // The 200 ms pause gives the audio thread time to produce automation before it is
        // collected.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (const auto& event : effect->controller().takeAutomation())
            automation.push_back(event);
    }
    done = true;
    audio.join();
    host.join();
    // Automation produced between the last collection and the joins is gathered here, so no event
    // is missed.
    for (const auto& event : effect->controller().takeAutomation())
        automation.push_back(event);
    EXPECT_TRUE(finite.load());
    EXPECT_EQ(effect->controller().signalLatency(), 64);
    EXPECT_FALSE(processor.isNonRealtime());
    size_t sets = 0, gestures = 0;
    for (const auto& event : automation)
        (event.fKind == aax::cAutomationEvent::eKind::Set ? sets : gestures) += 1;
    EXPECT_GT(sets, 0u);
    EXPECT_EQ(gestures, 2 * sets);
    // The effect is destroyed before the alert check, so any alert raised during teardown is also
    // caught.
    effect.reset();
    EXPECT_TRUE(alerts.fTexts.empty());
}
