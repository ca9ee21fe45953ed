/*
 * Synthesises stereo sources from a palette, a sample rate and a seed, either as a three-second
 * noise-and-oscillator texture or as a four-second sum of 64 partials over filtered noise.
 * generateDesignedSource picks the way from the generation and the palette. Each way runs on a
 * single random state, so adding, removing or reordering a draw changes everything drawn after it.
 * Both compute in double, fade the ends, and scale the finished buffer by one gain for both
 * channels.
 */
#include "engine/generators/DesignedSources.h"

#include "engine/LayerUtilities.h"
#include "engine/generators/DesignedPalettes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

namespace zunor
{
namespace
{
    constexpr double pi = 3.141592653589793238462643383279;
    constexpr double twoPi = 2.0 * pi;

    // Partials come in detuned pairs, so 64 of them make 32 harmonic steps.
    constexpr int partialCount = 64;

    // Control-rate period of the additive generator's gains and steps.
    constexpr int controlInterval = 32;

    double square (double x) noexcept
    {
        return x * x;
    }

    // The original generator's unit value: the top 24 bits of the new state.
    double drawTop24 (std::uint32_t& state) noexcept
    {
        // The 24-bit integer times 2^-24 covers 0 up to but not including 1.
        return static_cast<double> (stepRandom (state) >> 8) * 0x1.0p-24;
    }

    // The additive generator's unit value: the whole new state.
    double drawFull (std::uint32_t& state) noexcept
    {
        return static_cast<double> (stepRandom (state)) * 0x1.0p-32;
    }

    // Frequency ratio of an interval in cents: 1200 gives 2, -1200 gives 0.5 and 0 gives 1.
    double cents (double amount) noexcept
    {
        return std::exp2 (amount / 1200.0);
    }

    // setSize does not clear the new samples here; both generators write every sample of both
    // channels.
    SourceAudio makeStereoSource (double rate, int length, const juce::String& name)
    {
        SourceAudio source;
        source.buffer.setSize (2, length);
        source.sampleRate = rate;
        source.sourceName = name;
        return source;
    }

    // Takes the largest magnitude over all channels together, so a gain derived from it keeps the
    // stereo balance.
    double peakOf (const juce::AudioBuffer<float>& buffer) noexcept
    {
        double peak = 0.0;

        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const auto* data = buffer.getReadPointer (c);

            for (int n = 0; n < buffer.getNumSamples(); ++n)
                peak = std::max (peak, std::abs (static_cast<double> (data[n])));
        }

        return peak;
    }

    // Pools the samples of all channels into one mean; an empty buffer returns 0 instead of
    // dividing by zero.
    double rmsOf (const juce::AudioBuffer<float>& buffer) noexcept
    {
        const auto count = static_cast<double> (buffer.getNumChannels()) * buffer.getNumSamples();

        if (count <= 0.0)
            return 0.0;

        double sum = 0.0;

        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const auto* data = buffer.getReadPointer (c);

            for (int n = 0; n < buffer.getNumSamples(); ++n)
                sum += square (static_cast<double> (data[n]));
        }

