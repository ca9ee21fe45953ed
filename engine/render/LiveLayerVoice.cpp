/*
 * Plays one layer live, one stereo frame at a time, with the engine its settings choose.
 * renderBlock works everything out afresh for a single frame, while renderRun resolves the
 * settings once into a plan and then sends each frame through controlFrame and runFrame, keeping
 * costly values until their inputs change. Both forms advance the same voice state: smoothed
 * pitch, random state, grains, phases, sampler position and air fade. prepare has to come first
 * because it sets the rate the others divide by, and reset starts a new take. The formulas and the
 * order of random draws appear in both forms, so a change to one belongs in the other as well.
 */
#include "engine/render/LiveLayerVoice.h"

#include "engine/LayerUtilities.h"
#include "engine/ProcessorFeatures.h"
#include "engine/layer/LayerChain.h"
#include "engine/render/LiveMaterialReads.h"
#include "engine/vedazar/ShepardTexture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace zunor
{
namespace
{
using namespace liveReads;

constexpr double twoPi = 6.28318530717958647692;
constexpr std::int32_t engineSpectral = 0;
constexpr std::int32_t engineGranular = 1;
constexpr std::int32_t engineAir = 2;
constexpr std::int32_t engineSub = 3;
constexpr std::int32_t engineSampler = 4;
constexpr std::int32_t engineSynth = 5;
// Index of the pitch offset, in semitones, within what the modulation matrix returns. It is the
// one entry that this voice reads.
constexpr std::size_t motionPitchOffset = 0;

#if ZUNOR_GRAIN_PAIRS
// Two grains to a register where the processor has the eight-lane registers.
const bool grainsInPairs = processorHasAvx();
#endif

// Types 0 to 5 pass through and anything else, such as 6 or -1, becomes 0, the plain noise.
// airFrame relies on this: it makes type 0 itself and hands the air generator nothing but 1 to 5.
std::int32_t airTypeOf (const LayerSettings& layer) noexcept
{
    return layer.airType >= 0 && layer.airType <= 5 ? layer.airType : 0;
}
} // namespace

namespace
{
// A grain a frame on: its positions, age and window; it ends when its age
// reaches its length.
[[gnu::always_inline]] inline void stepGrain (LiveLayerVoice::Grain& grain, double increment, int& activeGrains) noexcept
{
    // Both positions move by the same increment, although the second belongs to another set of
    // levels. They were set at the same fraction of their lengths when the grain started and drift
    // apart in fraction if the lengths differ.
    grain.position += increment;
    grain.secondPosition += increment;
    grain.age += 1.0;

    // The rotation keeps the window within a few 1e-13 of its cos over
    // the longest grain; as a float, g then lands on the same value or
    // one step beside it.
    const auto turnedCos = grain.windowCos * grain.stepCos - grain.windowSin * grain.stepSin;
    // The sine needs the old cosine, which is why the new cosine waits in `turnedCos` until this
    // line is done. Writing windowCos first would mix two angles and bend the window.
    grain.windowSin = grain.windowSin * grain.stepCos + grain.windowCos * grain.stepSin;
    grain.windowCos = turnedCos;

    if (grain.age >= grain.length)
    {
        // The flag and the count have to change together. The summing loops stop once they have
        // visited as many active grains as the count promised, so a count that is too low would
        // leave grains unheard.
        grain.active = false;
        --activeGrains;
    }
}

#if defined(__SSE2__)
// What every grain of a frame reads with.
struct GrainReads
{
    const ChosenTaps* taps;
    const ChosenTaps* secondTaps;
    double increment;
    float peak;
    float spectralGain;
    float texture;
    bool circular;
    bool blendSecond;
};

// A frame's grains summed before levelling. `energy` is the sum of the squared windows, from which
// the caller works out the gain that evens out overlapping grains.
struct GrainSums
{
    float left;
    float right;
    float energy;
};

// One grain's share of a frame added to `sums` (left and right in the two
// low lanes, each with the scalar form's operations in its order) and its
// window's square to `energy`; then the grain steps on.
[[gnu::always_inline]] inline void addGrain (LiveLayerVoice::Grain& grain, const GrainReads& r, __m128& sums, float& energy,
                                             int& activeGrains) noexcept
{
    // This is a raised cosine window. At age 0 the cosine is 1 and the gain 0; halfway through,
    // the cosine is -1 and the gain 1; at the end it is back near 0, so grains start and stop
    // without a click.
    const auto g = static_cast<float> (0.5 - 0.5 * grain.windowCos);
    auto s = _mm_mul_ps (readChosenLanes (*r.taps, grain.position, r.circular), _mm_set1_ps (r.peak));

    if (r.blendSecond)
    {
        const auto second = readChosenLanes (*r.secondTaps, grain.secondPosition, r.circular);
        // Moves the sample from the first reading towards the second by `texture`: 0 leaves the
        // first alone and 1 replaces it. The peak scales only the first reading, as the second has
        // its own gain.
        s = _mm_add_ps (s, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (_mm_set1_ps (r.spectralGain), second), s), _mm_set1_ps (r.texture)));
    }

    // Zeros in the two high lanes keep them out of the sums, whose low lanes are left and right.
    const auto gains = _mm_setr_ps (grain.leftGain, grain.rightGain, 0.0f, 0.0f);
    sums = _mm_add_ps (sums, _mm_mul_ps (_mm_mul_ps (gains, s), _mm_set1_ps (g)));
    energy += g * g;
    stepGrain (grain, r.increment, activeGrains);
}

[[gnu::always_inline]] inline GrainSums sumsOf (__m128 sums, float energy) noexcept
{
    // The aligned store needs an address that is a multiple of 16, hence the alignas.
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, sums);
    return { lanes[0], lanes[1], energy };
}

// Every grain that plays, in slot order, one at a time.
GrainSums sumGrainsByOne (LiveLayerVoice::Grain* grains, int& activeGrains, const GrainReads& r) noexcept
{
    auto sums = _mm_setzero_ps();
    auto energy = 0.0f;
    // This counts the grains still to visit, apart from `activeGrains`, which stepGrain lowers as
    // grains end. With slots 0 and 5 playing, the loop ends right after slot 5 even if the grain
    // in slot 0 finished in this very frame.
    auto remaining = activeGrains;

    for (int slot = 0; slot < LiveLayerVoice::grainSlotCount && remaining > 0; ++slot)
    {
        if (! grains[slot].active)
            continue;

        --remaining;
        addGrain (grains[slot], r, sums, energy, activeGrains);
    }

    return sumsOf (sums, energy);
}

