#include "engine/render/LiveLayerVoice.h"

#include "engine/LayerUtilities.h"
#include "engine/layer/LayerChain.h"
#include "engine/vedazar/ShepardTexture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace zunor
{
namespace
{
constexpr double twoPi = 6.28318530717958647692;
constexpr std::int32_t engineSpectral = 0;
constexpr std::int32_t engineGranular = 1;
constexpr std::int32_t engineAir = 2;
constexpr std::int32_t engineSub = 3;
constexpr std::int32_t engineSampler = 4;
constexpr std::int32_t engineSynth = 5;
constexpr std::size_t motionPitchOffset = 0;
// How far ahead of a read, in samples, its level is asked into the cache.
constexpr int prefetchSamples = 48;

std::int32_t airTypeOf (const LayerSettings& layer) noexcept
{
    return layer.airType >= 0 && layer.airType <= 5 ? layer.airType : 0;
}

// The cubic through four samples of a channel at fraction t past the second.
float cubicAt (const float* data, const std::array<int, 4>& index, float t) noexcept
{
    const auto s0 = data[index[0]];
    const auto s1 = data[index[1]];
    const auto s2 = data[index[2]];
    const auto s3 = data[index[3]];
    return s1 + 0.5f * t * (s2 - s0 + t * (2.0f * s0 - 5.0f * s1 + 4.0f * s2 - s3 + t * (3.0f * (s1 - s2) + s3 - s0)));
}

#if defined(__SSE2__)
// cubicAt in every lane, with its operations in its order.
inline __m128 cubicLanes (__m128 s0, __m128 s1, __m128 s2, __m128 s3, __m128 tt) noexcept
{
    const auto inner = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (3.0f), _mm_sub_ps (s1, s2)), s3), s0);
    const auto cubic = _mm_add_ps (
        _mm_sub_ps (_mm_add_ps (_mm_sub_ps (_mm_mul_ps (_mm_set1_ps (2.0f), s0), _mm_mul_ps (_mm_set1_ps (5.0f), s1)),
                                _mm_mul_ps (_mm_set1_ps (4.0f), s2)),
                    s3),
        _mm_mul_ps (tt, inner));
    const auto slope = _mm_add_ps (_mm_sub_ps (s2, s0), _mm_mul_ps (tt, cubic));
    return _mm_add_ps (s1, _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (0.5f), tt), slope));
}
#endif

// One sample pair of a level at a position in that level's own samples.
std::array<float, 2> readLevel (const juce::AudioBuffer<float>& level, double x, bool circular) noexcept
{
    const auto n = level.getNumSamples();
    const auto channels = level.getNumChannels();

    if (n < 2 || channels < 1)
        return { 0.0f, 0.0f };

    const float* data[2] = { level.getReadPointer (0), level.getReadPointer (std::min (1, channels - 1)) };

    // Away from the ends no neighbour wraps or mirrors, and for x >= 0 the
    // truncation is the floor.
    if (x >= 1.0 && x < static_cast<double> (n - 2))
    {
        const auto i = static_cast<int> (x);
        const auto t = static_cast<float> (x - static_cast<double> (i));

        // A grain reads on through its level, dozens of grains at once: too
        // many streams for the hardware to follow, so each read asks for
        // the memory a few reads ahead (a hint only).
#if defined(__GNUC__)
        const auto ahead = std::min (i + prefetchSamples, n - 1);
        __builtin_prefetch (data[0] + ahead);
        __builtin_prefetch (data[1] + ahead);
#endif

#if defined(__SSE2__)
        // Both channels side by side in the two low lanes, each with the
        // scalar form's operations in the scalar form's order.
        const auto left = _mm_loadu_ps (data[0] + i - 1);
        const auto right = _mm_loadu_ps (data[1] + i - 1);
        const auto low = _mm_unpacklo_ps (left, right);
        const auto high = _mm_unpackhi_ps (left, right);
        const auto s0 = low;
        const auto s1 = _mm_movehl_ps (low, low);
        const auto s2 = high;
        const auto s3 = _mm_movehl_ps (high, high);
        const auto value = cubicLanes (s0, s1, s2, s3, _mm_set1_ps (t));
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, value);
        return { lanes[0], lanes[1] };
#else
        return { cubicAt (data[0], { i - 1, i, i + 1, i + 2 }, t), cubicAt (data[1], { i - 1, i, i + 1, i + 2 }, t) };
#endif
    }

    const auto period = circular ? static_cast<double> (n) : 2.0 * static_cast<double> (n - 1);

    // Most reads already lie inside one period; fmod is the slow part of a read.
    if (x < 0.0 || x >= period)
    {
        x = std::fmod (x, period);

        if (x < 0.0)
            x += period;
    }

    if (! circular && x > static_cast<double> (n - 1))
        x = period - x;

    const auto base = std::floor (x);
    const auto t = static_cast<float> (x - base);
    const auto i = static_cast<int> (base);
    std::array<int, 4> index;

    for (int k = 0; k < 4; ++k)
    {
        // i lies in 0..n, so a neighbour is at most one period away.
        const auto j = i - 1 + k;
        index[static_cast<std::size_t> (k)] = circular ? (j < 0 ? j + n : (j >= n ? j - n : j)) : std::clamp (j, 0, n - 1);
    }

    return { cubicAt (data[0], index, t), cubicAt (data[1], index, t) };
}

