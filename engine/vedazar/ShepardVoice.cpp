#include "engine/vedazar/ShepardVoice.h"
#include "engine/vedazar/VoiceKernels.h"

#include "settings/Curves.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <tuple>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace zunor
{
namespace
{
    using voice::circleOctaves;
    using voice::ComponentDoubles;
    using voice::fraction;
    using voice::roundUpToFour;
    using voice::wrapCircle;
    using voice::wrapPhase;

    constexpr double minimumRate = 8000.0;
    constexpr double maximumRate = 192000.0;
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

    // The sixteen gliding values lie side by side in declared order, so they
    // glide as one array (in a loop GCC vectorises).
    constexpr auto firstToneFloat = offsetof (ShepardSettings, speed);
    static_assert (std::is_standard_layout_v<ShepardSettings>);
    static_assert (offsetof (ShepardSettings, oddEven) == firstToneFloat + (toneFloats.size() - 1) * sizeof (float));

    void glideToneFloats (ShepardSettings& tone, const ShepardSettings& target, float c) noexcept
    {
        std::array<float, toneFloats.size()> now;
        std::array<float, toneFloats.size()> goal;
        std::memcpy (now.data(), reinterpret_cast<const char*> (&tone) + firstToneFloat, sizeof (now));
        std::memcpy (goal.data(), reinterpret_cast<const char*> (&target) + firstToneFloat, sizeof (goal));

        for (size_t i = 0; i < now.size(); ++i)
            now[i] += (goal[i] - now[i]) * c;

        std::memcpy (reinterpret_cast<char*> (&tone) + firstToneFloat, now.data(), sizeof (now));
    }


    float finiteOr (float value, float fallback) noexcept { return std::isfinite (value) ? value : fallback; }

    bool sameTone (const ShepardSettings& a, const ShepardSettings& b) noexcept
    {
        if (a.timbre != b.timbre)
            return false;

        // NaN never compares equal, so a NaN slot always recomputes.
        return std::all_of (toneFloats.begin(), toneFloats.end(), [&] (auto member) { return a.*member == b.*member; });
    }

    // The amplitudes of harmonics 1..12 of a timbre 0..5 (timbre 0 from
    // `harmonics` alone), before the tilt and balance weights.
    std::array<float, shepardHarmonicCount> harmonicAmplitudes (int timbre, float harmonics) noexcept
    {
        std::array<float, shepardHarmonicCount> amplitude {};

        if (timbre <= 0)
        {
            amplitude[0] = 1.0f;
            amplitude[1] = harmonics / 3.0f;
            amplitude[2] = harmonics / 5.0f;
            return amplitude;
        }

        if (timbre >= static_cast<int> (harmonicTable.size()))
            return amplitude;

        const auto& row = harmonicTable[static_cast<size_t> (timbre)];
        const auto overtones = 0.85f * harmonics + 0.15f;
        amplitude[0] = row[0];

        for (size_t i = 1; i < amplitude.size(); ++i)
            amplitude[i] = row[i] * overtones;

        return amplitude;
    }

    // The kept step for the inputs a and b, made afresh when either differs
    // from the last ones in any bit.
    template <typename Kept, typename Make>
    double keptStep (Kept& kept, float a, float b, Make&& make) noexcept
    {
        const auto key = std::uint64_t { std::bit_cast<std::uint32_t> (a) }
                         | (std::uint64_t { std::bit_cast<std::uint32_t> (b) } << 32);

        if (! kept.valid || kept.key != key)
        {
            kept.value = make();
            kept.key = key;
            kept.valid = true;
        }

        return kept.value;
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
    updateRateSteps();
}

ShepardVoice::~ShepardVoice() = default;

void ShepardVoice::prepare (double newSampleRate) noexcept
{
    const auto rate = std::isfinite (newSampleRate) ? std::clamp (newSampleRate, minimumRate, maximumRate) : 48000.0;
    textureRate = 0.0;
    sampleRate = rate;
    smoothingCoefficient = static_cast<float> (1.0 - std::exp (-1.0 / (rate * 0.03)));
    updateRateSteps();
    reset (toneTarget, defaultSeed, 0.0f);
}

void ShepardVoice::updateRateSteps() noexcept
{
    inverseRate = 1.0 / sampleRate;
    fadeInStep = static_cast<float> (1.0 / (fadeSeconds * sampleRate));
    fadeOutStep = static_cast<float> (-1.0 / (fadeSeconds * sampleRate));
    travelStep.valid = false;
    motionStep.valid = false;
    grainStepOf.valid = false;

    // About a third of a millisecond per ramp of the control-rate gains.
    controlSpan = std::clamp (static_cast<int> (std::lround (sampleRate / 3000.0)), 1, 64);
    glideOverSpan = 1.0 - std::pow (1.0 - static_cast<double> (smoothingCoefficient), controlSpan);
    gainsSpan = 0;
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
    toneSettled = false;
    keptHarmonicsValid = false;
    gainsSpan = 0;
    viewsReady = 0;
    viewsTexture = nullptr;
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

    const auto target = sanitiseToneLayers (tone);

    // The glides and the gain ramps aim at the target: a new one restarts them.
    if (! sameTone (target, toneTarget))
    {
        toneSettled = false;
        keptHarmonicsValid = false;
        gainsSpan = 0;
    }

    toneTarget = target;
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
    swap (toneSettled, other.toneSettled);
    keptHarmonicsValid = other.keptHarmonicsValid = false;
    swap (gainsFrom, other.gainsFrom);
    swap (gainsTo, other.gainsTo);
    swap (gainsStep, other.gainsStep);
    swap (gainsAt, other.gainsAt);
    swap (gainsSpan, other.gainsSpan);
    swap (gainsTravel, other.gainsTravel);
    swap (gainsTravelStep, other.gainsTravelStep);
    swap (gainsPartialPlaces, other.gainsPartialPlaces);
    swap (gainsForced, other.gainsForced);
    dirty = true;
    other.dirty = true;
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
    const auto amplitudes = harmonicAmplitudes (timbre, harmonics);

    for (int h = 1; h <= shepardHarmonicCount; ++h)
    {
        const auto sign = h == 1 ? 0.0 : (h % 2 == 0 ? 1.0 : -1.0);
        const double e = amplitudes[static_cast<size_t> (h - 1)];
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

// What every frame of one run shares: the layer's values that do not follow
// the cycle position, the kernels' choices and the source the timbre calls for.
struct ShepardVoice::RunSetup
{
    const ShepardTexture* texture = nullptr;
    const CurvePoints* pitchCurve = nullptr;   // null without layer and sound settings
    const CurvePoints* densityCurve = nullptr; // null without a texture besides
    float pitchBase = 0.0f;                    // octave and pitch, in semitones
    float rise = 0.0f;
    float density = 0.0f;
    float mix = 0.8f;
    double regionStart = 0.0;
    double regionEnd = 1.0;
    double grainStep = 0.0;
    std::int32_t targetTimbre = 0;
    bool spectral = false;
    bool reverse = false;
    bool wide = false;
    bool perSampleGains = false;
    bool tableHarmonics = false;
    bool viewsEachFrame = false; // hand-made textures set their level views up afresh every frame
};

ShepardVoice::RunSetup ShepardVoice::setUpRun (const ShepardTexture* texture,
                                               const LayerSettings* layer,
                                               const RenderSettings* sound,
                                               bool spectral) noexcept
{
    RunSetup run;
    run.texture = texture;
    run.spectral = spectral;
    run.targetTimbre = toneTarget.timbre;
    run.reverse = layer != nullptr && layer->reverse;
#if ZUNOR_WIDE_KERNELS
    run.wide = voice::useWidePasses.load (std::memory_order_relaxed);
#endif
    run.perSampleGains = voice::usePerSampleGains.load (std::memory_order_relaxed);
    run.tableHarmonics = voice::useTableHarmonics.load (std::memory_order_relaxed);

    // Layer values; settings that are missing or not finite take the defaults.
    float grainMs = 90.0f;

    if (layer != nullptr && sound != nullptr)
    {
        run.pitchCurve = &laneCurve (layer->pitchCurve, *layer, *sound);
        run.rise = layer->pitchRiseLinked ? sound->pitch : layer->pitchRise;
        run.pitchBase = 12.0f * static_cast<float> (layer->octave) + layer->pitch;

        if (texture != nullptr)
        {
            grainMs = finiteOr (layer->grainSizeLinked ? sound->grain : layer->grainSizeMs, 90.0f);
            run.densityCurve = &laneCurve (layer->densityCurve, *layer, *sound);
            run.density = layer->densityLinked ? sound->density : layer->density;
            run.mix = finiteOr (layer->textureLinked ? sound->texture : layer->texture, 0.8f);

            if (! texture->ignoresLayerTrim)
            {
                run.regionStart = finiteOr (layer->trimStart, 0.0f);
                run.regionEnd = finiteOr (layer->trimEnd, 1.0f);
            }
        }
    }

    // Each grain's window advances by this much per sample.
    if (texture != nullptr)
        run.grainStep = keptStep (grainStepOf, grainMs, 0.0f, [&] {
            return 1.0 / (std::clamp (grainMs * 0.001, 0.008, 0.4) * sampleRate);
        });

    // The level views hold the region they were made for; a change of
    // texture or region sets them up afresh.
    run.viewsEachFrame = texture == nullptr || texture->id == 0;

    if (run.viewsEachFrame || texture != viewsTexture || texture->id != viewsTextureId
        || ! (run.regionStart == viewsRegionStart && run.regionEnd == viewsRegionEnd))
        resetLevelViews (run);

    if (texture != nullptr && texture->sampleRate != textureRate)
    {
        textureRate = texture->sampleRate;
        textureOctave = std::log2 (textureRate / sampleRate);
    }

    return run;
}

void ShepardVoice::resetLevelViews (const RunSetup& run) noexcept
{
    viewsReady = 0;
    viewsTexture = run.texture;
    viewsTextureId = run.texture != nullptr ? run.texture->id : 0;
    viewsRegionStart = run.regionStart;
    viewsRegionEnd = run.regionEnd;
}

// One frame of a run. Past the run's first frame only hand-made textures
// need their level views checked again: the others' views were made for
// this run's texture and region.
std::pair<float, float> ShepardVoice::renderFrame (const RunSetup& shared,
                                                         float cyclePosition,
                                                         float pitchGoal,
                                                         double forcedAt,
                                                         bool withinRun,
                                                         bool withViews,
                                                         std::array<float, 2>* out) noexcept
{
    const auto fs = sampleRate;
    const auto c = smoothingCoefficient;
    auto& tone = toneSmoothed;
    const auto* texture = shared.texture;
    const auto spectral = shared.spectral;
    const auto wide = shared.wide;
    const auto targetTimbre = shared.targetTimbre;

    // A glide that changed nothing would change nothing again, so a settled
    // tone skips them until its target moves.
    if (! toneSettled)
    {
        const auto toneBefore = tone;
        const auto amplitudeBefore = harmonicAmplitude;
        const auto weightBefore = harmonicWeight;

        glideToneFloats (tone, toneTarget, c);

        if (targetTimbre < 6)
        {
            const auto amplitudeTarget = harmonicAmplitudes (targetTimbre, tone.harmonics);

            for (size_t i = 0; i < amplitudeTarget.size(); ++i)
            {
                harmonicAmplitude[i] += (amplitudeTarget[i] - harmonicAmplitude[i]) * c;
                harmonicWeight[i] += (harmonicWeightTarget[i] - harmonicWeight[i]) * c;
            }
        }

        const auto same = [] (const auto& a, const auto& b) { return std::memcmp (&a, &b, sizeof (a)) == 0; };
        toneSettled = std::memcmp (reinterpret_cast<const char*> (&tone) + firstToneFloat,
                                   reinterpret_cast<const char*> (&toneBefore) + firstToneFloat,
                                   toneFloats.size() * sizeof (float)) == 0
                      && same (harmonicAmplitude, amplitudeBefore) && same (harmonicWeight, weightBefore);
    }

    if (tone.centre != centreCache)
    {
        centreCache = tone.centre;
        centreOctave = std::log2 (static_cast<double> (tone.centre) * 0.5);
    }

    const auto halfWidth = static_cast<double> (tone.range) * 0.5;

    // The layer curves at this frame's cycle position.
    float layerPitch = 0.0f;
    float jitter = 0.55f;

    if (shared.pitchCurve != nullptr)
    {
        const auto v = pitchCurveCursor.evaluate (*shared.pitchCurve, cyclePosition);
        layerPitch = finiteOr (shared.pitchBase + v * shared.rise, 0.0f);
    }

    if (shared.densityCurve != nullptr)
    {
        const auto d = densityCurveCursor.evaluate (*shared.densityCurve, cyclePosition);
        jitter = finiteOr ((0.85f * d + 0.15f) * shared.density, 0.55f);
    }

    const auto grainStep = shared.grainStep;
    const auto mix = shared.mix;
    const auto regionStart = shared.regionStart;
    const auto regionEnd = shared.regionEnd;

    pitchSmoothed += (layerPitch + pitchGoal - pitchSmoothed) * c;

    if (! std::isfinite (pitchSmoothed))
        pitchSmoothed = 0.0f;

    if (withinRun && shared.viewsEachFrame)
        resetLevelViews (shared);

    const auto previousPosition = position;
    const auto forced = forcedAt >= 0.0 && std::isfinite (forcedAt);

    if (forced)
        position = wrapCircle (forcedAt);

    // All components share the fractional octave, so one exp2 serves them all.
    const auto positionFraction = fraction (position);

    liveCentre = tone.centre;
    liveRange = tone.range;
    livePitch = pitchSmoothed;
    liveHasTexture = texture != nullptr;
    livePhase = std::min (static_cast<float> (positionFraction), largestPhase);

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

    const auto hadPreviousPosition = hasPreviousPosition;
    hasPreviousPosition = true;

    const auto noTexture = texture == nullptr;
    const auto partialTimbre = targetTimbre >= 6;
    const auto additive = noTexture && ! partialTimbre;
    const auto reverse = shared.reverse;
    const auto baseFrequency = 2.0 * std::exp2 (static_cast<double> (pitchSmoothed) / 12.0 + positionFraction);

    // Each component's frequency is the base times a power of two, so its
    // phase step is the base step scaled the same way, exactly.
    const auto baseStep = baseFrequency / fs;

    // The window, pan and twinkle of every component are worked out in passes
    // over all components at once, with no calls in between, before the
    // sources of the sounding ones.
    constexpr auto count = static_cast<std::size_t> (shepardComponentCount);
    ComponentDoubles circlePosition; // each component's place on the circle
    ComponentDoubles offset;         // from the window centre, in octaves
    ComponentDoubles ratio;          // the offset over the window's half width
    const auto onCircle = position >= 0.0 && position < circleOctaves;

    std::uint32_t insideMask = 0;

#if ZUNOR_WIDE_KERNELS
    if (wide && onCircle)
    {
        insideMask = voice::placeComponentsWide (circlePosition, offset, ratio, position, centreOctave, halfWidth);
    }
    else
#endif
    {
        if (onCircle)
        {
            // Then k + position lies in [0, 2 circles), where wrapCircle is one subtraction.
            for (std::size_t k = 0; k < count; ++k)
            {
                const auto x = static_cast<double> (k) + position;
                circlePosition[k] = x < circleOctaves ? x : x - circleOctaves;
            }
        }
        else
        {
            for (std::size_t k = 0; k < count; ++k)
                circlePosition[k] = wrapCircle (static_cast<double> (k) + position);
        }

        for (std::size_t k = 0; k < count; ++k)
        {
            offset[k] = circlePosition[k] - centreOctave;
            ratio[k] = offset[k] / halfWidth;
        }

        insideMask = voice::windowMask (ratio);
    }

    // The components inside the window, in rising order, and the four sine
    // phases of each, in four runs of `inside` values: the window (a raised
    // cosine over log frequency; halving o first or the ratio after is the
    // same exact scaling), the motion pan, the place pan and the twinkle.
    std::array<int, count> insideComponent;
    int inside = 0;

    for (auto mask = halfWidth <= 0.0 ? 0u : insideMask; mask != 0; mask &= mask - 1)
        insideComponent[static_cast<size_t> (inside++)] = std::countr_zero (mask);

    const auto runs = static_cast<std::size_t> (inside);

    // Pan gains, windows and twinkles of the components inside the window,
    // by component.
    std::array<float, count> leftOf;
    std::array<float, count> rightOf;
    std::array<float, count> windowOf;
    std::array<float, count> twinkleOf;
    const auto partialPlaces = partialTimbre && noTexture;

    const auto perSampleGains = shared.perSampleGains;
    auto rampedLoudness = 0.0f;

    if (! perSampleGains)
    {
        const GainPlace now { position, motionPhase, centreOctave, halfWidth, tone.spread, tone.motion, partialPlaces };
        const auto travelPerSample = forced ? (hadPreviousPosition ? std::remainder (position - previousPosition, circleOctaves) : 0.0)
                                            : keptStep (travelStep, tone.direction, tone.speed, [&] {
                                                  return tone.direction / (tone.speed * fs);
                                              });
        // The ramped pan gains carry the twinkle already.
        rampGains (windowOf, leftOf, rightOf, rampedLoudness, halfWidth <= 0.0 ? 0u : insideMask, circlePosition, ratio, now,
                   travelPerSample, forced, wide);
    }
    else
    {
        // By their place among those inside the window, then by component.
        std::array<float, count> leftGain;
        std::array<float, count> rightGain;
        std::array<float, count> insideEnvelope;
        std::array<float, count> twinkle;
        std::array<double, 4 * count> sinePhase;
        std::array<float, 4 * count> sine;

        // The pan pass reads up to three values past the runs.
        std::fill (sine.begin() + static_cast<std::ptrdiff_t> (4 * runs),
                   sine.begin() + static_cast<std::ptrdiff_t> (std::min (4 * runs + 4, sine.size())), 0.0f);
        const auto placeScale = partialPlaces ? 0.35 : 0.19;
        const auto& placeOf = partialPlaces ? offset : circlePosition;

        for (std::size_t n = 0; n < runs; ++n)
        {
            const auto k = static_cast<size_t> (insideComponent[n]);
            const auto x = circlePosition[k];
            sinePhase[n] = 0.5 * ratio[k] + 0.25;
            sinePhase[runs + n] = 0.11 * x + motionPhase;
            sinePhase[2 * runs + n] = placeScale * placeOf[k];
            sinePhase[3 * runs + n] = 0.27 * x + motionPhase;
        }

        // Four runs make whole groups of four.
        voice::tableSines (sine.data(), sinePhase.data(), 4 * runs, sineTable, wide);

        const auto* windowSine = sine.data();
        const auto* motionSine = windowSine + runs;
        const auto* placeSine = motionSine + runs;
        const auto* twinkleSine = placeSine + runs;

        // Pan gains, windows and twinkles of the components inside the window,
        // four at a time.
        const auto spread = tone.spread;
        const auto motion = tone.motion;
        const auto twinkleDepth = 0.12f * motion;

    #if defined(__SSE2__)
        {
            const auto lowest = _mm_set1_ps (-1.0f);
            const auto one = _mm_set1_ps (1.0f);
            const auto half = _mm_set1_ps (0.5f);
            const auto motionOf = _mm_set1_ps (motion);
            const auto spreadOf = _mm_set1_ps (spread);
            const auto depth = _mm_set1_ps (twinkleDepth);

            // A last group short of four reads on into the next run (or the zeros
            // after the last); what it makes there is never used.
            for (std::size_t n = 0; n < runs; n += 4)
            {
                const auto moving = _mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (motionSine + n), motionOf), _mm_set1_ps (0.25f));
                const auto placed = _mm_mul_ps (_mm_loadu_ps (placeSine + n), _mm_set1_ps (0.75f));
                const auto unclamped = _mm_mul_ps (_mm_add_ps (moving, placed), spreadOf);

                // max (lowest, x) then min (one, x) keep a NaN, as std::clamp does.
                const auto pan = _mm_min_ps (one, _mm_max_ps (lowest, unclamped));
                _mm_storeu_ps (leftGain.data() + n, _mm_sqrt_ps (_mm_sub_ps (one, pan)));
                _mm_storeu_ps (rightGain.data() + n, _mm_sqrt_ps (_mm_add_ps (one, pan)));
                const auto window = _mm_add_ps (half, _mm_mul_ps (half, _mm_loadu_ps (windowSine + n)));
                _mm_storeu_ps (insideEnvelope.data() + n, window);
                _mm_storeu_ps (twinkle.data() + n, _mm_add_ps (one, _mm_mul_ps (depth, _mm_loadu_ps (twinkleSine + n))));
            }
        }
    #else
        for (std::size_t n = 0; n < runs; ++n)
        {
            const auto pan = std::clamp ((motionSine[n] * motion * 0.25f + placeSine[n] * 0.75f) * spread, -1.0f, 1.0f);
            leftGain[n] = std::sqrt (1.0f - pan);
            rightGain[n] = std::sqrt (1.0f + pan);
            insideEnvelope[n] = 0.5f + 0.5f * windowSine[n];
            twinkle[n] = 1.0f + twinkleDepth * twinkleSine[n];
        }
    #endif

        for (std::size_t n = 0; n < runs; ++n)
        {
            const auto k = static_cast<size_t> (insideComponent[n]);
            leftOf[k] = leftGain[n];
            rightOf[k] = rightGain[n];
            windowOf[k] = insideEnvelope[n];
            twinkleOf[k] = twinkle[n];
        }
    }

    // Untextured components all move on; their frequencies and phase steps
    // come from one pass over the components. The additive sources read the
    // phases from before the step.
    ComponentDoubles frequency;
    ComponentDoubles phaseBefore;

    if (noTexture)
    {
        const auto previous = additive ? phaseBefore.data() : nullptr;
#if ZUNOR_WIDE_KERNELS
        if (wide && onCircle)
            voice::advanceComponentsWide (frequency, componentPhase, previous, circlePosition, positionFraction, baseFrequency,
                                   baseStep);
        else
#endif
            voice::advanceComponents (frequency, componentPhase, previous, circlePosition, positionFraction, baseFrequency,
                               baseStep, onCircle);
    }
    else
    {
        frequency.fill (0.0);
    }

    // Components inside the window that are too faint, and all outside it,
    // produce exact zeros whatever their pan. The gain depends only on the
    // energy of the windows, so it is known before any source is rendered.
    std::array<int, count> soundingComponent;
    int soundingCount = 0;
    std::uint32_t soundingMask = 0;
    double energy = 0.0;
    std::array<float, count> envelope {};

    for (std::size_t n = 0; n < runs; ++n)
    {
        const auto k = insideComponent[n];
        const auto env = windowOf[static_cast<size_t> (k)];
        envelope[static_cast<size_t> (k)] = env;

        if (env > silentEnvelope)
        {
            soundingComponent[static_cast<size_t> (soundingCount++)] = k;
            soundingMask |= 1u << k;
        }

        // Faint textured components count for nothing: they do not play.
        if (noTexture || env > silentEnvelope)
            energy += static_cast<double> (env) * env;
    }

    fade = std::clamp (fade + (releasing ? fadeOutStep : fadeInStep), 0.0f, 1.0f);

    // Loudness stays even however many components the window holds. Along
    // the control-rate ramps the scale ramps with the windows (the faint
    // textured components' share of it, below 1e-12, is left in).
    const auto gain = perSampleGains ? fade * voiceGain / static_cast<float> (std::sqrt (std::max (energy, 1.0)))
                                     : fade * voiceGain * rampedLoudness;

    // Only the views of a run's last frame are read.
    if (withViews)
        voice::writeViews (components, offset, frequency, envelope);

    // The sources of the sounding components, in their order; the additive
    // ones are the same on both sides and keep the left alone.
    std::array<float, count> sourceLeft;
    std::array<float, count> sourceRight;
    const auto* rightSource = additive ? sourceLeft.data() : sourceRight.data();
    auto putOff = false;

    if (additive)
    {
        // The sounding harmonics every additive component of this sample shares.
        const auto useTimbreZero = targetTimbre == 0 && tone.timbre == 0;

        if (! (toneSettled && keptHarmonicsValid && keptTimbreZero == useTimbreZero))
        {
            // The frames put off so far sum with the harmonics they were made with.
            if (deferred.frames > 0)
                finishDeferredFrames (wide, false);

            const auto timbreZero = harmonicAmplitudes (0, tone.harmonics);
            auto& set = keptHarmonics;
            set.count = 0;

            for (std::size_t i = 0; i < set.number.size(); ++i)
            {
                const auto a = useTimbreZero ? timbreZero[i] : harmonicAmplitude[i];

                if (std::abs (a) <= 1.0e-5f)
                    continue;

                set.number[set.count] = static_cast<double> (i + 1);
                set.amplitude[set.count] = a;
                set.weight[set.count] = harmonicWeight[i];
                ++set.count;
            }

            // Made from values that will not move until the tone does.
            keptHarmonicsValid = toneSettled;
            keptTimbreZero = useTimbreZero;
        }

        auto& active = keptHarmonics;

        // Harmonics fade out over the band from 0.40 to 0.46 of the rate.
        const auto limitTop = 0.46 * fs;
        const auto limitSpan = 0.06 * fs;

        if (! shared.tableHarmonics && out != nullptr && keptHarmonicsValid)
        {
            // Harmonics that hold for the rest of the run: the frame's sums
            // wait to be worked out with those of the frames after it.
            deferFrame (soundingComponent, soundingCount, phaseBefore, frequency, leftOf, rightOf, windowOf, twinkleOf,
                        perSampleGains, gain, *out);
            putOff = true;
        }
        else if (! shared.tableHarmonics)
        {
            // The sounding components side by side, padded to whole groups
            // with copies of the last.
            ComponentDoubles soundingPhase;
            ComponentDoubles soundingFrequency;
            const auto lanes = voice::harmonicSumLanes;
            const auto padded = (static_cast<size_t> (soundingCount) + lanes - 1) / lanes * lanes;
            static_assert (count % voice::harmonicSumLanes == 0);

            for (int s = 0; s < soundingCount; ++s)
            {
                const auto k = static_cast<size_t> (soundingComponent[static_cast<size_t> (s)]);
                soundingPhase[static_cast<size_t> (s)] = phaseBefore[k];
                soundingFrequency[static_cast<size_t> (s)] = frequency[k];
            }

            for (auto s = static_cast<size_t> (soundingCount); s < padded; ++s)
            {
                soundingPhase[s] = soundingPhase[s - 1];
                soundingFrequency[s] = soundingFrequency[s - 1];
            }

            voice::harmonicSums (sourceLeft.data(), soundingPhase.data(), soundingFrequency.data(), padded, active, limitTop,
                                 limitSpan, wide);
        }
        else
        {
            // Zeros past the last: the batches of four read them and leave them out.
            for (auto m = active.count; m < roundUpToFour (static_cast<int> (active.count)); ++m)
            {
                active.number[m] = 0.0;
                active.amplitude[m] = active.weight[m] = 0.0f;
            }

            const auto& activeHarmonic = active.number;
            const auto& activeAmplitude = active.amplitude;
            const auto& activeWeight = active.weight;
            const auto activeCount = active.count;

            // The harmonic sines of all sounding components in one batch, each
            // component's run padded to whole groups of four.
            const auto stride = roundUpToFour (static_cast<int> (activeCount));
            std::array<double, count * shepardHarmonicCount> harmonicPhase;
            std::array<float, count * shepardHarmonicCount> harmonicSine;

            for (int s = 0; s < soundingCount; ++s)
            {
                const auto phase = phaseBefore[static_cast<size_t> (soundingComponent[static_cast<size_t> (s)])];
                auto* run = harmonicPhase.data() + static_cast<std::size_t> (s) * stride;

                for (std::size_t m = 0; m < stride; ++m)
                    run[m] = activeHarmonic[m] * phase;
            }

            voice::tableSines (harmonicSine.data(), harmonicPhase.data(), static_cast<std::size_t> (soundingCount) * stride,
                           sineTable, wide);

            for (int s = 0; s < soundingCount; ++s)
            {
                const auto f = frequency[static_cast<size_t> (soundingComponent[static_cast<size_t> (s)])];
                const auto* run = harmonicSine.data() + static_cast<std::size_t> (s) * stride;

                // Each harmonic's sine x amplitude x weight x band limit. The
                // harmonics rise, so those wholly below the band (limit 1, which
                // multiplies exactly) come first; only the rest take the limit.
                alignas (16) std::array<float, shepardHarmonicCount> term;

                for (std::size_t m = 0; m < stride; m += 4)
                {
    #if defined(__SSE2__)
                    const auto amplitude = _mm_mul_ps (_mm_loadu_ps (run + m), _mm_loadu_ps (activeAmplitude.data() + m));
                    _mm_store_ps (term.data() + m, _mm_mul_ps (amplitude, _mm_loadu_ps (activeWeight.data() + m)));
    #else
                    for (std::size_t j = m; j < m + 4; ++j)
                        term[j] = run[j] * activeAmplitude[j] * activeWeight[j];
    #endif
                }

                for (auto m = activeCount; m-- > 0;)
                {
                    // The clamp of the division, without dividing where the result is plainly 0 or 1.
                    const auto top = limitTop - activeHarmonic[m] * f;

                    if (top >= limitSpan)
                        break;

                    const auto limit = top <= 0.0 ? 0.0 : std::clamp (top / limitSpan, 0.0, 1.0);
                    term[m] *= static_cast<float> (limit);
                }

                float sL = 0.0f;

                for (std::size_t m = 0; m < activeCount; ++m)
                    sL += term[m];

                sourceLeft[static_cast<size_t> (s)] = sL;
            }
        }
    }
    else if (noTexture)
    {
        for (int s = 0; s < soundingCount; ++s)
        {
            const auto k = soundingComponent[static_cast<size_t> (s)];
            const auto [sL, sR] = renderPartialSample (partialBank[static_cast<size_t> (k)], k, targetTimbre,
                                                       frequency[static_cast<size_t> (k)], fs, tone.harmonics,
                                                       tone.harmonicTilt, tone.oddEven, tone.motion, sineTable,
                                                       partialTables);
            sourceLeft[static_cast<size_t> (s)] = sL;
            sourceRight[static_cast<size_t> (s)] = sR;
        }
    }
    else
    {
        for (auto silent = ~soundingMask & ((1u << shepardComponentCount) - 1u); silent != 0; silent &= silent - 1)
            grainActive[static_cast<size_t> (std::countr_zero (silent))] = false;

        for (int s = 0; s < soundingCount; ++s)
        {
            const auto ki = static_cast<size_t> (soundingComponent[static_cast<size_t> (s)]);

            // A textured component has no frequency: its phase stands (as wrapPhase leaves it).
            componentPhase[ki] = wrapPhase (componentPhase[ki] + 0.0);
        }

        renderGrains (soundingComponent, soundingCount, offset, *texture, spectral, reverse, grainStep, jitter, mix,
                      regionStart, regionEnd, wide, sourceLeft, sourceRight);
    }

    // Each sounding output is pan x source x window x twinkle (the ramped
    // pan gains carry theirs); the views carry it times the gain, the output
    // the sum of them times the gain. One by one, as the sources were
    // stored. The sums stay in locals: the stores to the views could
    // otherwise be the output's.
    auto sumLeft = 0.0f;
    auto sumRight = 0.0f;

    const auto place = [&] (auto twinkled, auto viewed) noexcept
    {
        for (int s = 0; s < soundingCount; ++s)
        {
            const auto n = static_cast<size_t> (s);
            const auto k = static_cast<size_t> (soundingComponent[n]);
            auto placedLeft = leftOf[k] * sourceLeft[n] * windowOf[k];
            auto placedRight = rightOf[k] * rightSource[n] * windowOf[k];

            if constexpr (decltype (twinkled)::value)
            {
                placedLeft *= twinkleOf[k];
                placedRight *= twinkleOf[k];
            }

            if constexpr (decltype (viewed)::value)
            {
                auto& view = components[k];
                view.left = placedLeft * gain;
                view.right = placedRight * gain;
            }

            sumLeft += placedLeft;
            sumRight += placedRight;
        }
    };

    if (putOff)
        ;
    else if (perSampleGains)
        withViews ? place (std::true_type {}, std::true_type {}) : place (std::true_type {}, std::false_type {});
    else
        withViews ? place (std::false_type {}, std::true_type {}) : place (std::false_type {}, std::false_type {});

    const std::pair<float, float> output { sumLeft * gain, sumRight * gain };

    if (out != nullptr && ! putOff)
        *out = { output.first, output.second };

    if (additive && targetTimbre != 0)
        tone.timbre = targetTimbre;

    if (! forced)
        position = wrapCircle (position + keptStep (travelStep, tone.direction, tone.speed, [&] {
                                   return tone.direction / (tone.speed * fs);
                               }));

    motionPhase = wrapPhase (motionPhase + keptStep (motionStep, tone.motionPeriod, 0.0f, [&] {
                                 return 1.0 / (tone.motionPeriod * fs);
                             }));
    timeSeconds += inverseRate;

    return output;
}

void ShepardVoice::deferFrame (const std::array<int, shepardComponentCount>& sounding,
                               int soundingCount,
                               const voice::ComponentDoubles& phaseBefore,
                               const voice::ComponentDoubles& frequency,
                               const std::array<float, shepardComponentCount>& leftOf,
                               const std::array<float, shepardComponentCount>& rightOf,
                               const std::array<float, shepardComponentCount>& windowOf,
                               const std::array<float, shepardComponentCount>& twinkleOf,
                               bool twinkled,
                               float gain,
                               std::array<float, 2>& out) noexcept
{
    auto& d = deferred;
    const auto f = d.frames++;
    d.first[f] = d.used;
    d.count[f] = soundingCount;
    d.gain[f] = gain;
    d.output[f] = &out;
    d.twinkled = twinkled;

    // Whole arrays, bytes as they stand (only the sounding components'
    // entries are read): plain copies.
    std::memcpy (d.component[f].data(), sounding.data(), sizeof (sounding));
    std::memcpy (d.left[f].data(), leftOf.data(), sizeof (leftOf));
    std::memcpy (d.right[f].data(), rightOf.data(), sizeof (rightOf));
    std::memcpy (d.window[f].data(), windowOf.data(), sizeof (windowOf));

    if (twinkled)
        std::memcpy (d.twinkle[f].data(), twinkleOf.data(), sizeof (twinkleOf));

    for (int s = 0; s < soundingCount; ++s)
    {
        const auto k = static_cast<std::size_t> (sounding[static_cast<std::size_t> (s)]);
        d.phase[d.used + static_cast<std::size_t> (s)] = phaseBefore[k];
        d.frequency[d.used + static_cast<std::size_t> (s)] = frequency[k];
    }

    d.used += static_cast<std::size_t> (soundingCount);
}

void ShepardVoice::finishDeferredFrames (bool wide, bool viewsOfLast) noexcept
{
    static_assert (voice::harmonicSumLanes <= 8, "the lists have room for one group's padding");
    auto& d = deferred;

    // Whole groups, padded with copies of the last component (the sums are
    // each component's own, however they are grouped).
    if (d.used > 0)
    {
        const auto lanes = voice::harmonicSumLanes;
        const auto padded = (d.used + lanes - 1) / lanes * lanes;

        for (auto at = d.used; at < padded; ++at)
        {
            d.phase[at] = d.phase[at - 1];
            d.frequency[at] = d.frequency[at - 1];
        }

        voice::harmonicSums (d.sums.data(), d.phase.data(), d.frequency.data(), padded, keptHarmonics, 0.46 * sampleRate,
                             0.06 * sampleRate, wide);
    }

    // Each frame's outputs as renderFrame places them.
    for (std::size_t f = 0; f < d.frames; ++f)
    {
        const auto gain = d.gain[f];
        const auto* sums = d.sums.data() + d.first[f];
        const auto& left = d.left[f];
        const auto& right = d.right[f];
        const auto& window = d.window[f];
        const auto& twinkle = d.twinkle[f];
        const auto views = viewsOfLast && f + 1 == d.frames;
        auto sumLeft = 0.0f;
        auto sumRight = 0.0f;

        for (int s = 0; s < d.count[f]; ++s)
        {
            const auto k = static_cast<std::size_t> (d.component[f][static_cast<std::size_t> (s)]);
            const auto source = sums[s];
            auto placedLeft = left[k] * source * window[k];
            auto placedRight = right[k] * source * window[k];

            if (d.twinkled)
            {
                placedLeft *= twinkle[k];
                placedRight *= twinkle[k];
            }

            if (views)
            {
                auto& view = components[k];
                view.left = placedLeft * gain;
                view.right = placedRight * gain;
            }

            sumLeft += placedLeft;
            sumRight += placedRight;
        }

        *d.output[f] = { sumLeft * gain, sumRight * gain };
    }

    d.frames = 0;
    d.used = 0;
}

std::pair<float, float>& ShepardVoice::renderSample (std::pair<float, float>& output,
                                                     const ShepardTexture* texture,
                                                     const LayerSettings* layer,
                                                     const RenderSettings* sound,
                                                     float cyclePosition,
                                                     bool spectral) noexcept
{
    const auto run = setUpRun (texture, layer, sound, spectral);
    const auto [left, right] = renderFrame (run, cyclePosition, pitchTarget, forcedPosition, false, true, nullptr);
    output = { left, right };
    return output;
}

void ShepardVoice::renderRun (std::array<float, 2>* outputs,
                              int frames,
                              const ShepardTexture* texture,
                              const LayerSettings* layer,
                              const RenderSettings* sound,
                              const float* cyclePositions,
                              const float* pitchTargets,
                              const double* forcedPositions,
                              bool spectral) noexcept
{
    if (frames <= 0)
        return;

    const auto run = setUpRun (texture, layer, sound, spectral);
    const auto count = static_cast<std::size_t> (frames);

    for (std::size_t k = 0; k < count; ++k)
    {
        renderFrame (run, cyclePositions[k], pitchTargets[k], forcedPositions[k], k > 0, k + 1 == count, outputs + k);

        // The views stand as the run's last frame leaves them.
        if (deferred.frames == deferredFrameLimit)
            finishDeferredFrames (run.wide, k + 1 == count);
    }

    if (deferred.frames > 0)
        finishDeferredFrames (run.wide, deferred.output[deferred.frames - 1] == outputs + (count - 1));

    pitchTarget = pitchTargets[count - 1];
    forcedPosition = forcedPositions[count - 1];
}
} // namespace zunor