#if ZUNOR_GRAIN_PAIRS
// The same, two grains to the eight lanes of one register: each grain's
// share is worked out in its own half with the same operations, then the
// halves are added to the sums one after the other, in slot order.
ZUNOR_GRAINS_AVX GrainSums sumGrainsByPairs (LiveLayerVoice::Grain* grains, int& activeGrains, const GrainReads& r) noexcept
{
    // Left uninitialised on purpose of speed or not, only the first `count` entries are written
    // and read. The max below keeps a negative count from turning into a huge unsigned number.
    std::array<LiveLayerVoice::Grain*, LiveLayerVoice::grainSlotCount> playing;
    std::size_t count = 0;
    const auto wanted = static_cast<std::size_t> (std::max (activeGrains, 0));

    for (int slot = 0; slot < LiveLayerVoice::grainSlotCount && count < wanted; ++slot)
        if (grains[slot].active)
            playing[count++] = &grains[slot];

    auto sums = _mm_setzero_ps();
    auto energy = 0.0f;
    const auto peaks = _mm256_set1_ps (r.peak);
    const auto spectralGains = _mm256_set1_ps (r.spectralGain);
    const auto textures = _mm256_set1_ps (r.texture);
    std::size_t i = 0;

    for (; i + 1 < count; i += 2)
    {
        auto& a = *playing[i];
        auto& b = *playing[i + 1];
        const auto ga = static_cast<float> (0.5 - 0.5 * a.windowCos);
        const auto gb = static_cast<float> (0.5 - 0.5 * b.windowCos);
        auto s = _mm256_mul_ps (readChosenPair (*r.taps, a.position, b.position, r.circular), peaks);

        if (r.blendSecond)
        {
            const auto second = readChosenPair (*r.secondTaps, a.secondPosition, b.secondPosition, r.circular);
            s = _mm256_add_ps (s, _mm256_mul_ps (_mm256_sub_ps (_mm256_mul_ps (spectralGains, second), s), textures));
        }

        const auto gains = _mm256_setr_ps (a.leftGain, a.rightGain, 0.0f, 0.0f, b.leftGain, b.rightGain, 0.0f, 0.0f);
        const auto windows = _mm256_setr_ps (ga, ga, ga, ga, gb, gb, gb, gb);
        const auto shares = _mm256_mul_ps (_mm256_mul_ps (gains, s), windows);
        // Float addition depends on its order, so the low half goes in before the high half. That
        // keeps the rounding of adding grain after grain, and the energy below follows the same
        // rule with two separate additions.
        sums = _mm_add_ps (sums, _mm256_castps256_ps128 (shares));
        sums = _mm_add_ps (sums, _mm256_extractf128_ps (shares, 1));
        energy += ga * ga;
        energy += gb * gb;
        stepGrain (a, r.increment, activeGrains);
        stepGrain (b, r.increment, activeGrains);
    }

    // An odd count leaves one grain over. With five playing, the pairs are 0 and 1, then 2 and 3,
    // and grain 4 is added here by the single form.
    if (i < count)
        addGrain (*playing[i], r, sums, energy, activeGrains);

    return sumsOf (sums, energy);
}
#endif
#endif
} // namespace

// Sets the sample rate and everything derived from it, then resets the voice. A rate that is not
// finite becomes 48000 and others are held to 8000..192000. The glide has a 3 ms time constant: at
// 48000 the coefficient is 1 - exp(-1 / 144), about 0.0069 a frame. An air crossfade lasts 10 ms,
// which is 480 frames at that rate.
void LiveLayerVoice::prepare (double newRate)
{
    sampleRate = std::isfinite (newRate) ? std::clamp (newRate, 8000.0, 192000.0) : 48000.0;
    glideCoefficient = static_cast<float> (1.0 - std::exp (-1.0 / (0.003 * sampleRate)));
    synthGenerator.prepare (sampleRate);
    airGenerator.prepare (sampleRate);
    airGenerator.reset (7419u);
    airFadeStep = static_cast<float> (1.0 / (0.01 * sampleRate));
    reset (LayerSettings {}, 0u);
}

// Starts a new take from `seed`, so that the same seed and settings draw the same random numbers
// again. Seed 0 is replaced by 7419 for this voice's own draws, while the synth and air generators
// are still given values based on the seed as passed.
void LiveLayerVoice::reset (const LayerSettings& layer, std::uint32_t seed) noexcept
{
    for (auto& grain : grains)
        grain = Grain {};

    activeGrains = 0;

    // The next frame inside the span then takes its pitch at once instead of gliding up from 0. It
    // also opens the first grain halfway through its window and lets the sampler pick a random
    // start.
    firstSample = true;
    randomState = seed == 0u ? 7419u : seed;
    subPhase = 0.0;
    samplerPosition = 0.0;
    grainCountdown = 0.0;
    smoothedPitch = 0.0f;
    airLowPass = {};
    lastOutput = {};
    crossfadeFrom = {};
    // The type is set directly and not through followAirType, and the fade is put at its end.
    // Otherwise the take would open with a crossfade from the silent `lastOutput`.
    airType = airTypeOf (layer);
    airFade = 1.0f;
    airGenerator.reset (seed ^ airSeedMix);
    // The section starts on its target with no glide to make, so a run can usually take the
    // batched synth path from the start.
    synth = layer.synth;
    synthGenerator.reset (seed);
    synthPrimed = false;
    // Forgets every value kept between frames. Several of them, such as the increments and the air
    // coefficient, depend on the output rate, which is not among the inputs they are checked
    // against. They stay right because prepare ends in a reset.
    kept = {};
    matrix.reset();
}

// Each call uses up one draw of the voice's random sequence. Adding, dropping or reordering calls
// therefore changes every random choice after it. Callers treat the value as lying in 0..1.
float LiveLayerVoice::nextUnit() noexcept
{
    return nextUnitRandom (randomState);
}

