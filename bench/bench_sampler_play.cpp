// Sampler voices: µs per voice per 64-frame block for compressed stereo voices at 48 kHz streaming long
// generated 44.1 kHz samples (default slot parameters, voice counts 200), RenderBlock at 20, 64 and
// 200 voices, and a block of a kit shaped like the default one with few voices. The counter
// "voices_per_core_at_10pct" is how many such voices fit in a tenth of one core.
#include "platform/audio/KVSampler/cAEOMACSample.h"
#include "platform/audio/KVSampler/cKVSamplerBlock.h"
#include "tests/sampler/FakeStack.h"
#include "tests/sampler/KitTestSupport.h"
#include "tests/sampler/SamplerTestSupport.h"
#include "tools/graphrun/GraphrunSound.h"
#include "tools/graphrun/cGraphRun.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSampleFrames = 44100 * 30; // long enough that no voice ends during a run

const std::string kKit = "OutPortName\nMain\t2\tL\tR\n---\n"
                         "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\n"
                         "Kick\tDrums\tL\tL\tR\n---\nNote\n36\tKick\t036\n";

// A long generated stereo sample, encoded and every cluster loaded, shared by all voices.
struct cCompressedSample
{
    cCompressedSample()
    {
        std::vector<std::vector<float>> signal(2, std::vector<float>(size_t(kSampleFrames)));
        for (int i = 0; i < kSampleFrames; ++i)
        {
            signal[0][size_t(i)] =
                0.5f * std::sin(0.013f * float(i)) * (1.0f - float(i) / float(kSampleFrames));
            signal[1][size_t(i)] =
                0.5f * std::sin(0.017f * float(i) + 1.0f) * (1.0f - float(i) / float(kSampleFrames));
        }
        fEncoded = cOMACEncoder(cOMACEncoderSettings{}).Encode(signal, 44100.0f);
        fStream = std::make_shared<qrvtest::cMemoryStream>(fEncoded.fFile);
        fStream->fRecord = false;
        cAESampleLocation location;
        location.fName = "000036_036_CL_v01a";
        location.fOMACEntry = qrvtest::MemoryEntry("000036_036_CL_v01a.omac", fStream, 0);
        fSample = std::make_unique<cAEOMACSample>(&fManager, location);
        fSample->ChangeUseCount(1);
        cAESampleLoadJob job{1, 0, fSample.get(), 0, kAEToTheEnd};
        fSample->RunLoadJob(job, 0);
    }
    cOMACEncoded fEncoded;
    qrvtest::cFakeManager fManager;
    std::shared_ptr<qrvtest::cMemoryStream> fStream;
    std::unique_ptr<cAEOMACSample> fSample;
};

cCompressedSample& Sample()
{
    static cCompressedSample sample;
    return sample;
}

// The shape of the default kit: 16 kit channels in 12 ports, 12 slots, each position of a slot on a
// main channel and on its stem; the voices play Kick, whose stack has a sample for the close pair only
// (on L and R), so the stems stay silent.
const std::string kWideKit = []
{
    std::string kit = "OutPortName\tNum\tChannels\nMain\t2\tL\tR\n";
    const char* stems[] = {"Kick", "Snare", "HiHat", "Xtra", "Tom1", "Tom2", "Tom3", "Tom4"};
    for (const char* stem : stems)
        kit += std::string(stem) + "\t1\t" + stem + "\n";
    kit += "OH\t2\tOHL\tOHR\nRoom\t2\tRoomL\tRoomR\n---\n"
           "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\tStem_L\tStem_R\n";
    const char* slots[] = {"Kick",  "Snare", "HiHat",  "TomA",  "TomB", "TomC",
                           "Crash", "Ride",  "Splash", "China", "Bell", "Clap"};
    for (int i = 0; i < 12; ++i)
    {
        const std::string stem = stems[i % 8];
        kit += std::string(slots[i]) + "\t" + slots[i] + "\t" + stem + "\tL\tR\t" + stem + "\t" + stem + "\n";
    }
    return kit + "---\nNote\n36\tKick\t036\n";
}();

