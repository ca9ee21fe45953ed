#include "engine/generators/SynthVoice.h"

#include "engine/output/StageMath.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zunor
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr double eightOverPiSquared = 0.8105694691387022;
constexpr double fractionScale = 0x1.0p-32;

// The synth reads its random state as a fraction of all 32 bits.
double nextFraction (std::uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double> (state) * fractionScale;
}

double fractionOf (double x) noexcept
{
    return x - std::floor (x);
}

// The same fraction for a phase that has just stepped past 1, without floor.
// A phase that is not a number restarts at 0 rather than staying lost.
double wrapPhase (double x) noexcept
{
    if (x >= 0.0 && x < 1.0)
        return x;

    if (x >= 1.0 && x < 2.0)
        return x - 1.0;

    return std::isfinite (x) ? fractionOf (x) : 0.0;
}

// Mip level from how many table harmonics the increment can carry; a
// non-finite increment reads the richest level rather than an index.
double mipLevel (double increment, double harmonics, double highestLevel) noexcept
{
    const auto load = increment * harmonics / 0.225;

    // The richest level, as log2 (1) gives it, without the call.
    if (! (load > 1.0))
        return 0.0;

    return std::clamp (std::log2 (load), 0.0, highestLevel);
}

double readTable (const float* table, int index, double fraction) noexcept
{
    const auto a = static_cast<double> (table[index]);
    return a + (static_cast<double> (table[index + 1]) - a) * fraction;
}

double additiveTriangle (double f, double increment) noexcept
{
    // sin (k x) for the odd k by the recurrence sin ((k + 2) x) = 2 cos (2x) sin (k x) - sin ((k - 2) x):
    // two library calls in place of eight.
    const auto x = twoPi * f;
    const auto twoCos2x = 2.0 * std::cos (2.0 * x);
    auto sine = std::sin (x);
    auto previous = -sine;
    double sum = 0.0;

    for (int k = 1; k <= 15; k += 2)
    {
        const auto fade = std::clamp ((0.47 - k * increment) / 0.06, 0.0, 1.0);

        // The fade only falls with k.
        if (! (fade > 0.0))
            break;

        const auto sign = (k % 4) == 1 ? 1.0 : -1.0;
        sum += sine * sign * fade / static_cast<double> (k * k);

        const auto next = twoCos2x * sine - previous;
        previous = sine;
        sine = next;
    }

    return sum * eightOverPiSquared;
}

double tableTriangle (double f, double increment) noexcept
{
    const auto& tables = TriangleWavetable::get();
    const auto level = mipLevel (increment, 15.0, 3.0);
    const auto low = static_cast<int> (level);
    const auto high = std::min (low + 1, TriangleWavetable::levelCount - 1);
    const auto position = f * TriangleWavetable::cycleLength;
    const auto index = std::min (static_cast<int> (position), TriangleWavetable::cycleLength - 1);
    const auto fraction = position - index;
    const auto a = readTable (tables.table (low), index, fraction);
    const auto b = readTable (tables.table (high), index, fraction);
    return a + (b - a) * (level - low);
}

double shapedWave (int wave, double f, double increment, double morph) noexcept
{
    const auto& tables = SynthWavetables::get();
    const auto level = mipLevel (increment, 64.0, 6.0);
    const auto low = static_cast<int> (level);
    const auto high = std::min (low + 1, SynthWavetables::levelCount - 1);
    const auto levelFraction = level - low;
    const auto position = f * SynthWavetables::cycleLength;
    const auto index = std::min (static_cast<int> (position), SynthWavetables::cycleLength - 1);
    const auto fraction = position - index;

    const auto variant = [&] (int v)
    {
        const auto a = readTable (tables.table (wave, v, low), index, fraction);
        const auto b = readTable (tables.table (wave, v, high), index, fraction);
        return a + (b - a) * levelFraction;
    };

    const auto a = variant (0);
    const auto b = variant (1);
    return a + (b - a) * morph;
}