// Renders a single stereo frame at `time`, counted in seconds from the layer's own start, and
// moves the voice on by one frame. An unknown layer or a time outside the span gives silence and
// leaves the voice untouched. Missing material also gives silence, except for the sub and synth
// engines, which read none, but by then the pitch glide has already moved.
void LiveLayerVoice::renderBlock (std::array<float, 2>& output,
                                  const LiveSourceMaterial* material,
                                  const RenderSettings& settings,
                                  std::size_t layerIndex,
                                  double time,
                                  float extraPitchSemitones) noexcept
{
    output = { 0.0f, 0.0f };

    if (layerIndex >= settings.layers.size())
        return;

    const auto& layer = settings.layers[layerIndex];
    const auto span = layerSpanSeconds (layer, settings.duration);

    // Written as a negated range test so that a NaN time is turned away too: both comparisons are
    // false for NaN.
    if (! (time >= 0.0 && time < span))
        return;

    const auto sampleTime = 1.0 / sampleRate;
    // Dividing by the span less one sample puts the last frame exactly at 1. With one second at
    // 48000, that frame is at 47999/48000 s and so is the divisor. The inner max keeps the divisor
    // above zero when the span is a single sample or shorter.
    const auto p = static_cast<float> (std::clamp (time / std::max (span - sampleTime, sampleTime), 0.0, 1.0));
    const auto& layerCurve = layer.curveLinked ? settings.curve : layer.curve;
    const auto cv = evaluateCurve (layerCurve, p);
    const auto rv = layer.pitchCurve.linked ? cv : evaluateCurve (layer.pitchCurve.curve, p);

    float matrixPitch = 0.0f;

    if (settings.modulation.enabled)
    {
        // The matrix works on the time of the whole sound, not of the layer. A layer that starts
        // at 0.5 s, asked for its time 0.25 s in a sound of 1 s, reads the main curve at 0.75.
        const auto soundTime = static_cast<double> (layer.startSeconds) + time;
        const auto q = settings.duration > 0.0 ? std::clamp (soundTime / settings.duration, 0.0, 1.0) : 0.0;
        const auto group = static_cast<int> (settings.performance.membership[layerIndex]);
        const auto offsets = matrix.evaluate (settings.modulation, static_cast<int> (layerIndex), group, soundTime,
                                              evaluateCurve (settings.curve, static_cast<float> (q)), cv,
                                              settings.renderTempoBpm, sampleRate);
        // Modulation may bend the pitch by two octaves at most either way, whatever the routes add
        // up to.
        matrixPitch = std::clamp (offsets[motionPitchOffset], -24.0f, 24.0f);
    }

    const auto rise = layer.pitchRiseLinked ? settings.pitch : layer.pitchRise;
    // Everything here is in semitones. Octave 1, pitch -2 and a rise of 12 at a curve value of 0.5
    // give 12 - 2 + 6 = 16, which becomes a speed ratio of 2^(16/12), about 2.52.
    const auto pitch = 12.0f * static_cast<float> (layer.octave) + layer.pitch + rise * rv + extraPitchSemitones + matrixPitch;
    // Copied before the flag is cleared, because the sampler and grain engines further down still
    // need to know that this is the opening frame.
    const auto first = firstSample;

    if (first)
    {
        smoothedPitch = pitch;
        firstSample = false;
    }
    else
    {
        smoothedPitch += (pitch - smoothedPitch) * glideCoefficient;
    }

    const auto ratio = std::exp2 (smoothedPitch / 12.0f);
    const auto motion = layer.motionLinked ? settings.motion : layer.motion;
    const auto width = layer.widthLinked ? settings.width : layer.width.amount;
    const auto texture = layer.textureLinked ? settings.texture : layer.texture;

    switch (layer.engine)
    {
        case engineSynth:
        {
            glideSynth (layer.synth);
            std::pair<float, float> pair;
            synthGenerator.renderSample (pair, synth, smoothedPitch, cv);
            synthPrimed = true;
            output = { pair.first, pair.second };
            return;
        }

        case engineSub:
            renderSub (output, layer, ratio);
            return;

        default:
            break;
    }

    if (material == nullptr)
        return;

    switch (layer.engine)
    {
        case engineAir:
            renderAir (output, layer, *material, ratio, width);
            break;

        case engineSampler:
            renderSampler (output, layer, *material, ratio, motion, first);
            break;

        case engineSpectral:
        case engineGranular:
            renderGrains (output, settings, layer, *material, ratio, p, cv, motion, width, texture, first);
            break;

        default:
            break;
    }
}

// Catches a change of air type and starts a fade from the last frame that was sent out. That frame
// is held still during the fade; the old noise does not run on. A second change in mid-fade starts
// from the blended value, so the output still does not jump.
void LiveLayerVoice::followAirType (std::int32_t type) noexcept
{
    if (type != airType)
    {
        crossfadeFrom = lastOutput;
        airType = type;
        airFade = 0.0f;
    }
}

// Coefficient of the one-pole low-pass under the plain noise. The cutoff is 850 Hz times the pitch
// ratio, held between 30 Hz and 0.4 of the sample rate. At ratio 1 and 48000 it comes to 1 -
// exp(-0.1113), about 0.105.
float LiveLayerVoice::plainAirCoefficient (float ratio) const noexcept
{
    const auto fc = std::clamp (850.0 * ratio, 30.0, 0.4 * sampleRate);
    return static_cast<float> (1.0 - std::exp (-twoPi * fc / sampleRate));
}

// One frame of the Air noise at level `a`; the plain noise's low-pass takes
// coefficient `k`, which the other types leave unread.
[[gnu::always_inline]] inline void LiveLayerVoice::airFrame (std::array<float, 2>& output, float ratio, float width, float a,
                                                             float k) noexcept
{
    if (airType == 0)
    {
        // Width decides how much noise the sides share. At 0 both get the same draw and the result
        // is mono; at 1 each side has 0.35 of the common draw and 0.65 of its own. The three draws
        // have to stay in this order to repeat a take.
        const auto spread = 0.65f * width;
        const auto common = (1.0f - spread) * (2.0f * nextUnit() - 1.0f);
        const auto left = (2.0f * nextUnit() - 1.0f) * spread + common;
        const auto right = (2.0f * nextUnit() - 1.0f) * spread + common;
        airLowPass[0] += (left - airLowPass[0]) * k;
        airLowPass[1] += (right - airLowPass[1]) * k;
        // Subtracting the low-passed signal leaves the part above the cutoff, so a higher pitch
        // ratio makes the noise thinner and brighter.
        output = { (left - airLowPass[0]) * a, (right - airLowPass[1]) * a };
    }
    else
    {
        const auto [left, right] = airGenerator.next (airType, ratio, width, a);
        output = { left, right };
    }

    // The first frame of a fade has `airFade` at 0 and repeats the held frame exactly, which is
    // what hides the switch. The min stops the fade at 1, where this block is skipped.
    if (airFade < 1.0f)
    {
        for (std::size_t c = 0; c < 2; ++c)
            output[c] = crossfadeFrom[c] + (output[c] - crossfadeFrom[c]) * airFade;

        airFade = std::min (airFade + airFadeStep, 1.0f);
    }

    // Stored after the fade, so that followAirType can pick up from what was really heard.
    lastOutput = output;
}

void LiveLayerVoice::renderAir (std::array<float, 2>& output, const LayerSettings& layer, const LiveSourceMaterial& material,
                                float ratio, float width) noexcept
{
    // followAirType has to run before the coefficient is chosen, as both that choice and airFrame
    // go by the type it sets.
    const auto a = airLevelForRms (material.rms);
    followAirType (airTypeOf (layer));
    airFrame (output, ratio, width, a, airType == 0 ? plainAirCoefficient (ratio) : 0.0f);
}