// A sampler block at 48 kHz with iVoices voices started on the compressed sample.
struct cPlayingBlock
{
    explicit cPlayingBlock(int iVoices, const std::string& iKit = kKit)
    {
        fStore->setFloat(fStore->createObject("SampleRate", 0), float(kRate));
        for (const char* name :
             {"Drums_TotalVoiceCount", "Drums_MinActiveVoiceCount", "Drums_MaxActiveVoiceCount"})
            fStore->setFloat(fStore->createObject(name, 0), 200.0f);
        fStore->setFloat(fStore->createObject("Drums_Kick_KPSelection", 0), 1.0f);
        fStack->fLayer.fAlt[1] = Sample().fSample.get();
        fStack->fCalls.reserve(64);
        fGlobals->fStacks[{1, 36}] = fStack;
        fBlock = std::make_shared<Block::cKVSamplerBlock>(SamplerTest::MakeSpec(fStore, fGlobals, iKit));
        fBlock->prepare(kRate, 64);
        for (int v = 0; v < iVoices; ++v)
        {
            cMidiEvent e;
            e.fStatus = 0x99;
            e.fData1 = 36;
            e.fData2 = uint8_t(1 + v % 127);
            fBlock->GetEngine().HandleMidiEvent(e);
            Pull(); // voices start a block apart, so they read at different places
        }
    }
    void Pull()
    {
        float* buffers[2] = {fLeft, fRight};
        float level = 0;
        fBlock->process(1000, fStamp, 64, 2, buffers, &level);
        fStamp = (fStamp + 64) % (1 << 24);
    }
    std::shared_ptr<Model::iStore> fStore = Model::createStore(4000);
    std::shared_ptr<SamplerTest::cFakeGlobals> fGlobals = std::make_shared<SamplerTest::cFakeGlobals>();
    std::shared_ptr<SamplerTest::cFakeStack> fStack = std::make_shared<SamplerTest::cFakeStack>();
    std::shared_ptr<Block::cKVSamplerBlock> fBlock;
    int fStamp = 0;
    alignas(16) float fLeft[64] = {};
    alignas(16) float fRight[64] = {};
};

void BM_RenderBlock(benchmark::State& state)
{
    const int voices = int(state.range(0));
    cPlayingBlock block(voices);
    for (auto _ : state)
    {
        block.Pull();
        benchmark::DoNotOptimize(block.fLeft[0]);
    }
    const int sounding = block.fBlock->GetEngine().GetVoicePool().CountActiveVoices(true);
    state.counters["voices"] = sounding;
    state.counters["us_per_voice_per_block"] =
        benchmark::Counter(double(state.iterations()) * double(sounding) * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // A block lasts 64 / 48000 s; a tenth of a core holds that share divided by the time per voice.
    state.counters["voices_per_core_at_10pct"] = benchmark::Counter(
        0.1 * 64.0 / kRate * double(sounding) * double(state.iterations()), benchmark::Counter::kIsRate);
}
// 3,000 blocks (4 s): no voice reaches the end of its sample during a run.
BENCHMARK(BM_RenderBlock)->Arg(20)->Arg(64)->Arg(200)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// The fixed cost of a block in a kit of the default kit's shape, with few voices (a groove's usual
// load): the pool's walk, the kit channels' clearing, the slots' queues and the ports' copies.
void BM_WideKitBlock(benchmark::State& state)
{
    cPlayingBlock block(int(state.range(0)), kWideKit);
    // Every port is pulled, as the graph does: Main, the eight stems, then OH and Room.
    alignas(16) float other[2][64] = {};
    float* buffers[2] = {other[0], other[1]};
    for (auto _ : state)
    {
        block.Pull();
        for (int port = 1; port < 11; ++port)
        {
            float level = 0;
            block.fBlock->process(1000 + port, block.fStamp - 64, 64, port < 9 ? 1 : 2, buffers, &level);
        }
        benchmark::DoNotOptimize(block.fLeft[0]);
        benchmark::DoNotOptimize(other[1][0]);
    }
    state.counters["voices"] = block.fBlock->GetEngine().GetVoicePool().CountActiveVoices(true);
}
BENCHMARK(BM_WideKitBlock)->Arg(0)->Arg(4)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The dense groove rendered offline through the graph with the built kit, its heads loaded first (the
// script's "wait-idle"): QRV_SOUND_DIR names the sound folder, QRV_GROOVES_DIR the grooves make_kit wrote
// (for example build/ci/plugin/installData/installData_sound and build/ci/grooves).
void BM_DenseGroove(benchmark::State& state)
{
    const char* sound = std::getenv("QRV_SOUND_DIR");
    const char* grooves = std::getenv("QRV_GROOVES_DIR");
    if (!sound || !grooves)
    {
        state.SkipWithError("set QRV_SOUND_DIR and QRV_GROOVES_DIR");
        return;
    }
    cGraphrunSound globals(sound);
    const std::string dir = grooves;
    cGraphScript script;
    parseGraphScript(readGraphFile(dir + "/dense.graph"), readGraphFile, script);
    const long long frames = std::atoll(readGraphFile(dir + "/dense.frames").c_str());
    const int blocks = int(frames / 64 + 1);
    for (auto _ : state)
    {
        state.PauseTiming();
        const std::vector<std::vector<float>> noInput;
        cGraphRun run(script, script.fRate, noInput, 2, globals.getGlobals());
        run.build();
        std::vector<std::vector<float>> out;
        out.reserve(2);
        state.ResumeTiming();
        run.render(blocks, out);
        benchmark::DoNotOptimize(out[0].data());
    }
    state.counters["x_real_time"] = benchmark::Counter(
        double(blocks) * 64.0 / script.fRate * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DenseGroove)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
