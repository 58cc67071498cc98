/*
 * Times one 512-frame stereo block at 48 kHz in two ways: through the AAX adapter's render call on
 * an effect built from describeAaxEffects, and through the JUCE processor's processBlock alone.
 * Both benchmarks first write a parameter table and a boot script into a fresh content root. Each
 * block carries a note-on at frame 100 and its note-off at 400. Items processed count frames, so
 * the two rates can be compared directly.
 */
#include "platform/PlugWrap/JUCE/JuceAaxAdapter.h"
#include "platform/PlugWrap/JUCE/JuceMessageThread.h"
#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"
#include "platform/PlugWrap/JUCE/PluginFilter.h"
#include "platform/aax/cHostedAaxEffect.h"
#include "tests/plugwrap/aax/AaxTestSupport.h"
#include "tests/quillo/QuilloTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
constexpr int kFrames = 512;
constexpr double kRate = 48000.0;

// A CSV header of six columns, then one row per symbol; the size rows give only the first three
// fields, and Vol is the one row with Set_State and Set_HostExposed set to 1.
const char* const kParams = "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\n"
                            "PlugWidth,float,900\nPlugHeight,float,600\n"
                            "InChannels,float,2,,,\nOutChannels,float,2,,,\nVol,float,0.5,%,1,1\n";

// Called before the effect or filter is made in both benchmarks; the content root stays alive
// until the function returns.
void writeContent(qrvtest::QuilloRoot& ioDomains)
{
    ioDomains.write("app", "Params.csv", kParams);
    ioDomains.write("app", "AudioBoot.lua", qrvtest::kSynthThroughGainBoot);
}

// Through the adapter: the host's render call of one instance, prepared for 512 frames.
void BM_AaxAdapterRender(benchmark::State& ioState)
{
    qrvtest::QuilloRoot domains;
    writeContent(domains);
    aax::cDescriptionCollection collection;
    // Without a description there is no effect to look up, so the benchmark is skipped instead.
    if (describeAaxEffects(collection) != aax::kResult_Success)
    {
        ioState.SkipWithError("no description");
        return;
    }
    auto effect = std::make_unique<aax::cHostedAaxEffect>(*collection.effect(kAaxEffectId), kRate);
    qrvtest::cChannels ins(2, kFrames), outs(2, kFrames);
    const std::vector<aax::cMidiPacket> midi = {qrvtest::aaxPacket(100, 0x90, 40),
                                                qrvtest::aaxPacket(400, 0x80, 40)};
    // One untimed render and a reset let the first render's one-time work run outside the loop,
    // and the timed loop starts from a reset state.
    effect->render(kFrames, ins.fPointers.data(), outs.fPointers.data(), midi);
    effect->reset();
    for (auto _ : ioState)
    {
        effect->render(kFrames, ins.fPointers.data(), outs.fPointers.data(), midi);
        // Reading the last output sample keeps the render from being optimised away.
        benchmark::DoNotOptimize(outs.fData[0][kFrames - 1]);
    }
    ioState.SetItemsProcessed(ioState.iterations() * kFrames);
    // The effect is destroyed here, before the collection and content root it was made from.
    effect.reset();
}

// The processor alone: its processBlock over a framework buffer and MIDI buffer.
void BM_ProcessorProcessBlock(benchmark::State& ioState)
{
    qrvtest::QuilloRoot domains;
    writeContent(domains);
    // Made and deleted on the library's message thread, as the adapters make theirs.
    cMessageThread::get().start();
    std::unique_ptr<JuceWrapFilter> filter;
    cMessageThread::get().run([&filter] { filter = std::make_unique<JuceWrapFilter>(); });
    // The channel layout and rate are set before prepareToPlay, which is given the same rate and
    // block size.
    filter->setPlayConfigDetails(2, 2, kRate, kFrames);
    filter->prepareToPlay(kRate, kFrames);
    juce::AudioBuffer<float> buffer(2, kFrames);
    juce::MidiBuffer midi;
    // Reserves room for event data up front.
    midi.ensureSize(64);
    const juce::MidiMessage note = juce::MidiMessage::noteOn(1, 40, static_cast<juce::uint8>(100));
    const juce::MidiMessage release = juce::MidiMessage::noteOff(1, 40);
    for (auto _ : ioState)
    {
        // Each block starts from a silent buffer.
        buffer.clear();
        midi.addEvent(note, 100);
        midi.addEvent(release, 400);
        filter->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getSample(0, kFrames - 1));
    }
    ioState.SetItemsProcessed(ioState.iterations() * kFrames);
    // The filter is destroyed on the same thread it was made on, and only then is effectClosed
    // called.
    cMessageThread::get().run([&filter] { filter.reset(); });
    cMessageThread::get().effectClosed();
}
} // namespace

BENCHMARK(BM_AaxAdapterRender);
BENCHMARK(BM_ProcessorProcessBlock);