// One frame of the sampler at `increment`, reading the levels of `choice`.
[[gnu::always_inline]] inline void LiveLayerVoice::samplerFrame (std::array<float, 2>& output, const LayerSettings& layer,
                                                                 const LiveSourceMaterial& material, double increment,
                                                                 const liveReads::LevelChoice& choice, float motion,
                                                                 bool first) noexcept
{
    const auto& texture = *material.texture;
    const auto& levels = texture.levels;
    const auto length = static_cast<double> (levelLength (levels));
    // The end of the source is blended into its beginning over 35 ms, or a quarter of the length
    // if that is shorter. Material with sustain enabled gets no blend. A source of 44100 frames at
    // 44100 Hz has a crossfade of 1543.5 frames, and the blend begins at 42556.5.
    const auto crossfade = material.sustainEnabled ? 0.0 : std::min (0.035 * texture.sampleRate, length / 4.0);
    const auto loopEnd = std::max (length - crossfade, 1.0);

    // A full-length source starts somewhere in its first part, further in
    // with more motion, so repeated takes do not all begin alike.
    if (first && layer.trimStart == 0.0f && layer.trimEnd == 1.0f)
        samplerPosition = nextUnit() * loopEnd * 0.3 * motion;

    auto sample = readChosen (levels, choice, samplerPosition, texture.circular);

    // Beyond `loopEnd` the tail is mixed with the head read at the same distance from the start.
    // The share of the head grows from 0 to 1 at the full length, where only the head is left to
    // hear.
    if (crossfade > 0.0 && samplerPosition >= loopEnd)
    {
        const auto looped = readChosen (levels, choice, samplerPosition - loopEnd, texture.circular);
        const auto amount = static_cast<float> ((samplerPosition - loopEnd) / crossfade);

        for (std::size_t c = 0; c < 2; ++c)
            sample[c] += (looped[c] - sample[c]) * amount;
    }

    samplerPosition += increment;

    // The wrap goes to `crossfade` and not to 0, because the head has already been heard up to
    // there. In a source of 44100 frames, 44100.5 becomes 0.5 + 1543.5 = 1544, just where the head
    // was being read. The fmod covers an increment larger than the whole loop.
    if (samplerPosition >= length)
        samplerPosition = std::fmod (samplerPosition - length, loopEnd) + crossfade;

    output = { sample[0] * material.peak, sample[1] * material.peak };
}

void LiveLayerVoice::renderSampler (std::array<float, 2>& output, const LayerSettings& layer,
                                    const LiveSourceMaterial& material, float ratio, float motion, bool first) noexcept
{
    if (material.texture == nullptr || material.texture->levels.empty())
        return;

    const auto& texture = *material.texture;
    // Source frames to advance for each output frame. A 44100 Hz source at 48000 with a ratio of 2
    // moves by 1.8375.
    const auto increment = texture.sampleRate * ratio / sampleRate;
    samplerFrame (output, layer, material, increment, chooseLevels (texture.levels, increment), motion, first);
}

// Makes one frame of the Spectral or Granular engine: works out grain size and rate, starts at
// most one grain when the countdown is due, then sums the playing grains and levels the sum.
// Spectral also blends in a second set of levels when the material has one. runGrains is the
// counterpart for runs and uses the same formulas and the same order of draws.
void LiveLayerVoice::renderGrains (std::array<float, 2>& output, const RenderSettings& settings, const LayerSettings& layer,
                                   const LiveSourceMaterial& material, float ratio, float position, float layerCurveValue,
                                   float motion, float width, float texture, bool first) noexcept
{
    if (material.texture == nullptr || material.texture->levels.empty())
        return;

    const auto& source = *material.texture;
    const auto spectral = layer.engine == engineSpectral;
    const auto increment = source.sampleRate * ratio / sampleRate;
    const auto length = levelLength (source.levels);
    const auto secondLength = levelLength (source.spectralLevels);
    const auto hasSecond = secondLength > 0;

    float sizeMs;
    float grainsPerSecond;

    if (spectral)
    {
        // Spectral takes its size from texture, 120 ms at 0 and 400 ms at 1. The rate aims for
        // about three grains overlapping: 3000 / 120 = 25 a second. At 400 ms that would be 7.5,
        // so the floor of 12 applies.
        sizeMs = 120.0f + 280.0f * texture;
        grainsPerSecond = std::max (3000.0f / sizeMs, 12.0f);
    }
    else
    {
        sizeMs = layer.grainSizeLinked ? settings.grain : layer.grainSizeMs;
        const auto density = layer.densityLinked ? settings.density : layer.density;
        const auto dc = layer.densityCurve.linked ? layerCurveValue : evaluateCurve (layer.densityCurve.curve, position);
        // The density curve scales the rate without ever stopping the grains. At density 1, a
        // curve value of 1 gives 96 grains a second and a value of 0 gives 0.16 * 89 + 7 = 21.24.
        grainsPerSecond = (dc * 0.84f + 0.16f) * density * 89.0f + 7.0f;
    }

    if (grainCountdown <= 0.0)
    {
        // A full table starts nothing and keeps the countdown due, so the
        // next grain starts as soon as a slot frees.
        const auto slot = std::find_if (grains.begin(), grains.end(), [] (const Grain& g) { return ! g.active; });

        if (slot != grains.end())
        {
            auto& grain = *slot;
            // Lengths vary by 10 percent either way, so 100 ms at 48000 gives between 4320 and
            // 5280 frames. The floor of 16 keeps the divisions by the length below well defined
            // for tiny sizes.
            grain.length = std::max (16.0, static_cast<double> (sizeMs) * 0.001 * sampleRate * (0.9 + 0.2 * nextUnit()));
            // The opening grain starts at the middle of its window, where the gain is 1, so the
            // layer is heard at once and does not fade in over half a grain.
            grain.age = first ? 0.5 * grain.length : 0.0;
            // Motion widens the random spread of the reading place, from 0.025 of the source
            // either way at 0 to 0.165 at 1. The centre follows the layer's progress: at position
            // 0.5 it is 0.9 * 0.5 + 0.04 = 0.49. The clamp below keeps the place inside the
            // source.
            const auto scatter = (motion * 0.14f + 0.025f) * (2.0f * nextUnit() - 1.0f);
            const auto q = static_cast<double> (std::clamp (scatter + 0.9f * position + 0.04f, 0.0f, 1.0f));
            grain.position = static_cast<double> (length - 1) * q;
            grain.secondPosition = hasSecond ? static_cast<double> (secondLength - 1) * q : 0.0;
            grain.pan = (2.0f * nextUnit() - 1.0f) * width * 0.7f;
            // The two gains squared always add up to 2, which keeps the power steady across the
            // stereo field. A pan of 0.7 gives about 0.55 on the left and 1.30 on the right. The
            // pan has to stay within -1..1 for the roots to exist, which limits the width to about
            // 1.42.
            grain.leftGain = std::sqrt (1.0f - grain.pan);
            grain.rightGain = std::sqrt (1.0f + grain.pan);
            // The window's angle and its turn for one frame are worked out once here, from the age
            // just set. After that stepGrain only rotates them, so no sine or cosine is needed for
            // each frame.
            const auto phase = twoPi * grain.age / grain.length;
            grain.windowCos = std::cos (phase);
            grain.windowSin = std::sin (phase);
            grain.stepCos = std::cos (twoPi / grain.length);
            grain.stepSin = std::sin (twoPi / grain.length);
            grain.active = true;
            ++activeGrains;
            // Added to the countdown rather than assigned, so the fraction left from the last
            // start is not lost and the average rate holds. At 25 grains a second and 48000 the
            // gap is 1920 frames, varied to between 1728 and 2112.
            grainCountdown += (0.9 + 0.2 * nextUnit()) * sampleRate / grainsPerSecond;
        }
    }

    // This also runs while the table is full, so the countdown sinks further below zero. Once
    // slots free up, grains may then start in successive frames until it is positive again.
    grainCountdown -= 1.0;

    const auto blendSecond = spectral && hasSecond;
    // Every grain of the sample reads at the same increment, and both
    // pyramids choose their levels from its one log2.
    const auto octave = std::log2 (increment);
    const auto choice = chooseLevelsAt (source.levels, octave);
    const auto secondChoice = blendSecond ? chooseLevelsAt (source.spectralLevels, octave) : LevelChoice {};
#if defined(__SSE2__)
    const auto taps = chosenTaps (source.levels, choice);
    const auto secondTaps = blendSecond ? chosenTaps (source.spectralLevels, secondChoice) : ChosenTaps {};
    const auto readFirst = [&] (double at) noexcept { return readChosenTaps (taps, at, source.circular); };
    const auto readSecond = [&] (double at) noexcept { return readChosenTaps (secondTaps, at, source.circular); };
#else
    const auto readFirst = [&] (double at) noexcept { return readChosen (source.levels, choice, at, source.circular); };
    const auto readSecond = [&] (double at) noexcept
    { return readChosen (source.spectralLevels, secondChoice, at, source.circular); };
#endif
    float left = 0.0f;
    float right = 0.0f;
    float energy = 0.0f;
    auto remaining = activeGrains;

    for (auto& grain : grains)
    {
        if (remaining == 0)
            break;

        if (! grain.active)
            continue;

        --remaining;
        const auto g = static_cast<float> (0.5 - 0.5 * grain.windowCos);
        auto s = readFirst (grain.position);
        s[0] *= material.peak;
        s[1] *= material.peak;

        if (blendSecond)
        {
            const auto second = readSecond (grain.secondPosition);

            for (std::size_t c = 0; c < 2; ++c)
                s[c] += (material.spectralGain * second[c] - s[c]) * texture;
        }

        left += grain.leftGain * s[0] * g;
        right += grain.rightGain * s[1] * g;
        energy += g * g;
        stepGrain (grain, increment, activeGrains);
    }

    // Overlapping grains are brought back to an even level. Four grains at full window have an
    // energy of 4 and are halved. The floor of 1 means that a lone grain keeps its own fade, since
    // dividing by its small energy would undo the window.
    const auto norm = 1.0f / std::sqrt (std::max (energy, 1.0f));
    output = { left * norm, right * norm };
}
// What the run form works out once that holds through a run of frames with
// the same settings.
struct LiveLayerVoice::GrainPlan
{
    const ShepardTexture* source = nullptr; // null: the grains play silence
    bool spectral = false;
    bool blendSecond = false;
    bool hasSecond = false;
    int length = 0;
    int secondLength = 0;
    float sizeMs = 0.0f;
    float grainsPerSecond = 0.0f; // Spectral's; Granular's follows its density curve
    float density = 0.0f;
    const CurvePoints* densityCurve = nullptr; // null: the density follows the layer curve
    float peak = 0.0f;
    float spectralGain = 0.0f;
#if defined(__SSE2__)
    // The levels' taps for the kept choice they were made from.
    bool tapsReady = false;
    // The value `kept.choiceCount` had when the taps were last set. A different count tells
    // followGrainRatio that the level choice has changed since.
    std::uint64_t tapsChoice = 0;
    ChosenTaps taps;
    ChosenTaps secondTaps;
#endif
};

