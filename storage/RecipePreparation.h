#pragma once

#include "engine/SourceAudio.h"
#include "settings/ShepardScene.h"
#include "storage/FactoryRecipe.h"
#include "storage/FactoryRecipePack.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>

class ZunorAudioProcessor;

// Turning one catalogue entry of a loaded factory pack into the current sound
// of its workspace: the whole new sound, or the previous one kept.
namespace zunor
{
// Makes a designed source from palette, rate, seed and generator generation.
using DesignedSourceMaker = std::function<SourceAudio (int palette, double sampleRate, std::uint32_t seed, int generation)>;

// Reads the entry's recipe and hands it to the processor: a zunor pack's
// recipe through its factory installation, a Vedazar pack's as a complete
// scene with prepared sources and textures committed in one step. Progress
// (Vedazar only) reaches 1 on success; the cancel flag is read before each
// tone slot, after the last and inside the texture and sustain preparations.
// Both may be null. Runs on the calling thread without holding the
// processor's lock; the pack must outlive the call.
juce::Result prepareFactoryRecipe (const FactoryRecipePack& pack, ZunorAudioProcessor& processor, const juce::String& id,
                                   std::atomic<float>* progress, const std::atomic<bool>* cancel);

// The Vedazar part of the preparation: the scene a Vedazar recipe describes,
// from its parsed document (for its "shepard" section) and its parsed recipe.
// Slots of one designed family share the source made for the first of them.
// On failure the sentence says what was kept and `scene` must be dropped.
juce::Result buildFactoryShepardScene (const juce::var& document, const FactoryRecipe& recipe,
                                       const FactoryRecipeEntry& entry, ShepardScene& scene,
                                       std::atomic<float>* progress, const std::atomic<bool>* cancel,
                                       const DesignedSourceMaker& makeSource);
} // namespace zunor
