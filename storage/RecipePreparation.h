#pragma once

#include "engine/SourceAudio.h"
#include "settings/ShepardScene.h"
#include "storage/FactoryRecipe.h"
#include "storage/FactoryRecipePack.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

// Turning one catalogue entry of a loaded factory pack into the current sound
// of its workspace: the whole new sound, or the previous one kept.
namespace zunor
{
// Makes a designed source from palette, rate, seed and generator generation.
using DesignedSourceMaker = std::function<SourceAudio (int palette, double sampleRate, std::uint32_t seed, int generation)>;

// A catalogue entry made ready for the processor: a zunor pack's recipe, or
// a Vedazar pack's complete scene with prepared sources and textures.
struct PreparedFactoryRecipe
{
    FactoryRecipeEntry entry;
    FactoryRecipe recipe;
    std::optional<ShepardScene> scene; // set for a Vedazar pack
};

// Reads the entry's recipe and, for a Vedazar pack, builds its scene. Progress
// (Vedazar only) reaches 1 on success; the cancel flag is read before each
// tone slot, after the last and inside the texture and sustain preparations.
// Both may be null. `prepared` is set only on success.
juce::Result prepareFactoryEntry (const FactoryRecipePack& pack, const juce::String& id,
                                  std::optional<PreparedFactoryRecipe>& prepared, std::atomic<float>* progress,
                                  const std::atomic<bool>* cancel);

// Reads the entry's recipe and hands it to the processor: a zunor pack's
// recipe through its factory installation, a Vedazar pack's scene committed
// in one step (see prepareFactoryEntry). Runs on the calling thread without
// holding the processor's lock; the pack must outlive the call. A template
// over the processor so that storage needs none of its declarations.
template <typename Processor>
juce::Result prepareFactoryRecipe (const FactoryRecipePack& pack, Processor& processor, const juce::String& id,
                                   std::atomic<float>* progress, const std::atomic<bool>* cancel)
{
    std::optional<PreparedFactoryRecipe> prepared;

    if (auto result = prepareFactoryEntry (pack, id, prepared, progress, cancel); result.failed())
        return result;

    if (! prepared->scene.has_value())
        return processor.applyFactoryRecipe (prepared->recipe.settings, prepared->recipe.slotPalette,
                                             prepared->recipe.slotFile, prepared->recipe.slotProvenance,
                                             prepared->recipe.tempoGiven, prepared->entry.name, prepared->entry.id,
                                             prepared->recipe.sourceRevision, prepared->recipe.slotBytes);

    processor.commitShepardScene (std::move (*prepared->scene));
    return juce::Result::ok();
}

// The Vedazar part of the preparation: the scene a Vedazar recipe describes,
// from its parsed document (for its "shepard" section) and its parsed recipe.
// Slots of one designed family share the source made for the first of them.
// On failure the sentence says what was kept and `scene` must be dropped.
juce::Result buildFactoryShepardScene (const juce::var& document, const FactoryRecipe& recipe,
                                       const FactoryRecipeEntry& entry, ShepardScene& scene,
                                       std::atomic<float>* progress, const std::atomic<bool>* cancel,
                                       const DesignedSourceMaker& makeSource);
} // namespace zunor