// What stays the same through one run, with the links between layer and main settings already
// resolved. It holds pointers into the caller's settings and material, so it must not outlive the
// call that fills it.
struct LiveLayerVoice::RunPlan
{
    const RenderSettings* settings = nullptr;
    const LayerSettings* layer = nullptr; // null: a slot that does not exist
    const LiveSourceMaterial* material = nullptr;
    std::size_t layerIndex = 0;
    double span = 0.0;
    double spanDivisor = 1.0;
    const CurvePoints* layerCurve = nullptr;
    const CurvePoints* pitchCurve = nullptr; // null: the pitch follows the layer curve
    float basePitch = 0.0f;                  // octaves and semitones of the layer
    float rise = 0.0f;
    float extraPitch = 0.0f;
    float motion = 0.0f;
    float width = 0.0f;
    float texture = 0.0f;
    float airLevel = 0.0f;
    GrainPlan grains;
};

// Fills the plan and changes nothing in the voice. It stops as soon as the rest does not apply,
// and the defaults then carry meaning: a null `layer` makes each frame silent and a null grain
// `source` silences the grain engines. The values use the same formulas as renderBlock and
// renderGrains.
void LiveLayerVoice::planRun (RunPlan& plan, const LiveSourceMaterial* material, const RenderSettings& settings,
                              std::size_t layerIndex, float extraPitchSemitones) const noexcept
{
    plan.settings = &settings;
    plan.material = material;
    plan.layerIndex = layerIndex;
    plan.extraPitch = extraPitchSemitones;

    if (layerIndex >= settings.layers.size())
        return;

    const auto& layer = settings.layers[layerIndex];
    plan.layer = &layer;
    plan.span = layerSpanSeconds (layer, settings.duration);
    const auto sampleTime = 1.0 / sampleRate;
    plan.spanDivisor = std::max (plan.span - sampleTime, sampleTime);
    plan.layerCurve = layer.curveLinked ? &settings.curve : &layer.curve;
    plan.pitchCurve = layer.pitchCurve.linked ? nullptr : &layer.pitchCurve.curve;
    plan.basePitch = 12.0f * static_cast<float> (layer.octave) + layer.pitch;
    plan.rise = layer.pitchRiseLinked ? settings.pitch : layer.pitchRise;
    plan.motion = layer.motionLinked ? settings.motion : layer.motion;
    plan.width = layer.widthLinked ? settings.width : layer.width.amount;
    plan.texture = layer.textureLinked ? settings.texture : layer.texture;

    if (material == nullptr)
        return;

    if (layer.engine == engineAir)
        plan.airLevel = airLevelForRms (material->rms);

    // Sampler material is not checked here, as runSampler looks at it for itself.
    if ((layer.engine != engineSpectral && layer.engine != engineGranular) || material->texture == nullptr
        || material->texture->levels.empty())
        return;

    auto& run = plan.grains;
    const auto& source = *material->texture;
    run.source = &source;
    run.spectral = layer.engine == engineSpectral;
    run.length = levelLength (source.levels);
    run.secondLength = levelLength (source.spectralLevels);
    run.hasSecond = run.secondLength > 0;
    run.blendSecond = run.spectral && run.hasSecond;
    run.peak = material->peak;
    run.spectralGain = material->spectralGain;

    // Spectral's size and rate hang on texture alone, so they hold for the whole run. Granular's
    // rate may follow a curve, so only its density and curve are noted and the rate is worked out
    // when a grain starts.
    if (run.spectral)
    {
        run.sizeMs = 120.0f + 280.0f * plan.texture;
        run.grainsPerSecond = std::max (3000.0f / run.sizeMs, 12.0f);
    }
    else
    {
        run.sizeMs = layer.grainSizeLinked ? settings.grain : layer.grainSizeMs;
        run.density = layer.densityLinked ? settings.density : layer.density;
        run.densityCurve = layer.densityCurve.linked ? nullptr : &layer.densityCurve.curve;
    }
}