// Harmonic amplitudes a_k (index k - 1) of one shaped wave and variant.
std::array<double, 64> shapedHarmonics (int wave, int variant) noexcept
{
    std::array<double, 64> amplitudes {};

    const auto bump = [] (double k, double peak, double width, double centre)
    {
        const auto z = (k - centre) / width;
        return std::exp (-0.5 * z * z) * peak;
    };

    for (int k = 1; k <= 64; ++k)
    {
        const auto kd = static_cast<double> (k);
        double a = 0.0;

        if (wave == 4)
        {
            a = variant == 0 ? (bump (kd, 0.65, 1.6, 2.5) + 0.72) / std::pow (kd, 1.45)
                             : (bump (kd, 2.1, 3.6, 7.0) + 0.72) / std::pow (kd, 0.91);
        }
        else if (wave == 5)
        {
            const auto oddness = (k % 2) == 1 ? 1.0 : 0.08;
            a = variant == 0 ? oddness * (bump (kd, 0.35, 1.5, 3.0) + 1.0) / std::pow (kd, 1.45)
                             : oddness * (bump (kd, 2.4, 3.1, 9.0) + 1.0) / std::pow (kd, 0.84);
        }
        else
        {
            constexpr std::array<int, 12> prismHarmonics { 1, 2, 3, 5, 7, 9, 13, 17, 23, 31, 47, 61 };

            if (std::find (prismHarmonics.begin(), prismHarmonics.end(), k) != prismHarmonics.end())
                a = 1.0 / std::pow (kd, variant == 0 ? 1.8 : 0.62);
        }

        amplitudes[static_cast<std::size_t> (k - 1)] = a;
    }

    return amplitudes;
}
} // namespace

SynthWavetables buildSynthWavetables()
{
    SynthWavetables tables;
    constexpr int tableCount = SynthWavetables::waveCount * SynthWavetables::variantCount * SynthWavetables::levelCount;
    tables.samples.assign (static_cast<std::size_t> (tableCount * SynthWavetables::tableLength), 0.0f);

    for (int wave = SynthWavetables::firstWave; wave < SynthWavetables::firstWave + SynthWavetables::waveCount; ++wave)
    {
        for (int variant = 0; variant < SynthWavetables::variantCount; ++variant)
        {
            const auto amplitudes = shapedHarmonics (wave, variant);
            double energy = 0.0;

            for (auto a : amplitudes)
                energy += a * a;

            const auto scale = 0.55 / std::sqrt (energy / 2.0);

            for (int n = 0; n < SynthWavetables::cycleLength; ++n)
            {
                // Harmonics are summed once, upwards; level L takes the partial
                // sum at k = 64 >> L.
                double sum = 0.0;
                int nextLevel = SynthWavetables::levelCount - 1;

                for (int k = 1; k <= 64; ++k)
                {
                    const auto phi = static_cast<double> ((k - 1) * k) * 0.19;
                    sum += scale * amplitudes[static_cast<std::size_t> (k - 1)]
                         * std::sin (twoPi * n * k / SynthWavetables::cycleLength + phi);

                    if (nextLevel >= 0 && k == (64 >> nextLevel))
                        tables.table (wave, variant, nextLevel--)[n] = static_cast<float> (sum);
                }
            }

            for (int level = 0; level < SynthWavetables::levelCount; ++level)
            {
                auto* t = tables.table (wave, variant, level);
                t[SynthWavetables::cycleLength] = t[0];
            }
        }
    }

    return tables;
}

const SynthWavetables& SynthWavetables::get()
{
    static const SynthWavetables tables = buildSynthWavetables();
    return tables;
}

TriangleWavetable buildTriangleWavetable()
{
    TriangleWavetable tables;
    tables.samples.assign (static_cast<std::size_t> (TriangleWavetable::levelCount * TriangleWavetable::tableLength), 0.0f);

    for (int level = 0; level < TriangleWavetable::levelCount; ++level)
    {
        auto* t = tables.table (level);
        const auto highest = std::max (1, 15 >> level);

        for (int n = 0; n < TriangleWavetable::cycleLength; ++n)
        {
            double sum = 0.0;

            for (int k = 1; k <= highest; k += 2)
            {
                const auto sign = (k % 4) == 1 ? 1.0 : -1.0;
                sum += std::sin (twoPi * k * n / TriangleWavetable::cycleLength) * sign / static_cast<double> (k * k);
            }

            t[n] = static_cast<float> (sum * eightOverPiSquared);
        }

        t[TriangleWavetable::cycleLength] = t[0];
    }

    return tables;
}

