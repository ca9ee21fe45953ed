#include "engine/render/OfflineRender.h"

#include "engine/render/LayerMixdown.h"
#include "engine/render/LayerPreparation.h"
#include "engine/render/PreparedLayerRender.h"
#include "engine/render/RenderRequest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

namespace zunor
{
namespace
{
// Made when the library loads: when memory has run out, handing this
// sentence to a result only takes a reference.
const juce::String outOfMemorySentence ("There is not enough memory to render this sound. Previous sound kept.");

void report (const std::function<void (float)>& progress, float value)
{
    if (progress)
        progress (value);
}

// Frees every buffer and the prepared material and leaves the refusal; never
// allocates.
void refuseForMemory (RenderResult& result) noexcept
{
    result.cancelled = false;
    result.message = outOfMemorySentence;
    releaseBuffer (result.mix);

    for (auto& layer : result.layers)
        releaseBuffer (layer);

    for (auto& ret : result.returns)
        releaseBuffer (ret);

    result.preparedLayers.reset();
}

// Steps 4 to 14 of a render whose request passed its checks. Throws
// std::bad_alloc when memory runs out.
void renderCheckedRequest (RenderResult& result,
                           const LayerSourcePointers& sources,
                           const RenderSettings& settings,
                           const std::atomic<bool>* cancel,
                           const std::function<void (float)>& progress,
                           std::shared_ptr<const PreparedLayers> prepared,
                           bool& handedOver)
{
    auto working = makeWorkingSettings (settings);

    if (needsLiveSourcePath (working))
    {
        working.liveSourceVersion = 1;
        handedOver = true;
        renderWithPreparedLayers (result, sources, working, cancel, progress, std::move (prepared));
        return;
    }

    const auto machineBytes = static_cast<std::uint64_t> (std::max (0, juce::SystemStats::getMemorySizeInMegabytes())) << 20;

    if (! renderFitsInMemory (renderAudioBytes (working), machineBytes))
    {
        refuseForMemory (result);
        return;
    }

    const auto rate = working.sampleRate;
    const auto finiteSamples = static_cast<std::int64_t> (std::nearbyint (working.duration * rate));
    result.sampleRate = rate;
    result.lengthSeconds = static_cast<double> (finiteSamples) / rate;

    sizeAsSilence (result.mix, static_cast<int> (finiteSamples));

    for (auto& layer : result.layers)
        sizeAsSilence (layer, static_cast<int> (finiteSamples));

    std::array<bool, preparedLayerCount> renderEnabled {};
    bool anyEnabled = false;

    for (std::size_t i = 0; i < preparedLayerCount; ++i)
    {
        renderEnabled[i] = working.layers[i].enabled;
        anyEnabled = anyEnabled || renderEnabled[i];
    }

    report (progress, 0.01f);

    if (! anyEnabled)
    {
        report (progress, 1.0f);
        return;
    }

    const auto key = hashLayerPreparation (sources, working);

    // Only objects this render built hold generated audio; prepared material
    // of the live-source path carries the same key but no layer audio.
    const auto reusable = prepared != nullptr && prepared->key == key && prepared->materialVersion == 0;

    if (! reusable)
    {
        prepared.reset();

        // Nothing is mixed before the output half sizes the mix anew, and
        // memory the allocator hands over again from its own free space is
        // zeroed by writing: the silent mix would take up its full room
        // through generation. Ends that keep the silence size it again.
        releaseBuffer (result.mix);

        switch (prepareRenderLayers (result, sources, working, finiteSamples, renderEnabled, key, cancel, progress,
                                     prepared))
        {
            case LayerPreparationOutcome::prepared:
                // The preparation half's working memory (source material,
                // curve tables and lanes) is freed by now; handed back, it
                // does not stay resident beside the stems the output half fills.
                returnFreedMemory();
                break;

            case LayerPreparationOutcome::silent:
                sizeAsSilence (result.mix, static_cast<int> (finiteSamples));
                report (progress, 1.0f);
                return;

            case LayerPreparationOutcome::sustainFailed:
                sizeAsSilence (result.mix, static_cast<int> (finiteSamples));
                return;

            case LayerPreparationOutcome::cancelled:
                return;
        }
    }

    result.preparedLayers = prepared;
    result.settings = std::move (working);

    if (! renderOutputHalf (result, *prepared, result.settings, finiteSamples, cancel, progress))
        return;

    report (progress, 1.0f);
}
} // namespace

RenderResult render (const LayerSourcePointers& sources,
                     const RenderSettings& settings,
                     const std::atomic<bool>* cancel,
                     const std::function<void (float)>& progress,
                     std::shared_ptr<const PreparedLayers> prepared)
{
    const auto started = std::chrono::steady_clock::now();
    RenderResult result;
    bool handedOver = false;

    const auto finish = [&]() -> RenderResult
    {
        if (! handedOver)
        {
            const auto elapsed = std::chrono::steady_clock::now() - started;
            result.renderMilliseconds = std::chrono::duration<double, std::milli> (elapsed).count();
        }

        return std::move (result);
    };

    if (isCancelSet (cancel))
    {
        cancelRender (result);
        return finish();
    }

    if (const auto* refusal = renderRequestRefusal (sources, settings))
    {
        result.message = refusal;
        return finish();
    }

    try
    {
        renderCheckedRequest (result, sources, settings, cancel, progress, std::move (prepared), handedOver);
    }
    catch (const std::bad_alloc&)
    {
        refuseForMemory (result);
    }

    return finish();
}

RenderResult renderSingleSource (const SourceAudio* source,
                                 const RenderSettings& settings,
                                 const std::atomic<bool>* cancel,
                                 const std::function<void (float)>& progress)
{
    LayerSourcePointers sources;
    sources.fill (source);
    return render (sources, settings, cancel, progress, {});
}
} // namespace zunor
