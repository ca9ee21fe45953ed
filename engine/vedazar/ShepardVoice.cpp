/*
 * Keeps what the audio frames rely on consistent whenever the rate, tone, texture or voice state
 * changes. Preparing a voice works out the values that follow the sample rate and then resets it,
 * and a reset places every glide at its target so nothing slides in from an earlier note. A later
 * tone change moves only the targets and restarts the gain ramps. Before a run, the linked
 * settings are resolved once into a shared set-up, and cached level views are dropped if the
 * texture or region differs. Most caches are invalidated by a flag, a zero span or an impossible
 * key, and refilled on next use.
 */
#include "engine/vedazar/ShepardVoice.h"
#include "engine/vedazar/ShepardVoiceShared.h"
#include "engine/vedazar/VoiceKernels.h"

#include "settings/Curves.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

// The voice's set-up: construction, rate, resets, tone targets, the state a
// morph exchanges and what a run's frames share. The frames themselves are in
// ShepardVoiceFrame.cpp.
namespace zunor
{
namespace
{
    using voiceTone::finiteOr;
    using voiceTone::harmonicAmplitudes;
    using voiceTone::keptStep;
    using voiceTone::toneFloats;

    constexpr double minimumRate = 8000.0;
    constexpr double maximumRate = 192000.0;
    // Stands in for a seed of zero in the random state, and is also the one non-zero seed that
    // adds no phase offset in reset.
    constexpr std::uint32_t defaultSeed = 7419u;
    constexpr double fadeSeconds = 0.018;

    bool sameTone (const ShepardSettings& a, const ShepardSettings& b) noexcept
    {
        if (a.timbre != b.timbre)
            return false;

        // NaN never compares equal, so a NaN slot always recomputes.
        return std::all_of (toneFloats.begin(), toneFloats.end(), [&] (auto member) { return a.*member == b.*member; });
    }

    const CurvePoints& layerMainCurve (const LayerSettings& layer, const RenderSettings& sound) noexcept
    {
        return layer.curveLinked ? sound.curve : layer.curve;
    }

    // Links resolve in two steps: a linked lane follows the layer's main curve, which may itself
    // be linked to the sound's. The result is a reference into the settings, so they must outlive
    // its use.
    const CurvePoints& laneCurve (const CurveLane& lane, const LayerSettings& layer, const RenderSettings& sound) noexcept
    {
        return lane.linked ? layerMainCurve (layer, sound) : lane.curve;
    }
} // namespace

ShepardVoice::ShepardVoice() noexcept
{
    // The sine table has to be filled first, because the partial tables are built from it.
    fillSineTable (sineTable);
    buildPartialTables (partialTables, sineTable);
    updateRateSteps();
}

ShepardVoice::~ShepardVoice() = default;

void ShepardVoice::prepare (double newSampleRate) noexcept
{
    const auto rate = std::isfinite (newSampleRate) ? std::clamp (newSampleRate, minimumRate, maximumRate) : 48000.0;
    // The octave offset between texture and output depends on both rates, but setUpRun compares
    // only the texture's. Zero makes it work the offset out again after a change of output rate.
    textureRate = 0.0;
    sampleRate = rate;
    // A one-pole glide with a 30 ms time constant: at 48 kHz that is 1440 samples and a
    // coefficient of about 0.00069. It must be set before updateRateSteps, which derives the glide
    // over a whole ramp from it.
    smoothingCoefficient = static_cast<float> (1.0 - std::exp (-1.0 / (rate * 0.03)));
    updateRateSteps();
    reset (toneTarget, defaultSeed, 0.0f);
}

void ShepardVoice::updateRateSteps() noexcept
{
    inverseRate = 1.0 / sampleRate;
    // At 48 kHz the fade lasts 864 samples, so each step is 1/864 up or down.
    fadeInStep = static_cast<float> (1.0 / (fadeSeconds * sampleRate));
    fadeOutStep = static_cast<float> (-1.0 / (fadeSeconds * sampleRate));
    // The kept steps are keyed by their tone or layer values and not by the rate, so a new rate
    // has to invalidate them by hand.
    travelStep.valid = false;
    motionStep.valid = false;
    grainStepOf.valid = false;

    // About a third of a millisecond per ramp of the control-rate gains.
    controlSpan = std::clamp (static_cast<int> (std::lround (sampleRate / 3000.0)), 1, 64);
    // After n one-pole steps a share (1 - c)^n of the distance remains. At 48 kHz, with 16 samples
    // per ramp and c near 0.00069, a tone covers about 1.1 % of its way in one ramp.
    glideOverSpan = 1.0 - std::pow (1.0 - static_cast<double> (smoothingCoefficient), controlSpan);
    gainsSpan = 0;
}

void ShepardVoice::reset (const ShepardSettings& tone, std::uint32_t seed, float pitchSemitones) noexcept
{
    // The smoothed tone starts equal to the target, which is what makes this a restart without
    // glide.
    toneTarget = sanitiseToneLayers (tone);
    toneSmoothed = toneTarget;

    timeSeconds = 0.0;
    position = 0.0;
    motionPhase = 0.0;
    fade = 0.0f;
    pitchTarget = pitchSmoothed = finiteOr (pitchSemitones, 0.0f);

    harmonicAmplitude.fill (0.0f);
    harmonicAmplitude[0] = 1.0f;
    // Forces updateHarmonicWeights past its early return. It reads toneTarget, so it runs after
    // the target is stored, and the smoothed weights are then copied from its result so they do
    // not glide either.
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
        // Steps of the golden ratio's fraction spread the phases without clustering: before the
        // seed offset, components 1, 2 and 3 start at about 0.618, 0.236 and 0.854. The grain
        // phases are staggered in the same way.
        componentPhase[static_cast<size_t> (j)] = std::fmod (0.6180339887498949 * j + offset, 1.0);
        grainPhase[static_cast<size_t> (j)] = std::fmod (0.381966 * j, 1.0);
    }
}

