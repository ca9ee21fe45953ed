/*
 * Renders a unison synth voice at twice the output rate and filters it down to stereo output
 * samples. A step derives pitch and modulation from the step count, reads two oscillator banks
 * over the voices, mixes them, advances the phases, adds noise and pushes the pair into the
 * decimator. renderSample works one output sample at a time, while renderSynthLayer fills a whole
 * buffer in runs. Values that seldom change are cached and compared by the bits of their inputs.
 * prepare must come before a reset with a chosen seed, because it reseeds the generator itself.
 */
#include "engine/generators/SynthVoice.h"

#include "engine/generators/SynthVoiceBank.h"
#include "engine/output/StageMath.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace zunor
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr double fractionScale = 0x1.0p-32;

// A xorshift step: 0 leads only to 0 and no other state reaches it, so the seed must not be 0. Use
// only shifts and exclusive ors here, since ThreeDrawJump relies on the step being linear in the
// bits.
constexpr std::uint32_t nextState (std::uint32_t state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// The synth reads its random state as a fraction of all 32 bits.
double nextFraction (std::uint32_t& state) noexcept
{
    // The state moves before it is read, so the fraction lies above 0 and below 1, and a double
    // holds its 32 bits exactly.
    state = nextState (state);
    return static_cast<double> (state) * fractionScale;
}

// Each step draws three times. The generator is linear in the bits of its
// state, so the state three draws on is the exclusive or of what each byte
// alone would lead to: four table reads in place of a chain of eighteen
// dependent operations, and the draws in between no longer hold up the
// next step.
struct ThreeDrawJump
{
    std::array<std::array<std::uint32_t, 256>, 4> bytes {};

    constexpr ThreeDrawJump() noexcept
    {
        // An entry is where a state with just that one byte set stands after three draws. State
        // 0x00ff00a5 therefore combines the entries for 0xa5, 0x00, 0xff and 0x00, lowest byte
        // first.
        for (std::size_t place = 0; place < 4; ++place)
            for (std::uint32_t value = 0; value < 256; ++value)
                bytes[place][value] = nextState (nextState (nextState (value << (8 * place))));
    }

    constexpr std::uint32_t operator() (std::uint32_t state) const noexcept
    {
        return bytes[0][state & 0xffu] ^ bytes[1][(state >> 8) & 0xffu] ^ bytes[2][(state >> 16) & 0xffu] ^ bytes[3][state >> 24];
    }
};

constexpr ThreeDrawJump threeDraws;
constexpr bool jumpsAsThreeDraws (std::uint32_t state) noexcept
{
    return threeDraws (state) == nextState (nextState (nextState (state)));
}

// Stops the build if the table and the plain chain disagree on these five states.
static_assert (jumpsAsThreeDraws (7419u) && jumpsAsThreeDraws (0xffffffffu) && jumpsAsThreeDraws (0x80000001u)
                   && jumpsAsThreeDraws (0x12345678u) && jumpsAsThreeDraws (0x00ff00a5u),
               "the jump is three draws");
} // namespace

VoiceGenerator::VoiceGenerator() noexcept = default;

void VoiceGenerator::prepare (double outputSampleRate)
{
    sampleRate = stage::clampSampleRate (outputSampleRate);
    // Building both table sets here keeps that work out of the first rendered step.
    SynthWavetables::get();
    TriangleWavetable::get();
    // Also drops the drift anchor and the held frequencies, which were worked out for the previous
    // rate.
    reset (7419u);
}

// Starts a repeatable render: the same seed gives the same phases, drift offsets and noise. The
// section and pitch caches may stay, because they are checked against their inputs at each use.
void VoiceGenerator::reset (std::uint32_t seed) noexcept
{
    randomState = seed == 0u ? 7419u : seed;
    oversampledCount = 0;
    primed = false;
    noiseLeft = 0.0f;
    noiseRight = 0.0f;
    decimator.clear();

    // Draws for all slots whatever the voice count, so the noise that follows starts from the same
    // state with one voice or seven.
    for (std::size_t slot = 0; slot < synthVoiceSlots; ++slot)
    {
        phaseA[slot] = nextFraction (randomState);
        phaseB[slot] = nextFraction (randomState);
        // The starting phase in radians also serves as the drift's fixed offset. It stays put
        // while phaseA moves on, so anchorDrift can work out the angle for any step.
        offsetA[slot] = twoPi * phaseA[slot];
        offsetB[slot] = twoPi * phaseB[slot];
    }

    drift.valid = false;
    held.valid = false;
}

