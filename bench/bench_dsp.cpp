// Cost per sample of the foundation's filters and LFO, on ordinary input and on denormal input
// (which the filters' guard must keep from slowing them down). The "per_sample" counter is the
// time per sample.
#include "platform/common/DspFilters.h"
#include "platform/common/DspModulation.h"
#include "platform/common/Random.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int kBlock = 4096;

std::vector<float> makeInput(bool iDenormal)
{
    OmxRand::srand(7);
    std::vector<float> input(kBlock);
    for (float& x : input)
    {
        const float noise = OmxRand::rand() * (2.0f / 32767.0f) - 1.0f;
        x = iDenormal ? noise * 1.0e-39f : noise;
    }
    return input;
}

void countSamples(benchmark::State& ioState)
{
    ioState.counters["per_sample"] = benchmark::Counter(
        kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Runs iProcess over a block of input per iteration; the input is denormal when the argument is 1.
template <class tProcess> void runFilter(benchmark::State& ioState, tProcess&& iProcess)
{
    const std::vector<float> input = makeInput(ioState.range(0) != 0);
    std::vector<float> output(kBlock);
    for (auto _ : ioState)
    {
        for (int i = 0; i < kBlock; ++i)
            output[i] = iProcess(input[i]);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    countSamples(ioState);
    ioState.SetLabel(ioState.range(0) ? "denormal input" : "normal input");
}

void BM_SvfProcess(benchmark::State& ioState)
{
    cAESvfCoefficients coefficients{-1.0f, 0.0f, -1.0f, 0.0f, 0.0f, 1.0f};
    coefficients.Set(0.05f, 0.7f);
    cAESvfState filter{};
    runFilter(ioState, [&](float iInput) { return filter.Process(coefficients, iInput); });
}
BENCHMARK(BM_SvfProcess)->Arg(0)->Arg(1);

void BM_BiquadTick(benchmark::State& ioState)
{
    cAEBiquadCoefficients coefficients{};
    CalcBiquadCoefficients(coefficients, eBiquadType_PeakingDb, 0.02f, 2.0f, 6.0f);
    cAEBiquadState filter{};
    runFilter(ioState, [&](float iInput) { return filter.Tick(coefficients, iInput); });
}
BENCHMARK(BM_BiquadTick)->Arg(0)->Arg(1);

// The owners' one-pole low-pass step on the coefficient set, with the same guard on its state.
void BM_OnePoleLowPass(benchmark::State& ioState)
{
    cAEOnePoleCoefficients coefficients{-1.0f, 0.5f, 0.0f, 0.0f, 0.0f};
    coefficients.SetFrequency(0.01f);
    float y1 = 0.0f;
    runFilter(ioState,
              [&](float iInput)
              {
                  y1 = OmxDsp::DenormalGuard(coefficients.fOneMinusC * iInput + coefficients.fC * y1);
                  return y1;
              });
}
BENCHMARK(BM_OnePoleLowPass)->Arg(0)->Arg(1);

void BM_LfoTick(benchmark::State& ioState)
{
    std::vector<float> output(kBlock);
    cAELfo lfo{LfoShapeSine, {0.0f, 0.0f}, 0.0f, 0.00123f};
    for (auto _ : ioState)
    {
        for (int i = 0; i < kBlock; ++i)
            output[i] = lfo.Tick();
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    countSamples(ioState);
}
BENCHMARK(BM_LfoTick);

} // namespace