void ShepardVoice::setTone (const ShepardSettings& tone) noexcept
{
    // After a swap the stored target came from the other voice, so dirty forces one full pass even
    // when the tones look equal.
    if (! dirty && sameTone (tone, toneTarget))
        return;

    // A tone that sanitising alters differs from the stored target on every call and gets past the
    // first check. Comparing again after sanitising keeps such repeated calls from restarting the
    // glides and ramps.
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

// Every value that describes where the sound is now has to be listed here, or a morph would mix
// two voices' states. The rate steps, level views, curve cursors and deferred frames are not
// exchanged.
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
    // The kept harmonics themselves stay behind while the tone they were made from moves, so both
    // voices must make them again.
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

    // All four inputs must match exactly for the stored weights to stand.
    if (timbre == cachedTimbre && tilt == cachedTilt && balance == cachedOddEven && harmonics == cachedHarmonics)
        return;

    cachedTimbre = timbre;
    cachedTilt = tilt;
    cachedOddEven = balance;
    cachedHarmonics = harmonics;

    // With no tilt and no balance each weight would come out as 1, so the powers and logarithms
    // are skipped. Timbres from 6 up take flat weights whatever the tilt.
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
        // Tilt is in decibels per octave above the fundamental, and balance adds up to 6 dB per
        // unit to even harmonics and takes it from odd ones, leaving the fundamental alone. With
        // tilt -6 and balance 0, harmonic 2 gets -6 dB, a weight of about 0.5.
        const auto sign = h == 1 ? 0.0 : (h % 2 == 0 ? 1.0 : -1.0);
        const double e = amplitudes[static_cast<size_t> (h - 1)];
        const auto weight = std::pow (10.0, (std::log2 (static_cast<double> (h)) * tilt + sign * balance * 6.0) / 20.0);
        weights[static_cast<size_t> (h - 1)] = weight;
        plainPower += e * e;
        weightedPower += e * e * weight * weight;
    }

    // The tilt reshapes the overtones but keeps their total power.
    const auto keepPower = std::sqrt (plainPower / std::max (weightedPower, 1.0e-12));

    // For two harmonics of amplitude 1 weighted 1 and 0.5, the powers are 2 and 1.25, so the scale
    // is about 1.265. The final weights 1.265 and 0.632 give a power of 2 again.
    for (size_t h = 0; h < weights.size(); ++h)
        harmonicWeightTarget[h] = static_cast<float> (weights[h] * keepPower);
}

// The result holds pointers to the texture and into the layer and sound settings, so all of them
// must stay alive and unchanged until the run ends.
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
    // Read once per run, so that all its frames use the same form.
    run.perSampleGains = voice::usePerSampleGains.load (std::memory_order_relaxed);
    run.tableHarmonics = voice::useTableHarmonics.load (std::memory_order_relaxed);

    // Layer values; settings that are missing or not finite take the defaults.
    float grainMs = 90.0f;

    // Both are needed because any value may be linked to the sound; if either is null the run
    // keeps its defaults.
    if (layer != nullptr && sound != nullptr)
    {
        run.pitchCurve = &laneCurve (layer->pitchCurve, *layer, *sound);
        run.rise = layer->pitchRiseLinked ? sound->pitch : layer->pitchRise;
        // In semitones: octave -1 with a pitch of 3 gives -9.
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
            // The grain length is held to 8..400 ms. At 48 kHz, 90 ms is 4320 samples, a step of
            // 1/4320.
            return 1.0 / (std::clamp (grainMs * 0.001, 0.008, 0.4) * sampleRate);
        });

    // The level views hold the region they were made for; a change of
    // texture or region sets them up afresh.
    run.viewsEachFrame = texture == nullptr || texture->id == 0;

    // The address alone is not enough, since a new texture may be allocated where an old one was
    // freed; the id tells them apart. The negated equality also resets the views if a bound is
    // NaN.
    if (run.viewsEachFrame || texture != viewsTexture || texture->id != viewsTextureId
        || ! (run.regionStart == viewsRegionStart && run.regionEnd == viewsRegionEnd))
        resetLevelViews (run);

    if (texture != nullptr && texture->sampleRate != textureRate)
    {
        textureRate = texture->sampleRate;
        // Positive when the texture has the higher rate: 96 kHz played at 48 kHz gives 1, and 24
        // kHz gives -1.
        textureOctave = std::log2 (textureRate / sampleRate);
    }

    return run;
}

void ShepardVoice::resetLevelViews (const RunSetup& run) noexcept
{
    // Clearing the bits is enough to retire the old views, as an entry counts as valid only while
    // its bit is set.
    viewsReady = 0;
    viewsTexture = run.texture;
    viewsTextureId = run.texture != nullptr ? run.texture->id : 0;
    viewsRegionStart = run.regionStart;
    viewsRegionEnd = run.regionEnd;
}
} // namespace zunor
