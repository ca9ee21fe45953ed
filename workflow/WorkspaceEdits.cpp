/*
 * Builds the edits as closures that hold their values and change nothing until they are called
 * with a workspace's settings. Those that work on layers pass their index list through one shared
 * loop, which hands each layer to a small change function. The synth edits first make sure that
 * the layer uses the synth engine. Limits that depend on the settings are worked out when the edit
 * runs.
 */
#include "workflow/WorkspaceEdits.h"

#include "state/SynthLayerPreset.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zunor
{
namespace
{
constexpr std::int32_t synthEngine = 5;
constexpr double shortestLayerSeconds = 0.02;
constexpr double longestVedazarSeconds = 30.0;
constexpr double longestZunorSeconds = 120.0;
constexpr int largestExitShape = 4;

template <typename Change>
void forEachLayer (RenderSettings& settings, const std::vector<int>& layers, Change&& change)
{
    // An index outside the slots is passed over, so it can't reach past the layer array.
    for (const auto index : layers)
        if (index >= 0 && index < layerSlotCount)
            change (settings.layers[static_cast<std::size_t> (index)]);
}

void makeSynth (LayerSettings& layer)
{
    // A layer already on this engine keeps its synth values, which the style edit relies on for
    // the fields it leaves alone.
    if (layer.engine != synthEngine)
        resetSynthLayerDefaults (layer);
}
} // namespace

WorkspaceEdit makeTimingEdit (std::optional<double> duration, std::optional<float> tempo)
{
    return [duration, tempo] (RenderSettings& settings)
    {
        if (duration.has_value())
        {
            const auto before = settings.duration;
            const auto after = *duration;
            settings.duration = after;

            // Going from 10 s to 5 s gives a ratio of 0.5, so a layer starting at 4 s moves to 2
            // s. An old duration of 0 would make the division meaningless, so then only the
            // duration changes.
            if (std::isfinite (before) && before > 0.0 && before != after)
            {
                const auto ratio = after / before;
                const auto scale = [ratio] (float seconds) { return static_cast<float> (seconds * ratio); };

                for (auto& layer : settings.layers)
                {
                    layer.startSeconds = scale (layer.startSeconds);
                    layer.exitFadeSeconds = scale (layer.exitFadeSeconds);

                    if (layer.endSeconds > 0.0f)
                        layer.endSeconds = scale (layer.endSeconds);
                }
            }
        }

        if (tempo.has_value())
            settings.renderTempoBpm = *tempo;
    };
}

WorkspaceEdit makeSynthPatchEdit (std::vector<int> layers, int patch)
{
    return [layers = std::move (layers), patch] (RenderSettings& settings)
    {
        forEachLayer (settings, layers, [patch] (LayerSettings& layer)
        {
            makeSynth (layer);
            layer.synth = synthPatchPreset (patch);
        });
    };
}

WorkspaceEdit makeSynthStyleEdit (std::vector<int> layers, SynthStyle style)
{
    return [layers = std::move (layers), style] (RenderSettings& settings)
    {
        forEachLayer (settings, layers, [&style] (LayerSettings& layer)
        {
            makeSynth (layer);
            // A field not given falls back to the layer's own value, which is the default if
            // makeSynth has just reset the layer.
            layer.synth.waveA = style.waveA.value_or (layer.synth.waveA);
            layer.synth.waveB = style.waveB.value_or (layer.synth.waveB);
            layer.synth.voices = style.voices.value_or (layer.synth.voices);
        });
    };
}

WorkspaceEdit makeLayerLockEdit (std::vector<int> layers, bool locked)
{
    return [layers = std::move (layers), locked] (RenderSettings& settings)
    {
        forEachLayer (settings, layers, [locked] (LayerSettings& layer) { layer.variationLocked = locked; });
    };
}

WorkspaceEdit makeReverbStyleEdit (std::vector<int> layers, int style)
{
    return [layers = std::move (layers), style] (RenderSettings& settings)
    {
        forEachLayer (settings, layers, [style] (LayerSettings& layer) { layer.reverbStyle = style; });
    };
}

WorkspaceEdit makeLayerTimingEdit (std::vector<int> layers, LayerTiming timing, int workspace)
{
    return [layers = std::move (layers), timing, workspace] (RenderSettings& settings)
    {
        const auto vedazar = workspace == 1;
        const auto longestFade = vedazar ? longestVedazarSeconds : longestZunorSeconds;
        // The lower bound keeps the limit above zero even for a sound with no duration.
        const auto longestEnd = vedazar ? longestVedazarSeconds : std::max (settings.duration, shortestLayerSeconds);

        forEachLayer (settings, layers, [&] (LayerSettings& layer)
        {
            // The start is set first because the earliest allowed end is measured from it.
            if (timing.start.has_value())
                layer.startSeconds = static_cast<float> (*timing.start);

            if (timing.exitShape.has_value())
                layer.exitShape = *timing.exitShape;

            // Values not given are taken from the layer, so a stored end or fade goes through the
            // same limits as a new one.
            double end = timing.end.has_value() ? *timing.end : layer.endSeconds;
            double fade = timing.exitFade.has_value() ? *timing.exitFade : layer.exitFadeSeconds;

            if (std::isfinite (end) && end > 0.0)
                end = end > longestEnd ? longestEnd : std::max (end, layer.startSeconds + shortestLayerSeconds);
            else
                end = 0.0;

            // NaN would come through the clamp unchanged, hence the test before it. In workspace 0
            // a fade of 200 becomes 120 and one of -1 becomes 0.
            fade = std::isfinite (fade) ? std::clamp (fade, 0.0, longestFade) : 0.0;

            layer.endSeconds = static_cast<float> (end);
            layer.exitFadeSeconds = static_cast<float> (fade);

            if (layer.exitShape < 0 || layer.exitShape > largestExitShape)
                layer.exitShape = 0;
        });
    };
}
} // namespace zunor
