#pragma once

#include "settings/LayerSettings.h"
#include "settings/RenderSettings.h"
#include "settings/SectionTree.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstdint>

namespace zunor
{
// The four resonator floats of a layer, walked in this order by the writer,
// reader, hash and editors; the key is also the RESONATOR_BANK property name.
inline constexpr std::array<SectionField<LayerSettings>, 4> resonatorFieldTable { {
    { "frequency", "ROOT", &LayerSettings::resonatorFrequency, 20.0f, 2000.0f, 1.0f, " Hz", false },
    { "decay", "DECAY", &LayerSettings::resonatorDecay, 0.05f, 6.0f, 0.01f, " s", false },
    { "damping", "DAMPING", &LayerSettings::resonatorDamping, 0.0f, 1.0f, 0.001f, "%", true },
    { "spread", "SPREAD", &LayerSettings::resonatorSpread, 0.0f, 1.0f, 0.001f, "%", true },
} };

// `resonatorMode` 0..2.
inline constexpr std::array<const char*, 3> resonatorModeNames { "Harmonic", "Metal", "Glass" };

// True unless every layer's resonator is at its defaults.
bool isCustomResonatorBank (const RenderSettings& settings) noexcept;

// The render's cleaning of a layer's resonator fields: mode clamped to 0..2,
// table floats non-finite to their default and clamped to their rows, and
// `resonance` through sanitiseEffectSettings, an empty linked curve kept.
void sanitiseResonator (LayerSettings& layer);

// Appends a RESONATOR_BANK child unless at defaults (tested on the values as
// they are). Each layer is written sanitised, so the section always passes
// its own reader.
void resonatorBankToValueTree (juce::ValueTree& parent, const RenderSettings& settings);

// A parent without RESONATOR_BANK resets every layer's resonator to the
// defaults. On false no layer changes.
bool resonatorBankFromValueTree (const juce::ValueTree& parent, RenderSettings& target);

std::uint64_t hashResonatorBank (const RenderSettings& settings) noexcept;
} // namespace zunor