// The levels of a pyramid that reads at one playback increment take: the
// lower one, the share of the next one, and each one's scale from level-0
// positions (an exact power of two, so scaling is ldexp's result).
struct LevelChoice
{
    std::size_t lower = 0;
    float fraction = 0.0f;
    bool blend = false;
    double lowerScale = 1.0;
    double upperScale = 0.5;
};

// 2^-k for a level index k (0 to 1022), exactly ldexp (1.0, -k), from its bits.
double powerOfHalf (int k) noexcept
{
    return std::bit_cast<double> (static_cast<std::uint64_t> (1023 - k) << 52);
}

// The levels for an increment whose log2 is `octave`.
LevelChoice chooseLevelsAt (const std::vector<juce::AudioBuffer<float>>& levels, double octave) noexcept
{
    LevelChoice choice;

    if (levels.empty())
        return choice;

    const auto top = static_cast<double> (levels.size() - 1);
    auto level = octave;

    // log2 of a non-positive increment is -inf or NaN: both read level 0.
    if (! (level >= 0.0))
        level = 0.0;
    else if (level > top)
        level = top;

    const auto lower = static_cast<int> (level);
    choice.lower = static_cast<std::size_t> (lower);
    choice.fraction = static_cast<float> (level - lower);
    choice.blend = choice.fraction > 0.0f && lower + 1 < static_cast<int> (levels.size());
    choice.lowerScale = powerOfHalf (lower);
    choice.upperScale = powerOfHalf (lower + 1);
    return choice;
}

LevelChoice chooseLevels (const std::vector<juce::AudioBuffer<float>>& levels, double increment) noexcept
{
    return levels.empty() ? LevelChoice {} : chooseLevelsAt (levels, std::log2 (increment));
}

// readMaterial with the levels already chosen for its increment.
std::array<float, 2> readChosen (const std::vector<juce::AudioBuffer<float>>& levels, const LevelChoice& choice,
                                 double position, bool circular) noexcept
{
    // A position that is not finite has no sample to land on.
    if (levels.empty() || ! std::isfinite (position))
        return { 0.0f, 0.0f };

    auto value = readLevel (levels[choice.lower], position * choice.lowerScale, circular);

    if (choice.blend)
    {
        const auto next = readLevel (levels[choice.lower + 1], position * choice.upperScale, circular);

        for (std::size_t c = 0; c < 2; ++c)
            value[c] += (next[c] - value[c]) * choice.fraction;
    }

    return value;
}

#if defined(__SSE2__)
// One level set up for the reads of every grain of a sample: its channel
// pointers and where its interior (the fast form of readLevel) ends.
struct LevelTaps
{
    const juce::AudioBuffer<float>* buffer = nullptr;
    const float* data[2] = { nullptr, nullptr };
    int length = 0;
    double interiorEnd = 0.0; // x below this (and at least 1) is interior
};

LevelTaps levelTaps (const juce::AudioBuffer<float>& level) noexcept
{
    LevelTaps taps;
    taps.buffer = &level;
    const auto n = level.getNumSamples();
    const auto channels = level.getNumChannels();

    // A level readLevel reads as silence never takes the interior form.
    if (n < 2 || channels < 1)
        return taps;

    taps.data[0] = level.getReadPointer (0);
    taps.data[1] = level.getReadPointer (std::min (1, channels - 1));
    taps.length = n;
    taps.interiorEnd = static_cast<double> (n - 2);
    return taps;
}

