/*
 * Answers questions about recipes without changing them: how many bytes a slot holds, whether two
 * recipes are the same sound, and which source each layer reads. Sources are compared and handed
 * out as pointers, so audio contents are never read here.
 */
#include "records/ProcessorRecords.h"

#include "records/RenderSettingsDigest.h"

#include <utility>

namespace zunor
{
namespace
{
constexpr std::int32_t subEngine = 3;
constexpr std::int32_t synthEngine = 5;
} // namespace

std::int64_t SourceSlot::mediaBytes() const noexcept
{
    // Each slot is counted in full, even if another slot shares its audio or file; a missing part
    // adds nothing.
    std::int64_t bytes = 0;

    if (audio != nullptr)
        bytes += static_cast<std::int64_t> (audio->buffer.getNumSamples())
                 * static_cast<std::int64_t> (audio->buffer.getNumChannels())
                 * static_cast<std::int64_t> (sizeof (float));

    if (fileBytes != nullptr)
        bytes += static_cast<std::int64_t> (fileBytes->getSize());

    return bytes;
}

bool recipesMatch (const Recipe& a, const Recipe& b)
{
    if (a.mainSource.audio != b.mainSource.audio)
        return false;

    for (std::size_t layer = 0; layer < a.layerSources.size(); ++layer)
    {
        const auto& slotA = a.layerSources[layer];
        const auto& slotB = b.layerSources[layer];

        // An engaged slot differs from a disengaged one even if it holds the main source's own
        // audio. Passing this check also makes reading slotB below valid.
        if (slotA.has_value() != slotB.has_value())
            return false;

        if (slotA.has_value() && slotA->audio != slotB->audio)
            return false;
    }

    const auto& timingA = a.timing;
    const auto& timingB = b.timing;

    if (timingA.tempoEnabled != timingB.tempoEnabled
        || timingA.tempoFollowHost != timingB.tempoFollowHost
        || timingA.tempoBeatsPerBar != timingB.tempoBeatsPerBar
        || timingA.tempoBeatUnit != timingB.tempoBeatUnit
        || timingA.tempoBpm != timingB.tempoBpm
        || timingA.tempoBars != timingB.tempoBars)
        return false;

    // The digest walks every section, so it goes last, after the cheap checks.
    return computeRenderSettingsDigest (a.settings) == computeRenderSettingsDigest (b.settings);
}

LayerSourcePointers layerSourcesOf (const Recipe& recipe) noexcept
{
    LayerSourcePointers sources {};
    const auto& settings = recipe.settings;

    for (std::size_t i = 0; i < sources.size(); ++i)
    {
        const auto& layer = settings.layers[i];
        // With liveSourceVersion 1 a disabled layer still gets its source; with another value it
        // stays null.
        const auto canSound = layer.enabled || settings.liveSourceVersion == 1;

        if (! canSound || layer.engine == subEngine || layer.engine == synthEngine)
            continue;

        const auto& own = recipe.layerSources[i];
        // An engaged slot without audio gives null, not the main source. The pointers own nothing,
        // so the audio must be kept alive elsewhere while they are used.
        sources[i] = own.has_value() ? own->audio.get() : recipe.mainSource.audio.get();
    }

    return sources;
}

std::shared_ptr<const SourceAudio> makeSharedSourceAudio (SourceAudio&& source)
{
    // SourceAudio's move constructor draws the fresh id.
    return std::make_shared<SourceAudio> (std::move (source));
}
} // namespace zunor
