#include "engine/vedazar/VoiceKernels.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <string>

// The Vedazar voice's per-sample passes over its components on their own,
// fed as a wide window feeds them: nine sounding components an octave apart
// from 68 Hz (the upper ones lose harmonics to the band limit, the top one
// lies past it), padded to two groups of eight, at 48 kHz, with the base
// frequency gliding. Times are per sample of one voice. With wide 0 the
// x86-64 baseline forms run even where the processor has AVX2.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int samplesPerIteration = 4800;

zunor::voice::HarmonicSet harmonicsOf (int count)
{
    zunor::voice::HarmonicSet set;

    for (int m = 0; m < count; ++m)
    {
        const auto index = static_cast<std::size_t> (m);
        set.number[index] = m + 1.0;
        set.amplitude[index] = 1.0f / static_cast<float> (m + 1);
        set.weight[index] = 1.0f;
    }

    set.count = static_cast<std::size_t> (count);
    return set;
}

void BM_VoiceHarmonicSums (benchmark::State& state)
{
    const auto set = harmonicsOf (static_cast<int> (state.range (0)));
    const auto wide = zunor::selectWideVoicePasses (state.range (1) != 0);
    state.SetLabel (wide ? "avx2" : "baseline");

    constexpr std::size_t sounding = 10;
    constexpr std::size_t padded = 16;
    std::array<double, padded> phase {};
    std::array<double, padded> frequency {};
    std::array<float, padded> sums {};
    std::array<double, padded> octaveOf {};

    for (std::size_t k = 0; k < padded; ++k)
        octaveOf[k] = 68.0 * std::exp2 (static_cast<double> (std::min (k, sounding - 1)));

    double glide = 1.0;
    const auto glideStep = std::exp2 (1.0 / (12.0 * sampleRate));
    float total = 0.0f;

    for (auto _ : state)
    {
        for (int i = 0; i < samplesPerIteration; ++i)
        {
            glide = glide > 1.9 ? 1.0 : glide * glideStep;

            for (std::size_t k = 0; k < padded; ++k)
            {
                frequency[k] = octaveOf[k] * glide;
                phase[k] = zunor::voice::wrapPhase (phase[k] + frequency[k] / sampleRate);
            }

            zunor::voice::harmonicSums (sums.data(), phase.data(), frequency.data(), padded, set, 0.46 * sampleRate,
                                        0.06 * sampleRate, wide);
            total += sums[3];
        }

        benchmark::DoNotOptimize (total);
    }

    state.SetItemsProcessed (state.iterations() * samplesPerIteration);
    zunor::selectWideVoicePasses (true);
}

// The held-back frames of a run as the voice hands them over in one call:
// 32 frames of seven sounding components an octave apart from 263 Hz (the
// top one in the band), gliding. Times are per frame. With layout 0 the
// lanes go frame after frame, as the voice lists them, so every group of
// eight spans the octaves; with 1 component after component, so a group
// holds one component of eight frames and takes only its own harmonics.
void BM_VoiceHarmonicSumsHeldBack (benchmark::State& state)
{
    const auto set = harmonicsOf (static_cast<int> (state.range (0)));
    const auto wide = zunor::selectWideVoicePasses (state.range (1) != 0);
    const auto byComponent = state.range (2) != 0;
    state.SetLabel (std::string (wide ? "avx2" : "baseline") + (byComponent ? ", by component" : ", by frame"));

    constexpr std::size_t frames = 32;
    constexpr std::size_t sounding = 7;
    constexpr std::size_t lanes = frames * sounding;
    static_assert (lanes % zunor::voice::harmonicSumLanes == 0);
    std::array<double, lanes> phase {};
    std::array<double, lanes> frequency {};
    std::array<float, lanes> sums {};
    std::array<double, sounding> octaveOf {};

    for (std::size_t k = 0; k < sounding; ++k)
        octaveOf[k] = 263.0 * std::exp2 (static_cast<double> (k));

    double glide = 1.0;
    const auto glideStep = std::exp2 (1.0 / (12.0 * sampleRate));
    const auto periodsPerHertz = static_cast<double> (frames) / sampleRate;
    float total = 0.0f;

    for (auto _ : state)
    {
        for (int i = 0; i < samplesPerIteration; i += static_cast<int> (frames))
        {
            for (std::size_t f = 0; f < frames; ++f)
            {
                glide = glide > 1.9 ? 1.0 : glide * glideStep;

                for (std::size_t k = 0; k < sounding; ++k)
                {
                    const auto at = byComponent ? k * frames + f : f * sounding + k;
                    frequency[at] = octaveOf[k] * glide;
                    phase[at] = zunor::voice::wrapPhase (phase[at] + frequency[at] * periodsPerHertz);
                }
            }

            zunor::voice::harmonicSums (sums.data(), phase.data(), frequency.data(), lanes, set, 0.46 * sampleRate,
                                        0.06 * sampleRate, wide);
            total += sums[3];
        }

        benchmark::DoNotOptimize (total);
    }

    state.SetItemsProcessed (state.iterations() * samplesPerIteration);
    zunor::selectWideVoicePasses (true);
}

void BM_VoiceAdvanceComponents (benchmark::State& state)
{
    const auto wide = zunor::selectWideVoicePasses (state.range (0) != 0);
    state.SetLabel (wide ? "avx2" : "baseline");

    zunor::voice::ComponentDoubles frequency {};
    zunor::voice::ComponentDoubles phase {};
    zunor::voice::ComponentDoubles previous {};
    zunor::voice::ComponentDoubles place {};
    double position = 3.25;
    const auto travel = 1.0 / (8.0 * sampleRate);

    for (auto _ : state)
    {
        for (int i = 0; i < samplesPerIteration; ++i)
        {
            position = position + travel >= 16.0 ? 0.0 : position + travel;

            for (std::size_t k = 0; k < place.size(); ++k)
            {
                const auto x = static_cast<double> (k) + position;
                place[k] = x < 16.0 ? x : x - 16.0;
            }

            const auto fractionOf = zunor::voice::fraction (position);
            const auto base = 2.0 * std::exp2 (fractionOf);
#if ZUNOR_WIDE_KERNELS
            if (wide)
                zunor::voice::advanceComponentsWide (frequency, phase, previous.data(), place, fractionOf, base,
                                                     base / sampleRate);
            else
#endif
                zunor::voice::advanceComponents (frequency, phase, previous.data(), place, fractionOf, base,
                                                 base / sampleRate, true);
        }

        benchmark::DoNotOptimize (phase);
    }

    state.SetItemsProcessed (state.iterations() * samplesPerIteration);
    zunor::selectWideVoicePasses (true);
}
} // namespace

BENCHMARK (BM_VoiceHarmonicSums)->ArgsProduct ({ { 3, 12 }, { 1, 0 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_VoiceHarmonicSumsHeldBack)->ArgsProduct ({ { 3, 12 }, { 1, 0 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_VoiceAdvanceComponents)->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond);