// readChosen over levels looked up once: both levels of a blend, when both
// reads fall in their interiors, in the four lanes of one register with each
// lane's operations in readLevel's order; any other read through readLevel.
struct ChosenTaps
{
    LevelChoice choice;
    LevelTaps lower;
    LevelTaps upper;
    bool valid = false;
};

ChosenTaps chosenTaps (const std::vector<juce::AudioBuffer<float>>& levels, const LevelChoice& choice) noexcept
{
    ChosenTaps taps;
    taps.choice = choice;

    if (levels.empty())
        return taps;

    taps.valid = true;
    taps.lower = levelTaps (levels[choice.lower]);

    if (choice.blend)
        taps.upper = levelTaps (levels[choice.lower + 1]);

    return taps;
}

bool isInterior (const LevelTaps& taps, double x) noexcept
{
    return x >= 1.0 && x < taps.interiorEnd;
}

void prefetchAhead (const LevelTaps& taps, int i) noexcept
{
#if defined(__GNUC__)
    const auto ahead = std::min (i + prefetchSamples, taps.length - 1);
    __builtin_prefetch (taps.data[0] + ahead);
    __builtin_prefetch (taps.data[1] + ahead);
#else
    (void) taps;
    (void) i;
#endif
}

std::array<float, 2> readChosenTaps (const ChosenTaps& taps, double position, bool circular) noexcept
{
    if (! taps.valid || ! std::isfinite (position))
        return { 0.0f, 0.0f };

    const auto& choice = taps.choice;
    const auto x0 = position * choice.lowerScale;

    if (! choice.blend)
    {
        if (! isInterior (taps.lower, x0))
            return readLevel (*taps.lower.buffer, x0, circular);

        const auto i = static_cast<int> (x0);
        const auto t = static_cast<float> (x0 - static_cast<double> (i));
        prefetchAhead (taps.lower, i);
        const auto left = _mm_loadu_ps (taps.lower.data[0] + i - 1);
        const auto right = _mm_loadu_ps (taps.lower.data[1] + i - 1);
        const auto low = _mm_unpacklo_ps (left, right);
        const auto high = _mm_unpackhi_ps (left, right);
        const auto value = cubicLanes (low, _mm_movehl_ps (low, low), high, _mm_movehl_ps (high, high), _mm_set1_ps (t));
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, value);
        return { lanes[0], lanes[1] };
    }

    const auto x1 = position * choice.upperScale;

    if (! (isInterior (taps.lower, x0) && isInterior (taps.upper, x1)))
    {
        auto value = readLevel (*taps.lower.buffer, x0, circular);
        const auto next = readLevel (*taps.upper.buffer, x1, circular);

        for (std::size_t c = 0; c < 2; ++c)
            value[c] += (next[c] - value[c]) * choice.fraction;

        return value;
    }

    const auto i0 = static_cast<int> (x0);
    const auto i1 = static_cast<int> (x1);
    const auto t0 = static_cast<float> (x0 - static_cast<double> (i0));
    const auto t1 = static_cast<float> (x1 - static_cast<double> (i1));
    prefetchAhead (taps.lower, i0);
    prefetchAhead (taps.upper, i1);

    // Lanes: lower left, lower right, upper left, upper right.
    const auto low0 = _mm_unpacklo_ps (_mm_loadu_ps (taps.lower.data[0] + i0 - 1), _mm_loadu_ps (taps.lower.data[1] + i0 - 1));
    const auto high0 = _mm_unpackhi_ps (_mm_loadu_ps (taps.lower.data[0] + i0 - 1), _mm_loadu_ps (taps.lower.data[1] + i0 - 1));
    const auto low1 = _mm_unpacklo_ps (_mm_loadu_ps (taps.upper.data[0] + i1 - 1), _mm_loadu_ps (taps.upper.data[1] + i1 - 1));
    const auto high1 = _mm_unpackhi_ps (_mm_loadu_ps (taps.upper.data[0] + i1 - 1), _mm_loadu_ps (taps.upper.data[1] + i1 - 1));
    const auto s0 = _mm_movelh_ps (low0, low1);
    const auto s1 = _mm_movehl_ps (low1, low0);
    const auto s2 = _mm_movelh_ps (high0, high1);
    const auto s3 = _mm_movehl_ps (high1, high0);
    const auto values = cubicLanes (s0, s1, s2, s3, _mm_setr_ps (t0, t0, t1, t1));
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, values);

    std::array<float, 2> value { lanes[0], lanes[1] };

    for (std::size_t c = 0; c < 2; ++c)
        value[c] += (lanes[2 + c] - value[c]) * choice.fraction;

    return value;
}
#endif

