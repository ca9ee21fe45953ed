#include "engine/generators/SynthVoice.h"

#include "engine/generators/SynthVoiceBank.h"
#include "engine/output/StageMath.h"

#include <algorithm>
#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zunor
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr double fractionScale = 0x1.0p-32;

// The synth reads its random state as a fraction of all 32 bits.
double nextFraction (std::uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double> (state) * fractionScale;
}
} // namespace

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

VoiceGenerator::VoiceGenerator() noexcept
{
    const auto taps = makeDecimatorTaps();
    std::reverse_copy (taps.begin(), taps.end(), reversedTaps.begin());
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
    history.fill (0.0f);

    for (std::size_t slot = 0; slot < synthVoiceSlots; ++slot)
    {
        phaseA[slot] = nextFraction (randomState);
        phaseB[slot] = nextFraction (randomState);
        offsetA[slot] = twoPi * phaseA[slot];
        offsetB[slot] = twoPi * phaseB[slot];
    }

    drift.valid = false;
    held.valid = false;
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

    ++section.version;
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
        section.slotLeft[slot] = section.panLeft[section.sides[slot]];
        section.slotRight[slot] = section.panRight[section.sides[slot]];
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

    if (synth.drift > 0.0f)
        anchorDrift (synth, voices, twoPi * synth.textureRate * t, oversampledRate);
    else
        drift.valid = false;

    // Each pass runs over all the voices before the next; each voice's
    // arithmetic is as it would be one voice at a time, and the voices
    // still add into the pair in order.
    const auto count = static_cast<std::size_t> (voices);
    const auto form = fastestVoiceBankForm();
    VoiceLanes ratios {};

    if (synth.drift > 0.0f)
    {
        VoiceLanes octaves {};

        for (std::size_t slot = 0; slot < count; ++slot)
        {
            const auto detune = synth.detune * values.positions[slot] / 100.0
                                + synth.drift * follow * (0.34 * drift.sinB[slot] + 0.66 * drift.sinA[slot]) / 100.0;
            octaves[slot] = detune / 12.0;
        }

        // On to the next step's angles.
        for (std::size_t slot = 0; slot < count; ++slot)
        {
            const auto sinA = drift.sinA[slot];
            drift.sinA[slot] = sinA * drift.turnCosA[slot] + drift.cosA[slot] * drift.turnSinA[slot];
            drift.cosA[slot] = drift.cosA[slot] * drift.turnCosA[slot] - sinA * drift.turnSinA[slot];
            const auto sinB = drift.sinB[slot];
            drift.sinB[slot] = sinB * drift.turnCosB[slot] + drift.cosB[slot] * drift.turnSinB[slot];
            drift.cosB[slot] = drift.cosB[slot] * drift.turnCosB[slot] - sinB * drift.turnSinB[slot];
        }

        ratios = exp2OfDetunes (octaves, form);
    }
    else
    {
        ratios = values.detuneRatios;
    }

    const auto baseBits = std::bit_cast<std::uint64_t> (base);

    if (synth.drift > 0.0f || ! held.valid || held.baseBits != baseBits || held.sectionVersion != values.version)
    {
        const VoiceRates rates { fadeTop, fadeWidth, frequencyLimit, oversampledRate };
        voiceFrequencies (ratios, base, tuneRatio, rates, count, held.frequencies, form);
        held.baseBits = baseBits;
        held.sectionVersion = values.version;
        held.valid = synth.drift <= 0.0f;
    }

    const auto& f = held.frequencies;

    // Only the voices' slots are filled; the mix below reads no others.
    VoiceLanes a, b;
    oscillatorBank (synth.waveA, phaseA, f.incrementA, width, tableMorph, triangle, count, a, form);
    oscillatorBank (synth.waveB, phaseB, f.incrementB, width, tableMorph, triangle, count, b, form);

    // Each voice's share of the pair, then the shares added in voice order.
    VoiceLanes shareLeft, shareRight;

    if (synth.pwm > 0.0f || fm > 1.0e-5)
    {
        for (std::size_t slot = 0; slot < count; ++slot)
        {
            const auto fadeA = f.fadeA[slot];
            const auto fadeB = f.fadeB[slot];
            auto va = a[slot] * fadeA;
            auto vb = b[slot] * fadeB;

            // A moving pulse width shifts the pulse's mean; take that back out.
            if (synth.pwm > 0.0f)
            {
                if (synth.waveA == 3)
                    va -= 2.0 * (width - pulseWidth) * fadeA;

                if (synth.waveB == 3)
                    vb -= 2.0 * (width - pulseWidth) * fadeB;
            }

            if (fm > 1.0e-5)
            {
                const auto k = std::clamp ((0.16 * oversampledRate - std::max (f.frequencyA[slot], f.frequencyB[slot])) / (0.1 * oversampledRate), 0.0, 1.0);
                va += (std::sin (fm * 4.0 * k * std::sin (twoPi * phaseB[slot]) + twoPi * phaseA[slot]) * fadeA - va) * fm;
            }

            const auto v = (1.0 - mixB) * va + mixB * vb;
            shareLeft[slot] = values.slotLeft[slot] * v * gain;
            shareRight[slot] = values.slotRight[slot] * v * gain;
        }
    }
    else
    {
        for (std::size_t slot = 0; slot < count; ++slot)
        {
            const auto v = (1.0 - mixB) * (a[slot] * f.fadeA[slot]) + mixB * (b[slot] * f.fadeB[slot]);
            shareLeft[slot] = values.slotLeft[slot] * v * gain;
            shareRight[slot] = values.slotRight[slot] * v * gain;
        }
    }

    double left = 0.0;
    double right = 0.0;

    for (std::size_t slot = 0; slot < count; ++slot)
    {
        left += shareLeft[slot];
        right += shareRight[slot];
    }

    advancePhases (phaseA, f.incrementA, form);
    advancePhases (phaseB, f.incrementB, form);

    const auto common = (2.0 * nextFraction (randomState) - 1.0) * 0.6;
    const auto noiseAmount = static_cast<double> (synth.noise) * 0.35;
    const auto xLeft = static_cast<float> ((2.0 * nextFraction (randomState) - 1.0) * 0.4 + common);
    noiseLeft += (xLeft - noiseLeft) * 0.035f;
    const auto xRight = static_cast<float> ((2.0 * nextFraction (randomState) - 1.0) * 0.4 + common);
    noiseRight += (xRight - noiseRight) * 0.035f;

    const auto slot = 2 * static_cast<std::size_t> (historyPosition);
    const auto newestLeft = static_cast<float> ((1.4 * noiseLeft + 0.6 * xLeft) * noiseAmount + left);
    const auto newestRight = static_cast<float> ((1.4 * noiseRight + 0.6 * xRight) * noiseAmount + right);
    history[slot] = newestLeft;
    history[slot + 1] = newestRight;
    history[slot + 2 * decimatorTapCount] = newestLeft;
    history[slot + 2 * decimatorTapCount + 1] = newestRight;
    historyPosition = (historyPosition + 1) % decimatorTapCount;
    ++oversampledCount;
}

