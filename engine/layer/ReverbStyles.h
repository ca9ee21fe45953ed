#pragma once

#include "settings/LayerSettings.h"

#include <array>
#include <cstdint>

namespace zunor
{
// One of the spaces offered by the layer reverb's chooser: the recommended
// values it writes into the layer's reverb fields.
struct ReverbStyle
{
    const char* name;
    float scale;
    float decaySeconds;
    float preDelayMs;
    float damping;
    float lowCutHz;
    float diffusion;
    float motion;
    float early;
};

inline constexpr int reverbStyleCount = 7;

// Row 0 equals the layer defaults.
inline constexpr std::array<ReverbStyle, reverbStyleCount> reverbStyles { {
    { "Studio / classic", 1.0f, 2.8f, 22.0f, 0.45f, 120.0f, 0.57f, 0.0f, 0.0f },
    { "Tight room", 0.38f, 0.7f, 4.0f, 0.65f, 100.0f, 0.48f, 0.05f, 0.65f },
    { "Wooden chamber", 0.7f, 1.6f, 12.0f, 0.58f, 160.0f, 0.64f, 0.12f, 0.48f },
    { "Scoring hall", 1.25f, 3.2f, 28.0f, 0.38f, 140.0f, 0.7f, 0.18f, 0.28f },
    { "Grand hall", 1.9f, 4.8f, 42.0f, 0.32f, 180.0f, 0.73f, 0.24f, 0.22f },
    { "Cathedral", 2.8f, 8.5f, 65.0f, 0.42f, 220.0f, 0.78f, 0.3f, 0.18f },
    { "Smooth plate", 0.8f, 2.6f, 8.0f, 0.22f, 180.0f, 0.79f, 0.4f, 0.08f },
} };

// Writes the style (folded into 0..6) and its recommended values into the
// layer's reverb fields; the size goes to 0.65 and the width to 1. The dry
// switch and everything else of the layer stay as they are.
void applyReverbStyle (LayerSettings& layer, std::int32_t style) noexcept;
} // namespace zunor
