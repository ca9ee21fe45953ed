/*
 * Works out what a live playback needs from a set of settings, without rendering any audio. One
 * sanitised copy of the settings goes out in the result, while a second copy with the performance
 * routes applied drives the hashing, the material and the output figures. Each layer's material is
 * looked for in `previous`, then among earlier layers, and built only as a last resort. A cancel
 * or failure inside the layer loop returns before the later result fields are filled.
 */
#include "engine/render/PlaybackLayers.h"

#include "engine/output/EffectTail.h"
#include "engine/render/LiveSourceMaterial.h"
#include "settings/MacroRoutes.h"
#include "settings/SettingsSanitiser.h"

#include <chrono>
#include <cmath>

namespace zunor
{
namespace
{
constexpr std::int32_t engineSub = 3;
constexpr std::int32_t engineSynth = 5;

void report (const std::function<void (float)>& progress, float value)
{
    if (progress)
        progress (value);
}

bool isCancelled (const std::atomic<bool>* cancel) noexcept
{
    return cancel != nullptr && cancel->load();
}

// Whether the layer is enabled plays no part, so a layer that is off but has a source still gets
// its material.
bool needsMaterial (const LayerSettings& layer, const SourceAudio* source) noexcept
{
    return source != nullptr && layer.engine != engineSub && layer.engine != engineSynth;
}
} // namespace

void preparePlaybackLayers (RenderResult& result,
                            const LayerSourcePointers& sources,
                            const RenderSettings& settings,
                            const std::atomic<bool>* cancel,
                            const std::function<void (float)>& progress,
                            std::shared_ptr<const PreparedLayers> previous)
{
    const auto started = std::chrono::steady_clock::now();
    // This wipes `result` before `settings` is read, so `settings` must not refer to
    // `result.settings`.
    result = RenderResult {};

    auto sanitised = sanitiseSettingsForRender (settings);
    auto working = sanitised;
    applyPerformanceRoutes (working);

    auto prepared = std::make_shared<PreparedLayers>();
    prepared->materialVersion = 1;
    prepared->sampleRate = working.sampleRate;
    prepared->key = hashLayerPreparation (sources, working);

    for (std::size_t i = 0; i < preparedLayerCount; ++i)
    {
        if (isCancelled (cancel))
        {
            result.cancelled = true;
            return;
        }

        const auto& layer = working.layers[i];
        const auto* source = sources[i];

        if (needsMaterial (layer, source))
        {
            auto& material = prepared->materials[i];

            if (previous != nullptr && previous->materials[i] != nullptr && previous->materials[i]->matches (*source, layer))
                material = previous->materials[i];

            // The null test in the loop condition skips this search when `previous` already served
            // the layer and ends it at the first match.
            for (std::size_t j = 0; j < i && material == nullptr; ++j)
                if (prepared->materials[j] != nullptr && prepared->materials[j]->matches (*source, layer))
                    material = prepared->materials[j];

            if (material == nullptr)
                material = prepareLiveSourceMaterial (*source, layer, cancel);

            if (material == nullptr)
            {
                // A null material can mean a cancel or a failure, so the flag is read again to
                // tell them apart.
                result.cancelled = isCancelled (cancel);

                if (! result.cancelled)
                    result.message = "Could not prepare the live source.";

                return;
            }
        }

        // Each layer adds an eighth of a quarter: after the fourth, 4 * 0.25 * 0.125 gives 0.125.
        report (progress, static_cast<float> (i + 1) * 0.25f * 0.125f);
    }

    result.sampleRate = working.sampleRate;
    result.lengthSeconds = working.duration;
    result.settings = std::move (sanitised);

    // The key and the materials must both agree before `previous` is handed back.
    const auto unchanged = previous != nullptr && previous->materialVersion == 1 && previous->key == prepared->key
                           && previous->materials == prepared->materials;

    if (unchanged)
        result.preparedLayers = previous;
    else
        result.preparedLayers = std::move (prepared);

    result.tailSeconds = effectTailSeconds (working);
    // A master of -20 gives 0.1; at -100 or below the gain is exactly zero instead of a tiny
    // remainder.
    result.outputGain = working.master <= -100.0f ? 0.0f : std::pow (10.0f, working.master / 20.0f);

    result.mix.setSize (2, 1);
    result.mix.clear();
    result.renderMilliseconds = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();
}
} // namespace zunor
