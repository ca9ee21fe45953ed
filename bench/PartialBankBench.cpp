#include "engine/vedazar/PartialBank.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>

// One voice's worth of partial banks: sixteen octave components of one
// timbre, each asked for one sample per frame as the Vedazar voice asks them,
// with the component frequencies gliding a little every sample. The
// component_load counter is the share of one core that sixteen components of
// the timbre need in real time. With wide 0 the banks run the x86-64 baseline
// kernels even where the processor has AVX2.
namespace
{
constexpr int framesPerIteration = 4800;

void BM_PartialBank (benchmark::State& state)
{
    const auto timbre = static_cast<int> (state.range (0));
    const auto sampleRate = static_cast<double> (state.range (1));
    const auto tilt = static_cast<float> (state.range (2)); // dB per octave; not 0 brings in the powers of the shape
    const auto wide = zunor::selectWidePartialKernels (state.range (3) != 0);

    zunor::ShepardSineTable sine {};
    zunor::PartialTables tables {};
    zunor::fillSineTable (sine);
    zunor::buildPartialTables (tables, sine);

    std::array<zunor::PartialBankState, zunor::shepardComponentCount> banks {};

    for (int k = 0; k < zunor::shepardComponentCount; ++k)
        zunor::resetPartialBank (banks[static_cast<std::size_t> (k)], k, 7419u);

    // Components spread from 27.5 Hz over ten and a half octaves, as a wide
    // window holds them; the upper ones lose partials to the band limit.
    std::array<double, zunor::shepardComponentCount> base {};

    for (int k = 0; k < zunor::shepardComponentCount; ++k)
        base[static_cast<std::size_t> (k)] = 27.5 * std::exp2 (0.7 * k);

    double glide = 1.0;
    const auto glideStep = std::exp2 (1.0 / (12.0 * sampleRate)); // a semitone per second
    std::pair<float, float> sum {};

    for (auto _ : state)
    {
        for (int i = 0; i < framesPerIteration; ++i)
        {
            glide = glide > 1.9 ? 1.0 : glide * glideStep;

            for (int k = 0; k < zunor::shepardComponentCount; ++k)
            {
                const auto index = static_cast<std::size_t> (k);
                const auto out = zunor::renderPartialSample (banks[index], k, timbre, base[index] * glide, sampleRate,
                                                             0.8f, tilt, 0.0f, 0.6f, sine, tables);
                sum.first += out.first;
                sum.second += out.second;
            }
        }

        benchmark::DoNotOptimize (sum);
    }

    const auto audioSeconds = static_cast<double> (state.iterations()) * framesPerIteration / sampleRate;
    state.counters["component_load"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["wide"] = wide ? 1.0 : 0.0;
    zunor::selectWidePartialKernels (true);
}
} // namespace

BENCHMARK (BM_PartialBank)
    ->ArgNames ({ "timbre", "rate", "tilt", "wide" })
    ->ArgsProduct ({ { 6, 7, 8, 9 }, { 48000 }, { 0 }, { 1 } })
    ->ArgsProduct ({ { 7, 8, 9 }, { 96000 }, { 0 }, { 1 } })
    ->Args ({ 9, 48000, -3, 1 })
    ->ArgsProduct ({ { 7, 8, 9 }, { 48000 }, { 0 }, { 0 } })
    ->Unit (benchmark::kMicrosecond)
    ->UseRealTime();
