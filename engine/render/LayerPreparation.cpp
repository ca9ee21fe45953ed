/*
 * Turns the enabled layers of a render request into finished stereo buffers. Control runs through
 * fixed stages: source material is read into a shared table, curve tables and lanes are built for
 * the layers that remain, each layer's generator fills its buffer in the result, and the buffers
 * are moved into a new PreparedLayers. The stages share the `renderEnabled` flags, the material
 * table with its per-layer entry index, and the working settings, so their order matters. Cancel
 * is polled between steps, and an early end leaves the caller's `prepared` pointer as it was.
 */
#include "engine/render/LayerPreparation.h"

#include "engine/LayerUtilities.h"
#include "engine/generators/AirGenerator.h"
#include "engine/generators/CurveLanes.h"
#include "engine/generators/GranularGenerator.h"
#include "engine/generators/LayerGeneration.h"
#include "engine/generators/SamplerGenerator.h"
#include "engine/generators/SourceMaterial.h"
#include "engine/generators/SpectralGenerator.h"
#include "engine/generators/SubGenerator.h"
#include "engine/generators/SynthVoice.h"
#include "engine/render/RenderRequest.h"

#include <vector>

namespace zunor
{
namespace
{
// The enum is unscoped so that its values can label the cases of the switch over the engine number
// held in the settings. LiveLayerVoice.cpp keeps constants with the same numbers, so a change here
// has to be made there too.
enum Engine : std::int32_t
{
    spectralEngine = 0,
    granularEngine = 1,
    airEngine = 2,
    subEngine = 3,
    samplerEngine = 4,
    synthEngine = 5
};

void report (const std::function<void (float)>& progress, double value)
{
    if (progress)
        progress (static_cast<float> (value));
}

bool anyEnabled (const std::array<bool, preparedLayerCount>& flags) noexcept
{
    for (auto flag : flags)
        if (flag)
            return true;

    return false;
}

// Step 9: one material entry per distinct source use; silent material
// takes its layer out of generation.
LayerPreparationOutcome readSourceMaterial (RenderResult& result,
                                            const LayerSourcePointers& sources,
                                            const RenderSettings& working,
                                            std::array<bool, preparedLayerCount>& renderEnabled,
                                            SourceMaterialTable& table,
                                            std::array<std::size_t, preparedLayerCount>& entryOf,
                                            const std::atomic<bool>* cancel,
                                            const std::function<void (float)>& progress)
{
    for (std::size_t i = 0; i < preparedLayerCount; ++i)
    {
        const auto& layer = working.layers[i];

        // A layer skipped here keeps entry index 0 from the caller's initialisation. The sub and
        // synth cases of generateLayer never look at that index, so it needs no marker for "no
        // entry".
        if (! renderEnabled[i] || ! engineReadsSource (layer.engine))
            continue;

        const auto lookup = table.findOrAdd (*sources[i], layer, working.sampleRate, cancel, entryOf[i]);

        if (lookup == SourceMaterialLookup::sustainFailed)
        {
            // Sustain preparation can end because cancel was raised while it ran, so the flag is
            // asked first and no error text is set in that case. The returned outcome is
            // sustainFailed both ways; `result.cancelled` is what tells them apart.
            if (isCancelSet (cancel))
                result.cancelled = true;
            else
                result.message = "Could not prepare source sustain.";

            return LayerPreparationOutcome::sustainFailed;
        }

        // Newly read material is followed by a cancel check; a read that saw the
        // flag appended nothing, so it ends the render either way.
        if (lookup == SourceMaterialLookup::cancelled
            || (lookup == SourceMaterialLookup::added && isCancelSet (cancel)))
        {
            cancelRender (result);
            return LayerPreparationOutcome::cancelled;
        }

        // The limit 1e-8 lies about 160 dB below an rms of 1. Layers that share one entry are each
        // tested as their turn comes, so silent material switches off every layer that uses it.
        if (table.entries[entryOf[i]].rms < 1.0e-8)
            renderEnabled[i] = false;

        // Layer 0 reports 0.01 + 0.05 / 8 = 0.01625 and an eighth layer 0.06, which stays below
        // the 0.08 reported once the curves are ready. Skipped layers report nothing.
        report (progress, 0.01 + static_cast<double> (i + 1) * 0.05 / 8.0);
    }

    return LayerPreparationOutcome::prepared;
}

// Step 13.3 for one layer; false when the generator or the check after it saw cancel.
bool generateLayer (juce::AudioBuffer<float>& buffer,
                    const RenderSettings& working,
                    int layerIndex,
                    SourceMaterialTable& table,
                    std::size_t entryIndex,
                    RenderCurves& curves,
                    const std::atomic<bool>* cancel,
                    const std::function<void (float)>& progress)
{
    const auto& layer = working.layers[static_cast<std::size_t> (layerIndex)];
    const auto values = effectiveLayerValues (working, layerIndex);
    auto& lanes = curves.lanesOf (layerIndex);
    const auto& mainTable = curves.mainTable (layerIndex);

    LayerGeneration generation;
    generation.layerIndex = layerIndex;
    generation.sampleRate = working.sampleRate;
    generation.cancel = cancel;
    generation.progress = &progress;

    switch (layer.engine)
    {
        case spectralEngine:
            return generateSpectralLayer (buffer, table.entries[entryIndex].channels, values, mainTable, lanes, generation);

        case granularEngine:
            return generateGranularLayer (buffer, table.entries[entryIndex], layer.resamplerRevision, values, lanes,
                                          generation);

        case airEngine:
        {
            AirLayerValues air;
            air.pitchRise = values.pitchRise;
            air.pitchOffset = values.pitchOffset;
            air.widthModulation = values.widthModulation;
            air.widthAmount = values.widthAmount;
            air.seed = values.seed;
            return generateAirLayer (buffer, layer, table.entries[entryIndex], lanes, air, working.sampleRate,
                                     layerIndex, cancel, progress);
        }

        case subEngine:
            return generateSubLayer (buffer, layer.subFrequency, layer.subHarmonics, values, lanes, generation);

        case samplerEngine:
            return generateSamplerLayer (buffer, table.entries[entryIndex], layer.resamplerRevision, values, lanes,
                                         generation);

        case synthEngine:
        {
            // The synth renderer takes its pitch as a plain table, so the pitch lane is sampled
            // once for each point of the main table. The two tables therefore have the same length
            // and index.
            std::vector<float> pitchTable (mainTable.size());
            auto& pitch = lanes[pitchLane];

            for (std::size_t k = 0; k < pitchTable.size(); ++k)
                pitchTable[k] = pitch.valueAt (k);

            const std::function<void (float)> layerProgress = [&generation] (float fraction)
            {
                generation.reportProgress (static_cast<double> (fraction));
            };

            renderSynthLayer (buffer, layer.synth, pitchTable, mainTable, values.pitchOffset, values.pitchRise,
                              working.sampleRate, values.seed, cancel, layerProgress);
            // The cancel flag decides the outcome of a synth layer, as no result is taken from the
            // call above. A flag raised just after the last sample still discards the layer.
            return ! isCancelSet (cancel);
        }

        default:
            return true; // refused by the request checks
    }
}
} // namespace

LayerPreparationOutcome prepareRenderLayers (RenderResult& result,
                                             const LayerSourcePointers& sources,
                                             RenderSettings& workingSettings,
                                             std::int64_t finiteSamples,
                                             std::array<bool, preparedLayerCount>& renderEnabled,
                                             std::uint64_t key,
                                             const std::atomic<bool>* cancel,
                                             const std::function<void (float)>& progress,
                                             std::shared_ptr<const PreparedLayers>& prepared)
{
    auto& working = workingSettings;
    SourceMaterialTable table;
    std::array<std::size_t, preparedLayerCount> entryOf {};

    const auto materialOutcome = readSourceMaterial (result, sources, working, renderEnabled, table, entryOf, cancel,
                                                     progress);

    if (materialOutcome != LayerPreparationOutcome::prepared)
        return materialOutcome;

    // This is also reached when no layer was enabled to begin with, since the loop above then
    // reads nothing and still reports success.
    if (! anyEnabled (renderEnabled))
        return LayerPreparationOutcome::silent;

    std::array<std::size_t, preparedLayerCount> lengths {};

    for (std::size_t i = 0; i < preparedLayerCount; ++i)
        lengths[i] = static_cast<std::size_t> (layerLengthSamples (working.layers[i], working.duration,
                                                                   working.sampleRate));

    // The lanes point into the tables, so the curves stay where they are made.
    auto curves = std::make_unique<RenderCurves>();

    // Every remaining layer gets its curves before the first generator runs. Building one layer's
    // curves can take a while, so cancel is polled after each layer and not only after the loop.
    for (std::size_t i = 0; i < preparedLayerCount; ++i)
    {
        if (! renderEnabled[i])
            continue;

        curves->prepareLayer (working, static_cast<int> (i), lengths[i], static_cast<std::size_t> (finiteSamples));

        if (isCancelSet (cancel))
        {
            cancelRender (result);
            return LayerPreparationOutcome::cancelled;
        }
    }

    report (progress, 0.08);

    for (std::size_t i = 0; i < preparedLayerCount; ++i)
    {
        if (! renderEnabled[i])
            continue;

        auto& buffer = result.layers[i];
        // Resizing a JUCE buffer does not clear it by default, so clear() has to follow. Without
        // it, a path that writes nothing, such as the default case of generateLayer, would leave
        // undefined samples in the layer.
        buffer.setSize (2, static_cast<int> (lengths[i]));
        buffer.clear();

        if (! generateLayer (buffer, working, static_cast<int> (i), table, entryOf[i], *curves, cancel, progress))
        {
            cancelRender (result);
            return LayerPreparationOutcome::cancelled;
        }

        // With eight layers each one is worth 0.64 / 8 = 0.08: layer 0 reports 0.16 and layer 7
        // reports 0.72.
        report (progress, static_cast<double> (i + 1) * 0.64 * 0.125 + 0.08);
    }

    auto made = std::make_shared<PreparedLayers>();
    made->key = key;
    made->sampleRate = working.sampleRate;

    for (std::size_t i = 0; i < preparedLayerCount; ++i)
    {
        if (! renderEnabled[i])
            continue;

        // The move hands the sample memory over without copying the audio. The buffer left in the
        // result is then released, so that the audio has one owner.
        made->layerAudio[i] = std::move (result.layers[i]);
        releaseBuffer (result.layers[i]);
    }

    // The caller's pointer is replaced only after everything has succeeded. An earlier return, or
    // an allocation that throws, leaves it with its previous value.
    prepared = std::move (made);
    return LayerPreparationOutcome::prepared;
}
} // namespace zunor