int levelLength (const std::vector<juce::AudioBuffer<float>>& levels) noexcept
{
    return levels.empty() ? 0 : levels.front().getNumSamples();
}
} // namespace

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

void LiveLayerVoice::reset (const LayerSettings& layer, std::uint32_t seed) noexcept
{
    for (auto& grain : grains)
        grain = Grain {};

    activeGrains = 0;

    firstSample = true;
    randomState = seed == 0u ? 7419u : seed;
    subPhase = 0.0;
    samplerPosition = 0.0;
    grainCountdown = 0.0;
    smoothedPitch = 0.0f;
    airLowPass = {};
    lastOutput = {};
    crossfadeFrom = {};
    airType = airTypeOf (layer);
    airFade = 1.0f;
    airGenerator.reset (seed ^ airSeedMix);
    synth = layer.synth;
    synthGenerator.reset (seed);
    matrix.reset();
}

float LiveLayerVoice::nextUnit() noexcept
{
    return nextUnitRandom (randomState);
}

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

    if (! (time >= 0.0 && time < span))
        return;

    const auto sampleTime = 1.0 / sampleRate;
    const auto p = static_cast<float> (std::clamp (time / std::max (span - sampleTime, sampleTime), 0.0, 1.0));
    const auto& layerCurve = layer.curveLinked ? settings.curve : layer.curve;
    const auto cv = evaluateCurve (layerCurve, p);
    const auto rv = layer.pitchCurve.linked ? cv : evaluateCurve (layer.pitchCurve.curve, p);

    float matrixPitch = 0.0f;

    if (settings.modulation.enabled)
    {
        const auto soundTime = static_cast<double> (layer.startSeconds) + time;
        const auto q = settings.duration > 0.0 ? std::clamp (soundTime / settings.duration, 0.0, 1.0) : 0.0;
        const auto group = static_cast<int> (settings.performance.membership[layerIndex]);
        const auto offsets = matrix.evaluate (settings.modulation, static_cast<int> (layerIndex), group, soundTime,
                                              evaluateCurve (settings.curve, static_cast<float> (q)), cv,
                                              settings.renderTempoBpm, sampleRate);
        matrixPitch = std::clamp (offsets[motionPitchOffset], -24.0f, 24.0f);
    }

    const auto rise = layer.pitchRiseLinked ? settings.pitch : layer.pitchRise;
    const auto pitch = 12.0f * static_cast<float> (layer.octave) + layer.pitch + rise * rv + extraPitchSemitones + matrixPitch;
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
    const auto value = (std::sin (2.0 * phi) * h * 0.33 + std::sin (phi) + std::sin (3.0 * phi) * h * 0.12) * 0.55 / (h * 0.45 + 1.0);
    output = { static_cast<float> (value), static_cast<float> (value) };
    subPhase = std::fmod (phi + twoPi * f / sampleRate, twoPi);
}

void LiveLayerVoice::renderAir (std::array<float, 2>& output, const LayerSettings& layer, const LiveSourceMaterial& material,
                                float ratio, float width) noexcept
{
    const auto a = airLevelForRms (material.rms);
    const auto type = airTypeOf (layer);

    if (type != airType)
    {
        crossfadeFrom = lastOutput;
        airType = type;
        airFade = 0.0f;
    }

    if (airType == 0)
    {
        const auto fc = std::clamp (850.0 * ratio, 30.0, 0.4 * sampleRate);
        const auto k = static_cast<float> (1.0 - std::exp (-twoPi * fc / sampleRate));
        const auto spread = 0.65f * width;
        const auto common = (1.0f - spread) * (2.0f * nextUnit() - 1.0f);
        const auto left = (2.0f * nextUnit() - 1.0f) * spread + common;
        const auto right = (2.0f * nextUnit() - 1.0f) * spread + common;
        airLowPass[0] += (left - airLowPass[0]) * k;
        airLowPass[1] += (right - airLowPass[1]) * k;
        output = { (left - airLowPass[0]) * a, (right - airLowPass[1]) * a };
    }
    else
    {
        const auto [left, right] = airGenerator.next (airType, ratio, width, a);
        output = { left, right };
    }

    if (airFade < 1.0f)
    {
        for (std::size_t c = 0; c < 2; ++c)
            output[c] = crossfadeFrom[c] + (output[c] - crossfadeFrom[c]) * airFade;

        airFade = std::min (airFade + airFadeStep, 1.0f);
    }

    lastOutput = output;
}