// Each frame of a run takes these two: inlined, so that the run's values stay
// in registers across them.
[[gnu::always_inline]] inline bool LiveLayerVoice::controlFrame (FrameControl& control, RunPlan& plan, double time) noexcept
{
    // Refused frames return before the pitch, the first-frame flag or the matrix is touched, so
    // the voice waits unchanged until the time enters the span.
    if (plan.layer == nullptr || ! (time >= 0.0 && time < plan.span))
        return false;

    const auto& settings = *plan.settings;
    const auto& layer = *plan.layer;
    const auto p = static_cast<float> (std::clamp (time / plan.spanDivisor, 0.0, 1.0));
    const auto cv = layerCurveCursor.evaluate (*plan.layerCurve, p);
    const auto rv = plan.pitchCurve == nullptr ? cv : pitchCurveCursor.evaluate (*plan.pitchCurve, p);

    float matrixPitch = 0.0f;

    if (settings.modulation.enabled)
    {
        const auto layerIndex = plan.layerIndex;
        const auto soundTime = static_cast<double> (layer.startSeconds) + time;
        const auto q = settings.duration > 0.0 ? std::clamp (soundTime / settings.duration, 0.0, 1.0) : 0.0;
        const auto group = static_cast<int> (settings.performance.membership[layerIndex]);
        const auto offsets = matrix.evaluate (settings.modulation, static_cast<int> (layerIndex), group, soundTime,
                                              evaluateCurve (settings.curve, static_cast<float> (q)), cv,
                                              settings.renderTempoBpm, sampleRate);
        matrixPitch = std::clamp (offsets[motionPitchOffset], -24.0f, 24.0f);
    }

    const auto pitch = plan.basePitch + plan.rise * rv + plan.extraPitch + matrixPitch;
    control.first = firstSample;

    if (control.first)
    {
        smoothedPitch = pitch;
        firstSample = false;
    }
    else
    {
        smoothedPitch += (pitch - smoothedPitch) * glideCoefficient;
    }

    control.position = p;
    control.curveValue = cv;
    const auto pitchBits = std::bit_cast<std::uint32_t> (smoothedPitch);

    // The ratio is worked out again only when the smoothed pitch has changed. Once a glide has
    // settled, the pitch repeats bit for bit and the exp2 is saved. Comparing bits asks whether
    // the input is identical, which also holds for a repeated NaN.
    if (! kept.ratioKnown || pitchBits != kept.pitchBits)
    {
        kept.ratioKnown = true;
        kept.pitchBits = pitchBits;
        kept.ratio = std::exp2 (smoothedPitch / 12.0f);
    }

    control.ratio = kept.ratio;
    return true;
}

// Sends one frame to its engine. controlFrame must have returned true for this frame first: that
// shows `plan.layer` is set, and it has already put the frame's pitch into `smoothedPitch`, which
// the synth reads directly.
[[gnu::always_inline]] inline void LiveLayerVoice::runFrame (std::array<float, 2>& output, RunPlan& plan,
                                                             const FrameControl& control) noexcept
{
    output = { 0.0f, 0.0f };
    const auto& layer = *plan.layer;

    switch (layer.engine)
    {
        case engineSynth:
        {
            glideSynth (layer.synth);
            std::pair<float, float> pair;
            synthGenerator.renderSample (pair, synth, smoothedPitch, control.curveValue);
            synthPrimed = true;
            output = { pair.first, pair.second };
            return;
        }

        case engineSub:
            renderSub (output, layer, control.ratio);
            return;

        default:
            break;
    }

    if (plan.material == nullptr)
        return;

    switch (layer.engine)
    {
        case engineAir:
            runAir (output, plan, control.ratio);
            break;

        case engineSampler:
            runSampler (output, plan, control.ratio, control.first);
            break;

        case engineSpectral:
        case engineGranular:
            runGrains (output, plan, control);
            break;

        default:
            break;
    }
}

// Renders `frameCount` frames, each at its own entry of `timesSeconds`. The output is interleaved
// left and right, so it needs room for twice `frameCount` floats, and it is overwritten, not added
// to. The settings and material are taken to hold still for the whole call.
void LiveLayerVoice::renderRun (float* output,
                                std::size_t frameCount,
                                const LiveSourceMaterial* material,
                                const RenderSettings& settings,
                                std::size_t layerIndex,
                                const double* timesSeconds,
                                float extraPitchSemitones) noexcept
{
    RunPlan plan;
    planRun (plan, material, settings, layerIndex, extraPitchSemitones);

    // Batching works only while the synth section does not move, because all the steps of a batch
    // share one section. While it still glides, the frames go one by one through the loop below.
    if (plan.layer != nullptr && plan.layer->engine == engineSynth && synthAtRest (plan.layer->synth))
    {
        renderSynthRun (output, frameCount, plan, timesSeconds);
        return;
    }

    for (std::size_t k = 0; k < frameCount; ++k)
    {
        std::array<float, 2> frame { 0.0f, 0.0f };
        FrameControl control;

        if (controlFrame (control, plan, timesSeconds[k]))
            runFrame (frame, plan, control);

        output[2 * k] = frame[0];
        output[2 * k + 1] = frame[1];
    }
}

// True when glideSynth would leave the section exactly as it is: then it stays
// so through a run, whose target holds still.
bool LiveLayerVoice::synthAtRest (const SynthSettings& target) const noexcept
{
    // Waves and voice count are switched and not glided, so any difference means that the next
    // frame would change the section.
    if (synth.waveA != target.waveA || synth.waveB != target.waveB || synth.voices != target.voices)
        return false;

    for (const auto& row : synthFloatTable)
    {
        const auto value = synth.*(row.member);
        // Repeats the arithmetic of glideSynth and asks whether the step changes anything.
        // Comparing with the target would not do: rounding can stop a glide a little short of it,
        // and such a section is at rest too.
        const auto glided = value + (target.*(row.member) - value) * glideCoefficient;

        if (std::bit_cast<std::uint32_t> (glided) != std::bit_cast<std::uint32_t> (value))
            return false;
    }

    return true;
}