const TriangleWavetable& TriangleWavetable::get()
{
    static const TriangleWavetable tables = buildTriangleWavetable();
    return tables;
}

DecimatorTaps makeDecimatorTaps() noexcept
{
    DecimatorTaps taps {};
    double sum = 0.0;

    for (int n = 0; n < decimatorTapCount; ++n)
    {
        const auto x = static_cast<double> (n - 31);
        const auto ideal = n == 31 ? 0.45 : std::sin (0.45 * pi * x) / (pi * x);
        const auto window = 0.42 - 0.5 * std::cos (twoPi * n / 62.0) + 0.08 * std::cos (2.0 * twoPi * n / 62.0);
        taps[static_cast<std::size_t> (n)] = ideal * window;
        sum += taps[static_cast<std::size_t> (n)];
    }

    for (auto& tap : taps)
        tap /= sum;

    return taps;
}

double polyBlep (double t, double dt) noexcept
{
    if (t < dt)
    {
        const auto u = t / dt;
        return 2.0 * u - u * u - 1.0;
    }

    if (t > 1.0 - dt)
    {
        const auto u = (t - 1.0) / dt;
        return u * u + 2.0 * u + 1.0;
    }

    return 0.0;
}

double oscillatorSample (int wave, double phase, double increment, double pulseWidth, double morph,
                         TriangleForm triangle) noexcept
{
    auto f = wrapPhase (phase);

    // Rounding can land on 1 and a non-finite phase on NaN; neither may index a table.
    if (! (f >= 0.0 && f < 1.0))
        f = 0.0;

    switch (wave)
    {
        case 0: return std::sin (twoPi * f);
        case 1: return triangle == TriangleForm::table ? tableTriangle (f, increment) : additiveTriangle (f, increment);
        case 2: return 2.0 * f - 1.0 - polyBlep (f, increment);
        case 3: return (f < pulseWidth ? 1.0 : -1.0) + polyBlep (f, increment) - polyBlep (fractionOf (f - pulseWidth), increment);
        case 4:
        case 5:
        case 6: return shapedWave (wave, f, increment, morph);
        default: return 0.0;
    }
}

VoiceGenerator::VoiceGenerator() noexcept
    : taps (makeDecimatorTaps())
{
}

void VoiceGenerator::prepare (double outputSampleRate)
{
    sampleRate = stage::clampSampleRate (outputSampleRate);
    SynthWavetables::get();
    TriangleWavetable::get();
    reset (7419u);
}

void VoiceGenerator::reset (std::uint32_t seed) noexcept
{
    randomState = seed == 0u ? 7419u : seed;
    oversampledCount = 0;
    historyPosition = 0;
    primed = false;
    noiseLeft = 0.0f;
    noiseRight = 0.0f;
    historyLeft.fill (0.0f);
    historyRight.fill (0.0f);

    for (std::size_t slot = 0; slot < synthVoiceSlots; ++slot)
    {
        phaseA[slot] = nextFraction (randomState);
        phaseB[slot] = nextFraction (randomState);
        offsetA[slot] = twoPi * phaseA[slot];
        offsetB[slot] = twoPi * phaseB[slot];
    }

    drift.valid = false;
}

