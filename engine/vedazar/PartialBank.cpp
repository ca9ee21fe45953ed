#include "engine/vedazar/PartialBank.h"

#include <algorithm>

namespace zunor
{
namespace
{
    constexpr int airTimbre = 6;
    constexpr int choirTimbre = 7;
    constexpr int bellTimbre = 8;
    constexpr int stringsTimbre = 9;
    constexpr std::uint64_t shapeInterval = 32;
    constexpr double lnTwoOver1200 = 0.0005776226504666211; // one cent as a natural-log step
    constexpr double pi = 3.14159265358979323846;

    // Bell shimmer rates in cycles per second, 1 / (0.31 i + 1.7).
    constexpr auto shimmerRate = []
    {
        std::array<double, bellPartialCount> rates {};

        for (int i = 0; i < bellPartialCount; ++i)
            rates[static_cast<size_t> (i)] = 1.0 / (0.31 * i + 1.7);

        return rates;
    }();

    std::uint32_t stepNoise (std::uint32_t& state) noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    double unitBipolar (std::uint32_t x) noexcept
    {
        return static_cast<double> (x) * 0x1.0p-31 - 1.0;
    }

    double fraction (double x) noexcept
    {
        return x - std::floor (x);
    }

    double gaussian (double x, double centre, double width) noexcept
    {
        const auto z = (x - centre) / width;
        return std::exp (-0.5 * z * z);
    }

    void shapeBand (PartialBankState& bank, double f0, double fs, float harmonics) noexcept
    {
        const auto fc = f0 > 0.4 * fs ? 0.4 * fs : std::max (f0, 20.0);
        const auto q = 9.0 * harmonics + 0.8;
        const auto g = std::tan (pi * fc / fs);
        const auto a1 = 1.0 / (1.0 + g * (1.0 / q + g));
        const auto a2 = g * a1;
        const auto a3 = g * a2;
        bank.bandCoefficients = { static_cast<float> (a1), static_cast<float> (a2), static_cast<float> (a3) };
        bank.bandGain = static_cast<float> (0.5 * std::sqrt (fs / (fc * q)));
    }

    void shapePartials (PartialBankState& bank, int timbre, double f0, double fs, float harmonics, float tilt,
                        float oddEven, const PartialTables& tables) noexcept
    {
        const double h = harmonics;
        double sumSquares = 0.0;

        for (int i = 0; i < partialCount; ++i)
        {
            const auto n = static_cast<double> (i + 1);
            const auto q = timbre == bellTimbre ? bellRatios[static_cast<size_t> (i % bellPartialCount)] : n;
            auto& amplitude = bank.amplitude[static_cast<size_t> (i)];

            if ((timbre == bellTimbre && i >= bellPartialCount) || q * f0 >= 0.45 * fs)
            {
                amplitude = 0.0f;
                continue;
            }

            double a = 0.0;

            if (timbre == choirTimbre)
            {
                const auto x = n * f0;
                const auto g1 = gaussian (x, 450.0 * h + 350.0, 70.0 * h + 120.0);
                const auto g2 = gaussian (x, 400.0 * h + 850.0, 180.0);
                const auto g3 = gaussian (x, 400.0 * h + 2400.0, 350.0);
                a = (2.4 * g1 + 0.08 + 1.5 * g2 + 0.75 * g3) / tables.formantDivisor[static_cast<size_t> (i)];
            }
            else if (timbre == bellTimbre)
            {
                a = std::pow (0.62 * h + 0.28, static_cast<double> (i));

                if (i == 0)
                    a *= 0.5;
            }
            else
            {
                a = i == 0 ? 1.0 / tables.stringsDivisor[0]
                           : (0.82 * h + 0.18) / tables.stringsDivisor[static_cast<size_t> (i)];

                if (i % 2 == 1)
                    a *= 0.75;
            }

            if (tilt != 0.0f || oddEven != 0.0f)
            {
                const auto s = i == 0 ? 0.0 : (i % 2 == 1 ? 6.0 : -6.0);
                const auto octaves = timbre == bellTimbre ? tables.bellLog2[static_cast<size_t> (i)]
                                                          : tables.partialLog2[static_cast<size_t> (i)];
                a *= std::pow (10.0, (s * oddEven + static_cast<double> (tilt) * octaves) / 20.0);
            }

            a *= std::clamp ((0.45 * fs - q * f0) / (0.07 * fs), 0.0, 1.0);
            amplitude = static_cast<float> (a);
            sumSquares += a * a;
        }

        // Quiet banks are capped rather than raised without limit.
        const auto scale = static_cast<float> (0.8 / std::sqrt (std::max (sumSquares, 0.2)));

        for (auto& amplitude : bank.amplitude)
            amplitude *= scale;
    }