// Returns the values that depend only on voices, tuneB, spread and detune, and refills them when
// one of those changes. Comparing bits lets even a NaN match itself instead of forcing a refill at
// each step.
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

    // Tells step that the held frequencies belong to an older section.
    ++section.version;
    section.voices = voices;
    section.tuneBits = tuneBits;
    section.spreadBits = spreadBits;
    section.detuneBits = detuneBits;
    // Dividing by the root of the count keeps the power of unrelated voices level: one voice gets
    // 0.3, four get 0.15 each.
    section.gain = 0.3 / std::sqrt (static_cast<double> (voices));
    section.tuneOctaves = synth.tuneB / 12.0;
    section.tuneRatio = std::exp2 (section.tuneOctaves);
    // Spread must lie in -1..1 for the roots to be real. The squares of a left and right pair sum
    // to 2, so the power stays equal: spread 0.5 gives 1.22 and 0.71.
    const auto spread = static_cast<double> (synth.spread);
    // Left of centre, centre, right of centre.
    section.panLeft = { std::sqrt (1.0 + spread), 1.0, std::sqrt (1.0 - spread) };
    section.panRight = { std::sqrt (1.0 - spread), 1.0, std::sqrt (1.0 + spread) };

    for (int i = 0; i < voices; ++i)
    {
        const auto slot = static_cast<std::size_t> (i);
        // Spaces the voices evenly over -1..1: four voices sit at -1, -1/3, 1/3 and 1. A single
        // voice is set to 0 apart, since the formula would divide 0 by 0.
        const auto position = voices == 1 ? 0.0 : 2.0 * i / (voices - 1) - 1.0;
        section.positions[slot] = position;
        // Unison voices sit at the two edges of the spread, not along it.
        section.sides[slot] = position > 0.0 ? std::size_t { 2 } : (position < 0.0 ? std::size_t { 0 } : std::size_t { 1 });
        // Detune is in cents at the outer voices. With 20 cents and four voices the offsets are
        // -0.2, -0.067, 0.067 and 0.2 semitones.
        const auto detune = synth.detune * position / 100.0;
        section.detuneSemitones[slot] = detune;
        // The ratios for a voice without drift, which step uses as they are while drift is 0.
        section.still.octaves[slot] = detune / 12.0;
        section.still.ratios[slot] = std::exp2 (detune / 12.0);
        section.slotLeft[slot] = section.panLeft[section.sides[slot]];
        section.slotRight[slot] = section.panRight[section.sides[slot]];
    }

    return section;
}

// Sets the drift sines from the step count, together with the sine and cosine of the angle one
// step covers, the pair a rotation needs to carry them forward. A fresh anchor after
// driftAnchorSteps steps keeps rounding from building up, and a new texture rate or voice count
// forces one at once.
void VoiceGenerator::anchorDrift (const SynthSettings& synth, int voices, double oversampledRate, std::uint64_t stepCount) noexcept
{
    const auto rateBits = std::bit_cast<std::uint32_t> (synth.textureRate);

    if (drift.valid && rateBits == drift.rateBits && voices == drift.voices
        && stepCount - drift.anchoredAt < driftAnchorSteps)
        return;

    drift.valid = true;
    drift.rateBits = rateBits;
    drift.voices = voices;
    drift.anchoredAt = stepCount;
    const auto t = static_cast<double> (stepCount) / oversampledRate;
    const auto driftRate = twoPi * synth.textureRate * t;
    // The angle in radians one step covers at speed 1: at 1 Hz and 96000 steps a second it is
    // 0.0000654.
    const auto turn = twoPi * synth.textureRate / oversampledRate;
    auto& lanes = drift.lanes;

    for (std::size_t slot = 0; slot < static_cast<std::size_t> (voices); ++slot)
    {
        // Speeds run from 0.79 in slot 0 to 1.228 in slot 6, and the second sine turns at 0.431 of
        // the first, so the voices drift apart instead of moving together.
        const auto speed = static_cast<double> (slot) * 0.073 + 0.79;
        const auto l = speed * driftRate;
        lanes.sinA[slot] = std::sin (l + offsetA[slot]);
        lanes.cosA[slot] = std::cos (l + offsetA[slot]);
        lanes.sinB[slot] = std::sin (0.431 * l + offsetB[slot]);
        lanes.cosB[slot] = std::cos (0.431 * l + offsetB[slot]);
        lanes.turnSinA[slot] = std::sin (speed * turn);
        lanes.turnCosA[slot] = std::cos (speed * turn);
        lanes.turnSinB[slot] = std::sin (0.431 * speed * turn);
        lanes.turnCosB[slot] = std::cos (0.431 * speed * turn);
    }
}

