#pragma once

#include "settings/RenderSettings.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace zunor
{
// A layer's values as its generator sees them: linked to the master values or
// its own, clamped, and with its seed chosen.
struct EffectiveLayerValues
{
    float grainSizeMs = 90.0f;
    float density = 0.55f;
    float texture = 0.6f;
    float motion = 0.45f;
    float pitchRise = 12.0f;   // semitones over the pitch lane
    float pitchOffset = 0.0f;  // semitones: pitch plus octaves
    float widthAmount = 0.65f;
    float widthModulation = 0.0f;
    std::uint32_t seed = 7419u;
};

// Expects the working (sanitised) settings of a render.
EffectiveLayerValues effectiveLayerValues (const RenderSettings& settings, int layerIndex) noexcept;

// What every layer generator shares with the render calling it: which layer
// it fills, the rate, the cancel flag and the render's progress function.
struct LayerGeneration
{
    int layerIndex = 0;
    double sampleRate = 48000.0;
    const std::atomic<bool>* cancel = nullptr;
    const std::function<void (float)>* progress = nullptr;

    bool cancelRequested() const noexcept { return cancel != nullptr && cancel->load(); }

    // Generation takes 0.08..0.72 of a render's progress, one eighth of it
    // per layer slot; fraction is how far this layer has come (0..1).
    void reportProgress (double fraction) const;
};
} // namespace zunor