const VoiceGenerator::SectionValues& VoiceGenerator::sectionValues (const SynthSettings& synth) noexcept
{
    // The voice arrays hold seven slots whatever the section says.
    const auto voices = std::clamp (synth.voices, 1, synthVoiceSlots);
    const auto tuneBits = std::bit_cast<std::uint32_t> (synth.tuneB);
    const auto spreadBits = std::bit_cast<std::uint32_t> (synth.spread);
    const auto detuneBits = std::bit_cast<std::uint32_t> (synth.detune);

    // Voices start at 0, which no section gives, so the first step always fills this.
    if (voices == section.voices && tuneBits == section.tuneBits && spreadBits == section.spreadBits
        && detuneBits == section.detuneBits)
        return section;

    section.voices = voices;
    section.tuneBits = tuneBits;
    section.spreadBits = spreadBits;
    section.detuneBits = detuneBits;
    section.gain = 0.3 / std::sqrt (static_cast<double> (voices));
    section.tuneRatio = std::exp2 (synth.tuneB / 12.0);
    const auto spread = static_cast<double> (synth.spread);
    // Left of centre, centre, right of centre.
    section.panLeft = { std::sqrt (1.0 + spread), 1.0, std::sqrt (1.0 - spread) };
    section.panRight = { std::sqrt (1.0 - spread), 1.0, std::sqrt (1.0 + spread) };

    for (int i = 0; i < voices; ++i)
    {
        const auto slot = static_cast<std::size_t> (i);
        const auto position = voices == 1 ? 0.0 : 2.0 * i / (voices - 1) - 1.0;
        section.positions[slot] = position;
        // Unison voices sit at the two edges of the spread, not along it.
        section.sides[slot] = position > 0.0 ? std::size_t { 2 } : (position < 0.0 ? std::size_t { 0 } : std::size_t { 1 });
        const auto detune = synth.detune * position / 100.0;
        section.detuneRatios[slot] = std::exp2 (detune / 12.0);
    }

    return section;
}

void VoiceGenerator::anchorDrift (const SynthSettings& synth, int voices, double driftRate, double oversampledRate) noexcept
{
    const auto rateBits = std::bit_cast<std::uint32_t> (synth.textureRate);

    if (drift.valid && rateBits == drift.rateBits && voices == drift.voices
        && oversampledCount - drift.anchoredAt < driftAnchorSteps)
        return;

    drift.valid = true;
    drift.rateBits = rateBits;
    drift.voices = voices;
    drift.anchoredAt = oversampledCount;
    const auto turn = twoPi * synth.textureRate / oversampledRate;

    for (std::size_t slot = 0; slot < static_cast<std::size_t> (voices); ++slot)
    {
        const auto speed = static_cast<double> (slot) * 0.073 + 0.79;
        const auto l = speed * driftRate;
        drift.sinA[slot] = std::sin (l + offsetA[slot]);
        drift.cosA[slot] = std::cos (l + offsetA[slot]);
        drift.sinB[slot] = std::sin (0.431 * l + offsetB[slot]);
        drift.cosB[slot] = std::cos (0.431 * l + offsetB[slot]);
        drift.turnSinA[slot] = std::sin (speed * turn);
        drift.turnCosA[slot] = std::cos (speed * turn);
        drift.turnSinB[slot] = std::sin (0.431 * speed * turn);
        drift.turnCosB[slot] = std::cos (0.431 * speed * turn);
    }
}