inline VoicePitch VoiceGenerator::stepPitch (const SynthSettings& synth, double pitchSemitones, double follow,
                                             std::uint64_t stepCount, const SectionValues& values) noexcept
{
    const auto oversampledRate = 2.0 * sampleRate;

    if (loadOffsetRate != oversampledRate)
    {
        // Added to the log2 of a frequency, this gives the log2 of the load mipLevel computes for
        // 64 harmonics. For 440 Hz at 96000 steps a second, 8.781 - 8.399 = 0.383, the log2 of a
        // load of 1.304.
        loadOffset = std::log2 (64.0 / 0.225 / oversampledRate);
        loadOffsetRate = oversampledRate;
    }

    // The pitch moves once per output sample, every other step.
    const auto newPitchBits = std::bit_cast<std::uint64_t> (pitchSemitones);
    const auto newFrequencyBits = std::bit_cast<std::uint32_t> (synth.frequency);

    if (! pitchKnown || newPitchBits != pitchBits || newFrequencyBits != frequencyBits)
    {
        // The frequency's logarithm is refreshed only when the frequency itself changes, so a
        // gliding pitch costs one exp2 and no log2.
        if (! pitchKnown || newFrequencyBits != frequencyBits)
            frequencyOctaves = std::log2 (static_cast<double> (synth.frequency));

        const auto octaves = pitchSemitones / 12.0;
        pitchBase = std::exp2 (octaves) * synth.frequency;
        pitchOctaves = octaves + frequencyOctaves;
        pitchBits = newPitchBits;
        frequencyBits = newFrequencyBits;
        pitchKnown = true;
    }

    // Vibrato bends this copy, so the cached base stays unbent for the next step.
    VoicePitch pitch { pitchBase, pitchOctaves, 0.0 };

    if (synth.vibrato > 0.0f)
    {
        const auto t = static_cast<double> (stepCount) / oversampledRate;
        // Vibrato depth is in cents and bend in octaves: 50 cents at full follow peaks at 0.0417,
        // a ratio of 1.029.
        const auto bend = std::sin (twoPi * synth.vibratoRate * t) * synth.vibrato * follow / 1200.0;
        pitch.base *= std::exp2 (bend);
        pitch.loadOctavesA += bend;
    }

    pitch.loadOctavesA += loadOffset;
    // Comes after the bend and the offset so that B carries both.
    pitch.loadOctavesB = pitch.loadOctavesA + values.tuneOctaves;
    return pitch;
}

// Numbers its steps from oversampledCount without moving it, so the count must still stand at the
// run's first step.
void VoiceGenerator::stepPitches (const SynthSettings& synth, const double* pitchSemitones, const double* follows, std::size_t steps,
                                  const SectionValues& values, VoicePitch* out) noexcept
{
    for (std::size_t k = 0; k < steps; ++k)
        out[k] = stepPitch (synth, pitchSemitones[k], follows[k], oversampledCount + k, values);
}