    float bandSample (PartialBankState& bank, std::size_t first, std::size_t second) noexcept
    {
        const auto [a1, a2, a3] = bank.bandCoefficients;
        auto& s1 = bank.bandState[first];
        auto& s2 = bank.bandState[second];
        const auto u = static_cast<float> (unitBipolar (stepNoise (bank.noiseState)));
        const auto e = u - s2;
        const auto band = a2 * e + a1 * s1;
        const auto low = a2 * s1 + s2 + a3 * e;
        s1 = 2.0f * band - s1;
        s2 = 2.0f * low - s2;
        return band * bank.bandGain;
    }

    // The sample loop compiled once per timbre, so the per-partial work carries no timbre tests.
    template <int timbre>
    std::pair<float, float> samplePartials (PartialBankState& bank, int componentIndex, double f0, double fs,
                                            float motion, double clock, const ShepardSineTable& sine,
                                            const std::array<float, partialCount>& pans) noexcept
    {
        constexpr auto count = timbre == bellTimbre ? bellPartialCount : partialCount;
        const auto driftScale = (5.0 * motion + 3.0) * lnTwoOver1200;
        const auto driftOffset = 0.37 * componentIndex;
        const auto perSample = 1.0 / fs;
        const auto fundamentalStep = f0 * perSample;
        const auto seconds = clock * perSample;
        float left = 0.0f;
        float right = 0.0f;
        bool resync = false;

        if constexpr (timbre == stringsTimbre)
        {
            // A jump in the counter or a new rate means the stored drift positions are stale.
            resync = bank.driftNextCounter != bank.sampleCounter || bank.driftRate != fs;

            if (bank.driftRate != fs)
            {
                for (int i = 0; i < count; ++i)
                    bank.driftStep[static_cast<size_t> (i)] = static_cast<double> (sineTableSize) / ((0.19 * i + 4.7) * fs);

                bank.driftRate = fs;
            }

            bank.driftNextCounter = bank.sampleCounter + 1;
        }

        for (int i = 0; i < count; ++i)
        {
            const auto index = static_cast<size_t> (i);
            auto& phase = bank.phase[index];

            if constexpr (timbre == stringsTimbre)
            {
                auto& x = bank.driftPosition[index];
                auto entry = bank.driftEntry[index];

                if (resync)
                {
                    x = static_cast<double> (sineTableSize) * fraction (clock / ((0.19 * i + 4.7) * fs) + driftOffset + 0.13 * i);
                    entry = -1;
                }
                else
                {
                    x += bank.driftStep[index];
                }

                if (! (x >= static_cast<double> (entry) && x < static_cast<double> (entry + 1)))
                {
                    if (! (x < static_cast<double> (sineTableSize)))
                        x = static_cast<double> (sineTableSize) * fraction (x / static_cast<double> (sineTableSize));

                    // As lookupSine: a position outside the table (rounding, NaN) reads entry 0.
                    if (! (x >= 0.0 && x < static_cast<double> (sineTableSize)))
                        x = 0.0;

                    entry = static_cast<std::int32_t> (x);
                    bank.driftEntry[index] = entry;
                    bank.driftBase[index] = sine[static_cast<size_t> (entry)];
                    bank.driftSlope[index] = sine[static_cast<size_t> (entry + 1)] - bank.driftBase[index];
                }

                const auto driftSine = bank.driftBase[index] + static_cast<float> (x - entry) * bank.driftSlope[index];

                // exp(v) to fifth order: a few cents of slow pitch wander per partial.
                const auto v = static_cast<double> (driftSine) * driftScale;
                const auto drift = 1.0 + v * (1.0 + v * (0.5 + v * (1.0 / 6.0 + v * (1.0 / 24.0 + v * (1.0 / 120.0)))));
                phase += static_cast<double> (i + 1) * fundamentalStep * drift;
            }
            else if constexpr (timbre == bellTimbre)
            {
                phase += bellRatios[index] * fundamentalStep;
            }
            else
            {
                phase += static_cast<double> (i + 1) * fundamentalStep;
            }

            phase -= std::floor (phase);

            const auto amplitude = bank.amplitude[index];

            if (amplitude == 0.0f)
                continue;

            if constexpr (timbre == bellTimbre)
            {
                const auto shimmer = 0.7f + 0.3f * lookupSine (sine, seconds * shimmerRate[index] + 0.29 * i);
                const auto y = shimmer * lookupSineOfFraction (sine, phase) * amplitude;
                left += y;
                right += y;
            }
            else if constexpr (timbre == stringsTimbre)
            {
                const auto y = lookupSineOfFraction (sine, phase) * amplitude;
                const auto pan = pans[index];
                left += (1.0f - pan) * y;
                right += (1.0f + pan) * y;
            }
            else
            {
                const auto y = lookupSineOfFraction (sine, phase) * amplitude;
                left += y;
                right += y;
            }
        }

        return { left, right };
    }
} // namespace

void fillSineTable (ShepardSineTable& table) noexcept
{
    for (int i = 0; i <= sineTableSize; ++i)
        table[static_cast<size_t> (i)] = static_cast<float> (std::sin (2.0 * pi * i / sineTableSize));
}

void buildPartialTables (PartialTables& tables, const ShepardSineTable& sine) noexcept
{
    for (int i = 0; i < partialCount; ++i)
    {
        const auto n = static_cast<double> (i + 1);
        const auto index = static_cast<size_t> (i);
        tables.formantDivisor[index] = static_cast<float> (std::pow (n, 0.8));
        tables.stringsDivisor[index] = static_cast<float> (std::pow (n, 1.15));
        tables.partialLog2[index] = static_cast<float> (std::log2 (n));
        tables.bellLog2[index] = static_cast<float> (std::log2 (bellRatios[static_cast<size_t> (i % bellPartialCount)]));
    }

    for (int k = 0; k < shepardComponentCount; ++k)
        for (int i = 0; i < partialCount; ++i)
            tables.partialPan[static_cast<size_t> (k)][static_cast<size_t> (i)] = 0.24f * lookupSine (sine, 0.17 * k + 0.27 * i);
}

void resetPartialBank (PartialBankState& bank, int componentIndex, std::uint32_t seed) noexcept
{
    bank = PartialBankState {};

    auto state = (static_cast<std::uint32_t> (componentIndex + 1) * 2654435769u) ^ seed;
    bank.noiseState = state == 0u ? 1u : state;

    for (auto& phase : bank.phase)
        phase = 0.5 * unitBipolar (stepNoise (bank.noiseState)) + 0.5;
}

std::pair<float, float> renderPartialSample (PartialBankState& bank,
                                             int componentIndex,
                                             int timbre,
                                             double frequency,
                                             double sampleRate,
                                             float harmonics,
                                             float harmonicTilt,
                                             float oddEven,
                                             float motion,
                                             const ShepardSineTable& sine,
                                             const PartialTables& tables) noexcept
{
    if (timbre < airTimbre || timbre > stringsTimbre)
        return { 0.0f, 0.0f };

    const auto f0 = frequency;
    const auto fs = sampleRate;
    const auto c = bank.sampleCounter++;

    if (c % shapeInterval == 0 || timbre != bank.cachedTimbre)
    {
        if (timbre == airTimbre)
            shapeBand (bank, f0, fs, harmonics);
        else
            shapePartials (bank, timbre, f0, fs, harmonics, harmonicTilt, oddEven, tables);
    }

    bank.cachedTimbre = timbre;

    if (timbre == airTimbre)
    {
        const auto left = bandSample (bank, 0, 2);
        const auto right = bandSample (bank, 1, 3);
        const auto limit = static_cast<float> (std::clamp ((0.45 * fs - f0) / (0.05 * fs), 0.0, 1.0));
        return { left * limit, right * limit };
    }

    const auto& pans = tables.partialPan[static_cast<size_t> (std::clamp (componentIndex, 0, shepardComponentCount - 1))];
    const auto clock = static_cast<double> (c + 1);

    if (timbre == bellTimbre)
        return samplePartials<bellTimbre> (bank, componentIndex, f0, fs, motion, clock, sine, pans);

    if (timbre == stringsTimbre)
        return samplePartials<stringsTimbre> (bank, componentIndex, f0, fs, motion, clock, sine, pans);

    return samplePartials<choirTimbre> (bank, componentIndex, f0, fs, motion, clock, sine, pans);
}
} // namespace zunor
