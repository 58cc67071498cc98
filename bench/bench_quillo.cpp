#include "engine/Quillo/cQuilloInstance.h"
#include "tests/quillo/QuilloTestSupport.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
// Range 0: host buffer frames; range 1: MIDI events per buffer (0 with the empty graph).
void BM_InstanceProcess(benchmark::State& ioState)
{
    const int frames = static_cast<int>(ioState.range(0));
    const int events = static_cast<int>(ioState.range(1));
    qrvtest::QuilloRoot domains;
    auto plug = std::make_unique<cQuilloInstance>(nullptr);
    if (events > 0)
    {
        // The tone block is a test type: register it, then wire it as a script would.
        auto* engine = dynamic_cast<cQuilloAudioEngine*>(plug->getEngine());
        qrvtest::registerTestBlocks(*engine);
        Diluculum::LuaValueList results;
        engine->proc("createBlock", {"createBlock", "Tone", "cTestTone", "", "Tone_"}, results);
        engine->proc("connect", {"connect", "inMidi", "Tone.inMidi"}, results);
        engine->proc("connect", {"connect", "Tone.out", "outAudio"}, results);
    }
    plug->prepare(0, 2, 48000, frames);
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    float* outs[2] = {left.data(), right.data()};
    std::vector<cMidiEvent> midi(static_cast<size_t>(events));
    for (int i = 0; i < events; ++i)
    {
        midi[static_cast<size_t>(i)].fTime = i * frames / std::max(events, 1);
        midi[static_cast<size_t>(i)].fStatus = i % 2 ? 0x89 : 0x99;
        midi[static_cast<size_t>(i)].fData1 = static_cast<uint8_t>(36 + i % 12);
        midi[static_cast<size_t>(i)].fData2 = 100;
    }
    for (auto _ : ioState)
        plug->process(frames, 0, nullptr, 2, outs, events, midi.data());
    ioState.SetItemsProcessed(ioState.iterations() * frames);
    // The test block keeps the last block description it was made with: let go of this store's handles before
    // it goes.
    qrvtest::cTestToneBlock::lastSpec() = Block::cBlockSpec();
}
} // namespace

BENCHMARK(BM_InstanceProcess)
    ->Args({1, 0})
    ->Args({64, 0})
    ->Args({512, 0})
    ->Args({4096, 0})
    ->Args({512, 1000})
    ->Args({4096, 1000});