// The mix for steps with pulse-width or frequency modulation; step sends the others to mixVoices.
// It needs the phases the banks were read at, so it must run before advancePhases.
std::pair<double, double> VoiceGenerator::modulatedMix (const SynthSettings& synth, const VoiceLanes& a, const VoiceLanes& b,
                                                        const VoiceFrequencies& f, const VoiceLanes& phasesA,
                                                        const VoiceLanes& phasesB, double width, double fm, double mixB,
                                                        const SectionValues& values, double oversampledRate) const noexcept
{
    const auto pulseWidth = static_cast<double> (synth.pulseWidth);
    const auto count = static_cast<std::size_t> (values.voices);
    // Each voice's share of the pair, then the shares added in voice order.
    VoiceLanes shareLeft, shareRight;

    for (std::size_t slot = 0; slot < count; ++slot)
    {
        const auto fadeA = f.fadeA[slot];
        const auto fadeB = f.fadeB[slot];
        auto va = a[slot] * fadeA;
        auto vb = b[slot] * fadeB;

        // A moving pulse width shifts the pulse's mean; take that back out.
        if (synth.pwm > 0.0f)
        {
            // A pulse of width w has mean 2w - 1. Moving from 0.5 to 0.6 raises it by 0.2, which
            // is what gets subtracted, scaled by the fade already applied to the voice.
            if (synth.waveA == 3)
                va -= 2.0 * (width - pulseWidth) * fadeA;

            if (synth.waveB == 3)
                vb -= 2.0 * (width - pulseWidth) * fadeB;
        }

        if (fm > 1.0e-5)
        {
            // Weakens the modulation for high voices, whose sidebands would otherwise pass half
            // the rate sooner. At 96000 steps a second it is full up to 5760 Hz and gone from
            // 15360 Hz, judged by the higher of the two oscillators.
            const auto k = std::clamp ((0.16 * oversampledRate - std::max (f.frequencyA[slot], f.frequencyB[slot])) / (0.1 * oversampledRate), 0.0, 1.0);
            // fm does two things: it sets the depth of a sine at B's phase bending a sine at A's
            // phase, and it crossfades A's own wave into that result. At fm = 1 nothing of A's
            // wave is left.
            va += (std::sin (fm * 4.0 * k * std::sin (twoPi * phasesB[slot]) + twoPi * phasesA[slot]) * fadeA - va) * fm;
        }

        const auto v = (1.0 - mixB) * va + mixB * vb;
        shareLeft[slot] = values.slotLeft[slot] * v * values.gain;
        shareRight[slot] = values.slotRight[slot] * v * values.gain;
    }

    double left = 0.0;
    double right = 0.0;

    for (std::size_t slot = 0; slot < count; ++slot)
    {
        left += shareLeft[slot];
        right += shareRight[slot];
    }

    return { left, right };
}

// Adds noise and hands the step to the decimator. The draws and filters run even when noise is 0,
// so the random sequence does not depend on the noise setting.
inline void VoiceGenerator::pushStep (const SynthSettings& synth, double left, double right) noexcept
{
    const auto first = nextState (randomState);
    const auto second = nextState (first);
    // Lands on the third draw, which serves the right channel below. This must stay three draws on
    // from the old state, in line with first and second.
    randomState = threeDraws (randomState);
    // Both channels share this draw at 0.6 and add their own at 0.4. Each stays within -1..1, and
    // the two correlate at about 0.36 / 0.52 = 0.69.
    const auto common = (2.0 * (static_cast<double> (first) * fractionScale) - 1.0) * 0.6;
    const auto noiseAmount = static_cast<double> (synth.noise) * 0.35;
    // The noise states are floats and filter the draw rounded to a float;
    // the direct part of the draw keeps all its bits.
    const auto xLeft = (2.0 * (static_cast<double> (second) * fractionScale) - 1.0) * 0.4 + common;
    // A one-pole low-pass: each step moves the state 3.5 percent of the way to the draw.
    noiseLeft += (static_cast<float> (xLeft) - noiseLeft) * 0.035f;
    const auto xRight = (2.0 * (static_cast<double> (randomState) * fractionScale) - 1.0) * 0.4 + common;
    noiseRight += (static_cast<float> (xRight) - noiseRight) * 0.035f;

    decimator.push (static_cast<float> ((1.4 * noiseLeft + 0.6 * xLeft) * noiseAmount + left),
                    static_cast<float> ((1.4 * noiseRight + 0.6 * xRight) * noiseAmount + right));
}

// Pushes a run of mixed pairs and filters only where outputSteps has a bit set: 0b1010 fills
// outputs[1] and outputs[3] and leaves the rest untouched. A run may hold at most 64 steps, the
// width of the mask, and with an empty mask outputs is not touched at all.
void VoiceGenerator::pushRun (const SynthSettings& synth, const std::pair<double, double>* pairs, std::size_t steps,
                              std::uint64_t outputSteps, std::pair<float, float>* outputs) noexcept
{
    const auto form = fastestVoiceBankForm();

    for (std::size_t k = 0; k < steps; ++k)
    {
        pushStep (synth, pairs[k].first, pairs[k].second);

        if (((outputSteps >> k) & 1u) != 0)
            outputs[k] = decimator.output (form);
    }
}