void VoiceGenerator::step (const SynthSettings& synth, double pitchSemitones, float curveValue,
                           TriangleForm triangle) noexcept
{
    const auto rate = sampleRate;
    const auto oversampledRate = 2.0 * rate;
    const auto t = static_cast<double> (oversampledCount) / oversampledRate;
    const auto curve = static_cast<double> (curveValue);
    const auto motionBuild = static_cast<double> (synth.motionBuild);
    const auto morph = static_cast<double> (synth.morph);
    const auto follow = motionBuild * curve + (1.0 - motionBuild);
    const auto tone = morph * curve + (1.0 - morph);

    // The pitch moves once per output sample, every other step.
    const auto newPitchBits = std::bit_cast<std::uint64_t> (pitchSemitones);
    const auto newFrequencyBits = std::bit_cast<std::uint32_t> (synth.frequency);

    if (! pitchKnown || newPitchBits != pitchBits || newFrequencyBits != frequencyBits)
    {
        pitchBase = std::exp2 (pitchSemitones / 12.0) * synth.frequency;
        pitchBits = newPitchBits;
        frequencyBits = newFrequencyBits;
        pitchKnown = true;
    }

    auto base = pitchBase;

    if (synth.vibrato > 0.0f)
        base *= std::exp2 (std::sin (twoPi * synth.vibratoRate * t) * synth.vibrato * follow / 1200.0);

    const auto pulseWidth = static_cast<double> (synth.pulseWidth);
    auto width = pulseWidth;

    if (synth.pwm > 0.0f)
        width = std::clamp (std::sin (twoPi * synth.textureRate * t) * synth.pwm * follow + pulseWidth, 0.05, 0.95);

    const auto tableMorph = tone * std::clamp ((pulseWidth - 0.1) / 0.8, 0.0, 1.0);
    const auto fm = synth.fm * tone;
    const auto mixB = synth.blend * tone;
    const auto& values = sectionValues (synth);
    const auto voices = values.voices;
    const auto gain = values.gain;
    const auto tuneRatio = values.tuneRatio;
    const auto fadeTop = 0.475 * rate;
    const auto fadeWidth = 0.055 * rate;
    const auto frequencyLimit = 0.48 * rate;
    const auto& panLeft = values.panLeft;
    const auto& panRight = values.panRight;

    if (synth.drift > 0.0f)
        anchorDrift (synth, voices, twoPi * synth.textureRate * t, oversampledRate);
    else
        drift.valid = false;

    double left = 0.0;
    double right = 0.0;

    for (int i = 0; i < voices; ++i)
    {
        const auto slot = static_cast<std::size_t> (i);
        const auto position = values.positions[slot];
        const auto side = values.sides[slot];
        auto detuneRatio = values.detuneRatios[slot];

        if (synth.drift > 0.0f)
        {
            const auto detune = synth.detune * position / 100.0
                                + synth.drift * follow * (0.34 * drift.sinB[slot] + 0.66 * drift.sinA[slot]) / 100.0;
            detuneRatio = std::exp2 (detune / 12.0);

            // On to the next step's angles.
            const auto sinA = drift.sinA[slot];
            drift.sinA[slot] = sinA * drift.turnCosA[slot] + drift.cosA[slot] * drift.turnSinA[slot];
            drift.cosA[slot] = drift.cosA[slot] * drift.turnCosA[slot] - sinA * drift.turnSinA[slot];
            const auto sinB = drift.sinB[slot];
            drift.sinB[slot] = sinB * drift.turnCosB[slot] + drift.cosB[slot] * drift.turnSinB[slot];
            drift.cosB[slot] = drift.cosB[slot] * drift.turnCosB[slot] - sinB * drift.turnSinB[slot];
        }

        const auto frequencyA = detuneRatio * base;
        const auto frequencyB = tuneRatio * frequencyA;
        const auto fadeA = std::clamp ((fadeTop - frequencyA) / fadeWidth, 0.0, 1.0);
        const auto fadeB = std::clamp ((fadeTop - frequencyB) / fadeWidth, 0.0, 1.0);
        const auto incrementA = std::min (frequencyA, frequencyLimit) / oversampledRate;
        const auto incrementB = std::min (frequencyB, frequencyLimit) / oversampledRate;

        auto a = oscillatorSample (synth.waveA, phaseA[slot], incrementA, width, tableMorph, triangle) * fadeA;
        auto b = oscillatorSample (synth.waveB, phaseB[slot], incrementB, width, tableMorph, triangle) * fadeB;

        // A moving pulse width shifts the pulse's mean; take that back out.
        if (synth.pwm > 0.0f)
        {
            if (synth.waveA == 3)
                a -= 2.0 * (width - pulseWidth) * fadeA;

            if (synth.waveB == 3)
                b -= 2.0 * (width - pulseWidth) * fadeB;
        }

        if (fm > 1.0e-5)
        {
            const auto k = std::clamp ((0.16 * oversampledRate - std::max (frequencyA, frequencyB)) / (0.1 * oversampledRate), 0.0, 1.0);
            a += (std::sin (fm * 4.0 * k * std::sin (twoPi * phaseB[slot]) + twoPi * phaseA[slot]) * fadeA - a) * fm;
        }

        const auto v = (1.0 - mixB) * a + mixB * b;
        left += panLeft[side] * v * gain;
        right += panRight[side] * v * gain;

        phaseA[slot] = wrapPhase (phaseA[slot] + incrementA);
        phaseB[slot] = wrapPhase (phaseB[slot] + incrementB);
    }

    const auto common = (2.0 * nextFraction (randomState) - 1.0) * 0.6;
    const auto noiseAmount = static_cast<double> (synth.noise) * 0.35;
    const auto xLeft = static_cast<float> ((2.0 * nextFraction (randomState) - 1.0) * 0.4 + common);
    noiseLeft += (xLeft - noiseLeft) * 0.035f;
    const auto xRight = static_cast<float> ((2.0 * nextFraction (randomState) - 1.0) * 0.4 + common);
    noiseRight += (xRight - noiseRight) * 0.035f;

    const auto slot = static_cast<std::size_t> (historyPosition);
    historyLeft[slot] = static_cast<float> ((1.4 * noiseLeft + 0.6 * xLeft) * noiseAmount + left);
    historyRight[slot] = static_cast<float> ((1.4 * noiseRight + 0.6 * xRight) * noiseAmount + right);
    historyPosition = (historyPosition + 1) % decimatorTapCount;
    ++oversampledCount;
}