// Four interleaved partial sums per channel (tap m of the oldest-first
// order goes to sum m mod 4), added pairwise: the sums do not wait on each
// other. Against one running sum the result moves by rounding only.
std::pair<float, float> VoiceGenerator::decimatedOutput() const noexcept
{
    const auto* pairs = history.data() + 2 * static_cast<std::size_t> (historyPosition);
    constexpr std::size_t count = decimatorTapCount;

#if defined(__SSE2__)
    const auto pairAt = [pairs] (std::size_t m)
    { return _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (pairs + 2 * m)))); };
    const auto add = [this, &pairAt] (__m128d sum, std::size_t m)
    { return _mm_add_pd (sum, _mm_mul_pd (_mm_set1_pd (reversedTaps[m]), pairAt (m))); };

    auto s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
    std::size_t m = 0;

    for (; m + 4 <= count; m += 4)
    {
        s0 = add (s0, m);
        s1 = add (s1, m + 1);
        s2 = add (s2, m + 2);
        s3 = add (s3, m + 3);
    }

    if (m < count)
        s0 = add (s0, m++);

    if (m < count)
        s1 = add (s1, m++);

    if (m < count)
        s2 = add (s2, m++);

    alignas (16) std::array<double, 2> total {};
    _mm_store_pd (total.data(), _mm_add_pd (_mm_add_pd (s0, s1), _mm_add_pd (s2, s3)));
    return { static_cast<float> (total[0]), static_cast<float> (total[1]) };
#else
    std::array<double, 4> left {}, right {};

    for (std::size_t m = 0; m < count; ++m)
    {
        left[m % 4] += reversedTaps[m] * static_cast<double> (pairs[2 * m]);
        right[m % 4] += reversedTaps[m] * static_cast<double> (pairs[2 * m + 1]);
    }

    return { static_cast<float> ((left[0] + left[1]) + (left[2] + left[3])),
             static_cast<float> ((right[0] + right[1]) + (right[2] + right[3])) };
#endif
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