// The synth of a run whose section rests: the frames' pitches and curves
// first, then their steps (two a frame) in runs of the generator's own.
void LiveLayerVoice::renderSynthRun (float* output, std::size_t frameCount, RunPlan& plan, const double* times) noexcept
{
    // Each frame takes two generator steps, so half the run length fits in one batch.
    constexpr std::size_t framesPerRun = static_cast<std::size_t> (VoiceGenerator::runLength) / 2;
    std::array<double, VoiceGenerator::runLength> pitches {};
    std::array<float, VoiceGenerator::runLength> curves {};
    std::array<std::pair<float, float>, VoiceGenerator::runLength> outputs {};
    // Remembers which output frame each pending entry belongs to. Frames outside the span are
    // skipped, so pending entries need not be neighbours in the output.
    std::array<std::size_t, framesPerRun> frameOf {};
    std::size_t pending = 0;

    const auto steps = [&]
    {
        std::uint64_t outputSteps = 0;

        // Marks the second step of each frame as the one whose output is wanted. Three pending
        // frames set bits 1, 3 and 5, which is 42. The mask has 64 bits, so the run length must
        // not exceed 64.
        for (std::size_t f = 0; f < pending; ++f)
            outputSteps |= std::uint64_t { 1 } << (2 * f + 1);

        synthGenerator.stepRun (synth, pitches.data(), curves.data(), static_cast<int> (2 * pending), TriangleForm::table,
                                outputSteps, outputs.data());

        for (std::size_t f = 0; f < pending; ++f)
        {
            const auto& pair = outputs[2 * f + 1];
            output[2 * frameOf[f]] = pair.first;
            output[2 * frameOf[f] + 1] = pair.second;
        }

        pending = 0;
    };

    for (std::size_t k = 0; k < frameCount; ++k)
    {
        // Silence is written first, so a frame that is skipped below needs nothing more and a
        // rendered one overwrites it.
        output[2 * k] = 0.0f;
        output[2 * k + 1] = 0.0f;
        FrameControl control;

        if (! controlFrame (control, plan, times[k]))
            continue;

        // The generator's first sample fills its history: that one goes as a sample.
        if (! synthPrimed)
        {
            // This can happen only before anything is pending, since runFrame sets `synthPrimed`.
            // The single sample therefore reaches the generator ahead of the first batch, in the
            // order of time.
            std::array<float, 2> frame;
            runFrame (frame, plan, control);
            output[2 * k] = frame[0];
            output[2 * k + 1] = frame[1];
            continue;
        }

        // The pitch has to be copied now, because controlFrame overwrites `smoothedPitch` for the
        // next frame before the batch is run. Both steps of the frame get the same pitch and curve
        // value.
        const auto pitch = static_cast<double> (smoothedPitch);
        pitches[2 * pending] = pitch;
        pitches[2 * pending + 1] = pitch;
        curves[2 * pending] = control.curveValue;
        curves[2 * pending + 1] = control.curveValue;
        frameOf[pending] = k;

        if (++pending == framesPerRun)
            steps();
    }

    // Runs the last, partly filled batch. Without it up to `framesPerRun` - 1 frames at the end
    // would stay silent and the generator would fall behind.
    if (pending > 0)
        steps();
}

// Moves the section one frame towards its target. Waves and voice count have no values in between
// and switch at once, while each float named in the table glides with the 3 ms coefficient.
// synthAtRest mirrors this step, so the two have to change together.
void LiveLayerVoice::glideSynth (const SynthSettings& target) noexcept
{
    synth.waveA = target.waveA;
    synth.waveB = target.waveB;
    synth.voices = target.voices;

    for (const auto& row : synthFloatTable)
        synth.*(row.member) += (target.*(row.member) - synth.*(row.member)) * glideCoefficient;
}

void LiveLayerVoice::renderSub (std::array<float, 2>& output, const LayerSettings& layer, float ratio) noexcept
{
    const auto f = std::clamp (static_cast<double> (layer.subFrequency) * ratio, 18.0, 0.4 * sampleRate);
    const auto h = static_cast<double> (layer.subHarmonics);
    const auto phi = subPhase;
    // A sine with second and third harmonics. The divisor grows with `h` at the rate of the
    // harmonic weights, 0.33 + 0.12 = 0.45, so the level cannot pass 0.55 for any `h` from 0 up:
    // at 1 the sum is at most 1.45, times 0.55 / 1.45.
    const auto value = (std::sin (2.0 * phi) * h * 0.33 + std::sin (phi) + std::sin (3.0 * phi) * h * 0.12) * 0.55 / (h * 0.45 + 1.0);
    output = { static_cast<float> (value), static_cast<float> (value) };
    // The phase is wrapped at one full turn to keep its precision over long notes. The harmonics
    // are whole multiples, so the wrap causes no jump in them.
    subPhase = std::fmod (phi + twoPi * f / sampleRate, twoPi);
}

void LiveLayerVoice::runAir (std::array<float, 2>& output, RunPlan& plan, float ratio) noexcept
{
    followAirType (airTypeOf (*plan.layer));

    if (airType == 0)
    {
        const auto ratioBits = std::bit_cast<std::uint32_t> (ratio);

        // Works out the filter coefficient only when the ratio is new. For the other air types the
        // kept value may be stale, which does not matter because airFrame reads it for type 0
        // alone.
        if (! kept.airKnown || ratioBits != kept.airRatioBits)
        {
            kept.airKnown = true;
            kept.airRatioBits = ratioBits;
            kept.airCoefficient = plainAirCoefficient (ratio);
        }
    }

    airFrame (output, ratio, plan.width, plan.airLevel, kept.airCoefficient);
}

void LiveLayerVoice::runSampler (std::array<float, 2>& output, RunPlan& plan, float ratio, bool first) noexcept
{
    const auto& material = *plan.material;

    if (material.texture == nullptr || material.texture->levels.empty())
        return;

    const auto& layer = *plan.layer;
    const auto& texture = *material.texture;
    const auto& levels = texture.levels;
    const auto ratioBits = std::bit_cast<std::uint32_t> (ratio);

    // The kept increment and level choice hold for one ratio, source rate and number of levels,
    // and a change in any of these renews them. The kept values outlive the run, so the next run
    // with the same inputs starts with them.
    if (! kept.samplerKnown || ratioBits != kept.samplerRatioBits
        || std::bit_cast<std::uint64_t> (texture.sampleRate) != std::bit_cast<std::uint64_t> (kept.samplerSourceRate)
        || levels.size() != kept.samplerLevelCount)
    {
        kept.samplerKnown = true;
        kept.samplerRatioBits = ratioBits;
        kept.samplerSourceRate = texture.sampleRate;
        kept.samplerLevelCount = levels.size();
        kept.samplerIncrement = texture.sampleRate * ratio / sampleRate;
        kept.samplerChoice = chooseLevels (levels, kept.samplerIncrement);
    }

    samplerFrame (output, layer, material, kept.samplerIncrement, kept.samplerChoice, plan.motion, first);
}

