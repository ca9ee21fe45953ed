/*
 * Builds default scenes and brings a scene into the ranges its workspace uses. Construction gives
 * each slot a neutral layer, a default tone and a fresh id, then switches slot 0 on. Cleaning
 * depends on its order: scene values are clamped, layer times set aside, the RenderSettings part
 * sent through sanitiseSettingsForRender, and then each slot gets its times back and its mode
 * checked before its layer is fitted to that mode. Cleaning does not copy tone settings into the
 * layers; that takes a call to applyToneLayer.
 */
#include "settings/ShepardScene.h"

#include "settings/Clamp.h"
#include "settings/ObjectIds.h"
#include "settings/SettingsSanitiser.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
// Both ends lie at 1 with shape 0 and no tension, so the curve is level and does not count as
// shaped when the scene's format version is chosen.
CurvePoints flatCurve()
{
    return { { 0.0f, 1.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
}

// Engine 4 is what sanitiseSlotLayer assigns to Tone mode, the mode a new scene starts in. The
// gain of -9 and the space of 0.25 match the level and space of a default ShepardSettings.
LayerSettings makeSlotLayer()
{
    LayerSettings layer;
    layer.enabled = false;
    layer.engine = 4;
    layer.gain = -9.0f;
    layer.pitchRiseLinked = false;
    layer.pitchRise = 0.0f;
    layer.curveLinked = false;
    layer.curve = flatCurve();
    layer.gainCurve = { true, flatCurve() };
    layer.brightnessCurve = { false, flatCurve() };
    layer.brightnessLinked = false;
    layer.brightness = 1.0f;
    layer.motionLinked = false;
    layer.motion = 0.0f;
    layer.widthLinked = false;
    layer.width.amount = 1.0f;
    layer.spaceLinked = false;
    layer.space.amount = 0.25f;
    return layer;
}

struct ToneRange
{
    float ShepardSettings::*member;
    float min;
    float max;
    float fallback;
};

// The fallbacks repeat the member initialisers of ShepardSettings; change the two together. The
// timbre has no row because it is an integer.
const std::array<ToneRange, 16> toneRanges { {
    { &ShepardSettings::speed, 0.5f, 60.0f, 8.0f },
    { &ShepardSettings::direction, -1.0f, 1.0f, 1.0f },
    { &ShepardSettings::centre, 110.0f, 1760.0f, 440.0f },
    { &ShepardSettings::range, 3.0f, 9.0f, 7.0f },
    { &ShepardSettings::harmonics, 0.0f, 1.0f, 0.15f },
    { &ShepardSettings::spread, 0.0f, 1.0f, 0.75f },
    { &ShepardSettings::motion, 0.0f, 1.0f, 0.25f },
    { &ShepardSettings::motionPeriod, 2.0f, 60.0f, 16.0f },
    { &ShepardSettings::pulse, 0.0f, 1.0f, 0.0f },
    { &ShepardSettings::pulseRate, 0.125f, 16.0f, 2.0f },
    { &ShepardSettings::ember, 0.0f, 1.0f, 0.0f },
    { &ShepardSettings::space, 0.0f, 1.0f, 0.25f },
    { &ShepardSettings::decay, 0.2f, 12.0f, 3.0f },
    { &ShepardSettings::level, -36.0f, 0.0f, -9.0f },
    { &ShepardSettings::harmonicTilt, -6.0f, 6.0f, 0.0f },
    { &ShepardSettings::oddEven, -1.0f, 1.0f, 0.0f },
} };

// The start is already clamped when it is noted, the end is still raw. restoreTiming relies on
// this.
struct NotedTiming
{
    float start = 0.0f;
    float end = 0.0f;
};

void restoreTiming (LayerSettings& layer, const NotedTiming& noted) noexcept
{
    layer.startSeconds = noted.start;

    // An end of 0 or below, or one that is not finite, becomes 0, the value the tree writer treats
    // as unset. Otherwise the layer keeps at least 0.02 s: start 5 with end 3 gives 5.02.
    if (! std::isfinite (noted.end) || noted.end <= 0.0f)
        layer.endSeconds = 0.0f;
    else if (noted.end > 30.0f)
        layer.endSeconds = 30.0f;
    else
        layer.endSeconds = std::max (noted.end, noted.start + 0.02f);

    layer.exitFadeSeconds = clampOrFallback (layer.exitFadeSeconds, 0.0f, 30.0f, 0.0f);

    if (layer.exitShape < 0 || layer.exitShape > 4)
        layer.exitShape = 0;
}

// The engine follows from the mode, so whatever it held before is overwritten. The switch has no
// default case: the mode must be one of the three, or the old engine would stay.
void sanitiseSlotLayer (LayerSettings& layer, ShepardSourceMode mode) noexcept
{
    switch (mode)
    {
        case ShepardSourceMode::Granular: layer.engine = 1; break;
        case ShepardSourceMode::Spectral: layer.engine = 0; break;
        case ShepardSourceMode::Tone:     layer.engine = 4; break;
    }

    layer.pitch = clampOrFallback (layer.pitch, -24.0f, 24.0f, 0.0f);
    layer.octave = std::clamp (layer.octave, -4, 4);
    layer.pitchRise = clampOrFallback (layer.pitchRise, -48.0f, 48.0f, 0.0f);
    layer.grainSizeMs = clampOrFallback (layer.grainSizeMs, 8.0f, 400.0f, 90.0f);
    layer.density = clampOrFallback (layer.density, 0.0f, 1.0f, 0.55f);
    layer.texture = clampOrFallback (layer.texture, 0.0f, 1.0f, 0.6f);

    layer.sustainLevelling = clampOrFallback (layer.sustainLevelling, 0.0f, 1.0f, 0.65f);
    layer.sustainLoopMs = clampOrFallback (layer.sustainLoopMs, 5.0f, 250.0f, 80.0f);

    if (layer.sustainMethod != 0 && layer.sustainMethod != 1)
        layer.sustainMethod = 0;

    layer.trimStart = clampOrFallback (layer.trimStart, 0.0f, 0.98f, 0.0f);
    // Needs the clamped start from the line above. A start of 0.5 with an end of 0.2 gives 0.51,
    // and the largest start, 0.98, gives at least 0.99, so the end stays within 1.
    const float trimEnd = std::isfinite (layer.trimEnd) ? std::min (layer.trimEnd, 1.0f) : 1.0f;
    layer.trimEnd = std::max (trimEnd, layer.trimStart + 0.01f);

    auto& cycles = layer.linkedCycles;
    cycles.modulationRatio = clampOrFallback (cycles.modulationRatio, 0.125f, 8.0f, 1.0f);
    cycles.travelRatio = clampOrFallback (cycles.travelRatio, 0.125f, 8.0f, 1.0f);
    cycles.modulationPhase = clampOrFallback (cycles.modulationPhase, 0.0f, 1.0f, 0.0f);
    cycles.travelPhase = clampOrFallback (cycles.travelPhase, 0.0f, 1.0f, 0.0f);
}
} // namespace

void resetToneLayers (ShepardToneArray& tones) noexcept
{
    tones.fill (ShepardSettings {});
}

ShepardScene::ShepardScene()
{
    resetToneLayers (tones);
    modes.fill (ShepardSourceMode::Tone);
    factories.fill (-1);
    sourceSeeds.fill (7419u);
    sourceRevisions.fill (1);

    duration = 8.0;
    master = 0.0f;
    pitch = 0.0f;
    curve = flatCurve();

    // The ids are drawn at each default construction. A scene read from a tree therefore gets new
    // ones as well, as the reader begins with a default scene.
    for (size_t i = 0; i < layers.size(); ++i)
    {
        layers[i] = makeSlotLayer();
        slotIds[i] = static_cast<std::uint64_t> (nextSourceId());
    }

    // The other layers stay off and keep their own pulse and reverb values until applyToneLayer is
    // called for them.
    layers[0].enabled = true;
    applyToneLayer (layers[0], tones[0]);
}

// Reverb size, pre-delay, damping and low cut are fixed here, and the modulation of pulse, ember
// and space is set to zero, so earlier edits to those are lost. The tone is copied unchecked;
// clean it first.
void applyToneLayer (LayerSettings& layer, const ShepardSettings& tone) noexcept
{
    layer.pulse.amount = tone.pulse;
    layer.pulse.modulation = 0.0f;
    layer.pulseSync = false;
    layer.pulseAccelerate = false;
    layer.pulseStartHz = tone.pulseRate;
    layer.pulseShape = 0;
    layer.ember.amount = tone.ember;
    layer.ember.modulation = 0.0f;
    layer.spaceLinked = false;
    layer.space.amount = tone.space;
    layer.space.modulation = 0.0f;
    layer.reverbSize = 0.82f;
    layer.reverbDecay = tone.decay;
    layer.reverbPreDelayMs = 24.0f;
    layer.reverbDamping = 0.48f;
    layer.reverbLowCut = 150.0f;
    layer.reverbDry = true;
    layer.gain = tone.level;
}

ShepardSettings sanitiseToneLayers (ShepardSettings tone) noexcept
{
    for (const auto& row : toneRanges)
        tone.*row.member = clampOrFallback (tone.*row.member, row.min, row.max, row.fallback);

    tone.timbre = std::clamp (tone.timbre, 0, shepardTimbreCount - 1);
    // The table lets values between -1 and 1 through, and this reduces them to a sign: -0.2
    // becomes -1, while 0 and 0.3 become 1.
    tone.direction = tone.direction < 0.0f ? -1.0f : 1.0f;
    return tone;
}

ShepardScene sanitiseShepardScene (ShepardScene scene)
{
    scene.captureSeconds = clampOrFallback (scene.captureSeconds, 1.0, 30.0, 8.0);
    scene.hardCutoff = false;
    scene.duration = clampOrFallback (scene.duration, 1.0, 30.0, 8.0);

    // Clamped here because sanitiseSettingsForRender leaves the master values alone.
    scene.master = clampOrFallback (scene.master, -60.0f, 12.0f, 0.0f);
    scene.pitch = clampOrFallback (scene.pitch, -48.0f, 48.0f, 0.0f);
    scene.grain = clampOrFallback (scene.grain, 8.0f, 400.0f, 90.0f);
    scene.density = clampOrFallback (scene.density, 0.0f, 1.0f, 0.55f);
    scene.texture = clampOrFallback (scene.texture, 0.0f, 1.0f, 0.6f);
    scene.brightness = clampOrFallback (scene.brightness, 0.0f, 1.0f, 0.7f);
    scene.motion = clampOrFallback (scene.motion, 0.0f, 1.0f, 0.45f);
    scene.space = clampOrFallback (scene.space, 0.0f, 1.0f, 0.25f);
    scene.width = clampOrFallback (scene.width, 0.0f, 1.0f, 0.65f);

    // The render sanitiser ties layer times to the cycle; Vedazar layer times
    // are free of it, so they are noted here and restored afterwards.
    std::array<NotedTiming, layerSlotCount> timing;

    // A latest start of 29.98 leaves room for the shortest length of 0.02 s before the limit of 30
    // s.
    for (size_t i = 0; i < timing.size(); ++i)
        timing[i] = { clampOrFallback (scene.layers[i].startSeconds, 0.0f, 29.98f, 0.0f), scene.layers[i].endSeconds };

    // The assignment goes through the base class, so tones, modes, media and slot ids are not
    // touched.
    static_cast<RenderSettings&> (scene) = sanitiseSettingsForRender (static_cast<const RenderSettings&> (scene));

    for (size_t i = 0; i < scene.layers.size(); ++i)
    {
        auto& layer = scene.layers[i];
        restoreTiming (layer, timing[i]);

        scene.tones[i] = sanitiseToneLayers (scene.tones[i]);

        const auto mode = static_cast<std::int32_t> (scene.modes[i]);

        // The tree reader casts whatever integer it finds to the enum, so values outside it do
        // arrive here. This has to run before sanitiseSlotLayer.
        if (mode < 0 || mode > 2)
            scene.modes[i] = ShepardSourceMode::Tone;

        sanitiseSlotLayer (layer, scene.modes[i]);
    }

    return scene;
}
} // namespace zunor