std::pair<float, float> VoiceGenerator::decimatedOutput() const noexcept
{
    double left = 0.0;
    double right = 0.0;
    std::size_t n = 0;

    // Newest first: back from the write position, then down from the end.
    for (auto slot = static_cast<std::size_t> (historyPosition); slot-- > 0; ++n)
    {
        left += taps[n] * historyLeft[slot];
        right += taps[n] * historyRight[slot];
    }

    for (auto slot = historyLeft.size(); n < taps.size(); ++n)
    {
        --slot;
        left += taps[n] * historyLeft[slot];
        right += taps[n] * historyRight[slot];
    }

    return { static_cast<float> (left), static_cast<float> (right) };
}

void VoiceGenerator::renderSample (std::pair<float, float>& output, const SynthSettings& synth, float pitchSemitones,
                                   float curveValue) noexcept
{
    // The first sample after a reset fills the history up to the filter's centre.
    const auto steps = primed ? 2 : 32;
    primed = true;

    for (int s = 0; s < steps; ++s)
        step (synth, pitchSemitones, curveValue);

    output = decimatedOutput();
}

void renderSynthLayer (juce::AudioBuffer<float>& buffer, const SynthSettings& synth, const std::vector<float>& pitchLane,
                       const std::vector<float>& curveLane, float pitchOffset, float pitchRise, double sampleRate,
                       std::uint32_t seed, const std::atomic<bool>* cancel, const std::function<void (float)>& progress)
{
    const auto frames = static_cast<std::int64_t> (buffer.getNumSamples());

    if (frames <= 0 || buffer.getNumChannels() < 2 || static_cast<std::int64_t> (pitchLane.size()) < frames
        || static_cast<std::int64_t> (curveLane.size()) < frames)
        return;

    const auto section = sanitiseSynthSettings (synth);
    VoiceGenerator generator;
    generator.prepare (sampleRate);
    generator.reset (seed);

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const auto steps = 2 * frames + 31;
    const auto progressScale = 1.0 / (2.0 * static_cast<double> (frames));

    for (std::int64_t j = 0; j < steps; ++j)
    {
        if (j % 8192 == 0)
        {
            if (cancel != nullptr && cancel->load())
                return;

            if (progress)
                progress (static_cast<float> (std::min (static_cast<double> (j) * progressScale, 1.0)));
        }

        const auto index = static_cast<std::size_t> (std::min (j / 2, frames - 1));
        const auto pitch = pitchOffset + pitchRise * pitchLane[index];
        generator.step (section, pitch, curveLane[index], TriangleForm::additive);

        if ((j & 1) != 0 && j > 30)
        {
            const auto out = generator.decimatedOutput();
            const auto frame = static_cast<std::size_t> ((j - 31) / 2);
            left[frame] = out.first;
            right[frame] = out.second;
        }
    }
}
} // namespace zunor
