#pragma once

#include "settings/RenderSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>

namespace zunor
{
// True unless the room, hall and echo section and all 24 layer sends are at
// their defaults.
bool isCustomSharedSpace (const RenderSettings& settings) noexcept;

// Appends a SHARED_SPACE child unless at defaults (tested on the values as they
// are). The section and the sends are written sanitised, so the section always
// passes its own reader.
void sharedSpaceToValueTree (juce::ValueTree& parent, const RenderSettings& settings);

// A parent without SHARED_SPACE resets the section and every send to the
// defaults. On false nothing of the target changes.
bool sharedSpaceFromValueTree (const juce::ValueTree& parent, RenderSettings& target);

std::uint64_t hashSharedSpace (const RenderSettings& settings) noexcept;
} // namespace zunor