void VoiceGenerator::step (const SynthSettings& synth, double pitchSemitones, float curveValue,
                           TriangleForm triangle) noexcept
{
    const auto rate = sampleRate;
    const auto oversampledRate = 2.0 * rate;
    const auto curve = static_cast<double> (curveValue);
    const auto motionBuild = static_cast<double> (synth.motionBuild);
    const auto morph = static_cast<double> (synth.morph);
    // Sets how far the curve drives the modulation depth: motionBuild 0 gives 1 throughout, 1
    // gives the curve itself, and 0.25 with the curve at 0.5 gives 0.875.
    const auto follow = motionBuild * curve + (1.0 - motionBuild);
    const auto tone = morph * curve + (1.0 - morph);

    const auto& values = sectionValues (synth);
    const auto pitch = stepPitch (synth, pitchSemitones, follow, oversampledCount, values);
    const auto pulseWidth = static_cast<double> (synth.pulseWidth);
    auto width = pulseWidth;

    if (synth.pwm > 0.0f)
    {
        const auto t = static_cast<double> (oversampledCount) / oversampledRate;
        // The clamp keeps the pulse from closing up to a constant at either end.
        width = std::clamp (std::sin (twoPi * synth.textureRate * t) * synth.pwm * follow + pulseWidth, 0.05, 0.95);
    }

    // The shaped waves use the pulse width setting as their A to B blend, from 0.1 (A) to 0.9 (B),
    // scaled by tone. It takes the resting width, so pwm does not move it.
    const auto tableMorph = tone * std::clamp ((pulseWidth - 0.1) / 0.8, 0.0, 1.0);
    const auto fm = synth.fm * tone;
    const auto mixB = synth.blend * tone;
    const auto voices = values.voices;
    const auto gain = values.gain;
    const auto tuneRatio = values.tuneRatio;
    // These three limits are fractions of the output rate, not of the doubled one: at 48000 they
    // are 22800, 2640 and 23040 Hz.
    const auto fadeTop = 0.475 * rate;
    const auto fadeWidth = 0.055 * rate;
    const auto frequencyLimit = 0.48 * rate;

    // Each pass runs over all the voices before the next; each voice's
    // arithmetic is as it would be one voice at a time, and the voices
    // still add into the pair in order.
    const auto count = static_cast<std::size_t> (voices);
    const auto form = fastestVoiceBankForm();
    const auto drifting = synth.drift > 0.0f;
    VoiceRatios driftRatios;

    if (drifting)
    {
        // Must come before driftingRatios, which works from these lanes.
        anchorDrift (synth, voices, oversampledRate, oversampledCount);
        driftRatios = driftingRatios (values.detuneSemitones, synth.drift * follow, drift.lanes, count, form);
    }
    else
    {
        // The lanes go stale while drift is off, so turning it on again has to anchor at the
        // current step.
        drift.valid = false;
    }

    const auto baseBits = std::bit_cast<std::uint64_t> (pitch.base);
    const auto loadBits = std::bit_cast<std::uint64_t> (pitch.loadOctavesA);

    // Without drift the frequencies depend only on the base, the load and the section, so a steady
    // note reuses them from step to step.
    if (drifting || ! held.valid || held.baseBits != baseBits || held.loadBits != loadBits || held.sectionVersion != values.version)
    {
        const VoiceRates rates { fadeTop, fadeWidth, frequencyLimit, oversampledRate };
        voiceFrequencies (drifting ? driftRatios : values.still, pitch, tuneRatio, rates, count, held.frequencies, form);
        held.baseBits = baseBits;
        held.loadBits = loadBits;
        held.sectionVersion = values.version;
        // Frequencies made with drift must not be reused, even if the base and load match on a
        // later step without it.
        held.valid = ! drifting;
    }

    const auto& f = held.frequencies;

    // Only the voices' slots are filled; the mix below reads no others.
    VoiceLanes a {}, b {};
    oscillatorBank (synth.waveA, phaseA, f.incrementA, f.levelA, width, tableMorph, triangle, count, a, form);
    oscillatorBank (synth.waveB, phaseB, f.incrementB, f.levelB, width, tableMorph, triangle, count, b, form);

    const auto [left, right] = synth.pwm > 0.0f || fm > 1.0e-5
                                   ? modulatedMix (synth, a, b, f, phaseA, phaseB, width, fm, mixB, values, oversampledRate)
                                   : mixVoices (a, b, f, VoiceMix { mixB, gain, &values.slotLeft, &values.slotRight }, count, form);

    // The phases move only after the banks and the mix have read them.
    advancePhases (phaseA, f.incrementA, form);
    advancePhases (phaseB, f.incrementB, form);
    pushStep (synth, left, right);
    // Goes last, so that vibrato, pulse width and drift all see the same time within a step.
    ++oversampledCount;
}

