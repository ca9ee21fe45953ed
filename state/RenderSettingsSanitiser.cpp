/*
 * Repairs a copy of a settings record so that its values lie in known ranges. Independent floats
 * go through rule tables, while values that depend on each other are repaired in sequence: the
 * duration and the master curve come before the layers, because layer times are bounded by the one
 * and empty curves can be filled from the other. Inside a layer the same holds for its own curve,
 * which has to be settled before the lanes that may take a copy of it.
 */
#include "state/RenderSettingsSanitiser.h"

#include "settings/Clamp.h"
#include "settings/ResonatorBank.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace zunor
{
namespace
{
constexpr std::size_t maximumLanePoints = 256;
constexpr double shortestLayerSeconds = 0.02;

template <typename Record>
struct FloatRule
{
    float Record::*member;
    float min;
    float max;
    float fallback;
};

// An out-of-range value goes to the nearer limit and the fallback is kept for values that are not
// finite. With the master pitch rule, 50 becomes 36 and NaN becomes 12.
template <typename Record, std::size_t size>
void applyRules (Record& record, const std::array<FloatRule<Record>, size>& rules) noexcept
{
    for (const auto& rule : rules)
        record.*rule.member = clampOrFallback (record.*rule.member, rule.min, rule.max, rule.fallback);
}

const std::array<FloatRule<RenderSettings>, 9> masterRules { {
    { &RenderSettings::pitch, 0.0f, 36.0f, 12.0f },
    { &RenderSettings::grain, 10.0f, 300.0f, 90.0f },
    { &RenderSettings::density, 0.0f, 1.0f, 0.55f },
    { &RenderSettings::texture, 0.0f, 1.0f, 0.6f },
    { &RenderSettings::brightness, 0.0f, 1.0f, 0.7f },
    { &RenderSettings::motion, 0.0f, 1.0f, 0.45f },
    { &RenderSettings::space, 0.0f, 1.0f, 0.25f },
    { &RenderSettings::width, 0.0f, 1.0f, 0.65f },
    { &RenderSettings::master, -24.0f, 0.0f, -1.0f },
} };

// The layer floats that depend on nothing else in the record.
const std::array<FloatRule<LayerSettings>, 31> layerRules { {
    { &LayerSettings::gain, -60.0f, 24.0f, -6.0f },
    { &LayerSettings::exitFadeSeconds, 0.0f, 120.0f, 0.0f },
    { &LayerSettings::reverbSize, 0.0f, 1.0f, 0.65f },
    { &LayerSettings::reverbDecay, 0.2f, 12.0f, 2.8f },
    { &LayerSettings::reverbPreDelayMs, 0.0f, 250.0f, 22.0f },
    { &LayerSettings::reverbDamping, 0.0f, 1.0f, 0.45f },
    { &LayerSettings::reverbScale, 0.25f, 4.0f, 1.0f },
    { &LayerSettings::reverbDiffusion, 0.0f, 0.85f, 0.57f },
    { &LayerSettings::reverbMotion, 0.0f, 1.0f, 0.0f },
    { &LayerSettings::reverbEarly, 0.0f, 1.0f, 0.0f },
    { &LayerSettings::reverbWidth, 0.0f, 1.5f, 1.0f },
    { &LayerSettings::reverbLowCut, 20.0f, 1000.0f, 120.0f },
    { &LayerSettings::pan, -1.0f, 1.0f, 0.0f },
    { &LayerSettings::pitch, -24.0f, 24.0f, 0.0f },
    { &LayerSettings::pitchRise, -36.0f, 36.0f, 12.0f },
    { &LayerSettings::leftDb, -60.0f, 6.0f, 0.0f },
    { &LayerSettings::rightDb, -60.0f, 6.0f, 0.0f },
    { &LayerSettings::subFrequency, 20.0f, 120.0f, 45.0f },
    { &LayerSettings::subHarmonics, 0.0f, 1.0f, 0.15f },
    { &LayerSettings::trimStart, 0.0f, 1.0f, 0.0f },
    { &LayerSettings::grainSizeMs, 10.0f, 300.0f, 90.0f },
    { &LayerSettings::density, 0.0f, 1.0f, 0.55f },
    { &LayerSettings::texture, 0.0f, 1.0f, 0.6f },
    { &LayerSettings::brightness, 0.0f, 1.0f, 0.7f },
    { &LayerSettings::motion, 0.0f, 1.0f, 0.45f },
    { &LayerSettings::pulseStartHz, 0.1f, 40.0f, 2.0f },
    { &LayerSettings::pulseEndHz, 0.1f, 40.0f, 8.0f },
    { &LayerSettings::pulseStartBeats, 0.0625f, 16.0f, 1.0f },
    { &LayerSettings::pulseEndBeats, 0.0625f, 16.0f, 0.25f },
    { &LayerSettings::pulseWidth, 0.05f, 0.95f, 0.5f },
    { &LayerSettings::pulseStereoPhase, 0.0f, 0.5f, 0.0f },
} };

const std::array<FloatRule<EffectSettings>, 4> layerEffectRules { {
    { &EffectSettings::amount, 0.0f, 1.0f, 0.0f },
    { &EffectSettings::modulation, 0.0f, 1.0f, 0.0f },
    { &EffectSettings::leftDb, -60.0f, 6.0f, 0.0f },
    { &EffectSettings::rightDb, -60.0f, 6.0f, 0.0f },
} };

void repairLane (bool linked, CurvePoints& curve, const CurvePoints& fallback)
{
    if (curve.empty())
    {
        // Having no points is what marks a linked lane as following another curve, so filling it
        // here would cut it loose from later changes to that curve.
        if (linked)
            return;

        curve = fallback;
    }

    curve = sanitiseCurve (curve);
    const auto n = curve.size();

    if (n <= maximumLanePoints)
        return;

    CurvePoints thinned;
    thinned.reserve (maximumLanePoints);

    // Spreads 256 picks evenly over the indices. For 511 points the step is exactly 2, giving 0, 2
    // and so on up to 510; for 300 points pick 100 is 100 * 299 / 255 = 117. The step is above 1
    // whenever n is above 256, so no index is picked twice.
    for (std::size_t i = 0; i < maximumLanePoints; ++i)
        thinned.push_back (curve[i * (n - 1) / (maximumLanePoints - 1)]);

    curve = std::move (thinned);
}

// Needs a duration already clamped to at least 1 s, or the bound for the start could fall below
// zero. With a duration of 8 and a start of 9, the start becomes 7.98, and an end of 5 is then
// raised to about 8, which is 0.02 after the start.
void repairTiming (LayerSettings& layer, double duration) noexcept
{
    const double start = layer.startSeconds;
    layer.startSeconds = std::isfinite (start) && start >= 0.0
                           ? static_cast<float> (std::min (start, duration - shortestLayerSeconds))
                           : 0.0f;

    const double end = layer.endSeconds;

    // An end of 0 is kept as a special value and returns before the lower bound below could turn
    // it into a real time.
    if (! std::isfinite (end) || end <= 0.0)
    {
        layer.endSeconds = 0.0f;
        return;
    }

    const auto upper = static_cast<float> (std::max (duration, shortestLayerSeconds));
    const double lower = layer.startSeconds + shortestLayerSeconds;

    if (end > upper)
        layer.endSeconds = upper;
    else if (end < lower)
        layer.endSeconds = static_cast<float> (lower);
}

void repairLayer (LayerSettings& layer, double duration, const CurvePoints& masterCurve)
{
    for (const auto& row : effectParameterTable)
        layer.*row.member = clampOrFallback (layer.*row.member, row.min, row.max, row.defaultValue);

    applyRules (layer, layerRules);

    layer.synth = sanitiseSynthSettings (layer.synth);
    layer.resamplerRevision = std::clamp (layer.resamplerRevision, 1, 2);

    sanitiseResonator (layer);

    for (auto& send : layer.spatialSends)
        send = sanitiseEffectSettings (std::move (send), true);

    repairTiming (layer, duration);

    // An unknown shape goes back to 0 instead of the nearest limit: 7 becomes 0, not 4, whereas a
    // reverbStyle of 9 becomes 6.
    if (layer.exitShape < 0 || layer.exitShape > 4)
        layer.exitShape = 0;

    layer.pulsePattern = sanitisePulsePattern (layer.pulsePattern);
    layer.reverbStyle = std::clamp (layer.reverbStyle, 0, 6);

    // An empty curve of a linked layer stays empty. An unlinked layer has nothing to follow, so it
    // gets a copy of the master curve, which was cleaned before the layers are visited.
    if (! layer.curve.empty())
        layer.curve = sanitiseCurve (layer.curve);
    else if (! layer.curveLinked)
        layer.curve = masterCurve;

    if (layer.engine < 0 || layer.engine > 5)
        layer.engine = 0;

    layer.airType = std::clamp (layer.airType, 0, 5);
    layer.octave = std::clamp (layer.octave, -3, 3);

    // layerRules has already brought trimStart into 0 to 1, which keeps these limits in order;
    // std::clamp is undefined when the lower one is larger. A trimEnd of 0.2 with a trimStart of
    // 0.5 becomes 0.5.
    layer.trimEnd = std::isfinite (layer.trimEnd) ? std::clamp (layer.trimEnd, layer.trimStart, 1.0f) : 1.0f;

    setSourceSustain (layer, sanitiseSourceSustain (sourceSustainOf (layer)));
    layer.volume = sanitiseVolumeEnvelope (std::move (layer.volume));

    if (layer.pulseShape < 0 || layer.pulseShape > 2)
        layer.pulseShape = 0;

    // Chosen only after layer.curve was repaired, so that an unlinked layer hands its lanes the
    // filled and cleaned curve.
    const auto& laneFallback = layer.curveLinked ? masterCurve : layer.curve;

    for (auto* lane : { &layer.gainCurve, &layer.pitchCurve, &layer.brightnessCurve, &layer.densityCurve, &layer.pulseRateCurve })
        sanitiseModulationLane (*lane, laneFallback);

    for (auto* effect : { &layer.ember, &layer.drive, &layer.chorus, &layer.phaser, &layer.delay, &layer.space, &layer.width, &layer.pulse })
    {
        applyRules (*effect, layerEffectRules);
        sanitiseModulationLane (*effect, laneFallback);
    }
}
} // namespace

// Lanes and effects carry the same flag and curve in different types, so both overloads pass these
// two members to repairLane.
void sanitiseModulationLane (CurveLane& lane, const CurvePoints& fallback)
{
    repairLane (lane.linked, lane.curve, fallback);
}

void sanitiseModulationLane (EffectSettings& effect, const CurvePoints& fallback)
{
    repairLane (effect.linked, effect.curve, fallback);
}

RenderSettings sanitiseRenderSettings (const RenderSettings& input)
{
    auto settings = input;

    // Overwritten, not clamped: the rate that came in has no influence.
    settings.sampleRate = 48000.0;
    settings.performance = sanitisePerformanceSettings (settings.performance);
    settings.liveSourceVersion = 1;
    settings.volume = sanitiseVolumeEnvelope (std::move (settings.volume));

    // Has to precede the layer loop, since repairTiming counts on at least 1 s.
    settings.duration = clampOrFallback (settings.duration, 1.0, 120.0, 8.0);
    applyRules (settings, masterRules);

    settings.finish = sanitiseFinishSettings (settings.finish);
    settings.renderTempoBpm = clampOrFallback (settings.renderTempoBpm, 20.0f, 300.0f, 120.0f);
    settings.curve = sanitiseCurve (settings.curve);
    settings.modulation = sanitiseModulationSettings (settings.modulation);
    setSharedSpace (settings, sanitiseSharedSpace (sharedSpaceOf (settings)));
    settings.stereo = sanitiseStereoSettings (settings.stereo);

    for (auto& layer : settings.layers)
        repairLayer (layer, settings.duration, settings.curve);

    return settings;
}
} // namespace zunor