void LiveLayerVoice::renderSampler (std::array<float, 2>& output, const LayerSettings& layer,
                                    const LiveSourceMaterial& material, float ratio, float motion, bool first) noexcept
{
    if (material.texture == nullptr || material.texture->levels.empty())
        return;

    const auto& texture = *material.texture;
    const auto& levels = texture.levels;
    const auto length = static_cast<double> (levelLength (levels));
    const auto increment = texture.sampleRate * ratio / sampleRate;
    const auto crossfade = material.sustainEnabled ? 0.0 : std::min (0.035 * texture.sampleRate, length / 4.0);
    const auto loopEnd = std::max (length - crossfade, 1.0);

    // A full-length source starts somewhere in its first part, further in
    // with more motion, so repeated takes do not all begin alike.
    if (first && layer.trimStart == 0.0f && layer.trimEnd == 1.0f)
        samplerPosition = nextUnit() * loopEnd * 0.3 * motion;

    const auto choice = chooseLevels (levels, increment);
    auto sample = readChosen (levels, choice, samplerPosition, texture.circular);

    if (crossfade > 0.0 && samplerPosition >= loopEnd)
    {
        const auto looped = readChosen (levels, choice, samplerPosition - loopEnd, texture.circular);
        const auto amount = static_cast<float> ((samplerPosition - loopEnd) / crossfade);

        for (std::size_t c = 0; c < 2; ++c)
            sample[c] += (looped[c] - sample[c]) * amount;
    }

    samplerPosition += increment;

    if (samplerPosition >= length)
        samplerPosition = std::fmod (samplerPosition - length, loopEnd) + crossfade;

    output = { sample[0] * material.peak, sample[1] * material.peak };
}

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
        sizeMs = 120.0f + 280.0f * texture;
        grainsPerSecond = std::max (3000.0f / sizeMs, 12.0f);
    }
    else
    {
        sizeMs = layer.grainSizeLinked ? settings.grain : layer.grainSizeMs;
        const auto density = layer.densityLinked ? settings.density : layer.density;
        const auto dc = layer.densityCurve.linked ? layerCurveValue : evaluateCurve (layer.densityCurve.curve, position);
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
            grain.length = std::max (16.0, static_cast<double> (sizeMs) * 0.001 * sampleRate * (0.9 + 0.2 * nextUnit()));
            grain.age = first ? 0.5 * grain.length : 0.0;
            const auto scatter = (motion * 0.14f + 0.025f) * (2.0f * nextUnit() - 1.0f);
            const auto q = static_cast<double> (std::clamp (scatter + 0.9f * position + 0.04f, 0.0f, 1.0f));
            grain.position = static_cast<double> (length - 1) * q;
            grain.secondPosition = hasSecond ? static_cast<double> (secondLength - 1) * q : 0.0;
            grain.pan = (2.0f * nextUnit() - 1.0f) * width * 0.7f;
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

        grain.position += increment;
        grain.secondPosition += increment;
        grain.age += 1.0;

        // The rotation keeps the window within a few 1e-13 of its cos over
        // the longest grain; as a float, g then lands on the same value or
        // one step beside it.
        const auto turnedCos = grain.windowCos * grain.stepCos - grain.windowSin * grain.stepSin;
        grain.windowSin = grain.windowSin * grain.stepCos + grain.windowCos * grain.stepSin;
        grain.windowCos = turnedCos;

        if (grain.age >= grain.length)
        {
            grain.active = false;
            --activeGrains;
        }
    }

    const auto norm = 1.0f / std::sqrt (std::max (energy, 1.0f));
    output = { left * norm, right * norm };
}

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