        return std::sqrt (sum / count);
    }

    void scaleBuffer (juce::AudioBuffer<float>& buffer, double gain) noexcept
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            auto* data = buffer.getWritePointer (c);

            for (int n = 0; n < buffer.getNumSamples(); ++n)
                data[n] = static_cast<float> (static_cast<double> (data[n]) * gain);
        }
    }

    //==========================================================================
    // The noise-and-oscillator generator of generations 0 and 1.

    struct OriginalChannel
    {
        // Two one-pole low-passes fed by the same noise, lp1 at 180 Hz and lp2 at 2100 Hz, so that
        // lp2 - lp1 is roughly the band between them.
        double lp1 = 0.0;
        double lp2 = 0.0;
        // Decaying level of the ember palette's random impulses.
        double crackle = 0.0;
    };

    // Alloy and Glass ring with a few inharmonic partials; those above
    // 0.43 x rate are left out.
    struct OriginalPartials
    {
        // The number k behind each slot; the level, the starting phase and the right channel's
        // phase offset are all worked out from it.
        std::array<int, 14> index {};
        std::array<double, 14> hz {};
        // Rewritten for every sample, before the channel loop reads it.
        std::array<double, 14> level {};
        int count = 0;
    };

    // Frequencies rise with k, so only the top ones drop out. At 8000 Hz the limit is 3440 Hz:
    // alloy keeps k = 10 at about 3378 Hz and loses k = 11 at about 3819 Hz. Palettes other than
    // alloy and glass get a count of 0, which turns the partial loops into no-ops.
    OriginalPartials originalPartials (DesignedPalette palette, double rate) noexcept
    {
        OriginalPartials partials;
        const int available = palette == DesignedPalette::alloy ? 14 : (palette == DesignedPalette::glass ? 9 : 0);

        for (int k = 0; k < available; ++k)
        {
            const double kk = k;
            const double hz = palette == DesignedPalette::alloy ? (0.083 * kk * kk + 1.73 * kk + 1.0) * 127.0
                                                                : (0.116 * kk * kk + 0.71 * kk + 1.0) * 431.0;

            if (hz > 0.43 * rate)
                continue;

            const auto slot = static_cast<std::size_t> (partials.count++);
            partials.index[slot] = k;
            partials.hz[slot] = hz;
        }

        return partials;
    }

    // Expects a palette index from 0 to 5, which generateDesignedSource ensures. A rate outside
    // 8000 to 192000 Hz becomes 48000 rather than the nearest limit, unlike in the additive
    // generator: 200000 gives 48000 here and 192000 there.
    SourceAudio generateOriginalTexture (int paletteIndex, double requestedRate, std::uint32_t seed)
    {
        const auto palette = static_cast<DesignedPalette> (paletteIndex);
        const bool rateUsable = std::isfinite (requestedRate) && requestedRate >= 8000.0 && requestedRate <= 192000.0;
        const double rate = rateUsable ? requestedRate : 48000.0;
        const auto length = static_cast<int> (rate * 3.0);
        auto source = makeStereoSource (rate, length, designedPaletteNames (paletteIndex).originalName);

        auto state = designedSourceRandomState (paletteIndex, seed, 2477097371u);
        std::array<double, 18> phases {};

        // All 18 phases are drawn whatever the palette uses, so the noise starts at the same point
        // in the random sequence for each of them.
        for (auto& phase : phases)
            phase = drawTop24 (state) * twoPi;

        // One-pole coefficients derived from a cutoff in Hz, so the noise keeps its colour at
        // every sample rate.
        const double lowCoefficient = 1.0 - std::exp (-twoPi * 180.0 / rate);
        const double highCoefficient = 1.0 - std::exp (-twoPi * 2100.0 / rate);
        // Dividing by the rate makes this a chance per sample, about 140 crackles a second in each
        // channel at any rate; the decay below falls to 1/e in 1.6 ms.
        const double crackleChance = 140.0 / rate;
        const double crackleDecay = std::exp (-1.0 / (0.0016 * rate));

        auto partials = originalPartials (palette, rate);
        std::array<OriginalChannel, 2> channels {};
        std::array<float*, 2> out { source.buffer.getWritePointer (0), source.buffer.getWritePointer (1) };

        for (int n = 0; n < length; ++n)
        {
            const double t = n / rate;
            // Slow swing between 0 and 1 with a period of about 3.6 seconds. It sets the noise
            // level of alloy and glass and the modulation depth of circuit.
            const double e1 = 0.5 + 0.5 * std::sin (1.73 * t + 0.4);
            // Fades in over 25 ms and out over the last 50 ms; the first sample is 0.
            const double envelope = std::max (std::min ({ 1.0, t / 0.025, (3.0 - t) / 0.05 }), 0.0);

            // The partial levels do not depend on the channel.
            for (int i = 0; i < partials.count; ++i)
            {
                const auto slot = static_cast<std::size_t> (i);
                const double k = partials.index[slot];

                // Alloy partials swell between 0.28 and 1, each k a little out of step with the
                // next. Glass partials are struck again every 0.89 seconds, staggered by 0.13
                // seconds per k, and die away faster as k rises.
                if (palette == DesignedPalette::alloy)
                    partials.level[slot] = 0.28 + 0.72 * square (std::sin (pi * (0.077 * k + 0.67 * t)));
                else
                    partials.level[slot] = std::exp (-std::fmod (0.13 * k + t, 0.89) * (0.6 * k + 2.0));
            }

            // The sines that do not depend on the channel, once for both.
            std::array<double, 2> shared {};

            // The right channel differs from the left through its noise and the small phase
            // offsets in c, which is why these sines can be computed once.
            switch (palette)
            {
                case DesignedPalette::breath:
                    shared = { std::sin (twoPi * 2.1 * t), std::sin (twoPi * 263.0 * t + phases[0]) };
                    break;

                case DesignedPalette::circuit:
                    shared = { std::sin (twoPi * 73.0 * t + phases[0]),
                               std::sin (phases[3] + 1.5 * std::sin (twoPi * 131.0 * t) + twoPi * 587.0 * t) };
                    break;

                case DesignedPalette::undertow:
                    shared = { std::sin (phases[1] + 0.7 * std::sin (2.3 * t) + twoPi * 96.1 * t),
                               std::sin (phases[2] + twoPi * 193.7 * t) };
                    break;

                case DesignedPalette::alloy:
                case DesignedPalette::glass:
                case DesignedPalette::ember:
                case DesignedPalette::helix:
                case DesignedPalette::reactor:
                case DesignedPalette::choir:
                case DesignedPalette::bowed:
                case DesignedPalette::fracture:
                case DesignedPalette::prism:
                    break;
            }

            for (int c = 0; c < 2; ++c)
            {
                auto& channel = channels[static_cast<std::size_t> (c)];
                // White noise from -1 to 1, drawn for the left channel and then the right, so the
                // two channels never share a draw.
                const double w = drawTop24 (state) * 2.0 - 1.0;
                channel.lp1 += lowCoefficient * (w - channel.lp1);
                channel.lp2 += highCoefficient * (w - channel.lp2);

                double h = 0.0;

                switch (palette)
                {
                    case DesignedPalette::alloy:
                    case DesignedPalette::glass:
                    {
                        for (int i = 0; i < partials.count; ++i)
                        {
                            const auto slot = static_cast<std::size_t> (i);
                            const int k = partials.index[slot];
                            // The offset 0.083 * k applies only to the right channel and grows
                            // with k, which spreads the higher partials more widely; dividing by k
                            // + 2 makes them quieter.
                            h += partials.level[slot]
                                 * std::sin (twoPi * partials.hz[slot] * t + phases[static_cast<std::size_t> (k)] + 0.083 * k * c)
                                 / (k + 2);
                        }

                        const double noiseShare = palette == DesignedPalette::alloy ? 0.46 : 0.08;
                        h += noiseShare * e1 * (channel.lp2 - channel.lp1);
                        break;
                    }

                    case DesignedPalette::breath:
                        h = (0.9 + 0.3 * shared[0]) * (channel.lp2 - 0.6 * channel.lp1) + 0.04 * shared[1];
                        break;

                    case DesignedPalette::circuit:
                        // Frequency modulation in phase form: the 73 Hz sine shifts the 294 Hz one
                        // by 2 to 6 radians as e1 moves. The last term, w - lp2, is the part of
                        // the noise above the upper cutoff.
                        h = 0.38 * std::sin (shared[0] * (2.0 + 4.0 * e1) + twoPi * 294.0 * t + 0.21 * c)
                            + 0.17 * shared[1] + 0.045 * (w - channel.lp2);
                        break;

                    case DesignedPalette::ember:
                    {
                        // This draw is made on every sample, the one for the strength only on a
                        // hit, so the crackles themselves shift the later random sequence.
                        const double u = drawTop24 (state);

                        if (crackleChance > u)
                            channel.crackle += (2.0 * drawTop24 (state) - 1.0) * 0.6;

                        // The decay also applies to the sample in which an impulse lands, so the
                        // order of these two steps affects the level.
                        channel.crackle *= crackleDecay;
                        h = 0.36 * (channel.lp2 - channel.lp1) + channel.crackle + 0.5 * channel.lp1;
                        break;
                    }

                    case DesignedPalette::undertow:
                        h = 0.35 * std::sin (0.08 * c + twoPi * 63.0 * t + phases[0]) + 0.17 * shared[0] + 0.06 * shared[1]
                            + 1.6 * channel.lp1;
                        break;

                    // The later palettes have no recipe in this generator and would leave h at 0;
                    // generateDesignedSource sends them to the additive one.
                    case DesignedPalette::helix:
                    case DesignedPalette::reactor:
                    case DesignedPalette::choir:
                    case DesignedPalette::bowed:
                    case DesignedPalette::fracture:
                    case DesignedPalette::prism:
                        break;
                }

                out[static_cast<std::size_t> (c)][n] = static_cast<float> (envelope * h);
            }
        }

        const double peak = peakOf (source.buffer);

        // Brings the loudest sample to 0.7. An all-zero buffer is left alone, as the gain would be
        // infinite.
        if (peak > 0.0)
            scaleBuffer (source.buffer, 0.7 / peak);

        return source;
    }

    //==========================================================================
    // The 64-partial additive generator.

    double baseFrequency (DesignedPalette palette) noexcept
    {
        // This value reaches the sound through drawnHz, which undertow, helix, reactor and choir
        // use in shapePartial. The other cases there carry their own frequencies, so retuning
        // those palettes means changing the constants in shapePartial.
        switch (palette)
        {
            case DesignedPalette::undertow: return 49.0;
            case DesignedPalette::reactor: return 73.416;
            case DesignedPalette::choir: return 146.832;
            case DesignedPalette::bowed: return 110.0;
            case DesignedPalette::prism: return 220.0;
            case DesignedPalette::alloy:
            case DesignedPalette::breath:
            case DesignedPalette::circuit:
            case DesignedPalette::glass:
            case DesignedPalette::ember:
            case DesignedPalette::helix:
            case DesignedPalette::fracture:
                break;
        }

        return 98.0;
    }

    // Bell curve over frequency: 1 at the centre and about 0.61 one width away on either side.
    double formant (double hz, double centre, double width) noexcept
    {
        return std::exp (-0.5 * square ((hz - centre) / width));
    }

    struct PartialShape
    {
        double hz;
        double amplitude;
    };

    // h counts harmonic pairs from 0, u is the harmonic number h + 1 and side
    // is +1 or -1 for the two partials of a pair.
    PartialShape shapePartial (DesignedPalette palette, double drawnHz, int h, int u, double side) noexcept
    {
        const double hh = h;
        const double uu = u;

        switch (palette)
        {
            // The quadratic in h makes the series inharmonic: h = 1 lies at 2.398 times 113 Hz,
            // about 271 Hz. The two partials of a pair sit 4 cents to either side, so they beat
            // against each other.
            case DesignedPalette::alloy:
                return { cents (4.0 * side) * (1.0 + 1.37 * hh + 0.028 * hh * hh) * 113.0, 1.0 / std::pow (uu, 0.95) };

            // The partials are faint because the noise mix in generateDesignedSourceV3 carries
            // this palette.
            case DesignedPalette::breath:
                return { (1.0 + 0.0017 * side) * 173.0 * uu, 0.08 / std::pow (uu, 1.4) };

            // Every third harmonic is exact and at full weight, while the others are shifted up
            // and weakened to 0.45. With u = 3 the centre is about 440.5 Hz; with u = 4 it is
            // 4.137 times 146.832, about 607.4 Hz.
            case DesignedPalette::circuit:
                return { cents (5.0 * side) * (uu + 0.137 * (u % 3)) * 146.832,
                         (u % 3 == 0 ? 1.0 : 0.45) / std::pow (uu, 0.88) };

            case DesignedPalette::glass:
                return { (1.0 + 1.17 * hh + 0.07 * hh * hh) * 261.626 * (1.0 + 0.0007 * side), 1.0 / std::pow (uu, 1.15) };

            case DesignedPalette::ember:
                return { (1.0 + 0.003 * side) * 82.407 * uu, 0.4 / std::pow (uu, 0.95) };

            case DesignedPalette::undertow:
                return { drawnHz, 1.0 / std::pow (uu, 1.6) };

            case DesignedPalette::helix:
                return { drawnHz, 1.0 / std::pow (uu, 1.03) };

            // The 12 cents add to the 3 to 11 already in drawnHz with the same sign, so each
            // partial ends up 15 to 23 cents off its harmonic. Even harmonics get half the weight.
            case DesignedPalette::reactor:
                return { drawnHz * cents (12.0 * side), (u % 2 == 1 ? 1.0 : 0.5) / std::pow (uu, 0.82) };

            // The weight depends on the frequency in Hz, not on the harmonic number, so the three
            // vowel peaks stay in place if the base changes. The 0.15 keeps harmonics between the
            // peaks audible.
            case DesignedPalette::choir:
                return { drawnHz,
                         (0.15 + 1.7 * formant (drawnHz, 650.0, 170.0) + 1.4 * formant (drawnHz, 1200.0, 220.0)
                          + 0.8 * formant (drawnHz, 2600.0, 400.0))
                             / std::pow (uu, 0.85) };

            case DesignedPalette::bowed:
                return { cents (4.0 * side) * (1.0 + 1.37 * hh + 0.028 * hh * hh) * 87.0, 1.0 / std::pow (uu, 0.95) };

            case DesignedPalette::fracture:
                return { (uu + 0.19 * (u % 4)) * 196.0 * (1.0 + 0.002 * side), 0.8 / std::pow (uu, 0.78) };

            // Steps through a four-note chord, moving up as u / 4 grows by whole numbers. With u =
            // 1 the centre is 1.5 * 220 = 330 Hz; with u = 4 the ratio wraps to 1 and the
            // multiplier becomes 2, giving 440 Hz.
            case DesignedPalette::prism:
            {
                constexpr std::array<double, 4> ratios { 1.0, 1.5, 2.0, 2.5 };
                return { cents (7.0 * side) * ratios[static_cast<std::size_t> (u % 4)] * 220.0 * (u / 4 + 1),
                         1.0 / std::pow (uu, 1.08) };
            }
        }

        // Reached only by a value outside the enumeration, which becomes a silent partial.
        return { drawnHz, 0.0 };
    }

    // Struct of arrays so the per-sample rotation stays a tight loop.
    struct AdditivePartials
    {
        // re and im hold each oscillator as a point on the unit circle; im is the sine that is
        // heard.
        std::array<double, partialCount> re {};
        std::array<double, partialCount> im {};
        // Cosine and sine of the angle per sample; multiplying by them advances an oscillator
        // without calling a sine function.
        std::array<double, partialCount> stepRe {};
        std::array<double, partialCount> stepIm {};
        // The undrifted angle per sample, kept so that each control update starts from it rather
        // than from the last drifted step.
        std::array<double, partialCount> step {};
        // level is fixed at set-up; gain is level times the current movement and holds for one
        // control interval.
        std::array<double, partialCount> level {};
        std::array<double, partialCount> gain {};
        // The two weights of a partial add up to 2, so panning moves it without changing that sum.
        std::array<double, partialCount> leftWeight {};
        std::array<double, partialCount> rightWeight {};
        std::array<double, partialCount> tremoloRate {};
        std::array<double, partialCount> tremoloPhase {};
    };

    // Draws five values per partial in a fixed order: detune, phase, pan, tremolo rate and tremolo
    // phase. That makes 320 draws before the first noise sample, even for palettes that ignore
    // some of them.
    void setUpPartials (AdditivePartials& partials, DesignedPalette palette, double rate, bool current, std::uint32_t& state) noexcept
    {
        const double base = baseFrequency (palette);
        // From generation 3 on, all palettes but breath and undertow get the broad emphasis
        // applied below.
        const bool shapedByBand = current && palette != DesignedPalette::breath && palette != DesignedPalette::undertow;

        for (int i = 0; i < partialCount; ++i)
        {
            const auto j = static_cast<std::size_t> (i);
            const int h = i / 2;
            const int u = h + 1;
            // Even indices are the flat, left-leaning partials of each pair and odd indices the
            // sharp, right-leaning ones.
            const double side = (i % 2 == 1) ? 1.0 : -1.0;

            const double drawnHz = cents (side * (3.0 + 8.0 * drawFull (state))) * base * u;
            auto [hz, amplitude] = shapePartial (palette, drawnHz, h, u, side);

            // A bell curve measured in octaves around 1800 Hz: the factor is 1.35 at the centre
            // and sinks towards 0.8 far away. The 20 Hz floor keeps the logarithm finite.
            if (shapedByBand)
                amplitude *= 0.8 + 0.55 * std::exp (-0.5 * square (std::log2 (std::max (hz, 20.0) / 1800.0) / 1.65));

            // Silences a partial that is too close to half the sample rate to be rendered well.
            // The loop still goes on to its remaining draws, so the later partials and the noise
            // get the same random values at every rate.
            if (hz > 0.4 * rate)
                amplitude = 0.0;

            const double phase = twoPi * drawFull (state);
            partials.re[j] = std::cos (phase);
            partials.im[j] = std::sin (phase);
            partials.step[j] = twoPi * hz / rate;
            partials.stepRe[j] = std::cos (partials.step[j]);
            partials.stepIm[j] = std::sin (partials.step[j]);

            // The pan's size lies between 0.2 and 0.85, so no partial is centred and none is
            // wholly on one side.
            const double pan = side * (0.2 + 0.65 * drawFull (state));
            partials.leftWeight[j] = 1.0 - pan;
            partials.rightWeight[j] = 1.0 + pan;
            partials.tremoloRate[j] = 0.13 + 0.8 * drawFull (state);
            partials.tremoloPhase[j] = twoPi * drawFull (state);
            partials.level[j] = 0.17 * amplitude;
        }
    }

    // Gains (and, from generation 3, slowly drifting steps) held for the
    // next control interval.
    void updatePartialControls (AdditivePartials& partials, DesignedPalette palette, bool current, double t) noexcept
    {
        const double tt = twoPi * t;

        for (int i = 0; i < partialCount; ++i)
        {
            const auto j = static_cast<std::size_t> (i);
            const double jj = i;
            const double q = partials.tremoloRate[j];
            const double psi = partials.tremoloPhase[j];

            if (current)
            {
                // At most 5.3 cents either way: a slow wander plus a small 4.7 Hz vibrato. Only
                // the step changes, while re and im carry on, so the waveform stays continuous
                // across intervals.
                const double drift = 4.5 * std::sin (tt * (0.07 + 0.09 * q) + psi) + 0.8 * std::sin (4.7 * tt + psi);
                const double step = partials.step[j] * cents (drift);
                partials.stepRe[j] = std::cos (step);
                partials.stepIm[j] = std::sin (step);
            }

            double level = 0.0;

            if (palette == DesignedPalette::glass)
            {
                // Seconds since the partial's last strike. Strikes repeat every 1.4 seconds or
                // slightly more for higher partials, which lets them drift apart. The factor with
                // -200 is an attack of about 5 ms that starts each strike from zero.
                const double p = std::fmod (t + 0.137 * jj, 1.4 + 0.007 * jj);
                level = (1.0 - std::exp (-200.0 * p)) * std::exp (-p * (0.07 * jj + 1.8));
            }
            else if (palette == DesignedPalette::fracture)
            {
                // One pulse per cycle, at one of seven rates from 2.3 to 4.16 Hz. Raising it to
                // the fifth power below narrows it into a tick, and 0.12 remains between ticks.
                const double tick = std::max (std::sin (pi * std::fmod (((i % 7) * 0.31 + 2.3) * t + 0.11 * jj, 1.0)), 0.0);
                const double tick2 = tick * tick;
                level = 0.12 + 0.88 * tick2 * tick2 * tick;
            }
            else
            {
                // Plain tremolo between 0.56 and 1 at the partial's own rate.
                level = 0.78 + 0.22 * std::sin (tt * q + psi);
            }

            // The whole sum is one factor between 0.46 and 1.18. Its first sine runs as a wave
            // across the partial numbers, the second moves each partial by itself.
            if (current)
                level *= 0.82 + 0.18 * std::sin (0.19 * jj + 0.29 * tt) + 0.18 * std::sin ((0.11 + 0.003 * jj) * tt + psi);

            // Written from level each time, so the movement never accumulates from one interval to
            // the next.
            partials.gain[j] = partials.level[j] * level;
        }
    }

    // The partials' sums over one control interval, during which their gains
    // and steps hold. The rotations go sample by sample through the partials,
    // two partials to a pair of lanes; the sums then go partial by partial
    // through the samples, two samples to a pair, so that each sample's sums,
    // added in partial order from 0 as one sample's loop would add them, no
    // longer wait on one another. Every lane makes one scalar step's
    // products and sums, so the values are that loop's to the bit.
    using LanePair = double __attribute__ ((vector_size (16)));

    // Copying through memcpy is needed because the arrays of double promise only the alignment of
    // a double, not the 16 bytes of a pair.
    inline LanePair loadPair (const double* source) noexcept
    {
        LanePair v;
        std::memcpy (&v, source, sizeof (v));
        return v;
    }

    inline void storePair (double* destination, LanePair v) noexcept
    {
        std::memcpy (destination, &v, sizeof (v));
    }

    struct AdditiveInterval
    {
        // One row per partial, so that the second pass of sumPartials walks through neighbouring
        // samples.
        std::array<std::array<double, controlInterval>, partialCount> values {};
        std::array<double, controlInterval> left {};
        std::array<double, controlInterval> right {};
    };

    // With an odd partial count the pair loop would run past the arrays; with an odd interval the
    // rounding up to whole pairs could.
    static_assert (partialCount % 2 == 0 && controlInterval % 2 == 0, "the partials and the samples go in pairs");

    void sumPartials (AdditivePartials& partials, AdditiveInterval& interval, int count) noexcept
    {
        const auto samples = static_cast<std::size_t> (count);

        // Samples have to be the outer loop here, as each rotation starts from the result of the
        // previous one.
        for (std::size_t m = 0; m < samples; ++m)
        {
            for (std::size_t j = 0; j < static_cast<std::size_t> (partialCount); j += 2)
            {
                const auto re = loadPair (&partials.re[j]);
                const auto im = loadPair (&partials.im[j]);
                const auto stepRe = loadPair (&partials.stepRe[j]);
                const auto stepIm = loadPair (&partials.stepIm[j]);
                // Read before the rotation, so the first sample sounds at the phase drawn in
                // setUpPartials.
                const auto v = loadPair (&partials.gain[j]) * im;
                interval.values[j][m] = v[0];
                interval.values[j + 1][m] = v[1];
                // A complex multiplication by the step. Both lines use the re and im loaded above,
                // so storing the new re first does not disturb the new im.
                storePair (&partials.re[j], re * stepRe - im * stepIm);
                storePair (&partials.im[j], re * stepIm + im * stepRe);
            }
        }

        // An odd count leaves its last pair's second lane unused.
        const auto pairs = (samples + 1) / 2;
        // Fresh sums for each call. A count of 5 uses three pairs; the sixth sample then holds a
        // meaningless value, which the caller must not read.
        std::array<LanePair, controlInterval / 2> left {}, right {};

        for (std::size_t j = 0; j < static_cast<std::size_t> (partialCount); ++j)
        {
            const auto* v = interval.values[j].data();
            const LanePair leftWeight { partials.leftWeight[j], partials.leftWeight[j] };
            const LanePair rightWeight { partials.rightWeight[j], partials.rightWeight[j] };

            for (std::size_t q = 0; q < pairs; ++q)
            {
                const auto values = loadPair (v + 2 * q);
                left[q] += values * leftWeight;
                right[q] += values * rightWeight;
            }
        }

        for (std::size_t q = 0; q < pairs; ++q)
        {
            storePair (&interval.left[2 * q], left[q]);
            storePair (&interval.right[2 * q], right[q]);
        }
    }

    struct AdditiveChannel
    {
        // One-pole low-passes of the channel's noise at 180, 2300 and 9500 Hz; their differences
        // give the bands that the palettes mix.
        double x1 = 0.0;
        double x2 = 0.0;
        double x3 = 0.0;
        double crackle = 0.0;
        // The previous input and output of the filter that removes constant offset; the output is
        // kept before the envelope.
        double lastInput = 0.0;
        double lastOutput = 0.0;
    };

    juce::String additiveProvenance (const char* paletteName, std::uint32_t seed, bool current)
    {
        // The juce::var below takes shared ownership of the object and frees it, so it must not be
        // deleted here.
        auto* object = new juce::DynamicObject();
        object->setProperty ("type", "original-procedural-synthesis");
        object->setProperty ("generator", current ? "zunor-source-3" : "zunor-source-2");
        object->setProperty ("palette", paletteName);
        // Widened to 64 bits so that seeds above 2147483647 are not written as negative numbers.
        object->setProperty ("seed", static_cast<juce::int64> (seed));
        return juce::JSON::toString (juce::var (object), true, 15);
    }
} // namespace