std::pair<float, float> VoiceGenerator::decimatedOutput() const noexcept
{
    return decimator.output (fastestVoiceBankForm());
}

void VoiceGenerator::renderSample (std::pair<float, float>& output, const SynthSettings& synth, float pitchSemitones,
                                   float curveValue) noexcept
{
    // The first sample after a reset fills the history up to the filter's centre.
    const auto steps = primed ? 2 : 32;
    primed = true;
    std::array<double, runLength> pitches;
    std::array<float, runLength> curves;
    std::fill_n (pitches.begin(), steps, static_cast<double> (pitchSemitones));
    std::fill_n (curves.begin(), steps, curveValue);
    // The steps as one run, in the bits of as many calls of step.
    stepRun (synth, pitches.data(), curves.data(), steps, TriangleForm::table, 0, nullptr);
    output = decimatedOutput();
}

// Overwrites the first two channels. A buffer with no frames or fewer than two channels, or a lane
// shorter than the buffer, makes it return with nothing written.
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
    // Must follow prepare, which would replace this seed with its own.
    generator.reset (seed);

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    // The extra 31 steps cover the filter's delay: frame n is read at step 2n + 31, whose centre
    // tap lies on step 2n.
    const auto steps = 2 * frames + 31;
    const auto progressScale = 1.0 / (2.0 * static_cast<double> (frames));
    constexpr std::int64_t runLength = VoiceGenerator::runLength;
    static_assert (8192 % runLength == 0, "a run never straddles a cancel check");
    std::array<double, runLength> pitches {};
    std::array<float, runLength> curves {};
    std::array<std::pair<float, float>, runLength> outputs {};

    for (std::int64_t first = 0; first < steps; first += runLength)
    {
        // Runs start at multiples of runLength, so this is met once in 8192 steps. A cancel
        // returns with the earlier frames already written and the later ones as they were.
        if (first % 8192 == 0)
        {
            if (cancel != nullptr && cancel->load())
                return;

            // The steps outnumber twice the frames, hence the cap at 1. With 48000 frames the
            // second report is 8192 / 96000 = 0.085.
            if (progress)
                progress (static_cast<float> (std::min (static_cast<double> (first) * progressScale, 1.0)));
        }

        const auto length = std::min (runLength, steps - first);
        std::uint64_t outputSteps = 0;

        for (std::int64_t k = 0; k < length; ++k)
        {
            const auto j = first + k;
            // Both steps of a frame read the same lane entry, and the steps past the end repeat
            // the last one.
            const auto index = static_cast<std::size_t> (std::min (j / 2, frames - 1));
            const auto pitch = pitchOffset + pitchRise * pitchLane[index];
            pitches[static_cast<std::size_t> (k)] = pitch;
            curves[static_cast<std::size_t> (k)] = curveLane[index];

            // Marks steps 31, 33, 35 and so on, the ones that complete a frame. The mask has 64
            // bits, so runLength must not exceed that.
            if ((j & 1) != 0 && j > 30)
                outputSteps |= std::uint64_t { 1 } << k;
        }

        generator.stepRun (section, pitches.data(), curves.data(), static_cast<int> (length), TriangleForm::additive, outputSteps,
                           outputs.data());

        for (std::int64_t k = 0; k < length; ++k)
        {
            if (((outputSteps >> k) & 1u) != 0)
            {
                // Undoes the delay: step 31 writes frame 0 and step 33 writes frame 1.
                const auto frame = static_cast<std::size_t> ((first + k - 31) / 2);
                left[frame] = outputs[static_cast<std::size_t> (k)].first;
                right[frame] = outputs[static_cast<std::size_t> (k)].second;
            }
        }
    }
}
} // namespace zunor
