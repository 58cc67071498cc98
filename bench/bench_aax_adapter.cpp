#include "platform/PlugWrap/JUCE/JuceAaxAdapter.h"
#include "platform/PlugWrap/JUCE/JuceMessageThread.h"
#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"
#include "platform/PlugWrap/JUCE/PluginFilter.h"
#include "platform/aax/cHostedAaxEffect.h"
#include "tests/quillo/QuilloTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
constexpr int kFrames = 512;
constexpr double kRate = 48000.0;

const char* const kParams = "SymbolName,Type,Default,HostTextStyle,Set_State,Set_HostExposed\n"
                            "PlugWidth,float,900\nPlugHeight,float,600\n"
                            "OutChannels,float,2,,,\nVol,float,0.5,%,1,1\n";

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
    gPlugInChannelsIn = 2;
    gPlugInChannelsOut = 2;
    aax::cDescriptionCollection collection;
    if (describeAaxEffects(collection) != aax::kResult_Success)
    {
        ioState.SkipWithError("no description");
        return;
    }
    auto effect = std::make_unique<aax::cHostedAaxEffect>(*collection.effect(kAaxEffectId), kRate);
    std::vector<std::vector<float>> channels(4, std::vector<float>(kFrames));
    float* ins[2] = {channels[0].data(), channels[1].data()};
    float* outs[2] = {channels[2].data(), channels[3].data()};
    aax::cMidiPacket note;
    note.fTimeStamp = 100;
    note.fLength = 3;
    note.fData[0] = 0x90;
    note.fData[1] = 40;
    note.fData[2] = 100;
    const std::vector<aax::cMidiPacket> midi = {note};
    effect->render(kFrames, ins, outs, midi);
    effect->reset();
    for (auto _ : ioState)
    {
        effect->render(kFrames, ins, outs, midi);
        benchmark::DoNotOptimize(channels[2][kFrames - 1]);
    }
    ioState.SetItemsProcessed(ioState.iterations() * kFrames);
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
    filter->setPlayConfigDetails(2, 2, kRate, kFrames);
    filter->prepareToPlay(kRate, kFrames);
    juce::AudioBuffer<float> buffer(2, kFrames);
    juce::MidiBuffer midi;
    midi.ensureSize(64);
    const juce::MidiMessage note = juce::MidiMessage::noteOn(1, 40, static_cast<juce::uint8>(100));
    for (auto _ : ioState)
    {
        buffer.clear();
        midi.addEvent(note, 100);
        filter->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getSample(0, kFrames - 1));
    }
    ioState.SetItemsProcessed(ioState.iterations() * kFrames);
    cMessageThread::get().run([&filter] { filter.reset(); });
    cMessageThread::get().effectClosed();
}
} // namespace

BENCHMARK(BM_AaxAdapterRender);
BENCHMARK(BM_ProcessorProcessBlock);