// The increment and levels of every grain at a ratio; both pyramids choose
// their levels from the increment's one log2.
[[gnu::always_inline]] inline void LiveLayerVoice::followGrainRatio (GrainPlan& run, float ratio) noexcept
{
    const auto& source = *run.source;
    const auto bits = std::bit_cast<std::uint32_t> (ratio);
    const auto levelCount = source.levels.size();
    const auto secondLevelCount = source.spectralLevels.size();

    if (! kept.grainsKnown || bits != kept.grainRatioBits
        || std::bit_cast<std::uint64_t> (source.sampleRate) != std::bit_cast<std::uint64_t> (kept.grainSourceRate)
        || levelCount != kept.levelCount || secondLevelCount != kept.secondLevelCount || run.blendSecond != kept.blendSecond)
    {
        kept.grainsKnown = true;
        kept.grainRatioBits = bits;
        kept.grainSourceRate = source.sampleRate;
        kept.levelCount = levelCount;
        kept.secondLevelCount = secondLevelCount;
        kept.blendSecond = run.blendSecond;
        // Counts the renewals, so that a run's taps can tell that they were made for an earlier
        // choice without comparing the choices themselves.
        ++kept.choiceCount;
        kept.increment = source.sampleRate * ratio / sampleRate;
        const auto octave = std::log2 (kept.increment);
        kept.choice = chooseLevelsAt (source.levels, octave);
        kept.secondChoice = run.blendSecond ? chooseLevelsAt (source.spectralLevels, octave) : LevelChoice {};
    }

#if defined(__SSE2__)
    // The taps belong to the run's plan and are built on its first grain frame, even if the kept
    // choice is still valid from the run before, since they come from this run's own levels.
    if (! run.tapsReady)
    {
        run.tapsReady = true;
        run.tapsChoice = kept.choiceCount;
        run.taps = chosenTaps (source.levels, kept.choice);
        run.secondTaps = run.blendSecond ? chosenTaps (source.spectralLevels, kept.secondChoice) : ChosenTaps {};
    }
    else if (run.tapsChoice != kept.choiceCount)
    {
        // The run's taps come from these same levels.
        run.tapsChoice = kept.choiceCount;
        followChoice (run.taps, source.levels, kept.choice);

        if (run.blendSecond)
            followChoice (run.secondTaps, source.spectralLevels, kept.secondChoice);
    }
#endif
}

// The run form of renderGrains, with sizes, links and level choice taken from the plan and the
// kept values. The random draws are for length, scatter, pan and next gap, in that order. Keeping
// them so lets a take continue alike whichever form renders the next frame.
void LiveLayerVoice::runGrains (std::array<float, 2>& output, RunPlan& plan, const FrameControl& control) noexcept
{
    auto& run = plan.grains;

    if (run.source == nullptr)
        return;

    const auto& source = *run.source;
    const auto position = control.position;
    const auto length = run.length;
    const auto secondLength = run.secondLength;
    const auto hasSecond = run.hasSecond;
    // Has to come before the grains are read, as it brings the increment, the level choice and the
    // taps up to this frame's ratio.
    followGrainRatio (run, control.ratio);
    const auto increment = kept.increment;

    if (grainCountdown <= 0.0)
    {
        // A full table starts nothing and keeps the countdown due, so the
        // next grain starts as soon as a slot frees.
        const auto slot = std::find_if (grains.begin(), grains.end(), [] (const Grain& g) { return ! g.active; });

        if (slot != grains.end())
        {
            const auto sizeMs = run.sizeMs;
            auto grainsPerSecond = run.grainsPerSecond;

            // Granular's density is only asked for when a grain starts.
            if (! run.spectral)
            {
                const auto dc = run.densityCurve == nullptr ? control.curveValue
                                                            : evaluateCurve (*run.densityCurve, position);
                grainsPerSecond = (dc * 0.84f + 0.16f) * run.density * 89.0f + 7.0f;
            }

            auto& grain = *slot;
            grain.length = std::max (16.0, static_cast<double> (sizeMs) * 0.001 * sampleRate * (0.9 + 0.2 * nextUnit()));
            grain.age = control.first ? 0.5 * grain.length : 0.0;
            const auto scatter = (plan.motion * 0.14f + 0.025f) * (2.0f * nextUnit() - 1.0f);
            const auto q = static_cast<double> (std::clamp (scatter + 0.9f * position + 0.04f, 0.0f, 1.0f));
            grain.position = static_cast<double> (length - 1) * q;
            grain.secondPosition = hasSecond ? static_cast<double> (secondLength - 1) * q : 0.0;
            grain.pan = (2.0f * nextUnit() - 1.0f) * plan.width * 0.7f;
            grain.leftGain = std::sqrt (1.0f - grain.pan);
            grain.rightGain = std::sqrt (1.0f + grain.pan);
            const auto phase = twoPi * grain.age / grain.length;
            grain.windowCos = std::cos (phase);
            grain.windowSin = std::sin (phase);
            grain.stepCos = std::cos (twoPi / grain.length);
            grain.stepSin = std::sin (twoPi / grain.length);
            grain.active = true;
            ++activeGrains;
            grainCountdown += (0.9 + 0.2 * nextUnit()) * sampleRate / grainsPerSecond;
        }
    }

    grainCountdown -= 1.0;

#if defined(__SSE2__)
    const GrainReads reads { &run.taps, &run.secondTaps, increment, run.peak, run.spectralGain, plan.texture, source.circular,
                             run.blendSecond };
#if ZUNOR_GRAIN_PAIRS
    // Both forms also step the grains and lower `activeGrains`, so exactly one of them may run for
    // a frame. Calling both would play the grains at double speed.
    const auto sums = grainsInPairs ? sumGrainsByPairs (grains.data(), activeGrains, reads)
                                    : sumGrainsByOne (grains.data(), activeGrains, reads);
#else
    const auto sums = sumGrainsByOne (grains.data(), activeGrains, reads);
#endif
    const auto left = sums.left;
    const auto right = sums.right;
    const auto energy = sums.energy;
#else
    const auto blendSecond = run.blendSecond;
    const auto readFirst = [&] (double at) noexcept { return readChosen (source.levels, kept.choice, at, source.circular); };
    const auto readSecond = [&] (double at) noexcept
    { return readChosen (source.spectralLevels, kept.secondChoice, at, source.circular); };
    const auto peak = run.peak;
    const auto spectralGain = run.spectralGain;
    const auto texture = plan.texture;
    float left = 0.0f;
    float right = 0.0f;
    float energy = 0.0f;
    auto remaining = activeGrains;

    for (auto& grain : grains)
    {
        if (remaining == 0)
            break;

        if (! grain.active)
            continue;

        --remaining;
        const auto g = static_cast<float> (0.5 - 0.5 * grain.windowCos);
        auto s = readFirst (grain.position);
        s[0] *= peak;
        s[1] *= peak;

        if (blendSecond)
        {
            const auto second = readSecond (grain.secondPosition);

            for (std::size_t c = 0; c < 2; ++c)
                s[c] += (spectralGain * second[c] - s[c]) * texture;
        }

        left += grain.leftGain * s[0] * g;
        right += grain.rightGain * s[1] * g;
        energy += g * g;
        stepGrain (grain, increment, activeGrains);
    }
#endif

    const auto norm = 1.0f / std::sqrt (std::max (energy, 1.0f));
    output = { left * norm, right * norm };
}

// Reads one stereo frame from a set of levels, without using or changing the state of a voice. The
// increment serves only to choose the levels. An empty set or a position that is not finite gives
// silence before anything is indexed.
std::array<float, 2> LiveLayerVoice::readMaterial (const std::vector<juce::AudioBuffer<float>>& levels,
                                                   double position,
                                                   double increment,
                                                   bool circular) noexcept
{
    if (levels.empty() || ! std::isfinite (position))
        return { 0.0f, 0.0f };

    return readChosen (levels, chooseLevels (levels, increment), position, circular);
}
} // namespace zunor
