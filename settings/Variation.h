#pragma once

#include <cstdint>

namespace zunor
{
struct RenderSettings;

// A request for a constrained variation. The member names double as the JSON
// keys of the editor's variation command.
struct VariationSettings
{
    float amount = 0.35f; // 0..1
    bool tone = true;     // brightness, texture, grain, density, synth filter
    bool effects = true;  // space, layer reverb, effect amounts, chorus depth, echo tone
    bool movement = true; // motion, pan, width, pulse depth and swing
    bool balance = false; // layer levels
    std::uint8_t targets = 0xFF; // bit i: layer slot i + 1 may change
    std::uint8_t protect = 0x00; // bit i: layer slot i + 1 must not change
    std::uint32_t seed = 8191u;
};

// Moves the requested aspects of the eligible layers by a seeded random
// amount around their current values. The cleaned amount is written back
// into the request. Returns false, with the settings untouched, when no
// layer is eligible, the amount is 0 or no aspect is chosen.
bool applyVariation (RenderSettings& settings, VariationSettings& request);
} // namespace zunor
