#include "engine/vedazar/ShepardVoice.h"

#include "settings/Curves.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <tuple>

namespace zunor
{
namespace
{
    constexpr double minimumRate = 8000.0;
    constexpr double maximumRate = 192000.0;
    constexpr double circleOctaves = 16.0;
    constexpr std::uint32_t defaultSeed = 7419u;
    constexpr float silentEnvelope = 1.0e-6f;
    constexpr double fadeSeconds = 0.018;
    constexpr float voiceGain = 0.26f;
    constexpr float largestPhase = 0.99999994f;
    constexpr double standingStill = 1.0e-12;

    // Timbres 1..5; timbre 0 is computed from `harmonics` instead.
    constexpr std::array<std::array<float, shepardHarmonicCount>, 6> harmonicTable { {
        { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
        { 1.0f, 0.5f, 0.333f, 0.25f, 0.2f, 0.167f, 0.143f, 0.125f, 0.111f, 0.1f, 0.091f, 0.083f },
        { 1.0f, 0.0f, -0.111f, 0.0f, 0.04f, 0.0f, -0.0204f, 0.0f, 0.0123f, 0.0f, -0.0083f, 0.0f },
        { 1.0f, 0.12f, 0.333f, 0.06f, 0.2f, 0.04f, 0.143f, 0.03f, 0.111f, 0.024f, 0.091f, 0.02f },
        { 0.55f, 0.9f, 0.8f, 0.3f, 0.2f, 0.45f, 0.52f, 0.27f, 0.1f, 0.06f, 0.04f, 0.025f },
        { 0.8f, 0.08f, 0.55f, 0.06f, 0.34f, 0.04f, 0.24f, 0.16f, 0.02f, 0.18f, 0.01f, 0.12f },
    } };

    // The sixteen gliding values of a tone slot, in their declared order.
    constexpr std::array<float ShepardSettings::*, 16> toneFloats {
        &ShepardSettings::speed,  &ShepardSettings::direction,   &ShepardSettings::centre,    &ShepardSettings::range,
        &ShepardSettings::harmonics, &ShepardSettings::spread,   &ShepardSettings::motion,    &ShepardSettings::motionPeriod,
        &ShepardSettings::pulse,  &ShepardSettings::pulseRate,   &ShepardSettings::ember,     &ShepardSettings::space,
        &ShepardSettings::decay,  &ShepardSettings::level,       &ShepardSettings::harmonicTilt, &ShepardSettings::oddEven,
    };

    double fraction (double x) noexcept { return x - std::floor (x); }

    float finiteOr (float value, float fallback) noexcept { return std::isfinite (value) ? value : fallback; }

    bool sameTone (const ShepardSettings& a, const ShepardSettings& b) noexcept
    {
        if (a.timbre != b.timbre)
            return false;

        // NaN never compares equal, so a NaN slot always recomputes.
        return std::all_of (toneFloats.begin(), toneFloats.end(), [&] (auto member) { return a.*member == b.*member; });
    }

    double wrapCircle (double x) noexcept
    {
        // Component positions lie in [0, 2 circles); there fmod is one exact subtraction.
        if (x >= 0.0 && x < 2.0 * circleOctaves)
            return x < circleOctaves ? x : x - circleOctaves;

        x = std::fmod (x, circleOctaves);

        if (x < 0.0)
            x += circleOctaves;

        return x >= circleOctaves ? 0.0 : x;
    }

    // std::lround without the library call: halves round away from zero.
    long roundToLong (double x) noexcept
    {
        if (! (std::abs (x) < 0x1.0p52))
            return std::lround (x);

        const auto t = std::trunc (x);
        return static_cast<long> (std::abs (x - t) >= 0.5 ? t + std::copysign (1.0, x) : t);
    }

    // std::ldexp without the library call while 2^n stays a normal double.
    double timesPowerOfTwo (double x, int n) noexcept
    {
        if (n < -1000 || n > 1000)
            return std::ldexp (x, n);

        return x * std::bit_cast<double> (static_cast<std::uint64_t> (n + 1023) << 52);
    }

    const CurvePoints& layerMainCurve (const LayerSettings& layer, const RenderSettings& sound) noexcept
    {
        return layer.curveLinked ? sound.curve : layer.curve;
    }

    const CurvePoints& laneCurve (const CurveLane& lane, const LayerSettings& layer, const RenderSettings& sound) noexcept
    {
        return lane.linked ? layerMainCurve (layer, sound) : lane.curve;
    }
} // namespace

ShepardVoice::ShepardVoice() noexcept
{
    fillSineTable (sineTable);
    buildPartialTables (partialTables, sineTable);
}

ShepardVoice::~ShepardVoice() = default;

void ShepardVoice::prepare (double newSampleRate) noexcept
{
    const auto rate = std::isfinite (newSampleRate) ? std::clamp (newSampleRate, minimumRate, maximumRate) : 48000.0;
    textureRate = 0.0;
    sampleRate = rate;
    smoothingCoefficient = static_cast<float> (1.0 - std::exp (-1.0 / (rate * 0.03)));
    reset (toneTarget, defaultSeed, 0.0f);
}

void ShepardVoice::reset (const ShepardSettings& tone, std::uint32_t seed, float pitchSemitones) noexcept
{
    toneTarget = sanitiseToneLayers (tone);
    toneSmoothed = toneTarget;

    timeSeconds = 0.0;
    position = 0.0;
    motionPhase = 0.0;
    fade = 0.0f;
    pitchTarget = pitchSmoothed = finiteOr (pitchSemitones, 0.0f);

    harmonicAmplitude.fill (0.0f);
    harmonicAmplitude[0] = 1.0f;
    cachedTimbre = -1;
    updateHarmonicWeights();
    harmonicWeight = harmonicWeightTarget;

    releasing = false;
    dirty = false;
    rngState = seed == 0u ? defaultSeed : seed;

    for (int j = 0; j < shepardComponentCount; ++j)
        resetPartialBank (partialBank[static_cast<size_t> (j)], j, seed);

    components.fill ({});
    liveCentre = liveRange = livePitch = livePhase = liveDirection = liveSecondsPerOctave = 0.0f;
    liveHasTexture = false;
    hasPreviousPosition = false;
    forcedPosition = -1.0;
    grainActive.fill (false);

    // Seeded voices start their partials at slightly different phases, so
    // layers sharing a tone do not sum in lockstep.
    const auto offset = seed == defaultSeed ? 0.0 : 1.37e-5 * seed;

    for (int j = 0; j < shepardComponentCount; ++j)
    {
        componentPhase[static_cast<size_t> (j)] = std::fmod (0.6180339887498949 * j + offset, 1.0);
        grainPhase[static_cast<size_t> (j)] = std::fmod (0.381966 * j, 1.0);
    }
}

void ShepardVoice::setTone (const ShepardSettings& tone) noexcept
{
    if (! dirty && sameTone (tone, toneTarget))
        return;

    toneTarget = sanitiseToneLayers (tone);
    updateHarmonicWeights();
    dirty = false;
}

void ShepardVoice::beginTail() noexcept
{
    releasing = true;
}

void ShepardVoice::swapState (ShepardVoice& other) noexcept
{
    using std::swap;
    swap (componentPhase, other.componentPhase);
    swap (partialBank, other.partialBank);
    swap (components, other.components);
    swap (liveCentre, other.liveCentre);
    swap (liveRange, other.liveRange);
    swap (livePitch, other.livePitch);
    swap (livePhase, other.livePhase);
    swap (liveDirection, other.liveDirection);
    swap (liveSecondsPerOctave, other.liveSecondsPerOctave);
    swap (liveHasTexture, other.liveHasTexture);
    swap (hasPreviousPosition, other.hasPreviousPosition);
    swap (grainPhase, other.grainPhase);
    swap (grainPositionA, other.grainPositionA);
    swap (grainPositionB, other.grainPositionB);
    swap (grainActive, other.grainActive);
    swap (rngState, other.rngState);
    swap (pitchSmoothed, other.pitchSmoothed);
    swap (pitchTarget, other.pitchTarget);
    swap (harmonicAmplitude, other.harmonicAmplitude);
    swap (harmonicWeightTarget, other.harmonicWeightTarget);
    swap (harmonicWeight, other.harmonicWeight);
    swap (cachedTilt, other.cachedTilt);
    swap (cachedOddEven, other.cachedOddEven);
    swap (cachedHarmonics, other.cachedHarmonics);
    swap (cachedTimbre, other.cachedTimbre);
    swap (textureRate, other.textureRate);
    swap (textureOctave, other.textureOctave);
    swap (centreCache, other.centreCache);
    swap (centreOctave, other.centreOctave);
    swap (toneTarget, other.toneTarget);
    swap (toneSmoothed, other.toneSmoothed);
    swap (timeSeconds, other.timeSeconds);
    swap (position, other.position);
    swap (motionPhase, other.motionPhase);
    swap (fade, other.fade);
    swap (releasing, other.releasing);
    dirty = true;
    other.dirty = true;
}

float ShepardVoice::harmonicAmplitudeOf (int timbre, int harmonic, float harmonics) const noexcept
{
    if (timbre <= 0)
        return harmonic == 1 ? 1.0f : (harmonic == 2 ? harmonics / 3.0f : (harmonic == 3 ? harmonics / 5.0f : 0.0f));

    if (timbre >= static_cast<int> (harmonicTable.size()))
        return 0.0f;

    const auto value = harmonicTable[static_cast<size_t> (timbre)][static_cast<size_t> (harmonic - 1)];
    return harmonic > 1 ? value * (0.85f * harmonics + 0.15f) : value;
}

void ShepardVoice::updateHarmonicWeights() noexcept
{
    const auto timbre = toneTarget.timbre;
    const auto tilt = toneTarget.harmonicTilt;
    const auto balance = toneTarget.oddEven;
    const auto harmonics = toneTarget.harmonics;

    if (timbre == cachedTimbre && tilt == cachedTilt && balance == cachedOddEven && harmonics == cachedHarmonics)
        return;

    cachedTimbre = timbre;
    cachedTilt = tilt;
    cachedOddEven = balance;
    cachedHarmonics = harmonics;

    if (timbre >= 6 || (tilt == 0.0f && balance == 0.0f))
    {
        harmonicWeightTarget.fill (1.0f);
        return;
    }

    double plainPower = 0.0;
    double weightedPower = 0.0;
    std::array<double, shepardHarmonicCount> weights {};

    for (int h = 1; h <= shepardHarmonicCount; ++h)
    {
        const auto sign = h == 1 ? 0.0 : (h % 2 == 0 ? 1.0 : -1.0);
        const double e = harmonicAmplitudeOf (timbre, h, harmonics);
        const auto weight = std::pow (10.0, (std::log2 (static_cast<double> (h)) * tilt + sign * balance * 6.0) / 20.0);
        weights[static_cast<size_t> (h - 1)] = weight;
        plainPower += e * e;
        weightedPower += e * e * weight * weight;
    }

    // The tilt reshapes the overtones but keeps their total power.
    const auto keepPower = std::sqrt (plainPower / std::max (weightedPower, 1.0e-12));

    for (size_t h = 0; h < weights.size(); ++h)
        harmonicWeightTarget[h] = static_cast<float> (weights[h] * keepPower);
}

void ShepardVoice::drawGrain (int component, int grain, const ShepardTexture& texture, float jitter,
                              double regionStart, double regionEnd) noexcept
{
    auto x = rngState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rngState = x;

    // Grains gather around a point that travels through the texture's energy
    // once per motion period, spread by the jitter.
    const auto u = std::fmod (x * 0x1.0p-32 * (0.92 * jitter + 0.08) + motionPhase, 1.0);
    const auto drawn = drawTexturePosition (&texture, u, regionStart, regionEnd);
    grainPositionA[static_cast<size_t> (component)][static_cast<size_t> (grain)] = drawn;
    grainPositionB[static_cast<size_t> (component)][static_cast<size_t> (grain)] = drawn;
}

std::pair<float, float> ShepardVoice::renderGrains (int component, double octaveOffset, const ShepardTexture& texture,
                                                    bool spectral, bool reverse, float grainMs, float jitter,
                                                    float mix, double regionStart, double regionEnd) noexcept
{
    const auto k = static_cast<size_t> (component);
    const auto fs = sampleRate;
    const auto shift = std::clamp (static_cast<double> (pitchSmoothed) / 12.0 + octaveOffset, -7.0, 7.0);
    const auto levelIndex = shift + textureOctave;
    const auto direction = reverse && ! texture.ignoresLayerTrim ? -1.0 : 1.0;
    const auto speed = direction * std::exp2 (shift);

    if (! grainActive[k])
    {
        drawGrain (component, 0, texture, jitter, regionStart, regionEnd);
        drawGrain (component, 1, texture, jitter, regionStart, regionEnd);
        grainActive[k] = true;
    }

    // Reads between the two pyramid levels that bracket the octave shift.
    const auto readBlended = [&] (TexturePyramid pyramid, int count, int channel, double where) noexcept {
        if (count <= 0)
            return 0.0f;

        const auto lambda = std::clamp (levelIndex, 0.0, static_cast<double> (count - 1));
        const auto lower = static_cast<int> (lambda);
        auto value = readTextureLevel (texture, pyramid, lower, channel, where, regionStart, regionEnd);

        if (lower + 1 < count)
        {
            const auto upper = readTextureLevel (texture, pyramid, lower + 1, channel, where, regionStart, regionEnd);
            value += (upper - value) * static_cast<float> (lambda - lower);
        }

        return value;
    };

    const auto plainCount = static_cast<int> (texture.levels.size());
    const auto spectralCount = static_cast<int> (texture.spectralLevels.size());
    std::array<float, 2> out {};

    for (int g = 0; g < 2; ++g)
    {
        const auto gi = static_cast<size_t> (g);
        const auto window = 0.5f - 0.5f * sineAt (std::fmod (0.5 * g + grainPhase[k], 1.0) + 0.25);

        for (int ch = 0; ch < 2; ++ch)
        {
            auto sample = readBlended (TexturePyramid::plain, plainCount, ch, grainPositionA[k][gi]);

            if (spectral)
            {
                const auto b = readBlended (TexturePyramid::spectral, spectralCount, ch, grainPositionB[k][gi]);
                sample += (b - sample) * mix;
            }

            out[static_cast<size_t> (ch)] += sample * window;
        }
    }

    const auto plainLength = plainCount > 0 ? texture.levels.front().getNumSamples() : 0;
    const auto spectralLength = spectralCount > 0 ? texture.spectralLevels.front().getNumSamples() : 0;
    const auto stepA = speed * texture.sampleRate / (std::max (1, plainLength) * fs);
    const auto stepB = speed * texture.sampleRate / (std::max (1, spectralLength) * fs);

    for (size_t g = 0; g < 2; ++g)
    {
        grainPositionA[k][g] += stepA;
        grainPositionB[k][g] += stepB;
    }

    // Each grain restarts exactly where its window is zero.
    const auto previous = grainPhase[k];
    grainPhase[k] += 1.0 / (std::clamp (grainMs * 0.001, 0.008, 0.4) * fs);

    if (previous < 0.5 && grainPhase[k] >= 0.5)
        drawGrain (component, 1, texture, jitter, regionStart, regionEnd);

    if (grainPhase[k] >= 1.0)
    {
        grainPhase[k] -= 1.0;
        drawGrain (component, 0, texture, jitter, regionStart, regionEnd);
    }

    return { out[0], out[1] };
}

std::pair<float, float>& ShepardVoice::renderSample (std::pair<float, float>& output,
                                                     const ShepardTexture* texture,
                                                     const LayerSettings* layer,
                                                     const RenderSettings* sound,
                                                     float cyclePosition,
                                                     bool spectral) noexcept
{
    const auto fs = sampleRate;
    const auto c = smoothingCoefficient;
    auto& tone = toneSmoothed;

    for (auto member : toneFloats)
        tone.*member += (toneTarget.*member - tone.*member) * c;

    const auto targetTimbre = toneTarget.timbre;

    if (targetTimbre < 6)
    {
        for (int h = 1; h <= shepardHarmonicCount; ++h)
        {
            const auto i = static_cast<size_t> (h - 1);
            harmonicAmplitude[i] += (harmonicAmplitudeOf (targetTimbre, h, tone.harmonics) - harmonicAmplitude[i]) * c;
            harmonicWeight[i] += (harmonicWeightTarget[i] - harmonicWeight[i]) * c;
        }
    }

    if (tone.centre != centreCache)
    {
        centreCache = tone.centre;
        centreOctave = std::log2 (static_cast<double> (tone.centre) * 0.5);
    }

    const auto halfWidth = static_cast<double> (tone.range) * 0.5;

    // Layer values; settings that are missing or not finite take the defaults.
    float layerPitch = 0.0f;
    float grainMs = 90.0f;
    float jitter = 0.55f;
    float mix = 0.8f;
    double regionStart = 0.0;
    double regionEnd = 1.0;

    if (layer != nullptr && sound != nullptr)
    {
        const auto v = evaluateCurve (laneCurve (layer->pitchCurve, *layer, *sound), cyclePosition);
        const auto rise = layer->pitchRiseLinked ? sound->pitch : layer->pitchRise;
        layerPitch = finiteOr (12.0f * static_cast<float> (layer->octave) + layer->pitch + v * rise, 0.0f);

        if (texture != nullptr)
        {
            grainMs = finiteOr (layer->grainSizeLinked ? sound->grain : layer->grainSizeMs, 90.0f);
            const auto d = evaluateCurve (laneCurve (layer->densityCurve, *layer, *sound), cyclePosition);
            jitter = finiteOr ((0.85f * d + 0.15f) * (layer->densityLinked ? sound->density : layer->density), 0.55f);
            mix = finiteOr (layer->textureLinked ? sound->texture : layer->texture, 0.8f);

            if (! texture->ignoresLayerTrim)
            {
                regionStart = finiteOr (layer->trimStart, 0.0f);
                regionEnd = finiteOr (layer->trimEnd, 1.0f);
            }
        }
    }

    pitchSmoothed += (layerPitch + pitchTarget - pitchSmoothed) * c;

    if (! std::isfinite (pitchSmoothed))
        pitchSmoothed = 0.0f;

    if (texture != nullptr && texture->sampleRate != textureRate)
    {
        textureRate = texture->sampleRate;
        textureOctave = std::log2 (textureRate / fs);
    }

    const auto previousPosition = position;
    const auto forced = forcedPosition >= 0.0 && std::isfinite (forcedPosition);

    if (forced)
        position = wrapCircle (forcedPosition);

    output = { 0.0f, 0.0f };
    liveCentre = tone.centre;
    liveRange = tone.range;
    livePitch = pitchSmoothed;
    liveHasTexture = texture != nullptr;
    livePhase = std::min (static_cast<float> (fraction (position)), largestPhase);

    if (! forced)
    {
        liveDirection = tone.direction;
        liveSecondsPerOctave = tone.speed;
    }
    else
    {
        // IEEE remainder: a wrap from 15.9 to 0.1 is a rise of 0.2, not a fall of 15.8.
        const auto rate = hasPreviousPosition ? std::remainder (position - previousPosition, circleOctaves) * fs : 0.0;
        liveDirection = rate > standingStill ? 1.0f : (rate < -standingStill ? -1.0f : 0.0f);
        liveSecondsPerOctave = std::abs (rate) <= standingStill ? 0.0f : static_cast<float> (1.0 / std::abs (rate));
    }

    hasPreviousPosition = true;

    const auto noTexture = texture == nullptr;
    const auto partialTimbre = targetTimbre >= 6;
    const auto useTimbreZero = targetTimbre == 0 && tone.timbre == 0;
    const auto reverse = layer != nullptr && layer->reverse;
    // All components share the fractional octave, so one exp2 serves them all.
    const auto positionFraction = fraction (position);
    const auto baseFrequency = 2.0 * std::exp2 (static_cast<double> (pitchSmoothed) / 12.0 + positionFraction);
    double energy = 0.0;

    for (int k = 0; k < shepardComponentCount; ++k)
    {
        const auto ki = static_cast<size_t> (k);
        const auto x = wrapCircle (k + position);
        const auto o = x - centreOctave;
        const auto env = (halfWidth <= 0.0 || std::abs (o / halfWidth) >= 1.0)
                             ? 0.0f
                             : 0.5f + 0.5f * sineAt (0.5 * o / halfWidth + 0.25); // raised cosine over log frequency

        auto& view = components[ki];
        view = { static_cast<float> (o), 0.0f, env, 0.0f, 0.0f };

        if (! noTexture && env <= silentEnvelope)
        {
            grainActive[ki] = false;
            continue;
        }

        const auto wholeOctaves = static_cast<int> (roundToLong (x - positionFraction));
        const auto f = noTexture ? timesPowerOfTwo (baseFrequency, wholeOctaves) : 0.0;
        view.frequency = static_cast<float> (f);

        const auto panPhase = (partialTimbre && noTexture) ? 0.35 * o : 0.19 * x;
        const auto pan = std::clamp ((sineAt (0.11 * x + motionPhase) * tone.motion * 0.25f + sineAt (panPhase) * 0.75f)
                                         * tone.spread,
                                     -1.0f, 1.0f);

        float sL = 0.0f;
        float sR = 0.0f;

        if (noTexture && ! partialTimbre)
        {
            if (env > silentEnvelope)
            {
                const auto phase = componentPhase[ki];

                for (int h = 1; h <= shepardHarmonicCount; ++h)
                {
                    const auto i = static_cast<size_t> (h - 1);
                    const auto a = useTimbreZero ? harmonicAmplitudeOf (0, h, tone.harmonics) : harmonicAmplitude[i];

                    if (std::abs (a) <= 1.0e-5f)
                        continue;

                    const auto limit = std::clamp ((0.46 * fs - h * f) / (0.06 * fs), 0.0, 1.0);
                    sL += sineAt (h * phase) * a * harmonicWeight[i] * static_cast<float> (limit);
                }

                sR = sL;
            }

            if (targetTimbre != 0)
                tone.timbre = targetTimbre;
        }
        else if (noTexture)
        {
            if (env > silentEnvelope)
                std::tie (sL, sR) = renderPartialSample (partialBank[ki], k, targetTimbre, f, fs, tone.harmonics,
                                                         tone.harmonicTilt, tone.oddEven, tone.motion, sineTable,
                                                         partialTables);
        }
        else
        {
            std::tie (sL, sR) = renderGrains (k, o, *texture, spectral, reverse, grainMs, jitter, mix, regionStart,
                                              regionEnd);
        }

        const auto twinkle = 1.0f + 0.12f * tone.motion * sineAt (0.27 * x + motionPhase);
        view.left = std::sqrt (1.0f - pan) * sL * env * twinkle;
        view.right = std::sqrt (1.0f + pan) * sR * env * twinkle;
        output.first += view.left;
        output.second += view.right;

        componentPhase[ki] = fraction (componentPhase[ki] + f / fs);
        energy += static_cast<double> (env) * env;
    }

    if (! forced)
        position = wrapCircle (position + tone.direction / (tone.speed * fs));

    motionPhase = fraction (motionPhase + 1.0 / (tone.motionPeriod * fs));
    timeSeconds += 1.0 / fs;
    fade = std::clamp (fade + static_cast<float> ((releasing ? -1.0 : 1.0) / (fadeSeconds * fs)), 0.0f, 1.0f);

    // Loudness stays even however many components the window holds.
    const auto gain = fade * voiceGain / static_cast<float> (std::sqrt (std::max (energy, 1.0)));
    output.first *= gain;
    output.second *= gain;

    for (auto& view : components)
    {
        view.left *= gain;
        view.right *= gain;
    }

    return output;
}
} // namespace zunor