SourceAudio generateDesignedSource (int palette, double sampleRate, std::uint32_t seed, int generation)
{
    // The original generator serves only generations below 2 with the first six palettes. Palette
    // 7 at generation 0 therefore still comes from the additive one, and a negative palette at
    // generation 0 becomes palette 0.
    if (generation >= 2 || palette >= originalDesignedPaletteCount)
        return generateDesignedSourceV3 (palette, sampleRate, seed, generation);

    return generateOriginalTexture (std::max (palette, 0), sampleRate, seed);
}

// Despite its name it also serves earlier generations: below 3 the drift, the extra level movement
// and the band emphasis are off, and the provenance names a different generator.
SourceAudio generateDesignedSourceV3 (int palette, double sampleRate, std::uint32_t seed, int generation)
{
    const int paletteIndex = std::clamp (palette, 0, designedPaletteCount - 1);
    const auto kind = static_cast<DesignedPalette> (paletteIndex);
    // NaN and infinity become 48000, while a finite rate is moved to the nearer limit.
    const double rate = std::isfinite (sampleRate) ? std::clamp (sampleRate, 8000.0, 192000.0) : 48000.0;
    const bool current = generation >= 3;
    const auto& names = designedPaletteNames (paletteIndex);

    const auto length = static_cast<int> (rate * 4.0);
    auto source = makeStereoSource (rate, length, juce::String (names.name) + " / " + names.description);
    source.provenanceJson = additiveProvenance (names.name, seed, current);

    auto state = designedSourceRandomState (paletteIndex, seed, 7419u);
    AdditivePartials partials;
    // Must run before the sample loop, since the noise continues from the random state it leaves
    // behind.
    setUpPartials (partials, kind, rate, current, state);

    const double k1 = 1.0 - std::exp (-twoPi * 180.0 / rate);
    const double k2 = 1.0 - std::exp (-twoPi * 2300.0 / rate);
    const double k3 = 1.0 - std::exp (-twoPi * 9500.0 / rate);
    // Pole of a high-pass at about 22 Hz, scaled to the rate.
    const double dcPole = std::exp (-twoPi * 22.0 / rate);
    const double crackleChance = 240.0 / rate;
    const double crackleDecay = std::exp (-1.0 / (0.0018 * rate));
    const bool saturated = kind == DesignedPalette::ember || kind == DesignedPalette::reactor;

    std::array<AdditiveChannel, 2> channels {};
    std::array<float*, 2> out { source.buffer.getWritePointer (0), source.buffer.getWritePointer (1) };
    auto interval = std::make_unique<AdditiveInterval>();

    for (int n = 0; n < length; ++n)
    {
        const double t = n / rate;
        const double tt = twoPi * t;
        const auto m = static_cast<std::size_t> (n % controlInterval);

        // Gains and steps must be updated before the sums that use them. The count is cut short at
        // the end: at 44100 Hz the 176400 samples leave a last interval of 16.
        if (m == 0)
        {
            updatePartialControls (partials, kind, current, t);
            sumPartials (partials, *interval, std::min (controlInterval, length - n));
        }

        const double left = interval->left[m];
        const double right = interval->right[m];
        const double envelope = std::clamp (std::min (t / 0.025, (4.0 - t) / 0.06), 0.0, 1.0);

        for (int c = 0; c < 2; ++c)
        {
            auto& channel = channels[static_cast<std::size_t> (c)];
            const double w = 2.0 * drawFull (state) - 1.0;
            channel.x1 += k1 * (w - channel.x1);
            channel.x2 += k2 * (w - channel.x2);
            channel.x3 += k3 * (w - channel.x3);

            // The default noise bed. Circuit, helix, reactor, choir and fracture keep it, glass
            // and prism scale it down, ember adds to it and the others replace it.
            double noise = 0.09 * (channel.x2 - channel.x1) + 0.022 * (channel.x3 - channel.x2);

            switch (kind)
            {
                case DesignedPalette::breath:
                    noise = 1.2 * (channel.x2 - 0.6 * channel.x1) + 0.28 * (channel.x3 - channel.x2);
                    break;

                case DesignedPalette::alloy:
                case DesignedPalette::bowed:
                    noise = 0.18 * (channel.x2 - channel.x1);
                    break;

                case DesignedPalette::undertow:
                    noise = 0.55 * channel.x1;
                    break;

                case DesignedPalette::glass:
                case DesignedPalette::prism:
                    noise *= 0.16;
                    break;

                case DesignedPalette::ember:
                {
                    // As in the original generator, the strength is drawn only on a hit, so the
                    // number of draws per sample varies.
                    if (drawFull (state) < crackleChance)
                        channel.crackle += 0.35 * (2.0 * drawFull (state) - 1.0);

                    channel.crackle *= crackleDecay;
                    noise += channel.crackle + 0.38 * channel.x1;
                    break;
                }

                case DesignedPalette::circuit:
                case DesignedPalette::helix:
                case DesignedPalette::reactor:
                case DesignedPalette::choir:
                case DesignedPalette::fracture:
                    break;
            }

            // The slow sway between 0.4 and 1 touches only the noise, and it runs 0.6 radians
            // ahead in the right channel.
            double s = noise * (0.7 + 0.3 * std::sin (0.37 * tt + 0.6 * c)) + (c == 0 ? left : right);

            // Soft limiting: small signals pass almost unchanged, because the 1.6 going in is
            // divided out again, while large ones level off at 0.625.
            if (saturated)
                s = std::tanh (1.6 * s) / 1.6;

            // Passes changes and lets a constant offset die away. It follows the tanh so that an
            // offset created there is removed as well.
            const double y = dcPole * (s - channel.lastInput + channel.lastOutput);
            channel.lastInput = s;
            channel.lastOutput = y;
            // The envelope is applied after the filter has stored its state, so the fades do not
            // feed back into it.
            out[static_cast<std::size_t> (c)][n] = static_cast<float> (y * envelope);
        }
    }

    const double rms = rmsOf (source.buffer);
    const double peak = peakOf (source.buffer);
    // Aims for an RMS of 0.22 unless that would push the peak over 0.78. With an RMS of 0.1 and a
    // peak of 0.5 the gains are 2.2 and 1.56, and 1.56 is used. The floors of 0.001 prevent
    // division by zero and cap the gain at 220 for a nearly silent buffer.
    scaleBuffer (source.buffer, std::min (0.22 / std::max (rms, 0.001), 0.78 / std::max (peak, 0.001)));
    return source;
}
} // namespace zunor
